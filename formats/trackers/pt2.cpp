// The Pro Tracker 2 player: rows read from each channel's stream, samples and
// ornaments of free length stepped per frame, and the song's length walked row by row.
#include "formats/trackers/pt2.h"

#include <algorithm>
#include <cstdlib>

#include "chip/ay_chip.h"
#include "formats/trackers/frame_registers.h"
#include "formats/trackers/pt_positions.h"
#include "formats/trackers/pt_note_table.h"

namespace {

// The header tables abut: 32 sample words fill 3 to 66, 16 ornament words fill 67 to 98, and the
// 30-byte name at 101 ends where the position list begins. The command ranges in read_row keep
// within these sizes, with samples up to 31 and ornaments up to 15.
constexpr uint16_t sample_table_offset = 3;
constexpr uint16_t ornament_table_offset = 67;
constexpr uint16_t pattern_table_pointer = 99;
constexpr uint16_t name_offset = 101;
constexpr uint16_t name_length = 30;
constexpr uint16_t position_list_offset = 131;
constexpr PtLayout layout{position_list_offset, pattern_table_pointer, 0x00};

uint16_t sample_record(const ModuleBytes& module, uint8_t sample) {
    return module.word(sample_table_offset + 2u * sample);
}

uint16_t ornament_record(const ModuleBytes& module, uint8_t ornament) {
    return module.word(ornament_table_offset + 2u * ornament);
}

// A record is a length byte, a loop byte, then three bytes per step. The sample position is left
// alone, so switching samples without a note carries on at the same step number in the new sample.
void select_sample(const ModuleBytes& module, Pt2Channel& channel, uint8_t sample) {
    const uint16_t record = sample_record(module, sample);
    channel.sample_length = module.at(record);
    channel.sample_loop = module.at(record + 1u);
    channel.sample_offset = static_cast<uint16_t>(record + 2);
}

// Ornament records have the same two-byte head but one signed note offset per step. The position
// is not reset here, so read_row clears it after the call.
void select_ornament(const ModuleBytes& module, Pt2Channel& channel, uint8_t ornament) {
    const uint16_t record = ornament_record(module, ornament);
    channel.ornament_length = module.at(record);
    channel.ornament_loop = module.at(record + 1u);
    channel.ornament_offset = static_cast<uint16_t>(record + 2);
}

// Commands are consumed until 0x70, a note (0x80-0xDF) or a rest (0xE0) ends the row. The command
// limit stops a stream that holds none of these. Volume, skip, sample, ornament and envelope
// settings persist into later rows.
void read_row(const ChipModule& target, const ModuleBytes& module, Pt2Player& player, Pt2Channel& channel) {
    // Set only by a glide command in this row, so the glide must come before the note in the
    // stream to apply to it.
    bool row_has_glide = false;
    auto next = [&] { return module.at(channel.pattern_offset++); };
    for (int command_count = 0; command_count < pt_max_row_commands; ++command_count) {
        const uint8_t command = next();
        if (command <= 0x0B) {
            channel.noise_base = next();
        } else if (command == 0x0C) {
            channel.glide_mode = 0;
        } else if (command == 0x0D) {
            // The step is kept as a magnitude because its direction depends on the target note,
            // which comes later in the row. The sign is applied after the loop.
            channel.glide_step = static_cast<int8_t>(std::abs(static_cast<int8_t>(next())));
            // Two parameter bytes are passed over, since the distance is worked out from the note
            // table below. With them the command takes four bytes, as scan_row also counts.
            channel.pattern_offset = static_cast<uint16_t>(channel.pattern_offset + 2);
            channel.glide_mode = 2;
            row_has_glide = true;
        } else if (command == 0x0E) {
            // A glissando step keeps its own sign: positive lengthens the period and lowers the
            // pitch.
            channel.glide_step = static_cast<int8_t>(next());
            channel.glide_mode = 1;
            row_has_glide = true;
        } else if (command == 0x0F) {
            player.delay = next();
        } else if (command <= 0x1F) {
            channel.volume = command - 0x10;
        } else if (command <= 0x5F) {
            channel.row_skip = command - 0x20;
        } else if (command <= 0x6F) {
            select_ornament(module, channel, command - 0x60);
            channel.ornament_position = 0;
        } else if (command == 0x70) {
            break;
        } else if (command <= 0x7E) {
            channel.envelope_on = 1;
            // Commands 0x71-0x7E give envelope shapes 1-14. Shape and period go straight to the
            // chip's registers while rows are being read, and all channels share them, so the last
            // channel to set them in a frame wins.
            target.write(13, command - 0x70);
            target.write(11, next());
            target.write(12, next());
        } else if (command == 0x7F) {
            channel.envelope_on = 0;
        } else if (command <= 0xDF) {
            const uint8_t note = command - 0x80;
            channel.sample_position = 0;
            channel.ornament_position = 0;
            channel.glide = 0;
            if (row_has_glide) {
                channel.glide_target_note = note;
                // A portamento keeps the old note sounding until it arrives.
                if (channel.glide_mode == 1) channel.note = note;
            } else {
                // A plain note cancels a glide left running by an earlier row.
                channel.glide_mode = 0;
                channel.note = note;
            }
            channel.sound_on = 1;
            break;
        } else if (command == 0xE0) {
            channel.sample_position = 0;
            channel.ornament_position = 0;
            channel.glide = 0;
            channel.glide_mode = 0;
            channel.sound_on = 0;
            break;
        } else {
            select_sample(module, channel, command - 0xE0);
        }
    }
    // This waits for the end of the row because the note that sets the target follows the glide
    // command. A row with a portamento but no note heads for the target already stored.
    if (row_has_glide && channel.glide_mode == 2) {
        const int difference = pt_note_table[channel.glide_target_note] - pt_note_table[channel.note];
        channel.glide_delta = static_cast<uint8_t>(std::abs(difference));
        // A higher note has the shorter period: glide downwards.
        if (channel.glide_target_note > channel.note) channel.glide_step = static_cast<int8_t>(-channel.glide_step);
    }
    // The skip is reloaded on each row, so one skip command governs the following rows until
    // another replaces it.
    channel.row_counter = static_cast<int8_t>(channel.row_skip);
}

// Produces one frame for one channel. Mixer bits are set at 0x08 (tone off) and 0x40 (noise off),
// then shifted right once per channel. After three calls the first channel's bits lie at 0x01 and
// 0x08, the second's at 0x02 and 0x10, the third's at 0x04 and 0x20. Calls must therefore run in
// channel order.
void channel_step(const ChipModule& target, const ModuleBytes& module, Pt2Channel& channel, uint8_t& mixer) {
    if (!channel.sound_on) {
        channel.amplitude = 0;
        // A silent channel must still shift, or the bits of the others would land on the wrong
        // channels.
        mixer >>= 1;
        return;
    }
    // In a step, b0 holds noise off (bit 0), tone off (bit 1), offset sign (bit 2) and noise (bits
    // 3-7), while b1 holds amplitude above the offset's top four bits. With b1 = 0xF1 and b2 =
    // 0x20 the amplitude is 15 and the offset 288, negated when bit 2 of b0 is clear.
    const std::size_t entry = channel.sample_offset + 3u * channel.sample_position;
    const uint8_t b0 = module.at(entry), b1 = module.at(entry + 1), b2 = module.at(entry + 2);
    int tone_offset = (b1 & 0x0F) * 256 + b2;
    if ((b0 & 0x04) == 0) tone_offset = -tone_offset;

    // Sums past 95 and below 0 (which wrap above 95) both play the top note.
    uint8_t note = static_cast<uint8_t>(module.at(channel.ornament_offset + channel.ornament_position) + channel.note);
    if (note > 95) note = 95;
    // The glide is used before it is stepped below, so a new glide's first frame still sounds the
    // starting period. The mask wraps the sum to the chip's 12-bit period.
    channel.tone = static_cast<uint16_t>((pt_note_table[note] + channel.glide + tone_offset) & 0x0FFF);

    if (channel.glide_mode == 2) {
        // Counts down the distance still to cover. With a distance of 50 and a step of 10, the
        // remainder falls to 0 on the fifth frame and below 0 on the sixth. That sixth frame has
        // already sounded the full 50, so swapping in the target note and clearing the glide
        // causes no jump.
        channel.glide_delta = static_cast<uint8_t>(channel.glide_delta - static_cast<uint8_t>(std::abs(channel.glide_step)));
        if (static_cast<int8_t>(channel.glide_delta) < 0) {
            channel.note = channel.glide_target_note;
            channel.glide_mode = 0;
            channel.glide = 0;
        }
    }
    // A glissando has no target and keeps adding its step until a plain note, a rest or command
    // 0x0C stops it.
    if (channel.glide_mode != 0) channel.glide = static_cast<int8_t>(channel.glide + channel.glide_step);

    channel.amplitude = pt_scaled_amplitude(channel.volume, b1 >> 4);
    // Bit 4 of the amplitude register hands the level to the chip's envelope generator.
    if (channel.envelope_on) channel.amplitude |= 0x10;

    // The chip has one noise period, so the last channel with noise on sets it for the frame. The
    // sum wraps at five bits: 31 from the sample plus a base of 3 gives 2.
    if (b0 & 0x01)
        mixer |= 0x40;
    else
        target.write(6, static_cast<uint8_t>(((b0 >> 3) + channel.noise_base) & 0x1F));
    if (b0 & 0x02) mixer |= 0x08;

    // The compare follows the increment, so a length of 0 matches only when the byte wraps, which
    // makes the sample 256 steps long. The ornament below behaves alike.
    if (++channel.sample_position == channel.sample_length) channel.sample_position = channel.sample_loop;
    ++channel.ornament_position;
    mixer >>= 1;
    if (channel.ornament_position == channel.ornament_length) channel.ornament_position = channel.ornament_loop;
}

// One channel's row as the length walk sees it: only the row skip and the delay
// matter. A 0x00 inside a row counts as one byte here, though the player reads a
// parameter after it.
void scan_row(const ModuleBytes& module, uint16_t& offset, int16_t& skip, uint8_t& delay, int32_t& budget) {
    // The budget is the caller's and drops by one per command, so it bounds the walk across rows
    // as well as within one.
    for (int command_count = 0; command_count < pt_max_row_commands && budget > 0; ++command_count) {
        --budget;
        const uint8_t command = module.at(offset);
        // These are the row endings of read_row. The byte counts below must follow any change to
        // its commands, or the walk loses its place in the stream.
        if (command == 0x70 || (command >= 0x80 && command <= 0xE0)) {
            offset = static_cast<uint16_t>(offset + 1);
            return;
        }
        if (command >= 0x71 && command <= 0x7E) {
            offset = static_cast<uint16_t>(offset + 3);
        } else if (command >= 0x20 && command <= 0x5F) {
            skip = static_cast<int16_t>(command - 0x20);
            offset = static_cast<uint16_t>(offset + 1);
        } else if (command == 0x0F) {
            // The delay is shared by the whole song, so a change found in one channel's row counts
            // for the others too.
            delay = module.at(static_cast<uint16_t>(offset + 1));
            offset = static_cast<uint16_t>(offset + 2);
        } else if ((command >= 0x01 && command <= 0x0B) || command == 0x0E) {
            offset = static_cast<uint16_t>(offset + 2);
        } else if (command == 0x0D) {
            offset = static_cast<uint16_t>(offset + 4);
        } else {
            // Commands without parameters: glide off, volume, ornament, envelope off and sample
            // selection.
            offset = static_cast<uint16_t>(offset + 1);
        }
    }
}

}  // namespace

