// The Pro Tracker 1 player: rows read from each channel's stream, samples and
// ornaments stepped per frame, and the song's length walked row by row.
#include "formats/trackers/pt1.h"

#include <algorithm>

#include "chip/ay_chip.h"
#include "formats/trackers/frame_registers.h"
#include "formats/trackers/pt_positions.h"
#include "formats/trackers/pt_note_table.h"

namespace {

constexpr uint16_t sample_table_offset = 3;
constexpr uint16_t ornament_table_offset = 35;
constexpr uint16_t pattern_table_pointer = 67;
constexpr uint16_t name_offset = 69;
constexpr uint16_t name_length = 30;
constexpr uint16_t position_list_offset = 99;
constexpr uint8_t pattern_end = 0xFF;
constexpr PtLayout layout{position_list_offset, pattern_table_pointer, pattern_end};
// Ornaments have no header; the check takes each to be this long.
constexpr uint32_t ornament_bytes = 64;

uint16_t ornament_offset_of(const ModuleBytes& module, uint8_t ornament) {
    return module.word(ornament_table_offset + 2u * ornament);
}

void read_row(const ChipModule& target, const ModuleBytes& module, Pt1Player& player, Pt1Channel& channel) {
    auto next = [&] { return module.at(channel.pattern_offset++); };
    for (int command_count = 0; command_count < pt_max_row_commands; ++command_count) {
        const uint8_t command = next();
        if (command <= 0x5F) {
            channel.note = command;
            channel.sound_on = 1;
            channel.sample_position = 0;
            break;
        }
        if (command <= 0x6F) {
            const uint16_t record = module.word(sample_table_offset + 2u * (command - 0x60));
            channel.sample_length = module.at(record);
            channel.sample_loop = module.at(record + 1u);
            channel.sample_offset = static_cast<uint16_t>(record + 2);
        } else if (command <= 0x7F) {
            channel.ornament_offset = ornament_offset_of(module, command - 0x70);
        } else if (command == 0x80) {
            // A rest only silences: the sample keeps its place.
            channel.sound_on = 0;
            break;
        } else if (command == 0x81) {
            channel.envelope_on = 0;
        } else if (command <= 0x8F) {
            channel.envelope_on = 1;
            target.write(13, command - 0x81);
            target.write(11, next());
            target.write(12, next());
        } else if (command == 0x90) {
            break;
        } else if (command <= 0xA0) {
            player.delay = command - 0x91;
        } else if (command <= 0xB0) {
            channel.volume = command - 0xA1;
        } else {
            channel.row_skip = command - 0xB1;
        }
    }
    channel.row_counter = static_cast<int8_t>(channel.row_skip);
}

void channel_step(const ChipModule& target, const ModuleBytes& module, Pt1Channel& channel, uint8_t& mixer) {
    if (!channel.sound_on) {
        channel.amplitude = 0;
        mixer >>= 1;
        return;
    }
    const uint8_t step = channel.sample_position;
    // The ornament has no position of its own: it follows the sample step.
    uint8_t note = static_cast<uint8_t>(module.at(channel.ornament_offset + step) + channel.note);
    if (note > 95) note = 95;

    const std::size_t entry = channel.sample_offset + 3u * step;
    const uint8_t b0 = module.at(entry), b1 = module.at(entry + 1), b2 = module.at(entry + 2);
    int tone_offset = (b0 >> 4) * 256 + b2;
    channel.amplitude = pt_scaled_amplitude(channel.volume, b0 & 0x0F);
    if ((b1 & 0x20) == 0) tone_offset = -tone_offset;
    // Note 46 plays period 267 here, one more than the shared table gives it.
    const int period = pt_note_table[note] + (note == 46 ? 1 : 0);
    channel.tone = static_cast<uint16_t>((period + tone_offset) & 0x0FFF);
    if (channel.envelope_on) channel.amplitude |= 0x10;

    if (b1 & 0x80)
        mixer |= 0x40;
    else
        target.write(6, b1 & 0x1F);
    if (b1 & 0x40) mixer |= 0x08;

    ++channel.sample_position;
    mixer >>= 1;
    if (channel.sample_position == channel.sample_length) channel.sample_position = channel.sample_loop;
}

// One channel's row as the length walk sees it: only the row skip and the delay
// matter. A 0xFF inside a row is passed over here, though the player takes it as
// row skip 78.
void scan_row(const ModuleBytes& module, uint16_t& offset, int16_t& skip, uint8_t& delay, int32_t& budget) {
    for (int command_count = 0; command_count < pt_max_row_commands && budget > 0; ++command_count) {
        --budget;
        const uint8_t command = module.at(offset);
        if (command == 0x80 || command == 0x90 || command <= 0x5F) {
            offset = static_cast<uint16_t>(offset + 1);
            return;
        }
        if (command >= 0x82 && command <= 0x8F) {
            offset = static_cast<uint16_t>(offset + 3);
            continue;
        }
        if (command >= 0xB1 && command <= 0xFE) skip = static_cast<int16_t>(command - 0xB1);
        if (command >= 0x91 && command <= 0xA0) delay = command - 0x91;
        offset = static_cast<uint16_t>(offset + 1);
    }
}

}  // namespace

