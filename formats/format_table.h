// The formats the converter understands, one row each, how a song's row is
// chosen, and the loaders built on that choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/song.h"
#include "formats/chip_module.h"

// One format. Whole-song formats bring the four song operations; a tracker row's
// operations are its `chip_player` on chip 0, made once by the table.
struct FormatHandler {
    const char16_t* extension;  // lower case, with the leading dot
    PlayerOperation init_player;
    PlayerOperation play_frame;
    PlayerOperation cleanup_player;
    PlayerOperation read_info;
    DetectOperation detect;
    uint8_t is_z80;
    // The format's player on either chip, for the tracker formats that a two-module
    // container can hold; null for every other row.
    const ChipPlayer* chip_player = nullptr;
    // False for a row whose extension says nothing about the bytes (any text file is
    // a .txt): it takes a file by its content only, never by the extension fallback.
    bool taken_by_extension = true;
    const char* name = nullptr;  // as shown to people: "PT3"
};

// In the order the content checks run.
constexpr std::size_t format_count = 21;
extern const FormatHandler format_table[format_count];

// The tracker players a two-module container may hold, in table order.
std::span<const ContainedPlayer> contained_players();

// The `cleanup_player` shared by most rows.
void free_player_state(Song& song);

// Row index, or -1: the first row whose content check accepts exactly `size`
// bytes, else the row of the case-folded extension of `path`. Changes nothing.
int32_t choose_format(const FormatHandler* rows, std::size_t row_count, const uint8_t* bytes, uint32_t size,
                      const WideString& path);
// The choice above for a song's loaded bytes and path, bound to the song
// (is_z80 and the chips configured for it); row index, or -1.
int32_t select_format(Song& song);
int32_t select_format_in(Song& song, const FormatHandler* rows, std::size_t row_count);

// The file's bytes zero-padded to at least 65536; false when unreadable or empty.
bool read_file_bytes(const WideString& path, std::vector<uint8_t>& buffer, uint32_t& size);
// The song's file (its `path`) into `file_data`; false when unreadable or empty.
bool load_song_file(Song& song);
// Length, loop and texts from the song's chosen row (`format_index`); false without one.
bool read_song_info(Song& song);

// Loaders: a song bound to its player and described, or null on any failure,
// a track past the file's songs too.
std::unique_ptr<Song> song_load_file(const WideString& path, uint32_t sample_rate, int32_t track = 0);
std::unique_ptr<Song> song_load_memory(const uint8_t* bytes, uint32_t size, uint32_t sample_rate,
                                       int32_t track = 0);
// Into a song made by song_create and given its settings (a path for the
// extension fallback, the track): chooses the format on the bytes as given,
// copies them, starts the player. False when no format takes the bytes or the
// player cannot run.
bool song_load_bytes(Song& song, const uint8_t* bytes, uint32_t size);
