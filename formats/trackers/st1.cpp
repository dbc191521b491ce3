// The Sound Tracker 1 editor files: cells read from the fixed pattern grid and
// applied to the shared Sound Tracker channels, with the editor's envelope rules.
#include "formats/trackers/st1.h"

#include <algorithm>

#include "core/module_bytes.h"
#include "formats/trackers/frame_registers.h"
#include "formats/trackers/st_note_table.h"
#include "formats/trackers/st_player.h"

namespace {

// The areas lie back to back, so the offsets depend on each other: 15 samples x 130 = 1950, plus
// 256 positions x 2 = 2462 for the last-position byte, and 2463 + 17 ornaments x 32 = 3007 for the
// tempo.
constexpr uint32_t sample_size = 130;
constexpr uint32_t sample_count = 15;
constexpr uint32_t positions_at = 1950;
constexpr uint32_t last_position_at = 2462;
constexpr uint32_t ornaments_at = 2463;
constexpr uint32_t ornament_size = 32;
constexpr uint32_t tempo_at = 3007;
constexpr uint32_t rows_at = 3008;
constexpr uint32_t patterns_at = 3009;
// 64 rows of three 3-byte cells.
constexpr uint32_t pattern_size = 576;
constexpr uint32_t smallest_file = patterns_at + pattern_size;

// Columns of a sample: 32 volumes, 32 noise bytes, 32 tone shifts (the direction
// in bit 12), then the repeat position and length.
StSampleStep st1_step(const ModuleBytes& m, uint16_t sample, uint32_t k) {
    const uint8_t noise = m.at(sample + 32u + k);
    const uint16_t shift = m.word(sample + 64u + 2u * k);
    // The low 12 bits are a magnitude, not two's complement: 0x1005 gives 5 and 0x0005 gives -5.
    const int32_t amount = shift & 0x0FFF;
    return {std::min<uint8_t>(m.at(sample + k), 15), (noise & 0x40) != 0, (noise & 0x80) != 0,
            static_cast<uint8_t>(noise & 0x1F), (shift & 0x1000) ? amount : -amount};
}

// 128 is where the repeat position sits in a sample, after 32 + 32 + 64 bytes of columns.
constexpr StForm st1_form = {st1_step, 128, true};

// Note code -> semitone; -1 for the codes that name no note.
constexpr int8_t semitones[16] = {-1, -1, 9, 10, 11, -1, 0, 1, 2, 3, 4, -1, 5, 6, 7, 8};

// b0 holds the rest flag in bit 7, the note code in bits 3 to 6 and the octave below; b1 holds the
// sample number above the effect; b2 is the effect's parameter. A cell with only an octave or a
// parameter counts as empty.
struct Cell {
    uint8_t b0 = 0, b1 = 0, b2 = 0;
    bool empty() const { return (b0 & 0xF8) == 0 && b1 == 0; }
};

// Patterns past the end of the file play empty rows.
Cell cell_at(const ModuleBytes& m, uint32_t size, uint32_t pattern, uint32_t row, int channel) {
    const uint32_t start = patterns_at + pattern_size * pattern;
    // The whole pattern has to fit: a partly stored one plays as empty from its first row.
    if (start + pattern_size > size) return {};
    const uint32_t at = start + 9 * row + 3u * channel;
    return {m.at(at), m.at(at + 1), m.at(at + 2)};
}

void apply_cell(St1Player& player, int index, const Cell& cell) {
    StcChannel& channel = player.tracker.channels[index];
    St1Envelope& last = player.last_envelope[index];
    // A rest leaves the selected sample, ornament and envelope alone, so a later note without a
    // sample number still finds its sample.
    if (cell.b0 & 0x80) {
        channel.sample_counter = -1;
        return;
    }
    const uint8_t code = (cell.b0 >> 3) & 0x0F;
    if (code == 0) return;  // only a note acts: its sample and effect ride on it
    // For b0 = 0x13 the code is 2 and the octave 3, giving semitone 9 + 36 = 45.
    const int octave = cell.b0 & 7;
    // Codes 1, 5 and 11 give 12 x octave - 1, which the note sum clamps.
    channel.note = static_cast<uint8_t>(semitones[code] < 0 ? 12 * octave - 1 : semitones[code] + 12 * octave);
    channel.sample_counter = 32;
    channel.sample_position = 0;
    // Sample 0 keeps the current sample. Numbers start at 1, so sample 3 begins at 130 x 2 = 260.
    if (const uint8_t sample = cell.b1 >> 4; sample != 0) {
        channel.sample_offset = static_cast<uint16_t>(sample_size * (sample - 1u));
        channel.has_sample = 1;
    }
    const uint8_t effect = cell.b1 & 0x0F;
    const auto select_ornament = [&](uint8_t ornament) {
        channel.ornament_offset = static_cast<uint16_t>(ornaments_at + ornament_size * ornament);
        channel.has_ornament = 1;
    };
    if (effect == 15 || effect == 1) {
        select_ornament(effect == 15 ? cell.b2 & 15 : 0);
        channel.envelope_on = 0;
        // Forgetting the envelope lets the next envelope command act even if it repeats the
        // earlier shape and period.
        last.shape = 0;
    } else if (effect == 8 || effect == 10 || effect == 12 || effect == 13 || effect == 14) {
        // The same envelope again in this pattern does not restart it.
        if (last.shape == effect && last.period == cell.b2) return;
        last = {effect, cell.b2};
        select_ornament(0);
        channel.envelope_on = 1;
        // The three channels share this one pending write, and they are applied in order A, B, C,
        // so the last envelope command in a row wins.
        player.envelope_write = last;
    }
}

// A fresh St1Player supplies zero for the position, row and frame, so playback begins by reading
// the first row.
void st1_start(const ChipModule& target) {
    target.state.reset();
    St1Player& player = target.state.emplace<St1Player>();
    for (StcChannel& channel : player.tracker.channels) {
        channel.sample_counter = -1;
        channel.has_sample = 0;
        channel.has_ornament = 0;
    }
    target.start_chip();
}

// The row is applied on its first frame only; the channels are computed and the registers written
// on each frame, and the position moves on last, so the next call sees the new row.
void st1_play(const ChipModule& target) {
    St1Player* player = target.state_as<St1Player>();
    if (player == nullptr) return;
    const ModuleBytes m(target.module);
    StcPlayer& tracker = player->tracker;
    if (player->frame_in_row == 0) {
        // Each position is a pattern number, counted from 1, followed by its transposition.
        const uint32_t entry = positions_at + 2u * tracker.position;
        tracker.transposition = m.at(entry + 1);
        if (player->row == 0)
            for (St1Envelope& last : player->last_envelope) last = {};
        for (int c = 0; c < 3; ++c)
            apply_cell(*player, c, cell_at(m, target.size, m.at(entry) - 1u, player->row, c));
    }
    uint8_t mixer = 0;
    for (StcChannel& channel : tracker.channels) st_compute_channel(target, m, st1_form, tracker, channel, mixer);
    write_frame_registers(target, mixer, tracker.channels);
    // Writing register 13 restarts the chip's envelope, so it is written only when a row has asked
    // for it, and the request is then cleared. The period is one byte, hence the zero in register
    // 12, its high half.
    if (player->envelope_write.shape != 0) {
        target.write(13, player->envelope_write.shape);
        target.write(11, player->envelope_write.period);
        target.write(12, 0);
        player->envelope_write = {};
    }
    // The counter is raised before the test: a tempo of 6 plays frames 0 to 5, and a tempo of 0
    // acts like 1.
    if (++player->frame_in_row >= m.at(tempo_at)) {
        player->frame_in_row = 0;
        if (++player->row >= m.at(rows_at)) {
            player->row = 0;
            // The stored byte is the index of the last position, not a count, so that position
            // still plays before the song returns to 0.
            tracker.position = tracker.position >= m.at(last_position_at) ? 0 : static_cast<uint8_t>(tracker.position + 1);
        }
    }
}

void st1_module_info(const ChipModule& target, ModuleInfo& info) {
    const ModuleBytes m(target.file_data);
    // Length in frames: last position 3, 64 rows and tempo 6 give 4 x 64 x 6 = 1536.
    info.length = (m.at(last_position_at) + 1) * m.at(rows_at) * m.at(tempo_at);
}

}  // namespace

