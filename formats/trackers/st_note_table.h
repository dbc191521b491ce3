// What the two Sound Tracker players (STC, STP) share: the note table, the
// module view, the row clock and the register writes that end every frame.
#pragma once

#include <cstdint>
#include <vector>

#include "core/module_bytes.h"
#include "core/song.h"

// Tone periods of notes 0..95.
extern const uint16_t st_note_table[96];

// Module offsets are 16-bit: only the first 64 KB of a buffer is addressable,
// and reads beyond it yield 0.
ModuleBytes st_module_view(const std::vector<uint8_t>& buffer);

// Once per `delay` frames each channel counts down its rows, A first; channel
// A's data, once ended, moves the song to its next position before A reads on.
template <class Player, class DataEnded, class NextPosition, class ReadRow>
void st_advance_rows(Player& player, uint8_t delay, DataEnded data_ended, NextPosition next_position,
                     ReadRow read_row) {
    if (--player.delay_counter != 0) return;
    player.delay_counter = delay;
    for (int c = 0; c < 3; ++c) {
        auto& channel = player.channels[c];
        channel.row_counter = static_cast<int8_t>(channel.row_counter - 1);
        if (channel.row_counter >= 0) continue;
        if (c == 0 && data_ended(channel)) next_position(player);
        read_row(channel);
    }
}

