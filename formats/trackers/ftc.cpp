// The Fast Tracker player: the module parsed and checked whole, patterns decoded
// into rows, samples and ornaments stepped per frame with their accumulating
// offsets, in one of three note tables.
#include "formats/trackers/ftc.h"

#include <algorithm>
#include <set>

#include "formats/trackers/frame_registers.h"
#include "formats/trackers/parsed_player.h"
#include "formats/trackers/pt_note_table.h"
#include "formats/trackers/st_note_table.h"

namespace {

// The editor's own table, chosen by the note-table sign 0x02.
constexpr uint16_t ft_note_table[96] = {
    3344, 3160, 2976, 2816, 2656, 2504, 2368, 2232, 2112, 1984, 1872, 1776,
    1672, 1580, 1488, 1408, 1328, 1252, 1184, 1116, 1056, 992,  936,  888,
    836,  790,  744,  704,  664,  626,  592,  558,  528,  496,  468,  444,
    418,  395,  372,  352,  332,  313,  296,  279,  264,  248,  234,  222,
    209,  197,  186,  176,  166,  156,  148,  139,  132,  124,  117,  111,
    104,  98,   93,   88,   83,   78,   74,   69,   66,   62,   58,   55,
    52,   49,   46,   44,   41,   39,   37,   34,   33,   31,   29,   27,
    26,   24,   23,   22,   20,   19,   18,   17,   16,   15,   14,   13,
};

// Header fields.
constexpr uint32_t title_mark = 0;  // "Module: "
// The mark fills bytes 0 to 7, so the title starts at 8, and its 42 characters run up to the
// note-table sign at 50.
constexpr uint32_t title = 8;
constexpr uint32_t title_width = 42;
constexpr uint32_t note_table_sign = 50;
constexpr uint32_t initial_tempo = 69;
constexpr uint32_t loop_byte = 70;
// This word is already a file offset. The sample, ornament and channel words are memory addresses
// instead, and ftc_parse subtracts the module's base from those.
constexpr uint32_t pattern_table = 75;
// 32 words from 82 to 145, directly followed by the 33 ornament words from 146 to 211.
constexpr uint32_t sample_addresses = 82;
constexpr uint32_t ornament_addresses = 146;
constexpr uint32_t position_list = 212;

constexpr uint32_t largest_file = 0x3A00;  // the format never uses more bytes
constexpr uint32_t sample_line_size = 5;
constexpr uint32_t ornament_line_size = 2;
// Ends the position list and, on channel A, a pattern. Read in the middle of a row, the same byte
// is a tempo command.
constexpr uint8_t end_mark = 0xFF;

// A sign other than 0x01 and 0x02 falls back to pt_note_table, so a parsed module has a table in
// every case.
const uint16_t* note_table_of(uint8_t sign) {
    if (sign == 0x01) return st_note_table;
    if (sign == 0x02) return ft_note_table;
    return pt_note_table;
}

bool has_title(const ModuleBytes& m) {
    static constexpr char mark[] = "Module: ";
    for (uint32_t i = 0; i < 8; ++i)
        if (m.at(title_mark + i) != static_cast<uint8_t>(mark[i])) return false;
    return true;
}

// Reads one channel's bytes of a row. The parameters of a command must lie in the
// file; a stream that runs out ends the row as it stands.
struct CellReader {
    const ModuleBytes& m;
    // Refers to the variable in ftc_parse, so pattern reading extends the same end mark as the
    // positions, samples and ornaments do.
    uint32_t& furthest_end;  // one past the byte after the last one read

