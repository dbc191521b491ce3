/*
 * Plays PT1 modules on the song's first AY chip, measures their length and recognises their bytes.
 * pt1_init_player builds the Pt1Player kept in song.player_state and must run before
 * pt1_play_frame, which does nothing without that state. When the delay runs out, a frame reads
 * pattern rows into the three channels; on every frame it then turns the channels into register
 * writes. pt1_length walks the same patterns without sound, so its row timing has to stay in step
 * with the player's. pt1_detect needs only the raw bytes.
 */
#include "formats/pt1.h"

#include <algorithm>
#include <limits>

#include "chip/ay_chip.h"
#include "formats/pt_note_table.h"

namespace {

// The header is packed without gaps: 16 sample words fill 3-34, 16 ornament words 35-66, the
// pattern table's address 67-68 and the name 69-98, so the position list starts at 99.
constexpr uint16_t delay_offset = 0;
constexpr uint16_t position_count_offset = 1;
constexpr uint16_t loop_position_offset = 2;
constexpr uint16_t sample_table_offset = 3;
constexpr uint16_t ornament_table_offset = 35;
constexpr uint16_t pattern_table_pointer = 67;
constexpr uint16_t name_offset = 69;
constexpr uint16_t name_length = 30;
constexpr uint16_t position_list_offset = 99;
// Ends a pattern, looked for in channel A only, and also ends the position list in pt1_detect.
// Playback bounds that list by the position count instead.
constexpr uint8_t pattern_end = 0xFF;
// Ornaments have no header; the check takes each to be this long.
constexpr uint32_t ornament_bytes = 64;

// No row the editor writes comes near this many commands; a damaged pattern
// that never ends its row is cut here so that every read stays bounded.
constexpr int max_row_commands = 256;
// Commands the length walk may scan over the whole song; real songs need well
// under a tenth of it, a damaged one stops counting here.
constexpr int32_t length_walk_budget = 1 << 23;

// Each pattern has three words, one per channel: pattern 2, channel 1 is read at table + 12 + 2.
uint16_t pattern_channel_offset(const ModuleBytes& module, uint8_t pattern, int channel) {
    const uint16_t table = module.word(pattern_table_pointer);
    return module.word(static_cast<std::size_t>(table) + 6u * pattern + 2u * channel);
}

uint16_t ornament_offset_of(const ModuleBytes& module, uint8_t ornament) {
    return module.word(ornament_table_offset + 2u * ornament);
}

// Moves only the read offsets. Row counters, samples, volumes and the delay carry over from the
// previous position.
void start_position(const ModuleBytes& module, Pt1Player& player) {
    const uint8_t pattern = module.at(position_list_offset + player.position);
    for (int c = 0; c < 3; ++c) player.channels[c].pattern_offset = pattern_channel_offset(module, pattern, c);
}

// Applies commands until a note, a rest (0x80) or 0x90, which ends the row and leaves the sound as
// it was. Everything else only changes settings that last until the next change.
void read_row(Song& song, const ModuleBytes& module, Pt1Player& player, Pt1Channel& channel) {
    auto next = [&] { return module.at(channel.pattern_offset++); };
    for (int command_count = 0; command_count < max_row_commands; ++command_count) {
        const uint8_t command = next();
        if (command <= 0x5F) {
            channel.note = command;
            channel.sound_on = 1;
            channel.sample_position = 0;
            break;
        }
        // The record holds length, loop step, then three-byte entries, hence the + 2. The sample
        // step is not reset here, only by a note.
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
            // Shapes run from 1 (0x82) to 14 (0x8F). The two period bytes, low then high, belong
            // to the command, so scan_row has to step over three bytes here.
            channel.envelope_on = 1;
            write_ay_register(song, 0, 13, command - 0x81);
            write_ay_register(song, 0, 11, next());
            write_ay_register(song, 0, 12, next());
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
    // The skip persists between rows: after 0xB4 it is 3, so the channel sits out three rows and
    // reads again on the fourth.
    channel.row_counter = static_cast<int8_t>(channel.row_skip);
}

// Must run once per channel in the order A, B, C, since each call shifts the shared mixer value
// one place.
void channel_step(Song& song, const ModuleBytes& module, Pt1Channel& channel, uint8_t& mixer) {
    if (!channel.sound_on) {
        channel.amplitude = 0;
        // A silent channel still shifts, or the bits of the other channels would land in the wrong
        // places.
        mixer >>= 1;
        return;
    }
    const uint8_t step = channel.sample_position;
    // The ornament has no position of its own: it follows the sample step.
    uint8_t note = static_cast<uint8_t>(module.at(channel.ornament_offset + step) + channel.note);
    // The sum wraps at 8 bits, so an ornament byte of 0xFF lowers the note by one. A sum that
    // falls below zero wraps high and ends up at 95 too.
    if (note > 95) note = 95;

    const std::size_t entry = channel.sample_offset + 3u * step;
    const uint8_t b0 = module.at(entry), b1 = module.at(entry + 1), b2 = module.at(entry + 2);
    int tone_offset = (b0 >> 4) * 256 + b2;
    // The extra 1 makes full volume exact: 17 * 15 + 1 = 256 leaves the sample's level unchanged.
    // At volume 7 the scale is 119, and level 15 becomes 1785 / 256 = 6.
    const int volume_scale = 17 * channel.volume + (channel.volume > 7 ? 1 : 0);
    channel.amplitude = static_cast<uint8_t>((volume_scale * (b0 & 0x0F)) / 256);
    if ((b1 & 0x20) == 0) tone_offset = -tone_offset;
    // This player tunes note 46 one period lower than the shared table.
    const int period = pt_note_table[note] + (note == 46 ? 1 : 0);
    channel.tone = static_cast<uint16_t>((period + tone_offset) & 0x0FFF);
    if (channel.envelope_on) channel.amplitude |= 0x10;

    // Bits 6 and 3 mute noise and tone. Channel A's are shifted three times, to bits 3 and 0, B's
    // end at 4 and 1, C's at 5 and 2, as register 7 expects. The chip has one noise period, so the
    // last channel with noise on sets it for the frame.
    if (b1 & 0x80)
        mixer |= 0x40;
    else
        write_ay_register(song, 0, 6, b1 & 0x1F);
    if (b1 & 0x40) mixer |= 0x08;

    ++channel.sample_position;
    mixer >>= 1;
    if (channel.sample_position == channel.sample_length) channel.sample_position = channel.sample_loop;
}

// One channel's row as the length walk sees it: only the row skip and the delay
// matter. A 0xFF inside a row is passed over, as the original count does.
void scan_row(const ModuleBytes& module, uint16_t& offset, int16_t& skip, uint8_t& delay, int32_t& budget) {
    // The budget is shared by the whole walk, and each command costs one, so damaged data cannot
    // keep it running.
    for (int command_count = 0; command_count < max_row_commands && budget > 0; ++command_count) {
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

void pt1_init_player(Song& song) {
    song.player_state.reset();
    song.player_state = Pt1Player{};
    Pt1Player& player = *player_state_as<Pt1Player>(song);
    const ModuleBytes module(song.module);
    player.delay = module.at(delay_offset);
    // The first frame counts this down to zero and so reads a row at once.
    player.delay_counter = 1;
    player.position = 0;
    start_position(module, player);
    for (Pt1Channel& channel : player.channels) {
        channel.ornament_offset = ornament_offset_of(module, 0);
        channel.volume = 15;
    }
    ay_chip_reset(song.chips[0]);
    ay_chip_configure(&song, song.chips[0]);
}

void pt1_play_frame(Song& song) {
    Pt1Player* state = player_state_as<Pt1Player>(song);
    if (state == nullptr) return;
    Pt1Player& player = *state;
    const ModuleBytes module(song.module);

    // Rows advance only when the delay runs out; samples and ornaments move on every frame.
    if (--player.delay_counter == 0) {
        Pt1Channel& a = player.channels[0];
        if (--a.row_counter < 0) {
            // Only channel A is checked, and its end moves all three channels on. This happens
            // before B and C are read, so they take their row from the new pattern.
            if (module.at(a.pattern_offset) == pattern_end) {
                ++player.position;
                if (player.position == module.at(position_count_offset))
                    player.position = module.at(loop_position_offset);
                start_position(module, player);
            }
            read_row(song, module, player, a);
        }
        for (int c = 1; c < 3; ++c) {
            Pt1Channel& channel = player.channels[c];
            if (--channel.row_counter < 0) read_row(song, module, player, channel);
        }
        // Reloaded after the rows are read, so a delay command already applies to its own row.
        player.delay_counter = player.delay;
    }

    uint8_t mixer = 0;
    for (Pt1Channel& channel : player.channels) channel_step(song, module, channel, mixer);

    write_ay_register(song, 0, 7, mixer);
    for (int c = 0; c < 3; ++c) {
        write_ay_register(song, 0, static_cast<uint8_t>(2 * c), player.channels[c].tone & 0xFF);
        write_ay_register(song, 0, static_cast<uint8_t>(2 * c + 1), (player.channels[c].tone >> 8) & 0x0F);
    }
    for (int c = 0; c < 3; ++c) write_ay_register(song, 0, static_cast<uint8_t>(8 + c), player.channels[c].amplitude);
}

// Counts the frames of one pass through the position list; the loop position plays no part.
int32_t pt1_length(const ModuleBytes& module) {
    const uint8_t position_count = module.at(position_count_offset);
    uint8_t delay = module.at(delay_offset);
    // Kept outside the position loop because skips and counters carry over between patterns, as
    // they do in the player.
    int16_t skip[3] = {0, 0, 0};
    int16_t counter[3] = {0, 0, 0};
    int64_t total = 0;
    int32_t budget = length_walk_budget;

    for (int position = 0; position < position_count && budget > 0; ++position) {
        const uint8_t pattern = module.at(position_list_offset + position);
        uint16_t offset[3];
        for (int c = 0; c < 3; ++c) offset[c] = pattern_channel_offset(module, pattern, c);
        while (budget > 0) {
            if (--counter[0] < 0) {
                // Leaves before B and C count down and before the delay is added, so the end mark
                // takes no time.
                if (module.at(offset[0]) == pattern_end) break;
                scan_row(module, offset[0], skip[0], delay, budget);
                counter[0] = skip[0];
            }
            for (int c = 1; c < 3; ++c) {
                if (--counter[c] < 0) {
                    scan_row(module, offset[c], skip[c], delay, budget);
                    counter[c] = skip[c];
                }
            }
            // Skipped rows cost no budget but still add their delay, so the sum is held at the
            // int32_t limit.
            total = std::min<int64_t>(total + delay, std::numeric_limits<int32_t>::max());
        }
    }
    return static_cast<int32_t>(total);
}

void pt1_read_info(Song& song) {
    const ModuleBytes file(song.file_data.data(), song.file_data.size());
    song.length = pt1_length(file);
    wide_assign(song.name, file.text(name_offset, name_length));
}

bool pt1_detect(const uint8_t* bytes, uint32_t size) {
    const ModuleBytes data(bytes, size);
    if (size < 102) return false;

    const uint32_t patterns = data.word(pattern_table_pointer);
    if (patterns >= size) return false;

    // Zero ornament words are ignored for the first ornament. A last sample at 500 with 10 entries
    // must be followed by the first ornament at 500 + 2 + 30 = 532.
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
    // Reached when no 0xFF turns up by the pattern table's first byte, or when the table lies
    // before the position list.
    return false;
}
