// The STC player: samples, ornaments and patterns found by their numbers, the
// shared Sound Tracker command stream, and the song's length counted in rows.
#include "formats/trackers/stc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "core/module_bytes.h"
#include "core/wide_text.h"
#include "formats/chip_module.h"
#include "formats/trackers/frame_registers.h"
#include "formats/trackers/st_note_table.h"
#include "formats/trackers/st_player.h"

namespace {

// Module offsets are 16-bit.
constexpr std::size_t address_space = 65536;

// Header fields.
uint8_t delay_byte(const ModuleBytes& m) { return m.at(0); }
uint16_t position_list(const ModuleBytes& m) { return m.word(1); }
uint16_t ornament_table(const ModuleBytes& m) { return m.word(3); }
uint16_t pattern_table(const ModuleBytes& m) { return m.word(5); }

constexpr uint16_t sample_table = 27;
constexpr uint32_t sample_record_size = 99;
constexpr uint32_t ornament_record_size = 33;
constexpr uint32_t pattern_record_size = 7;

// The tables carry no count: records are scanned for their number. A number
// that no record carries ends the scan at the top of the address space: -1.
int32_t find_record(const ModuleBytes& m, uint32_t first, uint32_t step, uint8_t number) {
    for (uint32_t offset = first; offset < address_space; offset += step)
        if (m.at(offset) == number) return static_cast<int32_t>(offset);
    return -1;
}

// Channel data offsets of a pattern; none when no record carries the number.
std::optional<std::array<uint16_t, 3>> find_pattern(const ModuleBytes& m, uint8_t number) {
    const int32_t record = find_record(m, pattern_table(m), pattern_record_size, number);
    if (record < 0) return std::nullopt;
    return std::array<uint16_t, 3>{m.word(record + 1u), m.word(record + 3u), m.word(record + 5u)};
}

// A position whose pattern is missing keeps the channels where they are.
void enter_position(const ModuleBytes& m, StcPlayer& player) {
    const uint16_t list = position_list(m);
    player.transposition = m.at(list + 2u * player.position + 2u);
    if (auto pattern = find_pattern(m, m.at(list + 2u * player.position + 1u)))
        for (int c = 0; c < 3; ++c) player.channels[c].pattern_offset = (*pattern)[c];
}

// Entries of three bytes: volume and the shift's high bits, noise and flags, the
// shift's low byte; the repeat position and length after the 32 entries.
StSampleStep stc_step(const ModuleBytes& m, uint16_t sample, uint32_t k) {
    const uint32_t entry = sample + 3u * k;
    const uint8_t e0 = m.at(entry), e1 = m.at(entry + 1), e2 = m.at(entry + 2);
    const int32_t shift = ((e0 & 0xF0) << 4) | e2;
    return {static_cast<uint8_t>(e0 & 0x0F), (e1 & 0x40) != 0, (e1 & 0x80) != 0, static_cast<uint8_t>(e1 & 0x1F),
            (e1 & 0x20) ? shift : -shift};
}

constexpr StForm stc_form = {stc_step, 96, false};

// The length walk's view of one pattern's channel A data: rows times the
// current row length, which restarts at 1 for every pattern.
uint32_t count_pattern_rows(const ModuleBytes& m, uint16_t data) {
    uint32_t rows = 0, row_length = 1;
    for (uint32_t offset = data; offset < address_space; ++offset) {
        const uint8_t b = m.at(offset);
        if (b == 0xFF) break;
        if (b <= 0x5F || b == 0x80 || b == 0x81)
            rows += row_length;
        else if (b >= 0xA1 && b <= 0xE0)
            row_length = b - 0xA0u;
        else if (b >= 0x83 && b <= 0x8E)
            ++offset;
    }
    return rows;
}

// Texts that compilers put where the title would stand.
constexpr const char* compiler_signatures[] = {
    "SONG BY ST COMPILE", "SONG BY MB COMPILE", "SONG BY ST-COMPILE",
    "SOUND TRACKER v1.1", "S.T.FULL EDITION ",  "SOUND TRACKER v1.3",
};

bool printable(uint8_t b) { return b >= 0x20 && b <= 0x7F; }

void stc_start(const ChipModule& target) {
    target.state.reset();
    target.state = StcPlayer{};
    StcPlayer& player = *target.state_as<StcPlayer>();
    const ModuleBytes m = st_module_view(target.module);
    for (uint8_t n = 0; n < 16; ++n) {
        // Samples and ornaments start just after their numbers.
        const int32_t sample = find_record(m, sample_table, sample_record_size, n);
        const int32_t ornament = find_record(m, ornament_table(m), ornament_record_size, n);
        player.sample_starts[n] = sample < 0 ? -1 : (sample + 1) & 0xFFFF;
        player.ornament_starts[n] = ornament < 0 ? -1 : (ornament + 1) & 0xFFFF;
    }
    player.position = 0;
    player.delay_counter = 1;
    enter_position(m, player);
    for (StcChannel& channel : player.channels) {
        channel.row_counter = 0;
        channel.envelope_on = 0;
        channel.row_skip = 0;
        channel.sample_counter = -1;
        channel.sample_position = 0;
        channel.ornament_offset = static_cast<uint16_t>(ornament_table(m) + 1);
        channel.tone = 0;
    }
    target.start_chip();
}

void stc_play(const ChipModule& target) {
    StcPlayer* player = target.state_as<StcPlayer>();
    if (player == nullptr) return;
    const ModuleBytes m = st_module_view(target.module);
    st_advance_rows(
        *player, delay_byte(m), [&](const StcChannel& a) { return m.at(a.pattern_offset) == 0xFF; },
        [&](StcPlayer& p) {
            const uint8_t last = m.at(position_list(m));
            p.position = p.position == last ? 0 : static_cast<uint8_t>(p.position + 1);
            enter_position(m, p);
        },
        [&](StcChannel& channel) { st_read_row(target, m, stc_form, *player, channel); });

    uint8_t mixer = 0;
    for (StcChannel& channel : player->channels) st_compute_channel(target, m, stc_form, *player, channel, mixer);

    write_frame_registers(target, mixer, player->channels);
}

void stc_module_info(const ChipModule& target, ModuleInfo& info) {
    const ModuleBytes m = st_module_view(target.file_data);
    const uint16_t list = position_list(m);
    uint64_t rows = 0;
    for (uint32_t position = 0; position <= m.at(list); ++position) {
        const auto pattern = find_pattern(m, m.at(list + 2 * position + 1));
        if (pattern) rows += count_pattern_rows(m, (*pattern)[0]);
    }
    info.length = static_cast<int32_t>(std::min<uint64_t>(rows * delay_byte(m), INT32_MAX));

    for (const char* signature : compiler_signatures) {
        const std::size_t width = std::strlen(signature);
        bool same = true;
        for (std::size_t i = 0; i < width && same; ++i) same = m.at(7 + i) == static_cast<uint8_t>(signature[i]);
        if (same) return;
    }
    std::size_t width = 18;
    if (printable(m.at(25))) width = printable(m.at(26)) ? 20 : 19;
    info.name = m.text(7, width);
}

}  // namespace