static void pt1_start(const ChipModule& target) {
    target.state.reset();
    target.state = Pt1Player{};
    Pt1Player& player = *target.state_as<Pt1Player>();
    const ModuleBytes module(target.module);
    player.delay = module.at(pt_delay_offset);
    player.delay_counter = 1;
    player.position = 0;
    pt_start_position(module, layout, player);
    for (Pt1Channel& channel : player.channels) {
        channel.ornament_offset = ornament_offset_of(module, 0);
        channel.volume = 15;
    }
    target.start_chip();
}

static void pt1_play(const ChipModule& target) {
    Pt1Player* state = target.state_as<Pt1Player>();
    if (state == nullptr) return;
    Pt1Player& player = *state;
    const ModuleBytes module(target.module);

    pt_advance_rows(module, layout, player,
                    [&](Pt1Channel& channel) { read_row(target, module, player, channel); });
    uint8_t mixer = 0;
    for (Pt1Channel& channel : player.channels) channel_step(target, module, channel, mixer);
    write_frame_registers(target, mixer, player.channels);
}

int32_t pt1_length(const ModuleBytes& module) {
    // The loop position plays no part: a pass always restarts from frame 0.
    return pt_length_walk(module, layout, [&](uint16_t& offset, int16_t& skip, uint8_t& delay, int32_t& budget) {
               scan_row(module, offset, skip, delay, budget);
           }).length;
}

static void pt1_module_info(const ChipModule& target, ModuleInfo& info) {
    const ModuleBytes file(target.file_data.data(), target.file_data.size());
    info.length = pt1_length(file);
    info.name = file.text(name_offset, name_length);
}

const ChipPlayer pt1_chip_player = {pt1_start, pt1_play, pt1_module_info};


bool pt1_detect(const uint8_t* bytes, uint32_t size) {
    const ModuleBytes data(bytes, size);
    if (size < 102) return false;

    const uint32_t patterns = data.word(pattern_table_pointer);
    if (patterns >= size) return false;

    uint32_t last_sample = 0, first_ornament = 65535, last_ornament = 0;
    for (uint32_t k = 0; k < 16; ++k) {
        last_sample = std::max<uint32_t>(last_sample, data.word(sample_table_offset + 2 * k));
        const uint32_t ornament = data.word(ornament_table_offset + 2 * k);
        if (ornament != 0) first_ornament = std::min(first_ornament, ornament);
        last_ornament = std::max(last_ornament, ornament);
    }
    if (first_ornament < 103 || last_sample < 103 || last_sample > 65534 || !data.contains(last_sample))
        return false;
    // The last sample's entries end exactly where the first ornament starts.
    if (last_sample + 2 + 3u * data.at(last_sample) != first_ornament) return false;

    // The last ornament may end one byte past the end of the data.
    if (last_ornament < 103 || last_ornament + ornament_bytes > 65536 || last_ornament + ornament_bytes > size + 1)
        return false;

    // The position list ends in the byte just before the pattern table.
    for (uint32_t offset = position_list_offset; offset <= patterns; ++offset)
        if (data.at(offset) == pattern_end) return offset == patterns - 1;
    return false;
}
