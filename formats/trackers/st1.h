// Sound Tracker 1 editor files (.st1): a fixed image of the editor's memory, 15
// samples, 256 positions, 17 ornaments and a grid of 64-row patterns, played with
// the Sound Tracker sample and ornament machinery.
#pragma once

#include <cstdint>

#include "core/song.h"
#include "formats/chip_module.h"
#include "formats/trackers/st_player.h"

struct St1Envelope {
    uint8_t shape = 0;  // 0 = none: any envelope command acts
    uint8_t period = 0;
};

struct St1Player {
    StcPlayer tracker;        // channels, position and its transposition
    uint8_t row = 0;
    uint8_t frame_in_row = 0;
    St1Envelope last_envelope[3];  // per channel, cleared at every pattern's first row
    St1Envelope envelope_write;    // to write this frame; shape 0 = none
};

extern const ChipPlayer st1_chip_player;

bool st1_detect(const uint8_t* bytes, uint32_t size);
