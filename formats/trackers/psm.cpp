// The Pro Sound Maker player: the module parsed and checked whole, relative notes
// and per-pattern tempos, looping samples that step the volume, ornaments and
// envelopes by period or by note.
#include "formats/trackers/psm.h"

#include <algorithm>
#include <set>

#include "formats/trackers/frame_registers.h"
#include "formats/trackers/parsed_player.h"

// Turns a module's bytes into a PsmModule once, then plays frames from that structure without
// touching the bytes again. psm_parse checks the tables and indices it follows, and the playing
// code relies on this when it indexes patterns, samples and ornaments. Each psm_play call applies
// the row's cells on the row's first frame, steps the three channels, writes the chip registers
// and then moves the song position on. What changes during play lives in PsmPlayer and its
// channels, while the module stays constant and shared.
const uint16_t psm_note_table[96] = {
    3389, 3199, 3019, 2850, 2690, 2539, 2397, 2262, 2135, 2015, 1902, 1795,
    1695, 1599, 1510, 1425, 1345, 1270, 1198, 1131, 1068, 1008, 951,  898,
    847,  800,  755,  712,  673,  635,  599,  566,  534,  504,  476,  449,
    424,  400,  377,  356,  336,  317,  300,  283,  267,  252,  238,  224,
    212,  200,  189,  178,  168,  159,  150,  141,  133,  126,  119,  112,
    106,  100,  94,   89,   84,   79,   75,   71,   67,   63,   59,   56,
    53,   50,   47,   45,   42,   40,   37,   35,   33,   31,   30,   28,
    26,   25,   24,   22,   21,   20,   19,   18,   17,   16,   15,   14,
};

namespace {

// Bytes past this size are ignored by the parser, so every offset has to fall inside the first
// 16384.
constexpr uint32_t largest_file = 0x4000;
constexpr uint32_t header_size = 8;
constexpr uint32_t pattern_record_size = 7;
constexpr int start_note = 48;  // every channel's running note at a pattern's start
constexpr uint8_t end_mark = 0xFF;

struct Header {
    uint32_t positions, samples, ornaments, patterns;  // Pp, Ps, Po, Pt
};

Header read_header(const ModuleBytes& m) { return {m.word(0), m.word(2), m.word(4), m.word(6)}; }

// The mask on bit 6 splits the allowed positions offsets into 8-0x3F and 0x80-0x88; 0x40-0x7F is
// refused.
bool header_in_range(const Header& h) {
    return h.positions >= 8 && h.positions <= 0x88 && (h.positions & 0x40) == 0 && h.samples < 0x200 &&
           h.ornaments < 0x500 && h.patterns < 0x600;
}

// Byte ranges the module's structures take; two may coincide but not partly overlap.
struct Areas {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // [start, end)
    uint32_t size;

