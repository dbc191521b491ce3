// PSG register recordings: frames of (register, value) writes.
#pragma once

#include <cstdint>

struct Song;

struct PsgPlayer {
    uint16_t wait_frames = 0;     // frames still to skip in the current pause
    uint32_t stream_offset = 16;  // next command byte
};

void psg_init_player(Song& song);
void psg_play_frame(Song& song);
void psg_read_info(Song& song);
bool psg_detect(const uint8_t* bytes, uint32_t size);
