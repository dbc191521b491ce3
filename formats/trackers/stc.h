// Compiled Sound Tracker modules (.stc): one chip, three channels, 32-step
// samples and ornaments, one global speed.
#pragma once

#include <cstdint>

#include "formats/chip_module.h"

extern const ChipPlayer stc_chip_player;

bool stc_detect(const uint8_t* bytes, uint32_t size);
