// VTX register dumps: a header naming the chip, its clock, the loop frame and the
// song's texts, then an LH5-compressed dump of fourteen registers per frame.
#pragma once

#include <cstdint>

struct Song;

struct VtxPlayer {
    uint32_t frame_index = 0;  // dump frame to play next
    uint32_t frame_count = 0;  // frames of the unpacked dump; 0 when none was unpacked
};

// Dumps stated larger than this (over 25 hours of music) are not unpacked.
constexpr uint32_t vtx_largest_dump = 64u << 20;

void vtx_init_player(Song& song);
void vtx_play_frame(Song& song);
void vtx_read_info(Song& song);
bool vtx_detect(const uint8_t* bytes, uint32_t size);
