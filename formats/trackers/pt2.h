// Pro Tracker 2 modules: three channels on one chip, samples and ornaments of free
// length, a position list of pattern numbers and one global delay.
#pragma once

#include <cstdint>

#include "core/module_bytes.h"
#include "core/song.h"
#include "formats/chip_module.h"
#include "formats/trackers/pt_positions.h"

struct Pt2Channel {
    uint16_t pattern_offset;
    uint16_t ornament_offset;
    uint16_t sample_offset;
    uint16_t tone;
    uint8_t ornament_loop;
    uint8_t ornament_length;
    uint8_t ornament_position;
    uint8_t sample_loop;
    uint8_t sample_length;
    uint8_t sample_position;
    uint8_t volume;
    uint8_t row_skip;
    uint8_t note;
    uint8_t glide_target_note;
    uint8_t amplitude;
    int8_t glide;
    uint8_t glide_delta;
    int32_t glide_mode;  // 0 none, 1 glissando, 2 portamento
    uint8_t envelope_on;
    uint8_t sound_on;
    int8_t glide_step;
    uint8_t noise_base;
    int8_t row_counter;
};

struct Pt2Player {
    uint8_t delay_counter;
    uint8_t delay;
    uint8_t position;
    Pt2Channel channels[3];
};

extern const ChipPlayer pt2_chip_player;

bool pt2_detect(const uint8_t* bytes, uint32_t size);
// Frames of one pass through the position list, counted as the player advances.
PtLength pt2_length(const ModuleBytes& module);
