// Fast Tracker (ZX Spectrum) compiled modules: positions with transpositions,
// patterns of skipping channel streams decoded into rows before playing, 32
// five-byte-line samples and 33 ornaments with accumulating offsets.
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

struct FtcCommand {
    enum Kind : uint8_t { envelope_on, envelope_off, noise, glide, portamento } kind;
    uint8_t shape = 0;   // envelope_on
    uint16_t value = 0;  // envelope period, noise base, glide step or portamento step
    uint8_t target = 0;  // portamento: the note it slides to, untransposed
};

struct FtcCell {
    enum NoteKind : uint8_t { no_note, note, rest } note_kind = no_note;
    uint8_t note_value = 0;
    int16_t sample = -1;    // -1: no sample select
    int16_t ornament = -1;  // -1: no ornament select
    int8_t volume = -1;     // -1: no volume command
    std::vector<FtcCommand> commands;  // in byte order
};

// A sample's or ornament's lines as stored: lines 0..played-1 play, then `loop`.
struct FtcEnvelopeLines {
    uint8_t loop = 0;
    uint8_t played = 0;
    std::vector<uint8_t> bytes;  // `line_size` bytes per stored line
};

struct FtcPosition {
    uint8_t pattern = 0;
    int8_t transposition = 0;
};

// What a module is once read and checked; the player needs no module bytes after it.
struct FtcModule {
    uint8_t tempo = 3;
    uint8_t loop_position = 0;  // already 0 when the header's is past the list
    const uint16_t* note_table = nullptr;
    std::vector<FtcPosition> positions;
    std::array<DecodedRows<FtcCell>, 32> patterns;
    std::array<FtcEnvelopeLines, 32> samples;    // 5-byte lines
    std::array<FtcEnvelopeLines, 33> ornaments;  // 2-byte lines
};

struct FtcChannel {
    int note = 0;
    uint16_t envelope_period = 0;
    bool envelope_on = false;
    uint8_t volume = 15;
    int volume_slide = 0;
    uint8_t noise = 0;
    uint8_t sample = 0;
    uint32_t sample_line = 0xFFFF;  // past every sample's end: silent
    uint8_t ornament = 0;
    uint32_t ornament_line = 0;
    int32_t note_accumulator = 0;
    int32_t ornament_noise_accumulator = 0;
    int32_t tone_accumulator = 0;
    int32_t sample_noise_accumulator = 0;
    int32_t envelope_accumulator = 0;
    uint16_t tone_offset = 0;
    int64_t slide = 0;
    int64_t slide_step = 0;
    int direction = 0;
};

struct FtcPlayer {
    std::shared_ptr<const FtcModule> module;  // null: nothing to play
    uint32_t position = 0;
    uint32_t row = 0;
    uint32_t frame_in_row = 0;
    uint8_t tempo = 3;
    uint8_t loop_tempo = 3;  // the tempo in effect when the loop position was first entered
    bool loop_entered = false;
    int transposition = 0;
    std::array<FtcChannel, 3> channels;
};

// The module read and checked, or none when the bytes are not one.
std::optional<FtcModule> ftc_parse(ModuleBytes bytes);
// A player at the song's start; plays silence when `module` is null.
FtcPlayer ftc_start(std::shared_ptr<const FtcModule> module);
// One frame of `player` on the module's chip.
void ftc_play(const ChipModule& target, FtcPlayer& player);
// Length, loop frame and title of a module read from `file`.
void ftc_describe(const FtcModule& module, ModuleBytes file, ModuleInfo& info);

extern const ChipPlayer ftc_chip_player;

bool ftc_detect(const uint8_t* bytes, uint32_t size);
