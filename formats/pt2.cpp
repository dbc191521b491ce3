/*
 * Plays a three-channel tracker module on the AY chip, counts its length in frames and recognises
 * its format. In each frame the channels whose row is due first read pattern commands into their
 * channel state; that state then yields one sample and ornament step per channel, and the results
 * go to the chip registers. Initialisation has to come before the first frame, since it stores the
 * player state that later frames change. The length count needs no player state: it walks the
 * positions with its own row counters and its own small command scanner, whose command sizes go
 * hand in hand with those of the playing reader.
 */
#include "formats/pt2.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "chip/ay_chip.h"
#include "formats/pt_note_table.h"

namespace {

constexpr uint16_t delay_offset = 0;
constexpr uint16_t position_count_offset = 1;
constexpr uint16_t loop_position_offset = 2;
// The header fields adjoin, so each offset follows from the one before: 32 sample words from 3 end
// at 67, 16 ornament words end at 99, the pattern table word ends at 101 and the 30-byte name ends
// at 131.
constexpr uint16_t sample_table_offset = 3;
constexpr uint16_t ornament_table_offset = 67;
constexpr uint16_t pattern_table_pointer = 99;
constexpr uint16_t name_offset = 101;
constexpr uint16_t name_length = 30;
constexpr uint16_t position_list_offset = 131;

// No row the editor writes comes near this many commands; a damaged pattern
// that never ends its row is cut here so that every read stays bounded.
constexpr int max_row_commands = 256;
// Commands the length walk may scan over the whole song; real songs need well
// under a tenth of it, a damaged one stops counting here.
constexpr int32_t length_walk_budget = 1 << 23;

// A pattern's table entry is three words, one per channel. With the table at 200, channel 1 of
// pattern 3 has its pointer at 200 + 18 + 2 = 220.
uint16_t pattern_channel_offset(const ModuleBytes& module, uint8_t pattern, int channel) {
    const uint16_t table = module.word(pattern_table_pointer);
    return module.word(static_cast<std::size_t>(table) + 6u * pattern + 2u * channel);
}

uint16_t sample_record(const ModuleBytes& module, uint8_t sample) {
    return module.word(sample_table_offset + 2u * sample);
}

uint16_t ornament_record(const ModuleBytes& module, uint8_t ornament) {
    return module.word(ornament_table_offset + 2u * ornament);
}

// A record starts with its length and loop step, followed by the steps at three bytes each. The
// sample position is left alone here; a note or a rest resets it.
void select_sample(const ModuleBytes& module, Pt2Channel& channel, uint8_t sample) {
    const uint16_t record = sample_record(module, sample);
    channel.sample_length = module.at(record);
    channel.sample_loop = module.at(record + 1u);
    channel.sample_offset = static_cast<uint16_t>(record + 2);
}

// Laid out like a sample record, but with one byte per step: a note offset added to the channel's
// note.
void select_ornament(const ModuleBytes& module, Pt2Channel& channel, uint8_t ornament) {
    const uint16_t record = ornament_record(module, ornament);
    channel.ornament_length = module.at(record);
    channel.ornament_loop = module.at(record + 1u);
    channel.ornament_offset = static_cast<uint16_t>(record + 2);
}

void start_position(const ModuleBytes& module, Pt2Player& player) {
    const uint8_t pattern = module.at(position_list_offset + player.position);
    for (int c = 0; c < 3; ++c) player.channels[c].pattern_offset = pattern_channel_offset(module, pattern, c);
}

// Reads commands until one ends the row: 0x70, a note or 0xE0. Settings persist in the channel, so
// a row need only hold what changes. Because a note ends the row, anything meant to affect it,
// such as a glide or a sample, has to come before it.
void read_row(Song& song, const ModuleBytes& module, Pt2Player& player, Pt2Channel& channel) {
    bool row_has_glide = false;
    auto next = [&] { return module.at(channel.pattern_offset++); };
    for (int command_count = 0; command_count < max_row_commands; ++command_count) {
        const uint8_t command = next();
        if (command <= 0x0B) {
            channel.noise_base = next();
        } else if (command == 0x0C) {
            channel.glide_mode = 0;
        } else if (command == 0x0D) {
            // Only the size of the step is kept here; its sign is set after the row from the two
            // notes.
            channel.glide_step = static_cast<int8_t>(std::abs(static_cast<int8_t>(next())));
            // Passes over two more operand bytes; the distance to glide is computed from the note
            // table below instead.
            channel.pattern_offset = static_cast<uint16_t>(channel.pattern_offset + 2);
            channel.glide_mode = 2;
            row_has_glide = true;
        } else if (command == 0x0E) {
            // This glide keeps its signed step and has no target: it goes on each frame until
            // 0x0C, a rest or a note without a glide command stops it.
            channel.glide_step = static_cast<int8_t>(next());
            channel.glide_mode = 1;
            row_has_glide = true;
        } else if (command == 0x0F) {
            player.delay = next();
        } else if (command <= 0x1F) {
            channel.volume = command - 0x10;
        } else if (command <= 0x5F) {
            // The skip stays in force for later rows until another command changes it.
            channel.row_skip = command - 0x20;
        } else if (command <= 0x6F) {
            select_ornament(module, channel, command - 0x60);
            channel.ornament_position = 0;
        } else if (command == 0x70) {
            break;
        } else if (command <= 0x7E) {
            channel.envelope_on = 1;
            // A write to register 13 restarts the envelope even when the shape is unchanged, so it
            // happens only on this command and not in every frame.
            write_ay_register(song, 0, 13, command - 0x70);
            write_ay_register(song, 0, 11, next());
            write_ay_register(song, 0, 12, next());
        } else if (command == 0x7F) {
            channel.envelope_on = 0;
        } else if (command <= 0xDF) {
            // Notes run from 0 to 95, as 0xDF - 0x80 = 95, which matches the last index used in
            // the note table.
            const uint8_t note = command - 0x80;
            channel.sample_position = 0;
            channel.ornament_position = 0;
            channel.glide = 0;
            if (row_has_glide) {
                channel.glide_target_note = note;
                // A portamento keeps the old note sounding until it arrives.
                if (channel.glide_mode == 1) channel.note = note;
            } else {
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
    if (row_has_glide && channel.glide_mode == 2) {
        // The distance is measured in tone periods, not in notes, because the glide step is added
        // to the period.
        const int difference = pt_note_table[std::min<uint8_t>(channel.glide_target_note, 95)] -
                               pt_note_table[std::min<uint8_t>(channel.note, 95)];
        channel.glide_delta = static_cast<uint8_t>(std::abs(difference));
        // A higher note has the shorter period: glide downwards.
        if (channel.glide_target_note > channel.note) channel.glide_step = static_cast<int8_t>(-channel.glide_step);
    }
    // A skip of 3 lets three rows pass and reads again on the fourth, when the counter drops from
    // 0 to -1.
    channel.row_counter = static_cast<int8_t>(channel.row_skip);
}

// Produces one frame of a channel: its tone period, amplitude and mixer bits, then moves the
// sample, ornament and glide on. Each call shifts the mixer right exactly once, also for a silent
// channel, so that the bits of the other channels land in their places.
void channel_step(Song& song, const ModuleBytes& module, Pt2Channel& channel, uint8_t& mixer) {
    if (!channel.sound_on) {
        channel.amplitude = 0;
        mixer >>= 1;
        return;
    }
    const std::size_t entry = channel.sample_offset + 3u * channel.sample_position;
    const uint8_t b0 = module.at(entry), b1 = module.at(entry + 1), b2 = module.at(entry + 2);
    // The sample's tone offset is a 12-bit size with its sign in bit 2 of the first byte, where a
    // set bit means plus. Low bits 0x1 and a third byte 0x20 give 288.
    int tone_offset = (b1 & 0x0F) * 256 + b2;
    if ((b0 & 0x04) == 0) tone_offset = -tone_offset;

    // Sums past 95 and below 0 (which wrap above 95) both play the top note.
    uint8_t note = static_cast<uint8_t>(module.at(channel.ornament_offset + channel.ornament_position) + channel.note);
    if (note > 95) note = 95;
    channel.tone = static_cast<uint16_t>((pt_note_table[note] + channel.glide + tone_offset) & 0x0FFF);

    if (channel.glide_mode == 2) {
        // The delta counts down the distance left, and the glide ends when it drops below zero.
        // From 100 with a step of 30 it goes 70, 40, 10, -20, so the fourth frame switches to the
        // target note. The tone was computed above, so the change is heard from the next frame.
        channel.glide_delta = static_cast<uint8_t>(channel.glide_delta - static_cast<uint8_t>(std::abs(channel.glide_step)));
        if (static_cast<int8_t>(channel.glide_delta) < 0) {
            channel.note = channel.glide_target_note;
            channel.glide_mode = 0;
            channel.glide = 0;
        }
    }
    if (channel.glide_mode != 0) channel.glide = static_cast<int8_t>(channel.glide + channel.glide_step);

    // The extra 1 for volumes above 7 makes full volume exactly 256, so volume 15 leaves a sample
    // level of 15 at 15. Volume 8 gives 137 * 15 / 256 = 8.
    const int volume_scale = 17 * channel.volume + (channel.volume > 7 ? 1 : 0);
    channel.amplitude = static_cast<uint8_t>((volume_scale * (b1 >> 4)) / 256);
    // Bit 4 of an amplitude register hands the level over to the envelope generator.
    if (channel.envelope_on) channel.amplitude |= 0x10;

    // Set mixer bits switch a source off. Noise enters at bit 6 and tone at bit 3; three shifts
    // bring the first channel's to bits 3 and 0, two shifts the second's to 4 and 1, one shift the
    // third's to 5 and 2. The chip has a single noise period, so the last channel with noise on
    // decides it.
    if (b0 & 0x01)
        mixer |= 0x40;
    else
        write_ay_register(song, 0, 6, static_cast<uint8_t>(((b0 >> 3) + channel.noise_base) & 0x1F));
    if (b0 & 0x02) mixer |= 0x08;

    // Both positions wrap to the loop step on reaching the length, after this frame's step has
    // been used.
    if (++channel.sample_position == channel.sample_length) channel.sample_position = channel.sample_loop;
    ++channel.ornament_position;
    mixer >>= 1;
    if (channel.ornament_position == channel.ornament_length) channel.ornament_position = channel.ornament_loop;
}

// One channel's row as the length walk sees it: only the row skip and the delay
// matter. A 0x00 inside a row is passed over alone, as the original count does.
void scan_row(const ModuleBytes& module, uint16_t& offset, int16_t& skip, uint8_t& delay, int32_t& budget) {
    for (int command_count = 0; command_count < max_row_commands && budget > 0; ++command_count) {
        --budget;
        const uint8_t command = module.at(offset);
        if (command == 0x70 || (command >= 0x80 && command <= 0xE0)) {
            offset = static_cast<uint16_t>(offset + 1);
            return;
        }
        // Operand sizes have to match those in read_row, or the count drifts from what is played:
        // two bytes after an envelope command, three after 0x0D, one after a delay.
        if (command >= 0x71 && command <= 0x7E) {
            offset = static_cast<uint16_t>(offset + 3);
        } else if (command >= 0x20 && command <= 0x5F) {
            skip = static_cast<int16_t>(command - 0x20);
            offset = static_cast<uint16_t>(offset + 1);
        } else if (command == 0x0F) {
            delay = module.at(static_cast<uint16_t>(offset + 1));
            offset = static_cast<uint16_t>(offset + 2);
        } else if ((command >= 0x01 && command <= 0x0B) || command == 0x0E) {
            offset = static_cast<uint16_t>(offset + 2);
        } else if (command == 0x0D) {
            offset = static_cast<uint16_t>(offset + 4);
        } else {
            offset = static_cast<uint16_t>(offset + 1);
        }
    }
}

}  // namespace

void pt2_init_player(Song& song) {
    song.player_state.reset();
    song.player_state = Pt2Player{};
    // This refers to the state stored in the song, so the settings below reach the first frame.
    Pt2Player& player = *player_state_as<Pt2Player>(song);
    const ModuleBytes module(song.module);
    // A counter of 1 runs out in the first frame, which therefore reads the first row at once.
    player.delay_counter = 1;
    player.delay = module.at(delay_offset);
    player.position = 0;
    start_position(module, player);
    for (Pt2Channel& channel : player.channels) {
        select_ornament(module, channel, 0);
        // Notes played before any sample command sound sample 1, not header bytes.
        select_sample(module, channel, 1);
        channel.volume = 15;
    }
    ay_chip_reset(song.chips[0]);
    ay_chip_configure(&song, song.chips[0]);
}

void pt2_play_frame(Song& song) {
    Pt2Player* state = player_state_as<Pt2Player>(song);
    if (state == nullptr) return;
    Pt2Player& player = *state;
    const ModuleBytes module(song.module);

    if (--player.delay_counter == 0) {
        Pt2Channel& a = player.channels[0];
        if (--a.row_counter < 0) {
            // Only the first channel's data ends a pattern, and only when its next row is due. The
            // check has to precede read_row, which would take 0x00 as a noise command. All three
            // channels then move to the new pattern, while the other two keep their row counters.
            if (module.at(a.pattern_offset) == 0x00) {
                ++player.position;
                if (player.position == module.at(position_count_offset))
                    player.position = module.at(loop_position_offset);
                start_position(module, player);
            }
            read_row(song, module, player, a);
        }
        for (int c = 1; c < 3; ++c) {
            Pt2Channel& channel = player.channels[c];
            if (--channel.row_counter < 0) read_row(song, module, player, channel);
        }
        // Loaded after all channels have read, so a delay command already sets the length of its
        // own row.
        player.delay_counter = player.delay;
    }

    uint8_t mixer = 0;
    for (Pt2Channel& channel : player.channels) channel_step(song, module, channel, mixer);

    write_ay_register(song, 0, 7, mixer);
    for (int c = 0; c < 3; ++c) {
        write_ay_register(song, 0, static_cast<uint8_t>(2 * c), player.channels[c].tone & 0xFF);
        write_ay_register(song, 0, static_cast<uint8_t>(2 * c + 1), (player.channels[c].tone >> 8) & 0x0F);
    }
    for (int c = 0; c < 3; ++c) write_ay_register(song, 0, static_cast<uint8_t>(8 + c), player.channels[c].amplitude);
}

// Replays the row timing of one pass through the position list without sound, adding the delay for
// each row. The loop frame is the total on reaching the loop position, and stays 0 if that
// position is never reached.
Pt2Length pt2_length(const ModuleBytes& module) {
    Pt2Length result{0, 0};
    const uint8_t position_count = module.at(position_count_offset);
    const uint8_t loop_position = module.at(loop_position_offset);
    uint8_t delay = module.at(delay_offset);
    int16_t skip[3] = {0, 0, 0};
    // The counters live outside the position loop because a skip may carry over into the next
    // pattern, as it does in playback.
    int16_t counter[3] = {0, 0, 0};
    int64_t total = 0;
    int32_t budget = length_walk_budget;

    for (int position = 0; position < position_count && budget > 0; ++position) {
        if (position == loop_position) result.loop_frame = static_cast<int32_t>(total);
        const uint8_t pattern = module.at(position_list_offset + position);
        uint16_t offset[3];
        for (int c = 0; c < 3; ++c) offset[c] = pattern_channel_offset(module, pattern, c);
        while (budget > 0) {
            if (--counter[0] < 0) {
                if (module.at(offset[0]) == 0x00) break;
                scan_row(module, offset[0], skip[0], delay, budget);
                counter[0] = skip[0];
            }
            for (int c = 1; c < 3; ++c) {
                if (--counter[c] < 0) {
                    scan_row(module, offset[c], skip[c], delay, budget);
                    counter[c] = skip[c];
                }
            }
            // Summed in 64 bits and capped, so the result fits the 32-bit length.
            total = std::min<int64_t>(total + delay, std::numeric_limits<int32_t>::max());
        }
    }
    result.length = static_cast<int32_t>(total);
    return result;
}

void pt2_read_info(Song& song) {
    // Works on the file data, whereas playback reads the song's module bytes.
    const ModuleBytes file(song.file_data.data(), song.file_data.size());
    const Pt2Length walk = pt2_length(file);
    song.length = walk.length;
    song.loop_frame = walk.loop_frame;
    wide_assign(song.name, file.text(name_offset, name_length));
}

// Accepts data only if several header pointers and tables agree with each other, as the format has
// no signature tested here.
bool pt2_detect(const uint8_t* bytes, uint32_t size) {
    const ModuleBytes data(bytes, size);
    // The fixed header takes 131 bytes, and at least one position byte has to follow.
    if (size < 132) return false;

    const uint32_t patterns = data.word(pattern_table_pointer);
    if (patterns > size || patterns == 0 || data.at(patterns - 1) != 0xFF) return false;

    // Sample 0 must have no record, which is why a channel starts on sample 1.
    if (data.word(sample_table_offset) != 0) return false;

    // Ornament 0 is the one-step ornament that adds nothing.
    const uint32_t ornament0 = data.word(ornament_table_offset);
    if (!data.contains(ornament0, 3) || data.at(ornament0) != 0x01 || data.at(ornament0 + 1) != 0x00 ||
        data.at(ornament0 + 2) != 0x00)
        return false;

    if (!data.contains(patterns, 2)) return false;
    const uint32_t channel_a = data.word(patterns);
    if (channel_a > size || channel_a <= patterns) return false;
    // The table's first word points to the first channel data, so the gap between them gives the
    // table's size: six bytes per pattern plus two. If the highest pattern is 4, the gap is 5 * 6
    // + 2 = 32, and 32 / 6 = 5 agrees.
    const uint32_t table_bytes = channel_a - patterns;
    if (table_bytes % 6 != 2) return false;

    uint32_t highest_pattern = 0;
    for (uint32_t i = 0; i < 256 && data.contains(position_list_offset + i); ++i) {
        const uint8_t pattern = data.at(position_list_offset + i);
        // A byte of 0x80 or more ends the position list.
        if (pattern >= 0x80) break;
        highest_pattern = std::max<uint32_t>(highest_pattern, pattern);
    }
    if (table_bytes / 6 != highest_pattern + 1) return false;

    // Finds the highest ornament with a record; if there is none, ornament 0 is measured instead.
    int last_ornament = 0;
    for (int k = 15; k >= 1 && last_ornament == 0; --k)
        if (data.word(ornament_table_offset + 2u * k) != 0) last_ornament = k;
    const uint32_t record = data.word(ornament_table_offset + 2u * last_ornament);
    if (!data.contains(record)) return false;
    // The last ornament may end one byte past the end of the data.
    return record + 2 + data.at(record) <= size + 1;
}