static void pt2_start(const ChipModule& target) {
    target.state.reset();
    // Value-initialising clears every field, so channels stay silent with no glide until their
    // first note.
    target.state = Pt2Player{};
    Pt2Player& player = *target.state_as<Pt2Player>();
    const ModuleBytes module(target.module);
    player.delay_counter = 1;
    player.delay = module.at(pt_delay_offset);
    player.position = 0;
    pt_start_position(module, layout, player);
    for (Pt2Channel& channel : player.channels) {
        select_ornament(module, channel, 0);
        // Notes played before any sample command sound sample 1, not header bytes.
        select_sample(module, channel, 1);
        channel.volume = 15;
    }
    target.start_chip();
}

// Rows are read before the channels are stepped, so a new note sounds in the same frame. The
// registers go out last, once the mixer holds all three channels' bits. Without a player state
// nothing is written.
static void pt2_play(const ChipModule& target) {
    Pt2Player* state = target.state_as<Pt2Player>();
    if (state == nullptr) return;
    Pt2Player& player = *state;
    const ModuleBytes module(target.module);

    // The callback passes the player as well as the channel because command 0x0F changes the
    // common delay.
    pt_advance_rows(module, layout, player,
                    [&](Pt2Channel& channel) { read_row(target, module, player, channel); });
    uint8_t mixer = 0;
    for (Pt2Channel& channel : player.channels) channel_step(target, module, channel, mixer);
    write_frame_registers(target, mixer, player.channels);
}

