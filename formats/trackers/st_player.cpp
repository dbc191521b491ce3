// The Sound Tracker command stream and sample step, as the STC, ST3 and ST1
// players all use them.
#include "formats/trackers/st_player.h"

#include <algorithm>

#include "formats/trackers/st_note_table.h"

namespace {

// Module offsets are 16-bit.
constexpr uint32_t address_space = 65536;

// A sample or ornament that the module lacks leaves the channel's current one.
void select_sample(const StcPlayer& player, StcChannel& channel, uint8_t number) {
    if (player.sample_starts[number] < 0) return;
    channel.sample_offset = static_cast<uint16_t>(player.sample_starts[number]);
    channel.has_sample = 1;
}

void select_ornament(const StcPlayer& player, StcChannel& channel, uint8_t number) {
    if (player.ornament_starts[number] < 0) return;
    channel.ornament_offset = static_cast<uint16_t>(player.ornament_starts[number]);
    channel.has_ornament = 1;
}

}  // namespace

void st_read_row(const ChipModule& target, const ModuleBytes& m, const StForm& form, const StcPlayer& player,
                 StcChannel& channel) {
    // The offset wraps at 16 bits, so one pass over the address space has seen
    // every byte; data without any row-ending byte ends the read there.
    for (uint32_t consumed = 0; consumed < address_space; ++consumed) {
        const uint8_t b = m.at(channel.pattern_offset++);
        if (b <= 0x5F) {
            channel.note = b;
            channel.sample_counter = 32;
            channel.sample_position = 0;
            break;
        } else if (b <= 0x6F) {
            select_sample(player, channel, static_cast<uint8_t>(b - 0x60));
        } else if (b <= 0x7F) {
            select_ornament(player, channel, static_cast<uint8_t>(b - 0x70));
            channel.envelope_on = 0;
        } else if (b == 0x80) {
            channel.sample_counter = -1;
            break;
        } else if (b == 0x81) {
            break;
        } else if (b == 0x82) {
            select_ornament(player, channel, 0);
            channel.envelope_on = 0;
        } else if (b <= 0x8E) {
            target.write(13, static_cast<uint8_t>(b - 0x80));
            target.write(11, m.at(channel.pattern_offset++));
            if (form.clamped) target.write(12, 0);
            channel.envelope_on = 1;
            select_ornament(player, channel, 0);
        } else {
            // 0xA1..0xE0 give 0..63 empty rows; 0x8F..0xA0 wrap negative and
            // act like 0, the rest give larger counts.
            channel.row_skip = static_cast<uint8_t>(b + 0x5F);
        }
    }
    channel.row_counter = static_cast<int8_t>(channel.row_skip);
}

void st_compute_channel(const ChipModule& target, const ModuleBytes& m, const StForm& form,
                        const StcPlayer& player, StcChannel& channel, uint8_t& mixer) {
    if (channel.sample_counter >= 0) {
        channel.sample_counter = static_cast<int8_t>(channel.sample_counter - 1);
        channel.sample_position = static_cast<uint8_t>((channel.sample_position + 1) & 31);
        if (channel.sample_counter == 0) {
            // The silent stand-in of a channel without a sample does not repeat.
            const uint8_t repeat_position =
                channel.has_sample ? m.at(channel.sample_offset + std::size_t{form.repeat_offset}) : 0;
            const uint8_t repeat_length = m.at(channel.sample_offset + std::size_t{form.repeat_offset} + 1);
            if (repeat_position == 0) {
                channel.sample_counter = -1;
            } else if (form.clamped) {
                // The repeat never runs past the sample's last step.
                const int from = std::min<int>(repeat_position, 32);
                channel.sample_position = static_cast<uint8_t>(from & 31);
                channel.sample_counter = static_cast<int8_t>(std::min(repeat_position + repeat_length, 32) - from + 1);
            } else {
                channel.sample_position = repeat_position & 31;
                channel.sample_counter = static_cast<int8_t>(repeat_length + 1);
            }
        }
    }
    if (channel.sample_counter < 0) {
        mixer >>= 1;
        channel.amplitude = 0;
        return;
    }
    // The step just advanced past is the one heard.
    const uint32_t k = (channel.sample_position - 1u) & 31u;
    const StSampleStep step = channel.has_sample ? form.step(m, channel.sample_offset, k) : StSampleStep{};
    if (step.noise_off)
        mixer |= 0x40;
    else
        target.write(6, step.noise & 0x1F);
    if (step.tone_off) mixer |= 0x08;
    channel.amplitude = step.volume & 0x0F;

    const uint8_t offset = channel.has_ornament ? m.at(channel.ornament_offset + k) : 0;
    uint8_t note;
    if (form.clamped) {
        // ST1's notes of codes 1, 5 and 11 can be -1.
        const int sum = int{static_cast<int8_t>(channel.note)} + static_cast<int8_t>(offset) +
                        static_cast<int8_t>(player.transposition);
        note = static_cast<uint8_t>(std::clamp(sum, 0, 95));
    } else {
        note = static_cast<uint8_t>(offset + player.transposition + channel.note);
        if (note > 95) note = 95;
    }
    channel.tone = static_cast<uint16_t>((st_note_table[note] + step.shift) & 0x0FFF);
    if (channel.envelope_on) channel.amplitude |= 0x10;
    mixer >>= 1;
}
