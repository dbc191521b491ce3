// The Sound Tracker Pro player: a module compiled for another address has its
// tables relocated once, in place; rows read with tone slides and looping
// samples, and the song's length walked from the position list.
#include "formats/trackers/stp.h"

#include <algorithm>
#include <cstring>

#include "core/module_bytes.h"
#include "formats/chip_module.h"
#include "core/wide_text.h"
#include "formats/trackers/frame_registers.h"
#include "formats/trackers/st_note_table.h"

namespace {

// Module offsets are 16-bit.
constexpr std::size_t address_space = 65536;

// Header fields.
uint8_t delay_byte(const ModuleBytes& m) { return m.at(0); }
uint16_t position_list(const ModuleBytes& m) { return m.word(1); }
uint16_t pattern_table(const ModuleBytes& m) { return m.word(3); }
uint16_t ornament_table(const ModuleBytes& m) { return m.word(5); }
uint16_t sample_table(const ModuleBytes& m) { return m.word(7); }
constexpr std::size_t relocated_marker = 9;

constexpr char compilation_text[] = "KSA SOFTWARE COMPILATION OF ";
constexpr std::size_t compilation_text_offset = 10;
constexpr std::size_t compilation_text_size = sizeof compilation_text - 1;

bool has_compilation_text(const ModuleBytes& m) {
    for (std::size_t i = 0; i < compilation_text_size; ++i)
        if (m.at(compilation_text_offset + i) != static_cast<uint8_t>(compilation_text[i])) return false;
    return true;
}

// The address the module was compiled for: its first channel data follows the
// header (63 bytes long with the compilation text, 10 without).
int32_t relocation_base(const ModuleBytes& m) {
    return int32_t{m.word(pattern_table(m))} - (has_compilation_text(m) ? 63 : 10);
}

uint8_t position_count(const ModuleBytes& m) { return m.at(position_list(m)); }
uint8_t loop_position(const ModuleBytes& m) { return m.at(position_list(m) + 1u); }
// Byte offset into the pattern table, and transposition, of a position.
uint8_t position_pattern(const ModuleBytes& m, uint8_t position) { return m.at(position_list(m) + 2u + 2u * position); }
uint8_t position_transposition(const ModuleBytes& m, uint8_t position) {
    return m.at(position_list(m) + 3u + 2u * position);
}

void enter_position(const ModuleBytes& m, StpPlayer& player) {
    const uint32_t entry = pattern_table(m) + uint32_t{position_pattern(m, player.position)};
    for (int c = 0; c < 3; ++c) player.channels[c].pattern_offset = m.word(entry + 2u * c);
    player.transposition = position_transposition(m, player.position);
}

void select_ornament(const ModuleBytes& m, StpChannel& channel, uint8_t number) {
    const uint16_t record = m.word(ornament_table(m) + 2u * number);
    channel.ornament_loop = m.at(record);
    channel.ornament_length = m.at(record + 1u);
    channel.ornament_offset = static_cast<uint16_t>(record + 2);
}

// Sample n (1..15) is entry n - 1 of the table.
void select_sample(const ModuleBytes& m, StpChannel& channel, uint8_t entry) {
    const uint16_t record = m.word(sample_table(m) + 2u * entry);
    channel.sample_loop = m.at(record);
    channel.sample_length = m.at(record + 1u);
    channel.sample_offset = static_cast<uint16_t>(record + 2);
}

// Both envelope commands hold the ornament still: it is not heard with the envelope.
void envelope_on(StpChannel& channel) {
    channel.envelope_on = 1;
    channel.ornament_loop = 0;
    channel.ornament_length = 1;
    channel.slide_step = 0;
}

void read_row(const ChipModule& target, const ModuleBytes& m, StpChannel& channel) {
    // The offset wraps at 16 bits, so one pass over the address space has seen
    // every byte; data without any row-ending byte ends the read there.
    for (uint32_t consumed = 0; consumed < address_space; ++consumed) {
        const uint8_t b = m.at(channel.pattern_offset++);
        if (b == 0x00) {
            continue;
        } else if (b <= 0x60) {
            channel.note = static_cast<uint8_t>(b - 1);
            channel.sample_position = 0;
            channel.ornament_position = 0;
            channel.slide_offset = 0;
            channel.channel_on = 1;
            break;
        } else if (b <= 0x6F) {
            select_sample(m, channel, static_cast<uint8_t>(b - 0x61));
        } else if (b <= 0x7F) {
            select_ornament(m, channel, static_cast<uint8_t>(b - 0x70));
            channel.envelope_on = 0;
            channel.slide_step = 0;
        } else if (b <= 0xBF) {
            channel.row_skip = static_cast<uint8_t>(b - 0x80);
        } else if (b == 0xC0) {
            envelope_on(channel);  // no parameter: the registers stay as they are
        } else if (b <= 0xCF) {
            target.write(13, static_cast<uint8_t>(b - 0xC0));
            target.write(11, m.at(channel.pattern_offset++));
            envelope_on(channel);
        } else if (b <= 0xDF) {
            channel.channel_on = 0;
            break;
        } else if (b <= 0xEF) {
            break;
        } else if (b == 0xF0) {
            channel.slide_step = m.signed_at(channel.pattern_offset++);
        } else {
            channel.attenuation = static_cast<uint8_t>(b - 0xF1);
        }
    }
    channel.row_counter = static_cast<int8_t>(channel.row_skip);
}

void compute_channel(const ChipModule& target, const ModuleBytes& m, const StpPlayer& player, StpChannel& channel,
                     uint8_t& mixer) {
    if (!channel.channel_on) {
        mixer = static_cast<uint8_t>((mixer | 0x48) >> 1);
        channel.amplitude = 0;
        return;
    }
    channel.slide_offset = static_cast<int16_t>(channel.slide_offset + channel.slide_step);

    uint8_t note = static_cast<uint8_t>(player.transposition + channel.note);
    if (!channel.envelope_on) note = static_cast<uint8_t>(note + m.at(channel.ornament_offset + uint32_t{channel.ornament_position}));
    if (note > 95) note = 95;

    const uint32_t step = channel.sample_offset + 4u * channel.sample_position;
    const uint8_t e0 = m.at(step), e1 = m.at(step + 1);
    const uint16_t shift = m.word(step + 2);
    channel.tone = static_cast<uint16_t>((shift + st_note_table[note] + channel.slide_offset) & 0x0FFF);

    const int volume = (e0 & 0x0F) - channel.attenuation;
    channel.amplitude = static_cast<uint8_t>(std::max(volume, 0));
    if ((e1 & 0x01) && channel.envelope_on) channel.amplitude |= 0x10;

    // e0 bit 4 is the tone-off bit, bit 7 the noise-off bit.
    mixer |= (e0 >> 1) & 0x48;
    if (!(e0 & 0x80)) target.write(6, (e1 >> 1) & 0x1F);

    if (++channel.ornament_position >= channel.ornament_length) channel.ornament_position = channel.ornament_loop;
    ++channel.sample_position;
    mixer >>= 1;
    if (channel.sample_position >= channel.sample_length) {
        channel.sample_position = channel.sample_loop;
        if (channel.sample_loop & 0x80) channel.channel_on = 0;
    }
}

}  // namespace