    // Takes bytes until one ends the row: a rest, a skip or a note. Selects and commands met
    // before it gather in the one cell. The result is false when a parameter lies past the file or
    // a tempo is under 3.
    bool read(ChannelCursor& c, DecodedRow<FtcCell>& row, int channel) const {
        FtcCell cell;
        // An index and not a pointer, since a later push_back may move the vector's elements.
        std::optional<std::size_t> pending_portamento;
        auto parameter = [&](uint32_t count, uint32_t& value) {
            if (!m.contains(c.offset, count)) return false;
            value = count == 1 ? m.at(c.offset) : m.word(c.offset);
            c.offset += count;
            return true;
        };
        bool row_ended = false;
        while (!row_ended && c.offset < m.size) {
            const uint8_t b = m.at(c.offset++);
            uint32_t value = 0;
            if (b <= 0x1F) {
                cell.sample = b;
            } else if (b <= 0x2F) {
                cell.volume = static_cast<int8_t>(b - 0x20);
            } else if (b == 0x30) {
                cell.note_kind = FtcCell::rest;
                c.skip = 0;
                row_ended = true;
            } else if (b <= 0x3E) {
                if (!parameter(2, value)) return false;
                cell.commands.push_back({FtcCommand::envelope_on, static_cast<uint8_t>(b - 0x30), static_cast<uint16_t>(value), 0});
            } else if (b == 0x3F) {
                cell.commands.push_back({FtcCommand::envelope_off});
            } else if (b <= 0x5F) {
                c.skip = b - 0x40u;
                row_ended = true;
            } else if (b <= 0xCB) {
                // Bytes 0x60 to 0xCB give notes 0 to 107, more than the 96 table entries, so table
                // lookups go through clamp_note.
                const auto note = static_cast<uint8_t>(b - 0x60);
                // After a portamento command the note is its target, not a plain note.
                if (pending_portamento) cell.commands[*pending_portamento].target = note;
                else cell.note_value = note;
                cell.note_kind = FtcCell::note;
                c.skip = 0;
                row_ended = true;
            } else if (b <= 0xEC) {
                cell.ornament = static_cast<int16_t>(b - 0xCC);
            } else if (b == 0xED) {
                if (!parameter(2, value)) return false;
                cell.commands.push_back({FtcCommand::glide, 0, static_cast<uint16_t>(value), 0});
            } else if (b == 0xEE) {
                if (!parameter(1, value)) return false;
                // The size before push_back is the index the new command will get.
                pending_portamento = cell.commands.size();
                cell.commands.push_back({FtcCommand::portamento, 0, static_cast<uint16_t>(value), 0});
            } else if (b == 0xEF) {
                if (!parameter(1, value)) return false;
                cell.commands.push_back({FtcCommand::noise, 0, static_cast<uint16_t>(value), 0});
            } else {
                // The tempo belongs to the row and not to the cell: when several channels set one
                // in the same row, the one read last stands.
                if (!parameter(1, value) || value < 3) return false;
                row.tempo = static_cast<uint8_t>(value);
            }
        }
        // The extra byte leaves room for the end mark that can follow channel A's last row.
        furthest_end = std::max(furthest_end, c.offset + 1);
        row.cells[channel] = std::move(cell);
        return true;
    }
};

// A sample's or ornament's record at `offset`: head, lines, and the checks they pass.
std::optional<FtcEnvelopeLines> read_lines(const ModuleBytes& m, int64_t offset, uint32_t line_size, uint32_t& end) {
    // The offset is an address minus the base, so it can be negative. At least the three-byte head
    // and one line must fit.
    if (offset < 0 || !m.contains(static_cast<uint32_t>(offset), 3 + line_size)) return std::nullopt;
    const auto at = static_cast<uint32_t>(offset);
    const uint32_t stored = m.at(at) + 1u;
    const uint32_t loop = m.at(at + 1);
    const uint32_t played = m.at(at + 2) + 1u;
    // A loop equal to the played count is accepted: it means no loop, because step_channel then
    // stays past the last line.
    if (played > stored || loop > played || played > 80) return std::nullopt;
    if (!m.contains(at + 3, stored * line_size)) return std::nullopt;
    FtcEnvelopeLines lines;
    lines.loop = static_cast<uint8_t>(loop);
    lines.played = static_cast<uint8_t>(played);
    lines.bytes.assign(m.data + at + 3, m.data + at + 3 + stored * line_size);
    // Stored lines that are not played still take up room, so the end counts them too.
    end = std::max(end, at + 3 + stored * line_size);
    return lines;
}

// More than one played line is taken as sounding without a look at its bytes. A single line counts
// only if one of its five bytes is not zero.
bool sample_sounds(const FtcEnvelopeLines& s) {
    if (s.played > 1) return true;
    return std::any_of(s.bytes.begin(), s.bytes.begin() + sample_line_size, [](uint8_t b) { return b != 0; });
}

// Distance from `start` to the nearest other area start or the end at or after it.
int64_t room_after(int64_t start, const std::vector<int64_t>& starts, int64_t end, std::size_t self) {
    int64_t nearest = end;
    // The comparison includes equality, so another area with the same start leaves a room of 0 and
    // fails the caller's minimum.
    for (std::size_t i = 0; i < starts.size(); ++i)
        if (i != self && starts[i] >= start) nearest = std::min(nearest, starts[i]);
    return nearest - start;
}

}  // namespace

