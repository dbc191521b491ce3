// One loaded song: texts, the file's bytes and working copy, the chosen format's
// player, clocks and rates, the frame counter, and the two emulated chips.
// Loading a song from bytes needs every format: see formats/format_table.h.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <z80ex/z80ex.h>

#include "chip/ay_chip.h"
#include "core/wide_text.h"

struct Song;

using PlayerOperation = void (*)(Song& song);
using EndCallback = uint8_t (*)(intptr_t argument);
using StoppedCallback = void (*)(intptr_t argument);
// Called by the renderer after every frame's register writes (player frame or
// Z80 interrupt), before the chips advance; see AyChip::written_mask.
using FrameHook = void (*)(Song& song, void* argument);
// Timer effects between frames (YM files): called by the renderer on the tick
// Song::effect_countdown reaches 0, before that tick's frame; returns the ticks
// until it is due again.
using EffectEvent = uint32_t (*)(Song& song);

struct Z80ContextDeleter {
    void operator()(Z80EX_CONTEXT* context) const;
};
using Z80Context = std::unique_ptr<Z80EX_CONTEXT, Z80ContextDeleter>;

struct Song {
    WideString author, name, path, program, tracker, comment;
    // Why a file of a known format is not played (say "YM4! files are not
    // supported"); set by init_player or read_info, empty when it plays.
    std::string refusal;
    int32_t length = 0;
    int32_t loop_frame = 0;
    // The song of a many-song file (.ay) to play, 0-based; set before the player starts.
    int32_t track = 0;
    // Songs in the file; set by read_info.
    int32_t track_count = 1;
    uint8_t is_z80 = 0;
    PlayerOperation init_player = nullptr;
    PlayerOperation play_frame = nullptr;
    PlayerOperation cleanup_player = nullptr;
    // Player records, owned; a player reads its own back with player_state_as<T>.
    std::any player_state;
    std::any player_state2;
    std::vector<uint8_t> module;
    // Offset into `module` of a two-chip PT3 file's second module; 0 = none.
    uint32_t second_module = 0;
    std::vector<uint8_t> file_data;
    uint32_t file_size = 0;
    uint32_t module_size = 0;
    Z80Context z80;
    uint32_t current_frame = 0;
    EndCallback end_callback = nullptr;
    intptr_t end_callback_arg = 0;
    StoppedCallback stopped_callback = nullptr;
    intptr_t stopped_callback_arg = 0;
    uint16_t ay_register_latch = 0;
    // Counts every write by Z80 code that can change the first chip, so the
    // renderer sees a write with one comparison.
    uint32_t chip_writes = 0;
    // Set when Z80 code fetches a HALT opcode, cleared by the interrupt: only
    // then can a step find the CPU halted.
    bool halt_fetched = false;
    // Seed of the pseudo-random bytes an AY-file song finds in its ROM area;
    // song_create takes it from the clock. Kept, the same bytes load the same.
    uint32_t rom_fill_seed = 0;
    uint32_t z80_clock = 3546900;
    uint32_t ay_clock = 1773450;
    float frame_rate = 50.0f;
    uint32_t sample_rate = 44100;
    uint8_t chip_type = 0;
    int32_t stereo_layout = 0;
    uint8_t stop_requested = 0;
    AyChip chips[2];
    int32_t format_index = -1;
    uint8_t two_chips = 0;
    int32_t oversample = 1;
    FrameHook frame_hook = nullptr;
    void* frame_hook_arg = nullptr;
    EffectEvent effect_event = nullptr;
    uint32_t effect_countdown = 0;  // ticks to the next effect_event, counted by the renderer
    // Output frames (stereo pairs) rendered, or passed by a seek, since loading.
    uint64_t output_frames = 0;

    Song() = default;
    Song(const Song&) = delete;
    Song& operator=(const Song&) = delete;
    ~Song();
};

template <class T>
T* player_state_as(Song& song) {
    return std::any_cast<T>(&song.player_state);
}
template <class T>
T* player_state2_as(Song& song) {
    return std::any_cast<T>(&song.player_state2);
}

// Lifecycle: a song with the defaults and both chips configured (null when out
// of memory), and the release of everything it owns.
std::unique_ptr<Song> song_create();
void song_destroy(Song& song);

// The chips as the song drives them. `song` may be null: the chip's own song.
ChipSettings song_chip_settings(const Song& song);
void ay_chip_configure(Song* song, AyChip& chip);
// Power-on state, then configured for the chip's song.
void ay_chip_reset(AyChip& chip);
void write_ay_register(Song& song, uint8_t chip_index, uint8_t reg, uint8_t value);
// The side effect of a register just stored, at the song's oversample factor.
void ay_apply_register(AyChip& chip, uint8_t reg);

// Setting changes, each followed by configuring the first and then the second chip.
void song_configure_chips(Song& song);
void song_set_ay_clock(Song& song, uint32_t clock);
void song_set_chip_type(Song& song, uint8_t type);
void song_set_oversample(Song& song, int32_t factor);

// Fills `buffer` with 16-bit stereo PCM; returns the bytes written.
uint32_t song_render(Song& song, int16_t* buffer, uint32_t byte_count);