    // Records a range only if it ends within the file. Overlaps are not looked at here, so callers
    // may add ranges in any order and call consistent() last.
    bool add(uint32_t start, uint32_t count) {
        if (start + count > size) return false;
        ranges.emplace_back(start, start + count);
        return true;
    }
    // Compares every pair of ranges. Identical ranges pass, but [8, 10) with [9, 11) fails; ranges
    // that only touch, such as [8, 10) and [10, 12), are fine.
    bool consistent() const {
        for (std::size_t i = 0; i < ranges.size(); ++i)
            for (std::size_t j = i + 1; j < ranges.size(); ++j) {
                const auto& a = ranges[i];
                const auto& b = ranges[j];
                if (a != b && a.first < b.second && b.first < a.second) return false;
            }
        return true;
    }
};

// Reads one channel's bytes of a row; `note` is the channel's running note.
bool read_cell(const ModuleBytes& m, ChannelCursor& c, int& note, bool& note_read, PsmCell& cell) {
    // More than one envelope command in a single cell makes the whole parse fail.
    int envelopes = 0;
    while (c.offset < m.size) {
        const uint8_t b = m.at(c.offset);
        // A pattern-end byte is left for the end test of the next row.
        if (b >= 0xFC) return envelopes <= 1;
        ++c.offset;
        // From a running note of 48, byte 5 gives 43; a following byte 50 is larger than 43 and
        // gives 43 + 96 - 50 = 89. The result always stays within 0-95.
        if (b <= 0x5F) {
            // Notes step down from the running note, wrapping within the 96 notes.
            note = note >= b ? note - b : note + 96 - b;
            cell.note_kind = PsmCell::note;
            cell.note_value = note;
            note_read = true;
            break;
        }
        // A rest leaves the running note alone, so the next note still counts down from the last
        // one played.
        if (b == 0x60) {
            cell.note_kind = PsmCell::rest;
            break;
        }
        if (b <= 0x6F) {
            // Bytes 0x61-0x6F give samples 0-14, which matches the 15 slots of PsmModule::samples.
            cell.sample = static_cast<int8_t>(b - 0x61);
        } else if (b <= 0x8F) {
            cell.ornament = static_cast<int8_t>(b - 0x70);
        } else if (b == 0x90) {
            break;
        } else if (b <= 0x9F) {
            // Volumes run from 1 to 15: the byte that would mean 0 is 0x90, which ends the row
            // instead.
            cell.volume = static_cast<int8_t>(b - 0x90);
        } else if (b == 0xA0) {
            cell.ornament_off = true;
        } else if (b <= 0xB0) {
            // The low two bits of p choose shape 8, 10, 12 or 14, the upper two a note offset of
            // 0, 12, 24 or 36. Byte 0xA6 gives p = 5, so shape 10 and offset 12.
            const int p = b - 0xA1;
            cell.envelope = PsmCell::by_note;
            cell.envelope_shape = static_cast<uint8_t>(8 + 2 * (p & 3));
            cell.envelope_value = static_cast<uint16_t>(3 * (p & 12));
            ++envelopes;
        } else if (b <= 0xB7) {
            // This command takes a parameter byte; a file that stops before it is refused.
            if (c.offset >= m.size) return false;
            const uint8_t t = m.at(c.offset++);
            cell.envelope = PsmCell::by_period;
            cell.envelope_shape = static_cast<uint8_t>(b - 0xA9);
            // Parameters up to 0xF0 are the period itself, while 0xF1-0xFF give multiples of 256:
            // 0xF3 means 3 * 256 = 768.
            cell.envelope_value = static_cast<uint16_t>(t >= 0xF1 ? 256 * (t & 15) : t);
            ++envelopes;
        } else if (b <= 0xF8) {
            // The skip, 0 to 64, is kept in the cursor and not in the cell, so a row holding only
            // this and a wait counts as empty.
            c.skip = b - 0xB8u;
        } else if (b == 0xFA || b == 0xFB) {
            cell.retrigger = b == 0xFB ? 1 : 0;
        }
    }
    return envelopes <= 1;
}

// A row that only waits (0x90, perhaps after a skip command) holds no cell.
bool holds_data(const PsmCell& cell) {
    return cell.note_kind != PsmCell::no_note || cell.sample >= 0 || cell.ornament >= 0 || cell.volume >= 0 ||
           cell.envelope != PsmCell::no_envelope || cell.ornament_off || cell.retrigger >= 0;
}

// Fails only when the two header bytes are out of reach. Missing line data is accepted and leaves
// `stored` shorter than `lines`.
std::optional<PsmSample> read_sample(const ModuleBytes& m, uint32_t offset) {
    if (!m.contains(offset, 2)) return std::nullopt;
    const uint8_t size = m.at(offset), loop = m.at(offset + 1);
    PsmSample s;
    s.lines = static_cast<uint8_t>((size & 0x1F) + 1);
    const int magnitude = size >> 6;
    // Bit 5 makes the change negative and one step larger, giving a range of -4 to 3. A size byte
    // of 0x65 means 6 lines and, with magnitude 1, a change of -2.
    s.volume_change = static_cast<int8_t>((size & 0x20) ? -(magnitude + 1) : magnitude);
    s.loop_period = static_cast<uint8_t>(loop >> 5);
    s.loop_line = static_cast<uint8_t>(loop & 0x1F);
    for (uint32_t i = 0; i < s.lines && m.contains(offset + 2 + 3 * i, 3); ++i)
        s.stored.push_back({m.at(offset + 2 + 3 * i), m.at(offset + 3 + 3 * i), m.at(offset + 4 + 3 * i)});
    return s;
}

// Bits 7 and 4 are set to turn noise and tone off. A line with noise on counts whatever its level;
// a tone line needs a level above 0.
bool sample_sounds(const PsmSample& s) {
    return std::any_of(s.stored.begin(), s.stored.end(), [](const std::array<uint8_t, 3>& line) {
        const bool noise_on = (line[0] & 0x80) == 0, tone_on = (line[0] & 0x10) == 0;
        return noise_on || (tone_on && (line[0] & 0x0F) != 0);
    });
}

// The caller must have checked that the two header bytes exist. A first byte of 255 wraps to 0
// lines, which leaves the ornament without offsets.
PsmOrnament read_ornament(const ModuleBytes& m, uint32_t offset) {
    PsmOrnament o;
    o.lines = static_cast<uint8_t>(m.at(offset) + 1);
    o.loops = (m.at(offset + 1) & 0x80) != 0;
    o.loop_line = static_cast<uint8_t>(m.at(offset + 1) & 0x1F);
    for (uint32_t i = 0; i < o.lines; ++i) o.offsets.push_back(m.signed_at(offset + 2 + i));
    return o;
}

}  // namespace

