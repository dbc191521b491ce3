// What Pro Tracker 1 and 2 share: a position list of pattern numbers, three
// channels that each read a row when their row counter drops below 0, one global
// delay, and the same register writes at the end of every frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "chip/ay_chip.h"
#include "core/module_bytes.h"
#include "core/song.h"

struct PtLayout {
    uint16_t position_list;          // one pattern number per position
    uint16_t pattern_table_pointer;  // where the pattern table's offset is kept
    uint8_t pattern_end;             // this byte where channel A's next row would start ends the pattern
};

// Header bytes both formats keep in the same place.
constexpr uint16_t pt_delay_offset = 0;
constexpr uint16_t pt_position_count_offset = 1;
constexpr uint16_t pt_loop_position_offset = 2;

// No row the editors write comes near this many commands; a damaged pattern that
// never ends its row is cut here so that every read stays bounded.
constexpr int pt_max_row_commands = 256;
// The length walk takes a pattern that has not ended after this many row ticks
// to end there (the editors write at most 64 rows), and scans at most this many
// commands over the whole song (real songs need a small fraction of it): a
// damaged module gets a bounded walk and a length of hours, not of years.
constexpr int pt_max_position_ticks = 256;
constexpr int32_t pt_length_walk_budget = 1 << 21;

inline uint16_t pt_pattern_channel_offset(const ModuleBytes& module, const PtLayout& layout, uint8_t pattern,
                                          int channel) {
    const uint16_t table = module.word(layout.pattern_table_pointer);
    return module.word(static_cast<std::size_t>(table) + 6u * pattern + 2u * channel);
}

template <class Player>
void pt_start_position(const ModuleBytes& module, const PtLayout& layout, Player& player) {
    const uint8_t pattern = module.at(layout.position_list + player.position);
    for (int c = 0; c < 3; ++c)
        player.channels[c].pattern_offset = pt_pattern_channel_offset(module, layout, pattern, c);
}

// Counts down the frames of the current row; when the row is over, channel A
// (which alone can end the pattern), then B and C read their next rows if due.
template <class Player, class ReadRow>
void pt_advance_rows(const ModuleBytes& module, const PtLayout& layout, Player& player, ReadRow read_row) {
    if (--player.delay_counter != 0) return;
    auto& a = player.channels[0];
    if (--a.row_counter < 0) {
        if (module.at(a.pattern_offset) == layout.pattern_end) {
            ++player.position;
            if (player.position == module.at(pt_position_count_offset))
                player.position = module.at(pt_loop_position_offset);
            pt_start_position(module, layout, player);
        }
        read_row(a);
    }
    for (int c = 1; c < 3; ++c)
        if (--player.channels[c].row_counter < 0) read_row(player.channels[c]);
    player.delay_counter = player.delay;
}

// Volume 15 passes the sample's amplitude through, volume 0 silences it.
inline uint8_t pt_scaled_amplitude(uint8_t volume, uint8_t amplitude) {
    return static_cast<uint8_t>(((17 * volume + (volume > 7 ? 1 : 0)) * amplitude) / 256);
}

struct PtLength {
    int32_t length;
    int32_t loop_frame;  // frames before the loop position starts; 0 if never reached
};

// Frames of one pass through the position list, counted the way the player moves:
// `scan_row(offset, skip, delay, budget)` passes over one row of one channel.
template <class ScanRow>
PtLength pt_length_walk(const ModuleBytes& module, const PtLayout& layout, ScanRow scan_row) {
    PtLength result{0, 0};
    const uint8_t position_count = module.at(pt_position_count_offset);
    const uint8_t loop_position = module.at(pt_loop_position_offset);
    uint8_t delay = module.at(pt_delay_offset);
    int16_t skip[3] = {0, 0, 0};
    int16_t counter[3] = {0, 0, 0};
    int64_t total = 0;
    int32_t budget = pt_length_walk_budget;

    for (int position = 0; position < position_count && budget > 0; ++position) {
        if (position == loop_position) result.loop_frame = static_cast<int32_t>(total);
        const uint8_t pattern = module.at(layout.position_list + position);
        uint16_t offset[3];
        for (int c = 0; c < 3; ++c) offset[c] = pt_pattern_channel_offset(module, layout, pattern, c);
        for (int tick = 0; tick < pt_max_position_ticks && budget > 0; ++tick) {
            if (--counter[0] < 0) {
                if (module.at(offset[0]) == layout.pattern_end) break;
                scan_row(offset[0], skip[0], delay, budget);
                counter[0] = skip[0];
            }
            for (int c = 1; c < 3; ++c) {
                if (--counter[c] < 0) {
                    scan_row(offset[c], skip[c], delay, budget);
                    counter[c] = skip[c];
                }
            }
            total = std::min<int64_t>(total + delay, std::numeric_limits<int32_t>::max());
        }
    }
    result.length = static_cast<int32_t>(total);
    return result;
}
