// Pro Sound Creator modules: a position list naming one pattern per channel and a
// row count, patterns of one-byte commands, up to 32 samples and 32 ornaments.
#pragma once

#include <cstdint>

#include "core/song.h"
#include "formats/chip_module.h"

struct PscChannel {
    uint8_t channel_index = 0;
    uint16_t pattern_offset = 0;
    uint16_t ornament_offset = 0;
    uint16_t sample_offset = 0;
    uint16_t tone = 0;
    int16_t glide = 0;
    int16_t tone_accumulator = 0;
    int16_t glide_step = 0;
    uint8_t volume = 0;
    uint8_t row_counter = 0;
    uint8_t note = 0;  // includes the ornament offsets so far
    uint8_t current_volume = 0;
    uint8_t amplitude = 0;
    uint8_t volume_slide_counter = 0;  // 0 = no slide
    uint8_t volume_slide_param = 0;
    uint8_t volume_slide_delay = 0;
    uint8_t noise_accumulator = 0;
    uint8_t sample_position = 0;
    uint8_t sample_loop = 0;
    uint8_t ornament_position = 0;
    uint8_t ornament_loop = 0;
    uint8_t sound_on = 0;
    uint8_t ornament_enabled = 0;
    uint8_t envelope_on = 0;
    uint8_t portamento = 0;
    uint8_t glide_on = 0;
    uint8_t sample_release = 0;
    uint8_t ornament_release = 0;
    uint8_t volume_slide_up = 0;
};

struct PscPlayer {
    uint8_t delay = 0;
    uint8_t delay_counter = 0;
    uint8_t rows_left = 0;
    uint8_t noise_base = 0;
    uint16_t position = 0;
    // Sample and ornament table entries count from these: 76 and the ornament table
    // (1.04 and later), or 0 and 0 (1.00-1.03, absolute offsets).
    uint16_t sample_base = 76;
    uint16_t ornament_base = 0;
    PscChannel channels[3];
};

bool psc_detect(const uint8_t* bytes, uint32_t size);
extern const ChipPlayer psc_chip_player;


// One row of a channel's pattern, and one frame of a channel; the frame shifts the
// channel's tone-off and noise-off bits into `mixer`.
void psc_decode_row(const ChipModule& target, PscChannel& channel);
void psc_channel_frame(const ChipModule& target, PscChannel& channel, uint8_t& mixer);
