// The Global Tracker player: the module parsed and checked whole, patterns decoded
// into rows, and the rows applied to each channel at the song's one tempo.
#include "formats/trackers/gtr.h"

#include <algorithm>
#include <set>

#include "formats/trackers/parsed_player.h"
#include "formats/trackers/pt_note_table.h"

namespace {

// Header fields.
constexpr uint32_t tempo_byte = 0;
constexpr uint32_t version_byte = 4;
// The memory address the module is meant to sit at. Every address word in the header becomes a
// file offset by subtracting it.
constexpr uint32_t load_address = 5;
constexpr uint32_t title = 7;
constexpr uint32_t title_width = 32;
// The address tables lie back to back: 15 sample words up to 68, 16 ornament words up to 100, then
// three words for each of 32 patterns up to 292.
constexpr uint32_t sample_addresses = 39;
constexpr uint32_t ornament_addresses = 69;
constexpr uint32_t pattern_addresses = 101;
constexpr uint32_t position_count = 293;
constexpr uint32_t loop_byte = 294;
constexpr uint32_t position_list = 295;

constexpr uint32_t largest_file = 0x2800;
// Applies twice: to the file's size, and to the end of the data the module is found to use.
constexpr uint32_t smallest_module = 1500;
constexpr uint32_t shortest_pattern = 4;  // rows a pattern lasts at least
constexpr uint8_t end_mark = 0xFF;
constexpr uint8_t old_version = 0x10;

// Where a group of address words starts in the file: its smallest word, passing
// over one zero (an unused entry).
int64_t area_start(const ModuleBytes& m, uint32_t first_word, uint32_t count, uint32_t base) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < count; ++i) words.push_back(m.word(first_word + 2 * i));
    std::sort(words.begin(), words.end());
    // After sorting, zeros come first. A second zero makes the result 0, which gtr_parse rejects
    // as lying inside the header.
    const uint32_t smallest = words[0] == 0 && words.size() > 1 ? words[1] : words[0];
    return smallest < base ? 0 : int64_t{smallest} - base;
}

// Reads one channel's bytes of a row; only the row itself makes the channel skip.
bool read_cell(const ModuleBytes& m, bool new_version, ChannelCursor& c, bool& note_read, uint32_t& end,
               GtrCell& cell) {
    // Cleared on every read, so a skip holds only for the row whose bytes ask for it.
    c.skip = 0;
    bool row_ended = false;
    while (!row_ended && c.offset < m.size) {
        const uint8_t b = m.at(c.offset++);
        if (b <= 0x5F) {
            cell.note = b;
            // Shared by the whole module: gtr_parse refuses one in which no channel ever reads a
            // note.
            note_read = true;
            row_ended = true;
        } else if (b <= 0x6F) {
            cell.sample = static_cast<int8_t>(b - 0x60);
        } else if (b <= 0x7F) {
            cell.ornament = static_cast<int8_t>(b - 0x70);
            // Stored as a command to keep the byte order. An ornament byte followed by 0xC8 0x20
            // turns the envelope off and then on again with shape 8 and period 32.
            if (new_version) cell.commands.push_back({GtrCommand::envelope_off});
        } else if (b <= 0xBF) {
            // Sets a skip of 0 to 63 without ending the row, so a note may still follow.
            c.skip = b - 0x80u;
        } else if (b <= 0xCF) {
            if (c.offset >= m.size) return false;
            cell.commands.push_back({GtrCommand::envelope, static_cast<uint8_t>(b - 0xC0), m.at(c.offset++)});
        } else if (b <= 0xDF) {
            row_ended = true;
        } else if (b == 0xE0) {
            // In the old version a rest does not end the row: a note after it sounds.
            cell.rest = true;
            row_ended = new_version;
        } else if (b <= 0xEF) {
            // 0xE1 gives attenuation 14 and 0xEF gives 0. Bytes from 0xF0 up match no branch and
            // are passed over.
            cell.attenuation = static_cast<int8_t>(15 - (b - 0xE0));
        }
    }
    end = std::max(end, c.offset);
    return true;
}

}  // namespace