// Checks run from cheap to costly: header bytes, base address, area starts, positions, then the
// patterns in use and the samples and ornaments those select. The first failure gives no module,
// so the player can index by what was stored here without checking again.
std::optional<FtcModule> ftc_parse(ModuleBytes bytes) {
    const ModuleBytes m(bytes.data, std::min<std::size_t>(bytes.size, largest_file));
    const auto n = static_cast<uint32_t>(m.size);
    // The header tests below read up to byte 214, so they rely on this minimum.
    if (n < 256) return std::nullopt;
    if (m.at(initial_tempo) < 3 || m.at(loop_byte) == 0xFF || m.at(pattern_table + 1) > 2) return std::nullopt;
    for (uint32_t i = 0; i < 32; ++i) {
        const uint8_t high = m.at(sample_addresses + 2 * i + 1);
        if (!((high >= 0x03 && high <= 0x2C) || high >= 0x64)) return std::nullopt;
    }
    for (uint32_t i = 0; i < 33; ++i) {
        const uint8_t high = m.at(ornament_addresses + 2 * i + 1);
        if (!((high >= 0x05 && high <= 0x2D) || high >= 0x66)) return std::nullopt;
    }
    if (m.at(position_list) > 0x1F || (m.at(position_list + 2) != 0xFF && m.at(position_list + 2) > 0x1F))
        return std::nullopt;
    const uint32_t p = m.word(pattern_table);
    const uint32_t s0 = m.word(sample_addresses);
    const uint32_t o0 = m.word(ornament_addresses);
    if (p + 6 > n || s0 >= o0) return std::nullopt;

    // The pattern table ends with a channel-A word 0xFFFF, and the first pattern's
    // data follow that word: so the first address gives the module's base.
    uint32_t first_address = 0;
    uint32_t data_start = 0;
    for (uint32_t record = p;; record += 6) {
        if (!m.contains(record, 6)) return std::nullopt;
        const uint16_t a = m.word(record);
        if (a == 0xFFFF) {
            // Only the channel-A word of the closing record belongs to the table; pattern data
            // start right behind it.
            data_start = record + 2;
            break;
        }
        if (first_address == 0) first_address = a;
    }
    if (first_address < data_start) return std::nullopt;
    // With the table at 300 and four records, the closing word is at 324 and data start at 326. A
    // first address of 0x6146 (24902) then gives base 24576, or 0x6000, and a sample address of
    // 0x6200 means file offset 512.
    const int64_t base = int64_t{first_address} - data_start;
    if (s0 <= base || o0 <= base || s0 - base + 5 > n || o0 - base + 5 > n) return std::nullopt;

    // The areas may not overlap: the samples need 8 bytes before the next one starts,
    // the ornaments 5.
    const std::vector<int64_t> starts = {0, position_list, p, data_start, s0 - base, o0 - base};
    for (const int64_t start : starts)
        if (start >= n) return std::nullopt;
    // The shortest position list is one two-byte entry and its end mark, bytes 212 to 214, so the
    // areas after it cannot start before 215.
    for (std::size_t i = 2; i < starts.size(); ++i)
        if (starts[i] < 215) return std::nullopt;
    // The minimums are a three-byte head plus one line: 3 + 5 for a sample, 3 + 2 for an ornament.
    if (room_after(starts[4], starts, n, 4) < 8 || room_after(starts[5], starts, n, 5) < 5) return std::nullopt;

    FtcModule module;
    module.tempo = m.at(initial_tempo);
    module.note_table = note_table_of(m.at(note_table_sign));
    uint32_t furthest_end = position_list;
    for (uint32_t at = position_list;; at += 2) {
        if (!m.contains(at, 2)) return std::nullopt;
        if (m.at(at) == end_mark) {
            furthest_end = at + 2;
            break;
        }
        if (m.at(at) > 31) return std::nullopt;
        module.positions.push_back({m.at(at), m.signed_at(at + 1)});
    }
    // The player reads positions[0] on its first frame, so an empty list cannot be let through.
    if (module.positions.empty()) return std::nullopt;
    const uint8_t loop = m.at(loop_byte);
    module.loop_position = loop < module.positions.size() ? loop : 0;

    // Sample 0 and ornament 0 count as used even if no cell selects them, because every FtcChannel
    // starts out with both.
    std::set<uint32_t> used_patterns, used_samples{0}, used_ornaments{0};
    for (const FtcPosition& position : module.positions) used_patterns.insert(position.pattern);
    const uint32_t largest_pattern = *used_patterns.rbegin();
    bool any_rows = false;
    const CellReader reader{m, furthest_end};
    for (const uint32_t pattern : used_patterns) {
        const uint32_t record = p + 6 * pattern;
        if (!m.contains(record, 6)) return std::nullopt;
        furthest_end = std::max(furthest_end, record + 6);
        std::array<ChannelCursor, 3> cursors;
        for (uint32_t ch = 0; ch < 3; ++ch) {
            const int64_t offset = int64_t{m.word(record + 2 * ch)} - base;
            // Channel data may not begin before the table record of the highest pattern in use,
            // nor past the file's last byte.
            if (offset < p + 6 * largest_pattern || offset > n - 1) return std::nullopt;
            cursors[ch].offset = static_cast<uint32_t>(offset);
        }
        auto rows = decode_pattern_rows<FtcCell>(
            cursors,
            [&](int ch, const ChannelCursor& c) { return c.offset >= n || (ch == 0 && m.at(c.offset) == end_mark); },
            [&](int ch, ChannelCursor& c, DecodedRow<FtcCell>& row) { return reader.read(c, row, ch); });
        if (!rows) return std::nullopt;
        any_rows = any_rows || !rows->empty();
        for (const auto& row : *rows)
            for (const auto& cell : row.cells) {
                if (!cell) continue;
                // Only selected samples and ornaments are loaded later, so a selection missed here
                // would leave the player with an empty record.
                if (cell->sample >= 0) used_samples.insert(static_cast<uint32_t>(cell->sample));
                if (cell->ornament >= 0) used_ornaments.insert(static_cast<uint32_t>(cell->ornament));
            }
        module.patterns[pattern] = std::move(*rows);
    }
    if (!any_rows) return std::nullopt;

    bool any_sound = false;
    for (const uint32_t s : used_samples) {
        // An address below the base turns into a negative offset, which read_lines refuses.
        auto lines = read_lines(m, int64_t{m.word(sample_addresses + 2 * s)} - base, sample_line_size, furthest_end);
        if (!lines) return std::nullopt;
        any_sound = any_sound || sample_sounds(*lines);
        module.samples[s] = std::move(*lines);
    }
    if (!any_sound) return std::nullopt;
    for (const uint32_t o : used_ornaments) {
        auto lines = read_lines(m, int64_t{m.word(ornament_addresses + 2 * o)} - base, ornament_line_size, furthest_end);
        if (!lines) return std::nullopt;
        module.ornaments[o] = std::move(*lines);
    }
    // Ornaments above the highest used one are not checked, but they count for where
    // the module ends.
    for (uint32_t o = *used_ornaments.rbegin() + 1; o < 33; ++o)
        read_lines(m, int64_t{m.word(ornament_addresses + 2 * o)} - base, ornament_line_size, furthest_end);
    if (furthest_end < 256) return std::nullopt;
    return module;
}