void stp_relocate(std::vector<uint8_t>& module) {
    const std::size_t limit = std::min(module.size(), address_space);
    const ModuleBytes m(module.data(), limit);
    if (limit <= relocated_marker || m.at(relocated_marker) != 0) return;
    const int32_t base = relocation_base(m);
    if (base < 0) return;
    // The pattern, ornament and sample tables lie back to back.
    const uint16_t first = pattern_table(m);
    const int32_t count = (int32_t{sample_table(m)} + 30 - int32_t{first}) / 2;
    for (int32_t i = 0; i < count; ++i) {
        const std::size_t offset = first + 2u * static_cast<uint32_t>(i);
        const auto value = static_cast<uint16_t>(m.word(offset) - base);
        // Bytes past the address space are not part of the module.
        if (offset < limit) module[offset] = static_cast<uint8_t>(value & 0xFF);
        if (offset + 1 < limit) module[offset + 1] = static_cast<uint8_t>(value >> 8);
    }
    module[relocated_marker] = 1;
}

static void stp_start(const ChipModule& target) {
    stp_relocate(target.module);
    target.state.reset();
    target.state = StpPlayer{};
    StpPlayer& player = *target.state_as<StpPlayer>();
    const ModuleBytes m = st_module_view(target.module);

    player.delay_counter = 1;
    player.position = 0;
    enter_position(m, player);
    for (StpChannel& channel : player.channels) {
        select_ornament(m, channel, 0);
        select_sample(m, channel, 0);
    }
    target.start_chip();
}