// Checks the header, finds the three areas, decodes the patterns in use, then loads the samples
// and ornaments they select. `end` follows the furthest byte used and is tested last.
std::optional<GtrModule> gtr_parse(ModuleBytes bytes) {
    const ModuleBytes m(bytes.data, std::min<std::size_t>(bytes.size, largest_file));
    const auto n = static_cast<uint32_t>(m.size);
    if (n < smallest_module) return std::nullopt;
    const uint8_t tempo = m.at(tempo_byte), version = m.at(version_byte);
    const uint32_t count = m.at(position_count);
    if (tempo < 3 || tempo > 15 || version < 0x10 || version > 0x12 || count == 0 || m.at(loop_byte) == 0xFF)
        return std::nullopt;
    const uint32_t header_end = position_list + count;  // H
    if (header_end >= n) return std::nullopt;
    GtrModule module;
    module.tempo = tempo;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t b = m.at(position_list + i);
        // The list holds pattern numbers times 6, the size of a pattern's address record: byte 18
        // is pattern 3, and the largest accepted, 186, is pattern 31.
        if (b % 6 != 0 || b / 6 > 31) return std::nullopt;
        module.positions.push_back(static_cast<uint8_t>(b / 6));
    }
    module.loop_position = m.at(loop_byte) < count ? m.at(loop_byte) : 0;

    const uint32_t base = m.word(load_address);  // A
    if (header_end + base >= 0x10000) return std::nullopt;
    const int64_t areas[3] = {area_start(m, pattern_addresses, 96, base), area_start(m, sample_addresses, 15, base),
                              area_start(m, ornament_addresses, 16, base)};
    for (int i = 0; i < 3; ++i) {
        if (areas[i] >= n || areas[i] < header_end) return std::nullopt;
        for (int j = i + 1; j < 3; ++j)
            if (areas[i] == areas[j]) return std::nullopt;
    }

    const bool new_version = version != old_version;
    std::set<uint32_t> used_patterns(module.positions.begin(), module.positions.end());
    // Entry 0 of each is loaded even if no cell selects it, which also keeps the sets from being
    // empty when their largest member is read.
    std::set<uint32_t> used_samples{0}, used_ornaments{0};
    bool note_read = false, long_pattern = false;
    uint32_t end = header_end;
    for (const uint32_t pattern : used_patterns) {
        std::array<ChannelCursor, 3> cursors;
        for (uint32_t ch = 0; ch < 3; ++ch) {
            const uint32_t address = m.word(pattern_addresses + 6 * pattern + 2 * ch);
            // This keeps the subtraction below from going under zero. An offset past the file's
            // end is left to the first callback, which ends the pattern there.
            if (address < header_end + base) return std::nullopt;
            cursors[ch].offset = address - base;
        }
        auto rows = decode_pattern_rows<GtrCell>(
            cursors,
            [&](int ch, const ChannelCursor& c) { return c.offset >= n || (ch == 0 && m.at(c.offset) == end_mark); },
            [&](int ch, ChannelCursor& c, DecodedRow<GtrCell>& row) {
                GtrCell cell;
                if (!read_cell(m, new_version, c, note_read, end, cell)) return false;
                row.cells[ch] = std::move(cell);
                return true;
            });
        if (!rows) return std::nullopt;
        // Measured before the padding below, so at least one pattern must have four rows of its
        // own.
        long_pattern = long_pattern || rows->size() >= shortest_pattern;
        // A pattern that ends early still lasts four rows.
        if (rows->size() < shortest_pattern) rows->resize(shortest_pattern);
        for (const auto& row : *rows)
            for (const auto& cell : row.cells) {
                if (!cell) continue;
                if (cell->sample >= 0) used_samples.insert(static_cast<uint32_t>(cell->sample));
                if (cell->ornament >= 0) used_ornaments.insert(static_cast<uint32_t>(cell->ornament));
            }
        module.patterns[pattern] = std::move(*rows);
    }
    // A row byte can select sample 15, but the address table has only entries 0 to 14.
    if (!long_pattern || !note_read || *used_samples.rbegin() > 14) return std::nullopt;

    bool any_sound = false;
    for (const uint32_t s : used_samples) {
        const uint32_t address = m.word(sample_addresses + 2 * s);
        if (address == 0 || address < base) return std::nullopt;
        const uint32_t offset = address - base;
        if (offset < header_end || !m.contains(offset, 2)) return std::nullopt;
        const uint8_t loop = m.at(offset), size = m.at(offset + 1);
        if (loop % 4 != 0 || size % 4 != 0) return std::nullopt;
        GtrSample& sample = module.samples[s];
        sample.lines = static_cast<uint8_t>(size == 0 ? 64 : size / 4);
        sample.loop_line = static_cast<uint8_t>(loop / 4);
        // Stops at the file's end while `lines` keeps the declared count, so gtr_play plays the
        // lines that were not stored as silence.
        for (uint32_t i = 0; i < sample.lines && m.contains(offset + 2 + 4 * i, 4); ++i) {
            const uint32_t at = offset + 2 + 4 * i;
            sample.stored.push_back({m.at(at), m.at(at + 1), m.at(at + 2), m.at(at + 3)});
        }
        // A sample cut by the file's end reaches to it.
        end = std::max(end, sample.stored.size() < sample.lines ? n : offset + 2 + 4u * sample.lines);
        // A set bit turns tone or noise off. A tone counts as sound only at a level above 0, noise
        // at any level.
        any_sound = any_sound || std::any_of(sample.stored.begin(), sample.stored.end(), [](const auto& line) {
                        const bool tone_on = (line[1] & 0x20) == 0, noise_on = (line[1] & 0x40) == 0;
                        return (tone_on && line[0] != 0) || noise_on;
                    });
    }
    if (!any_sound) return std::nullopt;

    for (const uint32_t o : used_ornaments) {
        const uint32_t address = m.word(ornament_addresses + 2 * o);
        GtrOrnament& ornament = module.ornaments[o];
        // An ornament without an address is one line of offset 0.
        if (address == 0) {
            ornament.offsets = {0};
            continue;
        }
        // The test against the base comes first, since the unsigned subtraction after it would
        // wrap.
        if (address < base || address - base < header_end) return std::nullopt;
        const uint32_t offset = address - base;
        if (!m.contains(offset, 2)) continue;  // the empty ornament
        ornament.loop_line = m.at(offset);
        for (uint32_t i = 0; i < m.at(offset + 1); ++i) ornament.offsets.push_back(m.signed_at(offset + 2 + i));
        end = std::max(end, offset + 2 + static_cast<uint32_t>(ornament.offsets.size()));
    }
    if (end < smallest_module || end + base > 0x10000) return std::nullopt;
    return module;
}