// Walks the position list once and carries the tempo from row to row as the player does. At tempo
// 6 a 64-row pattern lasts 384 frames; if the next one switches to 3 at its row 32, it adds 32 * 6
// + 32 * 3 = 288, for 672 in all.
void ftc_describe(const FtcModule& module, ModuleBytes file, ModuleInfo& info) {
    int64_t frames = 0;
    uint8_t tempo = module.tempo;
    for (std::size_t i = 0; i < module.positions.size(); ++i) {
        if (i == module.loop_position) info.loop_frame = static_cast<int32_t>(frames);
        for (const auto& row : module.patterns[module.positions[i].pattern]) {
            if (row.tempo != 0) tempo = row.tempo;
            frames += tempo;
        }
    }
    info.length = static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX));
    if (has_title(file)) info.name = file.text(title, title_width);
}

FtcPlayer ftc_start(std::shared_ptr<const FtcModule> module) {
    FtcPlayer player;
    if (module) {
        player.tempo = module->tempo;
        // Position 0 is where the song begins, so advance() does not see it being entered before
        // the first wrap. The tempo to return to must be set here.
        if (module->loop_position == 0) {
            player.loop_tempo = module->tempo;
            player.loop_entered = true;
        }
    }
    player.module = std::move(module);
    return player;
}

