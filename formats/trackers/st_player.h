// The Sound Tracker command stream and sample step, shared by the players of its
// compiled forms (STC, ST3) and of the editor's own files (ST1), which differ in
// how samples are stored and in a few rules.
#pragma once

#include <cstdint>

#include "core/module_bytes.h"
#include "formats/chip_module.h"

// The player record of every form: STC, ST3 and ST1.
struct StcChannel {
    uint16_t pattern_offset = 0;   // next unread byte of this channel's data
    uint16_t sample_offset = 0;    // first entry of the current sample
    uint16_t ornament_offset = 0;  // first value of the current ornament
    uint16_t tone = 0;             // last period, 12 bits
    uint8_t amplitude = 0;         // volume register value, +16 with the envelope
    uint8_t note = 0;
    uint8_t sample_position = 0;   // 0..31
    uint8_t row_skip = 0;          // empty rows after each row-ending byte
    int8_t sample_counter = 0;     // frames left in this run; negative = silent
    int8_t row_counter = 0;        // rows left before the next read
    uint8_t envelope_on = 0;
    // ST1 and ST3 start with neither: a silent sample, ornament offsets 0.
    uint8_t has_sample = 1;
    uint8_t has_ornament = 1;
};

struct StcPlayer {
    uint8_t delay_counter = 0;
    uint8_t transposition = 0;
    uint8_t position = 0;
    uint8_t row = 0;  // ST3: rows played in the current pattern
    StcChannel channels[3];
    // Where samples and ornaments 0..15 start (their first entry and value), found
    // once when the player starts; -1 = the module has none of that number.
    int32_t sample_starts[16] = {};
    int32_t ornament_starts[16] = {};
};

// One step of a sample, whatever its layout.
struct StSampleStep {
    uint8_t volume = 0;
    bool tone_off = true;
    bool noise_off = true;
    uint8_t noise = 0;   // noise period, when the noise is on
    int32_t shift = 0;   // added to the note's period
};

// What the forms differ in.
struct StForm {
    // Step k (0-31) of the sample that starts at `sample`.
    StSampleStep (*step)(const ModuleBytes& m, uint16_t sample, uint32_t k);
    uint8_t repeat_offset;  // where the repeat position stands from the sample's start (its length follows)
    // The later forms clamp the note sum to 0-95 and the repeat to the sample's 32 steps,
    // and write R12 = 0 along with an envelope's period.
    bool clamped;
};

// Reads one row of a channel's command stream.
void st_read_row(const ChipModule& target, const ModuleBytes& m, const StForm& form, const StcPlayer& player,
                 StcChannel& channel);
// Steps the channel's sample for one frame and shifts its tone-off and noise-off bits into `mixer`.
void st_compute_channel(const ChipModule& target, const ModuleBytes& m, const StForm& form,
                        const StcPlayer& player, StcChannel& channel, uint8_t& mixer);
