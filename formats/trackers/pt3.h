// Pro Tracker 3 modules, one per chip: a file may carry a second module for a
// second chip, which then plays beside the first.
#pragma once

#include <cstdint>
#include <optional>

#include "core/module_bytes.h"
#include "formats/chip_module.h"

struct Song;

struct Pt3Channel {
    uint16_t pattern_offset = 0;   // next unread pattern byte
    uint16_t ornament_offset = 0;  // first step of the current ornament
    uint16_t sample_offset = 0;    // first entry of the current sample
    uint16_t tone = 0;             // 12-bit tone period of the last frame
    uint8_t ornament_loop = 0;
    uint8_t ornament_length = 0;
    uint8_t ornament_position = 0;
    uint8_t sample_loop = 0;
    uint8_t sample_length = 0;
    uint8_t sample_position = 0;
    uint8_t volume = 0;
    uint8_t row_span = 0;  // row ticks per row; 0 lasts 256
    uint8_t note = 0;
    uint8_t glide_target_note = 0;
    uint8_t amplitude = 0;  // amplitude register of the last frame
    uint8_t envelope_on = 0;
    uint8_t sound_on = 0;
    uint8_t simple_glide = 0;  // 1 = glissando, 0 = portamento
    int16_t amplitude_slide = 0;
    int16_t noise_accumulator = 0;
    int16_t envelope_accumulator = 0;
    int16_t glide_counter = 0;
    int16_t onoff_counter = 0;
    int16_t on_duration = 0;
    int16_t off_duration = 0;
    int16_t glide_delay = 0;
    int16_t glide = 0;
    int16_t tone_accumulator = 0;
    int16_t glide_step = 0;
    int16_t glide_delta = 0;  // period distance a portamento covers
    uint8_t row_counter = 0;
};

struct Pt3Player {
    uint16_t envelope_base = 0;
    int16_t envelope_slide = 0;
    int16_t envelope_slide_step = 0;
    int8_t envelope_slide_counter = 0;
    uint8_t envelope_slide_delay = 0;
    uint8_t noise_base = 0;
    uint8_t delay = 0;
    uint8_t noise_offset = 0;
    uint8_t delay_counter = 0;
    uint8_t position = 0;
    int32_t version = 0;
    // Header byte 98 when this one module drives two chips (TurboSound mode); 0 otherwise.
    uint8_t turbosound_base = 0;
    Pt3Channel channels[3];
};

// Header fields, as offsets from the module's first byte.
namespace pt3_layout {
constexpr uint32_t version_digit = 13;
constexpr uint32_t name = 30;
constexpr uint32_t author = 66;
constexpr uint32_t text_width = 32;
constexpr uint32_t turbosound_base = 98;
constexpr uint32_t note_table = 99;
constexpr uint32_t delay = 100;
constexpr uint32_t position_count = 101;
constexpr uint32_t loop_position = 102;
constexpr uint32_t pattern_table = 103;
constexpr uint32_t sample_table = 105;
constexpr uint32_t ornament_table = 169;
constexpr uint32_t position_list = 201;
}  // namespace pt3_layout

// One module on the chip it is given (no second module, the header's pattern byte
// not applied); the row below plays a whole file, on one chip or two.
extern const ChipPlayer pt3_chip_player;

void pt3_init_player(Song& song);
void pt3_play_frame(Song& song);
void pt3_cleanup_player(Song& song);
void pt3_read_info(Song& song);
bool pt3_detect(const uint8_t* bytes, uint32_t size);

// Offset of a second module's first byte in the first `count` bytes, if any.
std::optional<uint32_t> pt3_find_second_module(const uint8_t* bytes, uint32_t count);

// Version 0-9 from the header's digit; anything else plays as version 6.
int32_t pt3_version(ModuleBytes module);

// TurboSound mode: chip 1 plays pattern b - 1 - p where chip 0 plays the listed
// pattern p, b being header byte 98. On when b is not a blank and M < b < 2M, M the
// highest pattern of the position list (the first `size` bytes); none otherwise.
std::optional<uint8_t> pt3_turbosound_base(ModuleBytes module, uint32_t size);
// Chip 1's position-list byte for a listed byte (both three times a pattern number).
inline int32_t pt3_turbosound_position(uint8_t base, uint8_t listed) { return 3 * base - 3 - listed; }

struct Pt3Length {
    int32_t total = 0;          // frames of one pass
    bool loop_reached = false;  // the walk came to the loop position
    int32_t loop_frame = 0;     // frame at which the loop position starts
};
// One pass through the position list of one module, counted without sound; with a
// TurboSound base, of both chips on their one timeline.
Pt3Length pt3_length(ModuleBytes module, std::optional<uint8_t> turbosound_base = std::nullopt);

// A song's length and loop frame from its first module's walk and, for two modules,
// the second's: the longer total, the smaller loop frame.
void pt3_set_song_length(Song& song, const Pt3Length& first, const std::optional<Pt3Length>& second);

// The 96 tone periods chosen by a module's note table number and the version.
const uint16_t* pt3_period_table(uint8_t table_number, int32_t version);
// Tone period of note `note` for chip 0 or 1 of a song, by its module's table.
uint16_t pt3_note_period(const Song& song, int chip, uint8_t note);
// Amplitude register value for a channel volume and a sample amplitude (0-15).
uint8_t pt3_volume(int32_t version, uint8_t volume, uint8_t amplitude);
