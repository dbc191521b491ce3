// The formats the converter understands, one row each, how a song's row is
// chosen, and the loaders built on that choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/song.h"
#include "formats/chip_module.h"

using DetectOperation = bool (*)(const uint8_t* bytes, uint32_t size);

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
    // Content checks run in table order, except that a row naming another row here
    // has its check run just before that row's (-1: in table order).
    int32_t checked_before = -1;
    // False for a row whose extension says nothing about the bytes (any text file is
    // a .txt): it takes a file by its content only, never by the extension fallback.
    bool taken_by_extension = true;
};

constexpr std::size_t format_count = 21;
extern const FormatHandler format_table[format_count];

// The `cleanup_player` shared by most rows.
void free_player_state(Song& song);

// Row index, or -1. Content checks in table order, then the case-folded extension.
int32_t select_format(Song& song);
int32_t select_format_in(Song& song, const FormatHandler* rows, std::size_t row_count);

// The file's bytes zero-padded to at least 65536; false when unreadable or empty.
bool read_file_bytes(const WideString& path, std::vector<uint8_t>& buffer, uint32_t& size);
bool load_song_file(Song& song);
bool prepare_player(Song& song);
bool read_song_info(Song& song);

// Loaders: a song bound to its player and described, or null on any failure,
// a track past the file's songs too.
std::unique_ptr<Song> song_load_file(const WideString& path, uint32_t sample_rate, int32_t track = 0);
std::unique_ptr<Song> song_load_memory(const uint8_t* bytes, uint32_t size, uint32_t sample_rate,
                                       int32_t track = 0);
// Into a song made by song_create and given its settings (a path for the
// extension fallback, the track): copies the bytes, chooses the format, starts
// the player. False when no format takes the bytes or the player cannot run.
bool song_load_bytes(Song& song, const uint8_t* bytes, uint32_t size);
