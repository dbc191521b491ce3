// Compiled Sound Tracker Pro modules (.stp): one chip, three channels, looping
// samples and ornaments, a loop position, a tone slide per channel.
#pragma once

#include <cstdint>
#include <vector>

#include "core/song.h"
#include "formats/chip_module.h"

struct StpChannel {
    uint16_t ornament_offset = 0;  // first value of the current ornament
    uint16_t sample_offset = 0;    // first step of the current sample
    uint16_t pattern_offset = 0;   // next data byte
    uint16_t tone = 0;             // last period, 12 bits
    uint8_t ornament_position = 0, ornament_loop = 0, ornament_length = 0;
    uint8_t sample_position = 0, sample_loop = 0, sample_length = 0;  // loop bit 7 = none
    uint8_t attenuation = 0;       // subtracted from step volumes
    uint8_t row_skip = 0;          // empty rows after each row-ending byte
    uint8_t note = 0;
    uint8_t amplitude = 0;         // volume register value
    int16_t slide_offset = 0;      // accumulated tone slide
    uint8_t envelope_on = 0, channel_on = 0;
    int8_t slide_step = 0;         // added to slide_offset every frame
    int8_t row_counter = 0;        // rows left before the next read
};

struct StpPlayer {
    uint8_t delay_counter = 0;
    uint8_t position = 0;
    uint8_t transposition = 0;
    StpChannel channels[3];
};

// Compiled modules whose byte 9 is 0 hold machine addresses in their pattern,
// ornament and sample tables; this turns them into module offsets, in place,
// and marks the module relocated. A module relocated already, or whose base
// would be negative, is left as it is.
void stp_relocate(std::vector<uint8_t>& module);

extern const ChipPlayer stp_chip_player;

bool stp_detect(const uint8_t* bytes, uint32_t size);
