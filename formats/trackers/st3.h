// Sound Tracker 3 compiled modules (.st3): the Sound Tracker command stream with
// offset tables for samples, ornaments and patterns, and 4-byte sample steps.
#pragma once

#include <cstdint>

#include "core/song.h"
#include "formats/chip_module.h"

extern const ChipPlayer st3_chip_player;

bool st3_detect(const uint8_t* bytes, uint32_t size);
