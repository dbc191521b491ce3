// The Sound Tracker 3 player: offset tables for samples, ornaments and patterns,
// the shared Sound Tracker command stream, and the song's length walked pattern
// by pattern.
#include "formats/trackers/st3.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/module_bytes.h"
#include "formats/trackers/frame_registers.h"
#include "formats/trackers/st_note_table.h"
#include "formats/trackers/st_player.h"

namespace {

// Recognition and parsing look at this many bytes at most.
constexpr uint32_t looked_at = 0x1800;
constexpr uint32_t smallest_module = 0x180;
constexpr uint32_t sample_size = 130;
constexpr uint32_t ornament_size = 32;
constexpr int max_rows = 64;
constexpr int min_rows = 5;
constexpr char identifier[] = "KSA SOFTWARE COMPILATION OF ";
constexpr uint32_t identifier_offset = 9;
// The terminating zero is left out, which makes 28 characters: from offset 9 they end at 37, where
// the title starts.
constexpr uint32_t identifier_size = sizeof identifier - 1;
constexpr uint32_t title_offset = 37;
constexpr uint32_t title_size = 27;

// The header is 9 bytes: the frames per row at 0, then four little-endian table offsets at 1, 3, 5
// and 7.
uint16_t position_list(const ModuleBytes& m) { return m.word(1); }
uint16_t sample_table(const ModuleBytes& m) { return m.word(3); }
uint16_t ornament_table(const ModuleBytes& m) { return m.word(5); }
uint16_t pattern_table(const ModuleBytes& m) { return m.word(7); }

// A signed 16-bit shift, then volume and flags, then the noise period.
StSampleStep st3_step(const ModuleBytes& m, uint16_t sample, uint32_t k) {
    // Two bytes come ahead of the 32 four-byte steps, which makes up the 130 bytes of a sample.
    const uint32_t step = sample + 2u + 4u * k;
    // A value of 0x9A means volume 10 with both flag bits, 4 and 7, set.
    const uint8_t flags = m.at(step + 2);
    return {static_cast<uint8_t>(flags & 0x0F), (flags & 0x10) != 0, (flags & 0x80) != 0,
            static_cast<uint8_t>(m.at(step + 3) & 0x1F), static_cast<int16_t>(m.word(step))};
}

constexpr StForm st3_form = {st3_step, 0, true};

// The position list is a count byte followed by pairs of transposition and pattern. The pattern
// byte is a byte offset into the pattern table, not an index: 12 selects the third record of three
// words. Clearing the counters makes all channels read on the pattern's first row.
void enter_position(const ModuleBytes& m, StcPlayer& player) {
    const uint16_t list = position_list(m);
    player.transposition = m.at(list + 1u + 2u * player.position);
    const uint32_t record = pattern_table(m) + m.at(list + 2u + 2u * player.position);
    for (int c = 0; c < 3; ++c) {
        StcChannel& channel = player.channels[c];
        channel.pattern_offset = m.word(record + 2u * c);
        channel.row_counter = 0;
        channel.row_skip = 0;
    }
    player.row = 0;
}

// The end mark counts only once the channel's skipped rows have passed; until then the 0xFF ahead
// of it is ignored.
bool a_has_ended(const ModuleBytes& m, const StcPlayer& player) {
    const StcChannel& a = player.channels[0];
    return a.row_counter <= 0 && m.at(a.pattern_offset) == 0xFF;
}

void st3_start(const ChipModule& target) {
    target.state.reset();
    StcPlayer& player = target.state.emplace<StcPlayer>();
    const ModuleBytes m = st_module_view(target.module);
    const uint16_t samples = sample_table(m), ornaments = ornament_table(m);
    for (uint8_t n = 0; n < 16; ++n) {
        // Numbers beyond the table's count get -1 rather than whatever bytes follow the table.
        player.sample_starts[n] = n < m.at(samples) ? m.word(samples + 1u + 2u * n) : -1;
        player.ornament_starts[n] = n < m.at(ornaments) ? m.word(ornaments + 1u + 2u * n) : -1;
    }
    player.position = 0;
    // The first frame decrements this to 0 and therefore reads a row at once.
    player.delay_counter = 1;
    enter_position(m, player);
    for (StcChannel& channel : player.channels) {
        channel.sample_counter = -1;
        channel.has_sample = 0;
        channel.has_ornament = 0;
    }
    target.start_chip();
}

// Each frame recomputes the channels and writes the registers; the pattern is read only when the
// delay runs out. The test for the pattern's end comes before the row is counted, so a new
// position starts playing in the same frame.
void st3_play(const ChipModule& target) {
    StcPlayer* player = target.state_as<StcPlayer>();
    if (player == nullptr) return;
    const ModuleBytes m = st_module_view(target.module);
    if (--player->delay_counter == 0) {
        player->delay_counter = m.at(0);
        // Every pattern plays at least 5 rows and at most 64; only channel A ends it.
        if (player->row == max_rows || (player->row >= min_rows && a_has_ended(m, *player))) {
            player->position = static_cast<uint8_t>(player->position + 1);
            // The list's first byte is a count, so the index wraps to 0 on reaching it.
            if (player->position >= m.at(position_list(m))) player->position = 0;
            enter_position(m, *player);
        }
        ++player->row;
        // If A ends before the fifth row, the remaining rows are still counted but no channel
        // reads anything, B and C included, and their row counters stand still.
        if (!a_has_ended(m, *player)) {
            for (StcChannel& channel : player->channels) {
                if (channel.row_counter > 0)
                    --channel.row_counter;
                else
                    st_read_row(target, m, st3_form, *player, channel);
            }
        }
    }
    uint8_t mixer = 0;
    for (StcChannel& channel : player->channels) st_compute_channel(target, m, st3_form, *player, channel, mixer);
    write_frame_registers(target, mixer, player->channels);
}

// One row of one channel as the checks and the length see it: what it selects and plays.
struct RowScan {
    // scan_row only adds to these fields and never clears them, so one RowScan can gather what a
    // whole song uses.
    bool envelope_cut = false;  // an envelope's parameter would lie at the end
    uint16_t samples = 0, ornaments = 0;  // one bit per number selected
    bool plays = false;  // a note, a sample other than 0, an ornament or envelope command
    bool has_sample_command = false;
};

// Reads one row from `offset` (at most up to `end`), keeping its row skip. The
// offset wraps at 16 bits, as the player's does: one pass over the address
// space ends a read that finds no row end, there as in the player.
void scan_row(const ModuleBytes& m, uint32_t end, uint16_t& offset, uint8_t& row_skip, RowScan& scan) {
    constexpr uint32_t address_space = 65536;
    for (uint32_t consumed = 0; consumed < address_space && offset < end; ++consumed) {
        const uint8_t b = m.at(offset++);
        if (b <= 0x5F) {
            scan.plays = true;
            return;
        }
        // These two codes end the row without counting as something played.
        if (b == 0x80 || b == 0x81) return;
        if (b <= 0x6F) {
            scan.has_sample_command = true;
            // One bit per number: 0x63 sets bit 3.
            scan.samples = static_cast<uint16_t>(scan.samples | 1u << (b - 0x60));
            if (b != 0x60) scan.plays = true;
        } else if (b <= 0x7F) {
            scan.ornaments = static_cast<uint16_t>(scan.ornaments | 1u << (b - 0x70));
            scan.plays = true;
        } else if (b == 0x82) {
            scan.plays = true;
        } else if (b <= 0x8E) {
            scan.plays = true;
            // The parameter byte would lie outside the data. With an end of 65536 this cannot
            // happen, as the 16-bit offset wraps first.
            if (offset >= end) {
                scan.envelope_cut = true;
                return;
            }
            ++offset;
        } else {
            // The sum wraps at 8 bits: 0xA1 gives 0 and 0xA3 gives 2. The row goes on after this
            // command, and the value stays in force for later rows until another one replaces it.
            row_skip = static_cast<uint8_t>(b + 0x5F);
        }
    }
}

// Runs the row timing over one pattern's streams within `end` bytes; the rows played.
int walk_pattern(const ModuleBytes& m, uint32_t end, uint32_t record, int channels, RowScan& scan) {
    uint16_t offset[3];
    int8_t counter[3] = {0, 0, 0};
    uint8_t skip[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) offset[c] = m.word(record + 2u * c);
    // The same test as a_has_ended, with the offset also held inside the data.
    const auto a_ended = [&] { return counter[0] <= 0 && offset[0] < end && m.at(offset[0]) == 0xFF; };
    int rows = 0;
    // The limits have to match those in st3_play, or the reported length drifts from what is
    // played.
    while (rows < max_rows && !(rows >= min_rows && a_ended())) {
        ++rows;
        // A row after A's early end is counted without reading, as in playback.
        if (a_ended()) continue;
        for (int c = 0; c < channels; ++c) {
            if (counter[c] > 0) {
                --counter[c];
                continue;
            }
            // A stream that runs out of data stops the walk for all channels, with the rows
            // counted so far.
            if (offset[c] >= end) return rows;
            scan_row(m, end, offset[c], skip[c], scan);
            // With a skip of 2, a channel read on row 1 passes rows 2 and 3 and reads again on row
            // 4. Values from 0x80 up turn negative here and act like 0.
            counter[c] = static_cast<int8_t>(skip[c]);
        }
    }
    return rows;
}

void st3_module_info(const ChipModule& target, ModuleInfo& info) {
    const ModuleBytes m = st_module_view(target.file_data);
    const uint16_t list = position_list(m);
    uint64_t rows = 0;
    for (uint32_t p = 0; p < m.at(list); ++p) {
        RowScan unused;
        // Only channel A can end a pattern, so walking that one channel is enough for the length.
        // The end of 65536 lets offsets run over the full address space, as they do in playback.
        rows += static_cast<uint64_t>(walk_pattern(m, 65536, pattern_table(m) + m.at(list + 2u + 2u * p), 1, unused));
    }
    info.length = static_cast<int32_t>(std::min<uint64_t>(rows * m.at(0), INT32_MAX));
    bool identified = true;
    for (uint32_t i = 0; i < identifier_size; ++i)
        identified = identified && m.at(identifier_offset + i) == static_cast<uint8_t>(identifier[i]);
    // The title is taken only behind a complete identifier; without it those bytes may be module
    // data.
    if (identified) info.name = m.text(title_offset, title_size);
}

}  // namespace