// Works from the header to the positions, then patterns, then samples and ornaments, because each
// stage collects the indices that the next one has to read. Entries that no position or cell
// refers to are neither read nor checked.
std::optional<PsmModule> psm_parse(ModuleBytes bytes) {
    const ModuleBytes m(bytes.data, std::min<std::size_t>(bytes.size, largest_file));
    const auto n = static_cast<uint32_t>(m.size);
    if (n < 128) return std::nullopt;
    const Header h = read_header(m);
    if (!header_in_range(h)) return std::nullopt;
    // The leading 0 stands for the header, which lets the same loop check all offsets against the
    // file's end.
    const std::vector<uint32_t> starts = {0, h.positions, h.samples, h.ornaments, h.patterns};
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (starts[i] >= n || (i > 0 && starts[i] < header_size)) return std::nullopt;
        // Neither the ornament nor the pattern table may start where the sample table does.
        // Ornaments equal to patterns is allowed and means there is no ornament table.
        if (i > 2 && starts[i] == h.samples) return std::nullopt;
    }
    // The position list runs up to the next area: its last pair is the end mark.
    uint32_t next = n;
    for (std::size_t i = 0; i < starts.size(); ++i)
        if (i != 1 && starts[i] >= h.positions) next = std::min(next, starts[i]);
    const uint32_t distance = next - h.positions;
    // Entries are two bytes, and at least one position must come before the end pair. A list at 32
    // with the next area at 42 has distance 10: four positions, and the end pair at 40.
    if (distance % 2 != 0 || distance < 4) return std::nullopt;
    const uint32_t count = distance / 2 - 1;
    const uint32_t end_pair = h.positions + 2 * count;
    const uint8_t loop = m.at(end_pair + 1);
    // The end pair's second byte is the loop position: 0xFF restarts from the first position, and
    // any other value must be an index in the list.
    if (m.at(end_pair) != end_mark || (loop != 0xFF && loop >= count) || count > 100) return std::nullopt;

    PsmModule module;
    module.loop_position = loop == 0xFF ? 0 : loop;
    Areas areas{{}, n};
    areas.add(0, header_size);
    // The gap before the position list holds the title text that psm_describe reads, so it is
    // claimed as an area too.
    if (h.positions > header_size) areas.add(header_size, h.positions - header_size);
    areas.add(h.positions, 2 * count + 2);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t pattern = m.at(h.positions + 2 * i);
        const int8_t transposition = m.signed_at(h.positions + 2 * i + 1);
        // Pattern numbers index the 32-slot tempo and pattern arrays, so 31 is the highest
        // allowed.
        if (pattern > 31 || transposition < -36 || transposition > 36) return std::nullopt;
        module.positions.push_back({pattern, transposition});
    }

    // Sample 0 and ornament 0 count as used from the outset, because a fresh PsmChannel has both
    // selected before any cell names one.
    std::set<uint32_t> used_patterns, used_samples{0}, used_ornaments{0};
    for (const PsmPosition& p : module.positions) used_patterns.insert(p.pattern);
    const uint32_t largest_pattern = *used_patterns.rbegin();
    bool note_read = false;
    for (const uint32_t pattern : used_patterns) {
        const uint32_t record = h.patterns + pattern_record_size * pattern;
        if (!areas.add(record, pattern_record_size)) return std::nullopt;
        const uint8_t tempo = m.at(record);
        if (tempo < 2 || tempo > 50) return std::nullopt;
        std::array<ChannelCursor, 3> cursors;
        for (uint32_t ch = 0; ch < 3; ++ch) {
            cursors[ch].offset = m.word(record + 1 + 2 * ch);
            if (cursors[ch].offset < h.patterns + pattern_record_size * largest_pattern) return std::nullopt;
        }
        // Starting afresh for each pattern lets patterns be decoded once, in numeric order,
        // whatever order the song plays them in.
        std::array<int, 3> running_notes = {start_note, start_note, start_note};
        auto rows = decode_pattern_rows<PsmCell>(
            cursors, [&](int, const ChannelCursor& c) { return c.offset >= n || m.at(c.offset) >= 0xFC; },
            [&](int ch, ChannelCursor& c, DecodedRow<PsmCell>& row) {
                PsmCell cell;
                if (!read_cell(m, c, running_notes[ch], note_read, cell)) return false;
                // A cell without data stays unset, and psm_play then leaves that channel's state
                // untouched on this row.
                if (holds_data(cell)) row.cells[ch] = cell;
                return true;
            });
        if (!rows) return std::nullopt;
        (*rows)[0].tempo = tempo;
        for (const auto& row : *rows)
            for (const auto& cell : row.cells) {
                if (!cell) continue;
                if (cell->sample >= 0) used_samples.insert(static_cast<uint32_t>(cell->sample));
                if (cell->ornament >= 0) used_ornaments.insert(static_cast<uint32_t>(cell->ornament));
            }
        module.tempos[pattern] = tempo;
        module.patterns[pattern] = std::move(*rows);
    }
    if (!note_read) return std::nullopt;

    // Sample data may not begin inside the pointer table, counted up to the highest used sample.
    // With the table at 0x100 and sample 3 the highest, the data starts at 0x108 or later.
    const uint32_t samples_end = h.samples + 2 * (*used_samples.rbegin() + 1);
    bool any_sound = false;
    for (const uint32_t s : used_samples) {
        if (!areas.add(h.samples + 2 * s, 2)) return std::nullopt;
        const uint32_t offset = m.word(h.samples + 2 * s);
        if (offset < samples_end || offset > n) return std::nullopt;
        auto sample = read_sample(m, offset);
        if (!sample) return std::nullopt;
        any_sound = any_sound || sample_sounds(*sample);
        module.samples[s] = std::move(*sample);
    }
    // One audible line in any used sample is enough; a module without one is refused, as is one
    // without notes.
    if (!any_sound) return std::nullopt;

    if (h.ornaments == h.patterns) {
        // No ornament table: only the empty ornament 0 exists.
        if (used_ornaments.size() > 1) return std::nullopt;
    } else {
        const uint32_t ornaments_end = h.ornaments + 2 * (*used_ornaments.rbegin() + 1);
        for (const uint32_t o : used_ornaments) {
            if (!areas.add(h.ornaments + 2 * o, 2)) return std::nullopt;
            const uint32_t offset = m.word(h.ornaments + 2 * o);
            if (offset < ornaments_end || offset > n || !m.contains(offset, 2)) return std::nullopt;
            module.ornaments[o] = read_ornament(m, offset);
        }
    }
    if (!areas.consistent()) return std::nullopt;
    return module;
}