// Hands scan_row to the common position walk, so length and loop frame come from the pattern data
// without a player state or chip writes.
PtLength pt2_length(const ModuleBytes& module) {
    return pt_length_walk(module, layout, [&](uint16_t& offset, int16_t& skip, uint8_t& delay, int32_t& budget) {
        scan_row(module, offset, skip, delay, budget);
    });
}

static void pt2_module_info(const ChipModule& target, ModuleInfo& info) {
    const ModuleBytes file(target.file_data.data(), target.file_data.size());
    const PtLength walk = pt2_length(file);
    info.length = walk.length;
    info.loop_frame = walk.loop_frame;
    info.name = file.text(name_offset, name_length);
}

const ChipPlayer pt2_chip_player = {pt2_start, pt2_play, pt2_module_info};


// The format is recognised by how its header tables fit together. Each check makes sure of the
// bytes or values that the next ones build on.
bool pt2_detect(const uint8_t* bytes, uint32_t size) {
    const ModuleBytes data(bytes, size);
    // 132 bytes cover the header and the first position byte.
    if (size < 132) return false;

    const uint32_t patterns = data.word(pattern_table_pointer);
    // The byte before the pattern table must be the position list's 0xFF end. Zero is refused
    // first, as it has no byte before it.
    if (patterns > size || patterns == 0 || data.at(patterns - 1) != 0xFF) return false;

    if (data.word(sample_table_offset) != 0) return false;

    // Ornament 0 is the one-step ornament that adds nothing.
    const uint32_t ornament0 = data.word(ornament_table_offset);
    if (!data.contains(ornament0, 3) || data.at(ornament0) != 0x01 || data.at(ornament0 + 1) != 0x00 ||
        data.at(ornament0 + 2) != 0x00)
        return false;

    if (!data.contains(patterns, 2)) return false;
    const uint32_t channel_a = data.word(patterns);
    if (channel_a > size || channel_a <= patterns) return false;
    const uint32_t table_bytes = channel_a - patterns;
    // The table has three words per pattern plus two bytes, and runs up to the first channel's
    // data. Five patterns take 32 bytes: 32 % 6 is 2 and 32 / 6 is 5, so the highest pattern in
    // the position list must be 4.
    if (table_bytes % 6 != 2) return false;

    uint32_t highest_pattern = 0;
    for (uint32_t i = 0; i < 256 && data.contains(position_list_offset + i); ++i) {
        const uint8_t pattern = data.at(position_list_offset + i);
        if (pattern >= 0x80) break;
        highest_pattern = std::max<uint32_t>(highest_pattern, pattern);
    }
    if (table_bytes / 6 != highest_pattern + 1) return false;

    int last_ornament = 0;
    // Searches downwards for the highest-numbered ornament with a record, falling back to ornament
    // 0, which was checked above.
    for (int k = 15; k >= 1 && last_ornament == 0; --k)
        if (data.word(ornament_table_offset + 2u * k) != 0) last_ornament = k;
    const uint32_t record = data.word(ornament_table_offset + 2u * last_ornament);
    if (!data.contains(record)) return false;
    // The last ornament may end one byte past the end of the data.
    return record + 2 + data.at(record) <= size + 1;
}