const ChipPlayer stc_chip_player = {stc_start, stc_play, stc_module_info};


bool stc_detect(const uint8_t* bytes, uint32_t size) {
    if (size < 6) return false;
    const ModuleBytes m(bytes, size);
    const uint32_t positions = position_list(m);
    if (positions >= size) return false;
    const uint32_t ornaments = ornament_table(m), patterns = pattern_table(m);
    if (patterns <= ornaments || (patterns - ornaments) % ornament_record_size != 0) return false;
    if (positions >= ornaments) return false;
    if (ornaments != positions + 2u * m.at(positions) + 3u) return false;
    // The first ornament is number 0 with all values 0.
    if (ornaments + 33 > 65535 || ornaments + 33 > size) return false;
    for (uint32_t i = 0; i < 33; ++i)
        if (m.at(ornaments + i) != 0) return false;
    if (patterns > size) return false;

    // The pattern table ends with 0xFF where a record's number would stand.
    uint32_t highest_data = 0, records = 0;
    for (uint32_t r = patterns;; r += pattern_record_size) {
        if (!m.contains(r, pattern_record_size) || r + 6 >= address_space) {
            if (r >= size || m.at(r) != 0xFF) return false;
            break;
        }
        if (m.at(r) == 0xFF) break;
        ++records;
        highest_data = std::max({highest_data, uint32_t{m.word(r + 1)}, uint32_t{m.word(r + 3)}, uint32_t{m.word(r + 5)}});
    }
    // No record leaves no channel data to look at.
    if (records == 0 || highest_data == 0) return false;
    if (highest_data >= size || m.at(highest_data - 1) != 0xFF) return false;

    // The last channel data runs to an end mark or exactly to the end of the file.
    for (uint32_t offset = highest_data;;) {
        const uint8_t b = m.at(offset);
        offset += (b >= 0x83 && b <= 0x8E) ? 2 : 1;
        if (offset > 65535) return false;
        if (offset >= size) return offset == size;
        if (m.at(offset) == 0xFF) return true;
    }
}
