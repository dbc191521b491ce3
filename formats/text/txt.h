// Vortex Tracker II text modules: the text form of a PT3 song. Each module of the
// text is built into a PT3 module in memory and played by the PT3 player; a
// second module in the same text plays on the second chip.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/module_bytes.h"

struct Song;

// One step of a sample, already in its PT3 form: b0, b1, the tone offset (little-endian).
using TxtSampleStep = std::array<uint8_t, 4>;

struct TxtSample {
    uint8_t loop = 0;
    std::vector<TxtSampleStep> steps;
};

struct TxtOrnament {
    uint8_t loop = 0;
    std::vector<int8_t> offsets;
};

// One channel of a pattern line.
struct TxtCell {
    enum NoteKind : uint8_t { no_note, played, rest } note_kind = no_note;
    uint8_t note = 0;      // 0-95
    uint8_t sample = 0;    // 0: none, else 1-31
    uint8_t envelope = 0;  // 0: none, 1-14: envelope shape, 15: envelope off
    uint8_t ornament = 0;  // 0: none
    uint8_t volume = 0;    // 0: none
    uint8_t command = 0;   // the C of C P XX
    uint8_t command_delay = 0;
    uint8_t command_parameter = 0;
};

struct TxtLine {
    uint16_t envelope_period = 0;  // for this line's envelope-shape entries
    uint8_t noise_base = 0;        // in effect from this line on (channel C writes it)
    std::array<TxtCell, 3> cells;
};

struct TxtModule {
    std::string title, author;  // whole, as the header gives them
    uint8_t version = 0;        // the PT3 version digit
    uint8_t note_table = 0;
    uint8_t speed = 0;
    std::vector<uint8_t> positions;  // pattern numbers
    uint8_t loop_position = 0;
    std::array<std::optional<TxtOrnament>, 16> ornaments;  // ornament 0 is always the empty one
    std::array<std::optional<TxtSample>, 32> samples;
    std::array<std::optional<std::vector<TxtLine>>, 85> patterns;
};

// A module of the text with the PT3 module built from it.
struct TxtPart {
    TxtModule module;
    std::vector<uint8_t> image;
};

// The module whose "[Module]" line starts at `start`, checked and built; none when
// it breaks a rule. `body_end` receives the offset where the module's text ends.
std::optional<TxtPart> txt_read_module(ModuleBytes text, std::size_t start, std::size_t& body_end,
                                       std::size_t* read_budget = nullptr);
// The module as read, checked against its own references (patterns, samples, ornaments);
// with a budget, the reading stops (and refuses) once it has taken that many bytes.
std::optional<TxtModule> txt_parse_module(ModuleBytes text, std::size_t start, std::size_t& body_end,
                                          std::size_t* read_budget = nullptr);
// The PT3 module a checked text module describes; none when it would exceed 65535 bytes.
std::optional<std::vector<uint8_t>> txt_build_pt3(const TxtModule& module);
// The modules of a text: none, one, or two (the second for chip 1).
std::vector<TxtPart> txt_read_song(ModuleBytes text);

void txt_init_player(Song& song);
void txt_read_info(Song& song);
bool txt_detect(const uint8_t* bytes, uint32_t size);