GtrPlayer gtr_start(std::shared_ptr<const GtrModule> module) {
    GtrPlayer player;
    player.module = std::move(module);
    return player;
}

namespace {

void apply_cell(const ChipModule& target, GtrChannel& c, const GtrCell& cell) {
    // The rest is handled before the note. In the old version one cell can hold both, and the note
    // must then win.
    if (cell.rest) c.enabled = false;
    if (cell.note) {
        c.enabled = true;
        c.note = *cell.note;
        c.sample_line = 0;
        c.ornament_line = 0;
    }
    if (cell.sample >= 0) c.sample = static_cast<uint8_t>(cell.sample);
    if (cell.ornament >= 0) {
        c.ornament = static_cast<uint8_t>(cell.ornament);
        c.ornament_line = 0;
    }
    if (cell.attenuation >= 0) c.attenuation = static_cast<uint8_t>(cell.attenuation);
    for (const GtrCommand& k : cell.commands) {
        if (k.kind == GtrCommand::envelope_off) {
            c.envelope = false;
            continue;
        }
        // The envelope registers are written once, when the row is applied, and serve all
        // channels. The period is a single byte, so R12 is cleared.
        target.write(13, k.shape);
        target.write(11, k.period);
        target.write(12, 0);
        c.envelope = true;
    }
}

}  // namespace

