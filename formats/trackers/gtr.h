// Global Tracker compiled modules: one tempo for the whole song, 32 patterns of
// skipping channel streams decoded into rows before playing, 15 samples of
// four-byte lines and 16 ornaments of note offsets.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/module_bytes.h"
#include "formats/chip_module.h"
#include "formats/trackers/tracker_rows.h"

struct Song;

struct GtrCommand {
    enum Kind : uint8_t { envelope, envelope_off } kind;
    uint8_t shape = 0;
    uint8_t period = 0;
};

struct GtrCell {
    bool rest = false;
    std::optional<uint8_t> note;
    int8_t sample = -1;       // -1: no sample select
    int8_t ornament = -1;     // -1: no ornament select
    int8_t attenuation = -1;  // -1: unchanged
    std::vector<GtrCommand> commands;  // in byte order
};

struct GtrSample {
    uint8_t lines = 1;
    uint8_t loop_line = 0;
    std::vector<std::array<uint8_t, 4>> stored;  // the whole lines that lie in the file
};

struct GtrOrnament {
    uint8_t loop_line = 0;
    std::vector<int8_t> offsets;  // none: offset 0, line 0 for ever
};

struct GtrModule {
    uint8_t tempo = 3;
    uint32_t loop_position = 0;  // already 0 when the header's is past the list
    std::vector<uint8_t> positions;  // pattern numbers
    std::array<DecodedRows<GtrCell>, 32> patterns;
    std::array<GtrSample, 15> samples;
    std::array<GtrOrnament, 16> ornaments;
};

struct GtrChannel {
    bool enabled = false;
    bool envelope = false;
    uint8_t note = 0;
    uint8_t sample = 0;
    uint32_t sample_line = 0;
    uint8_t ornament = 0;
    uint32_t ornament_line = 0;
    uint8_t attenuation = 0;
};

struct GtrPlayer {
    std::shared_ptr<const GtrModule> module;  // null: nothing to play
    uint32_t position = 0;
    uint32_t row = 0;
    uint32_t frame_in_row = 0;
    std::array<GtrChannel, 3> channels;
};

// The module read and checked, or none when the bytes are not one.
std::optional<GtrModule> gtr_parse(ModuleBytes bytes);
// A player at the song's start; plays silence when `module` is null.
GtrPlayer gtr_start(std::shared_ptr<const GtrModule> module);
// One frame of `player` on the module's chip.
void gtr_play(const ChipModule& target, GtrPlayer& player);
// Length, loop frame and title of a module read from `file`.
void gtr_describe(const GtrModule& module, ModuleBytes file, ModuleInfo& info);

extern const ChipPlayer gtr_chip_player;

bool gtr_detect(const uint8_t* bytes, uint32_t size);
