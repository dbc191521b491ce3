// Pro Sound Maker compiled modules: relative notes that step down from 48 in every
// pattern, a tempo per pattern, looping samples that change the channel volume
// every so many loops, ornaments, and envelopes set by period or by note.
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

extern const uint16_t psm_note_table[96];

struct PsmCell {
    enum NoteKind : uint8_t { no_note, note, rest } note_kind = no_note;
    int note_value = 0;     // absolute note 0-95
    int8_t sample = -1;     // -1: no sample select
    int8_t ornament = -1;   // -1: no ornament select
    int8_t volume = -1;     // -1: no volume command
    enum Envelope : uint8_t { no_envelope, by_period, by_note } envelope = no_envelope;
    uint8_t envelope_shape = 0;
    uint16_t envelope_value = 0;  // the period, or the note offset
    bool ornament_off = false;
    int8_t retrigger = -1;  // -1: unchanged; 0 / 1: re-trigger off / on
};

struct PsmSample {
    uint8_t lines = 1;
    uint8_t loop_line = 0;
    uint8_t loop_period = 0;  // loops between volume changes; 0: the sample plays once
    int8_t volume_change = 0;
    std::vector<std::array<uint8_t, 3>> stored;  // lines past the file's end are missing
    bool loops() const { return loop_period != 0 && loop_line < lines; }
};

struct PsmOrnament {
    uint8_t lines = 0;  // 0: the empty ornament
    uint8_t loop_line = 0;
    bool loops = false;
    std::vector<int8_t> offsets;
};

struct PsmPosition {
    uint8_t pattern = 0;
    int8_t transposition = 0;
};

struct PsmModule {
    std::vector<PsmPosition> positions;
    uint32_t loop_position = 0;
    std::array<uint8_t, 32> tempos{};
    std::array<DecodedRows<PsmCell>, 32> patterns;
    std::array<PsmSample, 15> samples;
    std::array<PsmOrnament, 32> ornaments;
};

struct PsmChannel {
    bool enabled = false;
    bool retrigger = false;
    uint8_t envelope_shape = 0;
    std::optional<int> envelope_note_offset;
    std::optional<uint16_t> envelope_period;
    int note = 0;
    uint8_t sample = 0;
    uint32_t sample_line = 0;
    uint32_t loops_left = 0;
    bool sample_finished = false;
    int8_t ornament = 0;  // -1: the empty ornament of the re-trigger commands
    uint32_t ornament_line = 0;
    bool ornament_finished = false;
    bool keep_finished = false;
    uint8_t volume = 0;
    uint8_t base_volume = 0;
    int32_t slide = 0;
    bool envelope_on() const { return envelope_note_offset.has_value() || envelope_period.has_value(); }
};

struct PsmPlayer {
    std::shared_ptr<const PsmModule> module;  // null: nothing to play
    uint32_t position = 0;
    uint32_t row = 0;
    uint32_t frame_in_row = 0;
    std::array<PsmChannel, 3> channels;
};

// The module read and checked, or none when the bytes are not one.
std::optional<PsmModule> psm_parse(ModuleBytes bytes);
// A player at the song's start; plays silence when `module` is null.
PsmPlayer psm_start(std::shared_ptr<const PsmModule> module);
// One frame of `player` on the module's chip.
void psm_play(const ChipModule& target, PsmPlayer& player);
// Length, loop frame and title of a module read from `file`.
void psm_describe(const PsmModule& module, ModuleBytes file, ModuleInfo& info);

extern const ChipPlayer psm_chip_player;

bool psm_detect(const uint8_t* bytes, uint32_t size);