// The zeroed counters make the first psm_play call apply row 0 at once. The shared pointer keeps
// the module alive as long as the player.
PsmPlayer psm_start(std::shared_ptr<const PsmModule> module) {
    PsmPlayer player;
    player.module = std::move(module);
    return player;
}

namespace {

// The envelope period that a note plays under an envelope set by note.
uint8_t envelope_note_period(int note, int offset) {
    // Sums fold into the table's upper half, where periods fit in one byte. Note 40 with offset 12
    // gives 52, then 4, then entry 52, period 168. A sum of 150 gives 54, then 102, clamped to
    // entry 95, period 14.
    int e = (note + offset) & 0xFF;
    if (e >= 96) e -= 96;
    else if (e >= 48) e -= 48;
    // Sums past the table's top are clamped there.
    return static_cast<uint8_t>(psm_note_table[std::min((e & 0x7F) + 48, 95)] & 0xFF);
}

// With 0 lines and no offsets it adds nothing, and step_channel marks it finished after one frame.
const PsmOrnament empty_ornament{};

const PsmOrnament& ornament_of(const PsmModule& module, const PsmChannel& c) {
    return c.ornament < 0 ? empty_ornament : module.ornaments[static_cast<std::size_t>(c.ornament)];
}

// The order matters: an ornament select clears the envelope before an envelope command in the same
// cell can set a new one, and the note comes last so that it starts with the sample, volume and
// envelope chosen beside it.
void apply_cell(const ChipModule& target, int transposition, PsmChannel& c,
                const PsmCell& cell) {
    if (cell.note_kind != PsmCell::no_note) c.enabled = cell.note_kind == PsmCell::note;
    if (cell.sample >= 0) c.sample = static_cast<uint8_t>(cell.sample);
    if (cell.ornament >= 0) {
        c.ornament = cell.ornament;
        c.ornament_line = 0;
        c.ornament_finished = c.keep_finished = false;
        c.envelope_note_offset.reset();
        c.envelope_period.reset();
        c.retrigger = false;
    }
    if (cell.volume >= 0) c.base_volume = static_cast<uint8_t>(cell.volume);
    if (cell.envelope == PsmCell::by_period) {
        c.envelope_shape = cell.envelope_shape;
        // An envelope by period reaches the chip at once, even without a note. One by note is only
        // remembered here, since its period depends on the note that follows.
        target.write(13, c.envelope_shape);
        target.write(11, static_cast<uint8_t>(cell.envelope_value & 0xFF));
        target.write(12, static_cast<uint8_t>(cell.envelope_value >> 8));
        c.envelope_period = cell.envelope_value;
        c.envelope_note_offset.reset();
    } else if (cell.envelope == PsmCell::by_note) {
        c.envelope_shape = cell.envelope_shape;
        c.envelope_note_offset = cell.envelope_value;
        c.envelope_period.reset();
        c.retrigger = true;
    }
    if (cell.ornament_off) {
        // keep_finished carries the switch-off over later notes, until a cell selects an ornament
        // again.
        c.ornament_finished = c.keep_finished = true;
        c.ornament_line = 0;
        c.envelope_note_offset.reset();
        c.envelope_period.reset();
    }
    if (cell.retrigger >= 0) {
        c.retrigger = cell.retrigger == 1;
        // Both the on and the off command also drop the current ornament for the empty one.
        c.ornament = -1;
    }
    if (cell.note_kind == PsmCell::note) {
        // Transposition can push the note outside 0-95; the users of c.note bring it back into the
        // table's range.
        c.note = cell.note_value + transposition;
        c.volume = c.base_volume;
        c.sample_line = 0;
        c.sample_finished = false;
        c.slide = 0;
        // Starting at 1 makes the very first loop change the volume. With a loop period of 3,
        // changes then fall on loops 1, 4, 7 and so on.
        c.loops_left = 1;
        c.ornament_line = 0;
        c.ornament_finished = c.keep_finished;
        // Writing register 13 restarts the envelope on the chip, so this is done only when
        // re-triggering is on.
        if (c.retrigger && c.envelope_on()) {
            target.write(13, c.envelope_shape);
            if (c.envelope_note_offset) {
                target.write(11, envelope_note_period(c.note, *c.envelope_note_offset));
                target.write(12, 0);
            } else {
                target.write(11, static_cast<uint8_t>(*c.envelope_period & 0xFF));
                target.write(12, static_cast<uint8_t>(*c.envelope_period >> 8));
            }
        }
    }
}

struct ChannelOutput {
    uint16_t tone = 0;
    uint8_t amplitude = 0;
    std::optional<uint8_t> noise;
};

ChannelOutput step_channel(const PsmModule& module, PsmChannel& c, uint8_t& mixer, int index) {
    ChannelOutput out;
    const bool envelope = c.envelope_on();
    const PsmOrnament& ornament = ornament_of(module, c);
    int offset = 0;
    // An active envelope silences the ornament's offsets, though its line counter still advances
    // below.
    if (!envelope && !c.ornament_finished && c.ornament_line < ornament.offsets.size())
        offset = ornament.offsets[c.ornament_line];
    const PsmSample& sample = module.samples[c.sample];
    // Past its stored lines a sample is silent: level 0, tone and noise off.
    std::array<uint8_t, 3> line = {0x90, 0x00, 0x00};
    if (c.sample_line < sample.stored.size()) line = sample.stored[c.sample_line];

    // The shift is an 11-bit signed number: 0x7FE becomes -2. It adds up in `slide` from frame to
    // frame until the next note clears it.
    int shift = ((line[1] & 0x07) << 8) | line[2];
    if (shift & 0x400) shift -= 0x800;
    // Adding as unsigned makes a very long slide wrap instead of overflowing a signed integer,
    // which would be undefined.
    c.slide = static_cast<int32_t>(static_cast<uint32_t>(c.slide) + static_cast<uint32_t>(shift));
    const int64_t period = int64_t{psm_note_table[std::clamp(c.note + offset, 0, 95)]} + c.slide;
    out.tone = static_cast<uint16_t>(std::clamp<int64_t>(period, 0, 4095));

    // Level 12 at volume 10 gives 7. With the envelope, 28 + 10 - 15 = 23 keeps bit 4, so the
    // envelope plays; sample level 3 gives 19 + 10 - 15 = 14, which loses bit 4 and becomes a
    // plain level.
    int level = ((line[0] & 0x0F) | (envelope ? 16 : 0)) + c.volume - 15;
    if (!c.enabled || level < 0) level = 0;
    out.amplitude = static_cast<uint8_t>((level & 15) | ((level & 16) ? 0x10 : 0));

    if (line[0] & 0x10) mixer |= static_cast<uint8_t>(1 << index);
    if ((line[0] & 0x80) == 0 && c.enabled) {
        // The upper five bits of this byte are the noise period; the lower three belong to the
        // tone shift. A silent channel leaves the period to the others.
        if (level != 0) out.noise = static_cast<uint8_t>(line[1] >> 3);
    } else {
        mixer |= static_cast<uint8_t>(8 << index);
    }

    // The line counter also runs during a rest, as only a finished sample stops it.
    if (!c.sample_finished && ++c.sample_line >= sample.lines) {
        if (sample.loops()) {
            c.sample_line = sample.loop_line;
            // A count already at 0 (a sample switched without a note) changes the volume now.
            if (c.loops_left <= 1) {
                c.loops_left = sample.loop_period;
                c.volume = static_cast<uint8_t>(std::clamp(c.volume + sample.volume_change, 0, 15));
            } else {
                --c.loops_left;
            }
        } else {
            // A sample that does not loop switches its channel off until the next note.
            c.enabled = false;
            c.sample_finished = true;
        }
    }
    if (!c.ornament_finished && ++c.ornament_line >= ornament.lines) {
        if (ornament.loops && ornament.loop_line < ornament.lines) c.ornament_line = ornament.loop_line;
        else c.ornament_finished = true;
    }
    return out;
}

// Runs after the frame is written. Frames carry into rows, rows into positions, and the end of the
// list goes to the loop position, so the indices are always valid for the next call.
void advance(PsmPlayer& player) {
    const PsmModule& module = *player.module;
    const uint32_t pattern = module.positions[player.position].pattern;
    if (++player.frame_in_row < module.tempos[pattern]) return;
    player.frame_in_row = 0;
    if (++player.row < module.patterns[pattern].size()) return;
    player.row = 0;
    if (++player.position >= module.positions.size()) player.position = module.loop_position;
}

}  // namespace

