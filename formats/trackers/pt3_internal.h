// Pieces of the PT3 player shared by module loading and frame playback.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/module_bytes.h"
#include "formats/trackers/pt3.h"

struct Song;

// A row that finds no row-ending byte in the whole 16-bit address space never
// would: its reading stops there.
constexpr uint32_t pt3_max_row_bytes = 65536;

// The bytes chip 0 or chip 1 plays; offsets of the second module count from its start.
ModuleBytes pt3_chip_module(const Song& song, int chip);

// A player at the start of a module: the version given, the delay and the first
// pattern of the position-list byte given, every channel on ornament 0 and sample 1.
void pt3_start_player(ModuleBytes module, Pt3Player& player, int32_t version, int32_t first_position);

// One frame step of one chip's player on its module bytes.
void pt3_play_chip(Song& song, uint8_t chip, ModuleBytes module, Pt3Player& player);

// A module that plays on one given chip, as a part of a two-module container:
// its own version, no second module searched for. With the frame step, the
// pieces of `pt3_chip_player`.
void pt3_part_start(const ChipModule& target);
void pt3_part_info(const ChipModule& target, ModuleInfo& info);

// Pattern offsets of all three channels from the pattern-table entry of a
// position-list byte (three times the pattern number).
void pt3_set_patterns(ModuleBytes module, Pt3Player& player, int32_t position_byte);
void pt3_select_ornament(ModuleBytes module, Pt3Channel& channel, uint32_t ornament);
void pt3_select_sample(ModuleBytes module, Pt3Channel& channel, uint32_t sample);

// Special commands 1-5, 8 and 9 carry parameters after the row's end, in reverse
// order of their command bytes. A repeated command byte takes the later place;
// the earlier place then reads nothing.
struct Pt3SpecialSlots {
    static constexpr std::array<uint8_t, 7> commands = {1, 2, 3, 4, 5, 8, 9};
    uint32_t count = 0;
    std::array<uint32_t, 7> slot{};  // by index into `commands`; 0 = not in the row

    void note(uint8_t byte) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            if (commands[i] == byte) {
                slot[i] = ++count;
                return;
            }
        }
    }

    // Calls read(command) for each command in the row, last command byte first.
    template <class Read>
    void read_in_reverse(Read read) const {
        std::array<std::size_t, 7> order{};
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return slot[a] > slot[b]; });
        for (const std::size_t i : order)
            if (slot[i] != 0) read(commands[i]);
    }
};
