// The Sound Tracker command stream and sample step, shared by the players of its
// compiled forms (STC, ST3) and of the editor's own files (ST1), which differ in
// how samples are stored and in a few rules.
#pragma once

#include <cstdint>

#include "core/module_bytes.h"
#include "formats/chip_module.h"
#include "formats/trackers/stc.h"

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
