// AYC register recordings of the Amstrad CPC: one LZ-packed stream per register,
// unpacked into that register's value frame by frame; played at the CPC's 1 MHz.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/module_bytes.h"

struct Song;

constexpr uint32_t ayc_clock = 1000000;
constexpr uint32_t ayc_header_size = 50;
constexpr uint32_t ayc_register_count = 14;

struct AycPlayer {
    // Register r's value in frame f is planes[r][f]; empty when the file does not unpack.
    std::array<std::vector<uint8_t>, ayc_register_count> planes;
    uint32_t frame_count = 0;
    uint32_t frame_index = 0;
};

// The 14 unpacked register planes, or none when the file is not a whole AYC recording.
std::optional<std::array<std::vector<uint8_t>, ayc_register_count>> ayc_unpack(ModuleBytes file);

void ayc_init_player(Song& song);
void ayc_play_frame(Song& song);
void ayc_read_info(Song& song);
bool ayc_detect(const uint8_t* bytes, uint32_t size);