// Applies the row on its first frame, steps each enabled channel, writes the shared registers and
// then moves the position on. A player without a module writes nothing.
void gtr_play(const ChipModule& target, GtrPlayer& player) {
    if (!player.module) return;
    const GtrModule& module = *player.module;
    const uint8_t pattern = module.positions[player.position];
    if (player.frame_in_row == 0) {
        const DecodedRow<GtrCell>& row = module.patterns[pattern][player.row];
        for (int ch = 0; ch < 3; ++ch)
            if (row.cells[ch]) apply_cell(target, player.channels[ch], *row.cells[ch]);
    }
    uint8_t mixer = 0;
    // The noise values of all enabled channels are combined with OR: 0x05 and 0x12 give 0x17.
    uint8_t noise = 0;
    uint8_t amplitudes[3] = {};
    for (uint8_t ch = 0; ch < 3; ++ch) {
        GtrChannel& c = player.channels[ch];
        if (!c.enabled) {
            // A silent channel leaves its tone registers as they were.
            mixer |= static_cast<uint8_t>(9 << ch);
            continue;
        }
        const GtrSample& sample = module.samples[c.sample];
        // Past its stored lines a sample is silent: level 0, tone and noise off.
        std::array<uint8_t, 4> line = {0x00, 0x60, 0x00, 0x00};
        if (c.sample_line < sample.stored.size()) line = sample.stored[c.sample_line];
        const GtrOrnament& ornament = module.ornaments[c.ornament];
        // An empty ornament, or a line past its end, leaves the note as it is.
        const int offset = c.ornament_line < ornament.offsets.size() ? ornament.offsets[c.ornament_line] : 0;
        const int note = std::clamp(c.note + offset, 0, 95);
        // The last two line bytes form a 16-bit offset, low byte first. As the sum is cut to 12
        // bits, 0xFFFF lowers the period by 1.
        const auto tone = static_cast<uint16_t>((pt_note_table[note] + (line[2] | (line[3] << 8))) & 0x0FFF);
        target.write(static_cast<uint8_t>(2 * ch), static_cast<uint8_t>(tone & 0xFF));
        target.write(static_cast<uint8_t>(2 * ch + 1), static_cast<uint8_t>(tone >> 8));
        if (line[1] & 0x20) mixer |= static_cast<uint8_t>(1 << ch);
        // Level 12 with attenuation 5 gives 7; level 3 with 5 would be negative and gives 0.
        amplitudes[ch] = static_cast<uint8_t>(std::max(line[0] - c.attenuation, 0) & 15);
        // The envelope sounds only if a command has turned it on for the channel and the sample
        // line asks for it too.
        if (c.envelope && (line[1] & 0x80)) amplitudes[ch] |= 0x10;
        noise |= line[1] & 0x1F;
        if (line[1] & 0x40) mixer |= static_cast<uint8_t>(8 << ch);
        if (++c.sample_line >= sample.lines) c.sample_line = sample.loop_line;
        // The empty check keeps an ornament without offsets from moving its line at all.
        if (!ornament.offsets.empty() && ++c.ornament_line >= ornament.offsets.size())
            c.ornament_line = ornament.loop_line;
    }
    target.write(7, mixer);
    for (uint8_t ch = 0; ch < 3; ++ch) target.write(static_cast<uint8_t>(8 + ch), amplitudes[ch]);
    target.write(6, static_cast<uint8_t>(noise & 31));

    if (++player.frame_in_row < module.tempo) return;
    player.frame_in_row = 0;
    // `pattern` was read before any change of position, so this is the length of the pattern just
    // played.
    if (++player.row < module.patterns[pattern].size()) return;
    player.row = 0;
    if (++player.position >= module.positions.size()) player.position = module.loop_position;
}

// The tempo never changes within a song, so counting rows is enough. With tempo 6, two positions
// of 64 rows and loop position 1, the loop frame is 384 and the length 768.
void gtr_describe(const GtrModule& module, ModuleBytes file, ModuleInfo& info) {
    int64_t rows = 0;
    for (std::size_t i = 0; i < module.positions.size(); ++i) {
        if (i == module.loop_position) info.loop_frame = static_cast<int32_t>(rows * module.tempo);
        rows += static_cast<int64_t>(module.patterns[module.positions[i]].size());
    }
    info.length = static_cast<int32_t>(rows * module.tempo);
    info.name = file.text(title, title_width);
}

const ChipPlayer gtr_chip_player =
    ParsedChipPlayer<GtrModule, GtrPlayer, gtr_parse, gtr_start, gtr_play, gtr_describe>::chip_player;


// Accepts exactly what gtr_parse accepts, at the cost of a full parse whose result is dropped.
bool gtr_detect(const uint8_t* bytes, uint32_t size) { return gtr_parse(ModuleBytes(bytes, size)).has_value(); }