void psm_play(const ChipModule& target, PsmPlayer& player) {
    if (!player.module) return;
    const PsmModule& module = *player.module;
    const PsmPosition& position = module.positions[player.position];
    if (player.frame_in_row == 0) {
        const DecodedRow<PsmCell>& row = module.patterns[position.pattern][player.row];
        for (int ch = 0; ch < 3; ++ch) {
            if (!row.cells[ch]) continue;
            PsmChannel& c = player.channels[ch];
            // Re-triggering does not carry into a new pattern for a channel with a cell in its
            // first row. Clearing it before apply_cell lets that cell turn it on again.
            if (player.row == 0) c.retrigger = false;
            apply_cell(target, position.transposition, c, *row.cells[ch]);
        }
    }
    uint8_t mixer = 0;
    ChannelOutput out[3];
    for (int ch = 0; ch < 3; ++ch) out[ch] = step_channel(module, player.channels[ch], mixer, ch);
    write_frame_registers(target, mixer, out);
    // The chip has one noise period for all channels, so the highest-numbered channel that
    // supplies one wins.
    for (const ChannelOutput& o : out)
        if (o.noise) target.write(6, *o.noise);
    advance(player);
}

void psm_describe(const PsmModule& module, ModuleBytes file, ModuleInfo& info) {
    int64_t frames = 0;
    for (std::size_t i = 0; i < module.positions.size(); ++i) {
        // The loop frame is taken before the position's own frames are added, so it marks that
        // position's start. A pattern of 64 rows at tempo 6 adds 384 frames.
        if (i == module.loop_position) info.loop_frame = static_cast<int32_t>(frames);
        const uint32_t pattern = module.positions[i].pattern;
        frames += int64_t{module.tempos[pattern]} * static_cast<int64_t>(module.patterns[pattern].size());
    }
    info.length = static_cast<int32_t>(frames);
    // The parsed module does not keep its header offsets, so they are read from the file again.
    const uint32_t positions = read_header(file).positions;
    static constexpr uint8_t mark[5] = {'p', 's', 'm', '1', 0};
    const bool marked = std::equal(std::begin(mark), std::end(mark), file.data + header_size);
    // A leading "psm1" mark with its zero byte is skipped, and the title is whatever remains
    // before the position list; with nothing left, the name is not set.
    const uint32_t text_start = marked ? header_size + 5 : header_size;
    if (positions > text_start) info.name = file.text(text_start, positions - text_start);
}

const ChipPlayer psm_chip_player =
    ParsedChipPlayer<PsmModule, PsmPlayer, psm_parse, psm_start, psm_play, psm_describe>::chip_player;


// Detection is a complete parse whose result is dropped, so it accepts exactly the files that
// psm_parse can load.
bool psm_detect(const uint8_t* bytes, uint32_t size) { return psm_parse(ModuleBytes(bytes, size)).has_value(); }
