// Sound Tracker 3 compiled modules (.st3): the Sound Tracker command stream with
// offset tables for samples, ornaments and patterns, and 4-byte sample steps.
#pragma once

#include <cstdint>

#include "core/song.h"
#include "formats/chip_module.h"

extern const ChipPlayer st3_chip_player;

void st3_init_player(Song& song);
void st3_play_frame(Song& song);
void st3_read_info(Song& song);
bool st3_detect(const uint8_t* bytes, uint32_t size);