static void stp_play(const ChipModule& target) {
    StpPlayer* player = target.state_as<StpPlayer>();
    if (player == nullptr) return;
    const ModuleBytes m = st_module_view(target.module);
    st_advance_rows(
        *player, delay_byte(m), [&](const StpChannel& a) { return m.at(a.pattern_offset) == 0; },
        [&](StpPlayer& p) {
            ++p.position;
            if (p.position == position_count(m)) p.position = loop_position(m);
            enter_position(m, p);
        },
        [&](StpChannel& channel) { read_row(target, m, channel); });

    uint8_t mixer = 0;
    for (StpChannel& channel : player->channels) compute_channel(target, m, *player, channel, mixer);

    write_frame_registers(target, mixer, player->channels);
}

static void stp_module_info(const ChipModule& target, ModuleInfo& info) {
    stp_relocate(target.module);
    const ModuleBytes m = st_module_view(target.module);
    const uint64_t delay = delay_byte(m);

    // The row length carries over from one pattern to the next, as each
    // channel's row skip does in the player.
    uint64_t rows = 0;
    uint32_t row_length = 1;
    for (uint32_t position = 0; position < position_count(m); ++position) {
        if (position == loop_position(m)) info.loop_frame = static_cast<int32_t>(std::min<uint64_t>(delay * rows, INT32_MAX));
        const uint32_t entry = pattern_table(m) + uint32_t{position_pattern(m, static_cast<uint8_t>(position))};
        // Past the address space every byte reads 0, the end mark.
        for (uint32_t offset = m.word(entry);; ++offset) {
            const uint8_t b = m.at(offset);
            if (b == 0x00) break;
            if ((b >= 0x01 && b <= 0x60) || (b >= 0xD0 && b <= 0xEF))
                rows += row_length;
            else if (b >= 0x80 && b <= 0xBF)
                row_length = b - 0x7Fu;
            else if ((b >= 0xC1 && b <= 0xCF) || b == 0xF0)
                ++offset;
        }
    }
    info.length = static_cast<int32_t>(std::min<uint64_t>(delay * rows, INT32_MAX));
    if (has_compilation_text(m)) info.name = m.text(38, 25);
}

const ChipPlayer stp_chip_player = {stp_start, stp_play, stp_module_info};


bool stp_detect(const uint8_t* bytes, uint32_t size) {
    if (size < 10) return false;
    const ModuleBytes m(bytes, size);
    const int32_t positions = position_list(m), patterns = pattern_table(m);
    const int32_t ornaments = ornament_table(m), samples = sample_table(m);
    const auto file_size = static_cast<int32_t>(std::min<uint32_t>(size, INT32_MAX));
    if (positions >= file_size || patterns > file_size || ornaments > file_size || samples > file_size) return false;
    if (samples - ornaments != 32) return false;
    if (ornaments - patterns <= 0 || (ornaments - patterns) % 6 != 0) return false;
    if (patterns != positions + 2 + 2 * m.at(positions)) return false;
    if (samples + 30 > 65535 || samples + 30 > file_size + 1) return false;

    // The relocated first ornament pointer, computed without storing it.
    int32_t base = 0;
    if (m.at(relocated_marker) == 0) {
        base = relocation_base(m);
        if (base < 0) return false;
    }
    const uint16_t first_ornament = static_cast<uint16_t>(m.word(ornaments) - base);
    // The data before it ends with a 0 end mark, and ornament 0 loops at 0.
    return first_ornament >= 1 && first_ornament <= size && m.at(first_ornament - 1u) == 0 &&
           m.at(first_ornament) == 0;
}
