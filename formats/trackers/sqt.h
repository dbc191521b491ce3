// SQ-Tracker modules: relocated pointers, per-channel positions, re-triggers.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/chip_module.h"

struct Song;

struct SqtChannel {
    uint16_t pattern_offset = 0;   // next pattern event
    uint16_t sample_offset = 0;    // current sample record
    uint16_t sample_step = 0;      // current 3-byte sample step
    uint16_t ornament_offset = 0;  // current ornament record
    uint16_t ornament_step = 0;    // current ornament value
    uint16_t tone = 0;             // last tone period, 12 bits
    uint16_t saved_offset = 0;     // last note or sample byte read: what a re-trigger re-applies
    uint8_t attenuation = 0;       // subtracted from sample volumes
    uint8_t amplitude = 0;         // last volume register value
    uint8_t note = 0;
    uint8_t skip_counter = 0;      // rows still to pass without reading the pattern
    int16_t slide_step = 0;
    int16_t slide_offset = 0;
    uint8_t sample_counter = 0;    // steps left before the sample wraps
    uint8_t ornament_counter = 0;  // steps left before the ornament wraps
    int8_t transposition = 0;
    bool sample_on = false;
    bool envelope_on = false;
    bool ornament_on = false;
    bool slide_on = false;
    bool noise_allowed = false;    // false forces the channel's noise off in the mixer
    bool tone_allowed = false;     // false forces the channel's tone off in the mixer
    bool effects_on = false;       // volume and speed commands take effect
    bool advance_pattern = false;  // the command being carried out came from the pattern stream
    bool retrigger_on_skip = false;
};

struct SqtPlayer {
    uint8_t delay = 0;          // frames per row
    uint8_t delay_counter = 0;  // frames left in the current row
    uint8_t lines_left = 0;     // rows left in the current position
    uint16_t position_offset = 0;
    SqtChannel channels[3];     // A, B, C
};

constexpr int sqt_channel_a = 0;
constexpr int sqt_channel_b = 1;
constexpr int sqt_channel_c = 2;

extern const uint16_t sqt_note_table[96];

// Rewrites the module's stored addresses (header words and the three pointer
// tables) into file offsets, in place. On failure the words before the failing
// one stay rewritten.
bool sqt_relocate(std::vector<uint8_t>& module);

extern const ChipPlayer sqt_chip_player;

bool sqt_detect(const uint8_t* bytes, uint32_t size);