const ChipPlayer st3_chip_player = {st3_start, st3_play, st3_module_info};


// Works from cheap tests to costly ones: header ranges, room for the tables and their records,
// then a walk over the patterns that marks the samples and ornaments in use. Only the marked ones
// have their own data checked at the end.
bool st3_detect(const uint8_t* bytes, uint32_t size) {
    // Bounds below use this capped size, so the parts that are checked have to lie within the
    // first 0x1800 bytes even in a longer file.
    const uint32_t s = std::min(size, looked_at);
    const ModuleBytes m(bytes, s);
    if (s < smallest_module) return false;
    const auto in = [](uint8_t v, int low, int high) { return v >= low && v <= high; };
    // Besides the frames per row, these are the high bytes of the four table offsets; 2 to 22 for
    // the last one puts the pattern table between 0x200 and 0x16FF.
    if (!in(m.at(0), 3, 15) || !in(m.at(2), 1, 8) || !in(m.at(4), 1, 8) || !in(m.at(6), 1, 10) || !in(m.at(8), 2, 22))
        return false;
    const uint32_t pos = position_list(m), smp = sample_table(m), orn = ornament_table(m), pat = pattern_table(m);
    // Leaves room for the count byte and the first pointer, which are read next.
    if (smp + 3 > s || orn + 3 > s) return false;
    const uint32_t s0 = m.word(smp + 1), o0 = m.word(orn + 1);

    // The order matters: gap and table_fits take indices into this list. The identifier is
    // appended last so that the others keep their places.
    std::vector<uint32_t> areas = {0, pos, smp, orn, pat, s0, o0};
    bool identified = s >= 64;
    for (uint32_t i = 0; i < identifier_size && identified; ++i)
        identified = m.at(identifier_offset + i) == static_cast<uint8_t>(identifier[i]);
    if (identified) areas.push_back(identifier_offset);
    for (const uint32_t a : areas)
        if (a >= s) return false;
    // The room an area has up to the next area at or above it (or the end).
    const auto gap = [&](std::size_t index) {
        // Two areas with the same start get a gap of 0, so sharing an offset fails wherever room
        // is required.
        uint32_t next = s;
        for (std::size_t j = 0; j < areas.size(); ++j)
            if (j != index && areas[j] >= areas[index]) next = std::min(next, areas[j]);
        return next - areas[index];
    };
    // An identifier at offset 9 leaves exactly the 9 bytes the header needs.
    if (gap(0) < 9) return false;
    const auto table_fits = [&](std::size_t table_area, std::size_t first_area, uint32_t record_size) {
        const uint32_t table = areas[table_area];
        const uint32_t count = m.at(table);
        // The table needs its count byte and 2 bytes per pointer; the first record's area needs
        // room for count records in a row.
        if (count < 1 || count > 16 || gap(table_area) < 2 * count + 1 || gap(first_area) < record_size * count)
            return false;
        for (uint32_t i = 1; i < count; ++i) {
            const uint32_t before = m.word(table + 1 + 2 * (i - 1)), here = m.word(table + 1 + 2 * i);
            // Pointers may repeat or leave out records but must not go back: after a sample at
            // 0x200, 0x282 is accepted and 0x280 is not.
            if (here < before || (here - before) % record_size != 0) return false;
        }
        return true;
    };
    if (!table_fits(2, 5, sample_size) || !table_fits(3, 6, ornament_size)) return false;
    const uint32_t positions = m.at(pos);
    if (positions < 1 || gap(1) < 2 * positions + 1) return false;
    // A pattern record is three words, so an offset that is not a multiple of 6 would start inside
    // one.
    for (uint32_t i = 0; i < positions; ++i)
        if (m.at(pos + 2 + 2 * i) % 6 != 0) return false;

    RowScan scan;
    scan.ornaments = 1;  // the start state: ornament 0
    for (uint32_t i = 0; i < positions; ++i) {
        const uint32_t record = pat + m.at(pos + 2 + 2 * i);
        if (record + 6 > s) return false;
        // All three channels are walked here, unlike for the length, because B and C select
        // samples and ornaments too.
        walk_pattern(m, s, record, 3, scan);
        if (scan.envelope_cut) return false;
    }
    if (!scan.has_sample_command || !scan.plays) return false;
    const uint32_t sample_count = m.at(smp), ornament_count = m.at(orn);
    bool sounds = false;
    for (uint32_t n = 0; n < 16; ++n) {
        // Samples that no pattern selects are not checked, so leftover pointers in the table do no
        // harm.
        if (((scan.samples >> n) & 1u) == 0) continue;
        if (n >= sample_count) return false;
        const uint32_t start = m.word(smp + 1 + 2 * n);
        if (start + sample_size > s) return false;
        // The search stops at the first step with a volume or bit 4 set, while the bounds of the
        // remaining samples are still checked.
        for (uint32_t k = 0; k < 32 && !sounds; ++k) {
            const uint8_t flags = m.at(start + 2 + 4 * k + 2);
            sounds = (flags & 0x0F) != 0 || (flags & 0x10) != 0;
        }
    }
    for (uint32_t n = 0; n < 16; ++n) {
        if (((scan.ornaments >> n) & 1u) == 0) continue;
        if (n >= ornament_count) return false;
        if (m.word(orn + 1 + 2 * n) + ornament_size > s) return false;
    }
    return sounds;
}