const ChipPlayer st1_chip_player = {st1_start, st1_play, st1_module_info};


// Range-checks the samples, positions and timing bytes first, then scans the patterns the song
// uses. It accepts the data only if there is a note and some note names a sample with a nonzero
// volume or bit 6 set in a noise byte.
bool st1_detect(const uint8_t* bytes, uint32_t size) {
    if (size < smallest_file) return false;
    const ModuleBytes m(bytes, size);
    for (uint32_t s = 0; s < sample_count; ++s) {
        const uint32_t at = sample_size * s;
        for (uint32_t k = 0; k < 32; ++k) {
            // Bit 5 of the noise byte and bits 13 to 15 of the shift take no part in playback and
            // must be clear.
            if (m.at(at + k) > 15 || (m.at(at + 32 + k) & 0x20) != 0 || m.at(at + 64 + 2 * k + 1) > 0x1F) return false;
        }
        if (m.at(at + 128) > 0x1F || m.at(at + 129) > 0x1F) return false;
    }
    // All 256 entries are checked, including those beyond the last position; a minimum of 1 also
    // keeps the subtraction of 1 below from wrapping.
    for (uint32_t p = 0; p < 256; ++p)
        if (m.at(positions_at + 2 * p) < 1 || m.at(positions_at + 2 * p) > 32) return false;
    const uint32_t last = m.at(last_position_at), tempo = m.at(tempo_at), rows = m.at(rows_at);
    if (last > 0x7F || tempo < 2 || tempo > 15 || rows < 32 || rows > 64) return false;

    bool note = false, sounds = false;
    for (uint32_t p = 0; p <= last; ++p) {
        const uint32_t pattern = m.at(positions_at + 2 * p) - 1u;
        // Playback treats such a pattern as empty rows, so it is passed over rather than rejected.
        if (patterns_at + pattern_size * (pattern + 1) > size) continue;
        for (uint32_t row = 0; row < 64; ++row) {
            for (int c = 0; c < 3; ++c) {
                const Cell cell = cell_at(m, size, pattern, row, c);
                if (cell.empty()) continue;
                // Rows beyond the song's pattern length have to be empty.
                if (row >= rows) return false;
                const uint8_t sample = cell.b1 >> 4;
                // As in playback, a sample number without a note has no effect and is not counted.
                if ((cell.b0 & 0x80) || ((cell.b0 >> 3) & 0x0F) == 0) continue;
                note = true;
                if (sample == 0) continue;
                const uint32_t at = sample_size * (sample - 1u);
                for (uint32_t k = 0; k < 32 && !sounds; ++k)
                    sounds = m.at(at + k) != 0 || (m.at(at + 32 + k) & 0x40) != 0;
            }
        }
    }
    return note && sounds;
}
