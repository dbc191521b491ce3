// One tracker module played on one chip of a song. Every tracker player runs on
// a ChipModule: its own bytes, its own player record, and the chip it writes.
// A song's own module is a ChipModule on chip 0; a two-module container plays
// one ChipModule on each chip, each with its own buffers and state.
#pragma once

#include <any>
#include <cstdint>
#include <vector>

#include "chip/ay_chip.h"
#include "core/song.h"

struct ChipModule {
    Song& song;                       // whose chip is written
    uint8_t chip;                     // 0 or 1: every register write, reset and configure goes here
    std::vector<uint8_t>& module;     // the bytes played, zero beyond `size` to at least 65536 bytes;
                                      // a player may rewrite them in place (STP and SQT relocate)
    std::vector<uint8_t>& file_data;  // the bytes as loaded, read by `read_info`
    uint32_t size;                    // the module's own bytes
    std::any& state;                  // the player's record

    void write(uint8_t reg, uint8_t value) const { write_ay_register(song, chip, reg, value); }
    const uint8_t* registers() const { return song.chips[chip].registers; }
    // Resets the chip and configures it from the song's clocks and rates.
    void start_chip() const {
        ay_chip_reset(song.chips[chip]);
        ay_chip_configure(&song, song.chips[chip]);
    }
    template <class T>
    T* state_as() const {
        return std::any_cast<T>(&state);
    }
};

// A song's own module, player_state and chip 0.
inline ChipModule song_chip_module(Song& song) {
    return ChipModule{song, 0, song.module, song.file_data, song.file_size, song.player_state};
}

// What `read_info` finds in one module.
struct ModuleInfo {
    int32_t length = 0;      // frames of one pass
    int32_t loop_frame = 0;  // frame the song goes on from after its last
    WideString name, author;
};

// A tracker format's player on any chip.
struct ChipPlayer {
    // A fresh player record in `state`; resets and configures the module's chip.
    void (*start)(const ChipModule& module);
    // One 50 Hz frame: reads due rows and writes the module's chip. Does nothing without a record.
    void (*play_frame)(const ChipModule& module);
    // Length, loop frame and texts of the module, from `file_data` (and `module`, where
    // the player relocates it).
    void (*read_info)(const ChipModule& module, ModuleInfo& info);
};

// A player a two-module container may hold, with the content check that finds it.
using DetectOperation = bool (*)(const uint8_t* bytes, uint32_t size);
struct ContainedPlayer {
    DetectOperation detect;
    const ChipPlayer* player;
};