namespace {

int clamp_note(int note) { return std::clamp(note, 0, 95); }

// The accumulators can grow on every frame without a limit. Adding as unsigned wraps around, where
// signed overflow would be undefined.
int32_t wrapping_sum(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Runs on a row's first frame, before step_channel. The resets come first, so that the selects and
// commands of the same cell act on a fresh state.
void apply_cell(const ChipModule& target, const FtcModule& module, const FtcPlayer& player, FtcChannel& c,
                const FtcCell& cell) {
    if (cell.note_kind != FtcCell::no_note) {
        // A rest puts the line just past the end of the sample held so far, which step_channel
        // treats as silence.
        c.sample_line = cell.note_kind == FtcCell::note ? 0 : module.samples[c.sample].played;
        c.volume_slide = 0;
        c.note_accumulator = c.ornament_noise_accumulator = c.tone_accumulator = 0;
        c.sample_noise_accumulator = c.envelope_accumulator = 0;
        c.ornament_line = 0;
        c.slide = c.slide_step = 0;
        c.direction = 0;
    }
    // Looked up ahead of the note, because the portamento case still needs the old c.note to
    // measure its distance.
    const bool portamento = std::any_of(cell.commands.begin(), cell.commands.end(),
                                        [](const FtcCommand& k) { return k.kind == FtcCommand::portamento; });
    if (cell.note_kind == FtcCell::note && !portamento) c.note = cell.note_value + player.transposition;
    if (cell.sample >= 0) c.sample = static_cast<uint8_t>(cell.sample);
    if (cell.ornament >= 0) {
        c.ornament = static_cast<uint8_t>(cell.ornament);
        c.ornament_line = 0;
        c.note_accumulator = c.ornament_noise_accumulator = 0;
    }
    if (cell.volume >= 0) c.volume = static_cast<uint8_t>(cell.volume);
    for (const FtcCommand& k : cell.commands) {
        switch (k.kind) {
            case FtcCommand::envelope_on:
                // Writing R13 restarts the chip's envelope, so it happens once per command and not
                // every frame. The period follows from ftc_play when a sample line asks for the
                // envelope.
                target.write(13, k.shape);
                c.envelope_period = k.value;
                c.envelope_on = true;
                break;
            case FtcCommand::envelope_off: c.envelope_on = false; break;
            case FtcCommand::noise: c.noise = static_cast<uint8_t>(k.value); break;
            // The step is an unsigned word, yet it can lower the period: the result is kept to 12
            // bits, so adding 0xFFFF each frame acts like subtracting 1.
            case FtcCommand::glide: c.slide_step = k.value; break;
            case FtcCommand::portamento: {
                // The channel moves to the target note at once, and the slide holds what is left
                // of the way. In ft_note_table, untransposed, note 24 to 36 is 836 - 418 = 418.
                // With step 20 the first frame has slide 398 and period 816; on the 21st the slide
                // would pass zero and is cleared.
                const int distance = module.note_table[clamp_note(c.note)] - module.note_table[clamp_note(k.target)];
                c.slide = distance;
                c.slide_step = distance >= 0 ? -int64_t{k.value} : int64_t{k.value};
                c.direction = distance >= 0 ? -1 : 1;
                c.note = k.target + player.transposition;
                break;
            }
        }
    }
}

// What one channel's frame leaves for the registers.
struct ChannelOutput {
    uint16_t tone = 0;
    uint8_t amplitude = 0;
    std::optional<uint8_t> noise;  // R6, when the channel's noise sounds
    std::optional<uint16_t> envelope;
};

// Reads the current ornament and sample lines, then moves both on. The ornament goes first because
// its note and noise sums feed the sample's result. All three channels share `mixer`, where a set
// bit turns a tone or noise off.
ChannelOutput step_channel(const FtcModule& module, FtcChannel& c, uint8_t& mixer, int index) {
    ChannelOutput out;
    // Starting from the accumulators means that what an ornament has built up still applies after
    // it has run out.
    int32_t note_sum = c.note_accumulator;
    int32_t ornament_noise_sum = c.ornament_noise_accumulator;
    const FtcEnvelopeLines& ornament = module.ornaments[c.ornament];
    // An ornament that has run out (no loop) gives no more offsets.
    if (c.ornament_line < ornament.played) {
        const uint8_t o0 = ornament.bytes[2 * c.ornament_line];
        const auto o1 = static_cast<int8_t>(ornament.bytes[2 * c.ornament_line + 1]);
        // The offset counts for this frame in any case, and bit 0x40 makes it last. From an
        // accumulator of 2, an offset of 3 plays +5; the next frame starts from 5 with the bit and
        // from 2 without it.
        note_sum = wrapping_sum(c.note_accumulator, o1);
        if (o0 & 0x40) c.note_accumulator = note_sum;
        ornament_noise_sum = wrapping_sum(c.ornament_noise_accumulator, o0 & 0x1F);
        if (o0 & 0x80) c.ornament_noise_accumulator = ornament_noise_sum;
        if (++c.ornament_line >= ornament.played) c.ornament_line = ornament.loop;
    }

    const FtcEnvelopeLines& sample = module.samples[c.sample];
    if (c.sample_line < sample.played) {
        const uint8_t* line = &sample.bytes[sample_line_size * c.sample_line];
        const int32_t sample_noise_sum = wrapping_sum(c.sample_noise_accumulator, line[0] & 0x1F);
        if (line[0] & 0x80) c.sample_noise_accumulator = sample_noise_sum;
        if (line[0] & 0x40) mixer |= static_cast<uint8_t>(8 << index);
        else out.noise = static_cast<uint8_t>((c.noise + ornament_noise_sum + sample_noise_sum) & 31);

        const int32_t tone_sum = wrapping_sum(c.tone_accumulator, line[1] | ((line[2] & 0x0F) << 8));
        // Kept in the channel because the period below uses it even on frames where the sample has
        // ended. Cutting it to 16 bits does not change the final 12.
        c.tone_offset = static_cast<uint16_t>(tone_sum);
        if (line[2] & 0x80) c.tone_accumulator = tone_sum;
        if (line[2] & 0x40) mixer |= static_cast<uint8_t>(1 << index);

        // The slide itself is not limited, only the level is. With a line level of 15 and a slide
        // of 3 the level stays 15, and it takes four steps down to reach 14.
        if (line[3] & 0x20) c.volume_slide += (line[3] & 0x10) ? -1 : 1;
        const int level = std::clamp((line[3] & 0x0F) + c.volume_slide, 0, 15);
        // Volume 15 scales by 15 * 17 + 1 = 256, which leaves the level unchanged. Volume 8 scales
        // by 137, so level 10 becomes (1370 + 128) / 256 = 5.
        out.amplitude = static_cast<uint8_t>(((c.volume * 17 + (c.volume > 7 ? 1 : 0)) * level + 128) / 256);

        const int32_t envelope_sum = wrapping_sum(c.envelope_accumulator, static_cast<int8_t>(line[4]));
        if (line[3] & 0x80) c.envelope_accumulator = envelope_sum;
        if ((line[3] & 0x40) && c.envelope_on) {
            out.amplitude |= 0x10;
            // The sum is subtracted, so positive line values shorten the envelope period.
            out.envelope = static_cast<uint16_t>(c.envelope_period - envelope_sum);
        }
        if (++c.sample_line >= sample.played) c.sample_line = sample.loop;
    } else {
        mixer |= static_cast<uint8_t>(9 << index);
    }

    c.slide += c.slide_step;
    // A portamento ends once its slide reaches or crosses zero, which leaves the exact target
    // pitch. A plain glide on a fresh note has direction 0 and goes on.
    if ((c.direction > 0 && c.slide >= 0) || (c.direction < 0 && c.slide < 0)) c.slide = c.slide_step = 0;
    const int64_t period = int64_t{module.note_table[clamp_note(c.note + note_sum)]} + c.tone_offset + c.slide;
    out.tone = static_cast<uint16_t>(period & 0x0FFF);
    return out;
}

// Called after a frame has been written; it counts frames into rows and rows into positions.
void advance(FtcPlayer& player) {
    const FtcModule& module = *player.module;
    if (++player.frame_in_row < player.tempo) return;
    player.frame_in_row = 0;
    if (++player.row < module.patterns[module.positions[player.position].pattern].size()) return;
    player.row = 0;
    if (++player.position >= module.positions.size()) {
        player.position = module.loop_position;
        // Every repeat starts with the tempo that was in force when the loop position was first
        // reached, not with the one the last row left behind.
        player.tempo = player.loop_tempo;
    } else if (player.position == module.loop_position && !player.loop_entered) {
        player.loop_tempo = player.tempo;
        player.loop_entered = true;
    }
}

}  // namespace

void ftc_play(const ChipModule& target, FtcPlayer& player) {
    if (!player.module) return;
    const FtcModule& module = *player.module;
    const FtcPosition& position = module.positions[player.position];
    const DecodedRows<FtcCell>& rows = module.patterns[position.pattern];
    if (player.frame_in_row == 0) {
        // The transposition is taken up at a pattern's first row, before apply_cell adds it to the
        // notes.
        if (player.row == 0) player.transposition = position.transposition;
        const DecodedRow<FtcCell>& row = rows[player.row];
        if (row.tempo != 0) player.tempo = row.tempo;
        for (int ch = 0; ch < 3; ++ch)
            if (row.cells[ch]) apply_cell(target, module, player, player.channels[ch], *row.cells[ch]);
    }
    // Zero means all tones and noises on; step_channel sets the bits of those that are off.
    uint8_t mixer = 0;
    ChannelOutput out[3];
    for (int ch = 0; ch < 3; ++ch) out[ch] = step_channel(module, player.channels[ch], mixer, ch);
    write_frame_registers(target, mixer, out);
    // The last channel that sets R6 or the envelope period wins.
    for (const ChannelOutput& o : out) {
        if (o.noise) target.write(6, *o.noise);
        if (o.envelope) {
            target.write(11, static_cast<uint8_t>(*o.envelope & 0xFF));
            target.write(12, static_cast<uint8_t>(*o.envelope >> 8));
        }
    }
    advance(player);
}

const ChipPlayer ftc_chip_player =
    ParsedChipPlayer<FtcModule, FtcPlayer, ftc_parse, ftc_start, ftc_play, ftc_describe>::chip_player;


// Runs the full parse and drops the result, so detection accepts exactly what ftc_parse accepts.
bool ftc_detect(const uint8_t* bytes, uint32_t size) { return ftc_parse(ModuleBytes(bytes, size)).has_value(); }
