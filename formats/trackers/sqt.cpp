// SQ-Tracker player: rows, re-triggers, samples and ornaments, the mixer.
#include "formats/trackers/sqt.h"

#include <algorithm>

#include "chip/ay_chip.h"
#include "core/module_bytes.h"
#include "formats/chip_module.h"
#include "core/song.h"

namespace {

// Header words (file offsets once relocated).
constexpr std::size_t sample_table_word = 2;
constexpr std::size_t ornament_table_word = 4;
constexpr std::size_t pattern_table_word = 6;
constexpr std::size_t position_list_word = 8;
constexpr std::size_t loop_position_word = 10;

// Three pairs of pattern byte and volume/key byte, for channels C, B and A, then one delay byte.
constexpr std::size_t position_entry_size = 7;
// One past the last of the 32 steps, 0 to 31, that a sample or ornament plays before its loop.
constexpr uint8_t no_loop = 32;
// C comes first because its pattern gives the row count, the position list stores the channels in
// this order, and compute_channel's shifts put the first channel's mixer bits highest.
constexpr int reading_order[3] = {sqt_channel_c, sqt_channel_b, sqt_channel_a};

// What one pass over the rows works on. `target` is null while read_info walks
// the song for its length: then nothing is written to the chip.
struct SqtContext {
    ModuleBytes module;
    SqtPlayer& player;
    const ChipModule* target;
};

// The header word holds the table's offset, and each entry is a word: with a table at 0x100,
// number 3 is read at 0x106.
uint16_t table_entry(const ModuleBytes& module, std::size_t table_word, unsigned number) {
    return module.word(std::size_t{module.word(table_word)} + 2 * std::size_t{number});
}

// A sample record starts with its loop step and loop length, then three-byte steps, of which 32
// play before the loop is looked at. Envelope, ornament and slide are cleared here, so a group
// must pick its sample before its ornament and command.
void select_sample(const SqtContext& context, SqtChannel& channel, unsigned number) {
    channel.sample_offset = table_entry(context.module, sample_table_word, number);
    channel.sample_step = static_cast<uint16_t>(channel.sample_offset + 2);
    channel.sample_counter = 32;
    channel.sample_on = true;
    channel.noise_allowed = channel.tone_allowed = true;
    channel.envelope_on = channel.ornament_on = channel.slide_on = false;
}

void select_ornament(const SqtContext& context, SqtChannel& channel, unsigned number) {
    channel.ornament_offset = table_entry(context.module, ornament_table_word, number);
    channel.ornament_step = static_cast<uint16_t>(channel.ornament_offset + 2);
    channel.ornament_counter = 32;
    channel.ornament_on = true;
}

// Amplitude goes to 0 through sample_on; clearing the two allowed flags also makes sqt_play shut
// the channel's tone and noise in the mixer.
void channel_off(SqtChannel& channel) {
    channel.sample_on = channel.noise_allowed = channel.tone_allowed = false;
}

// Speed commands keep the row length in 5 bits, 0 standing for 32.
void set_speed(SqtPlayer& player, unsigned frames) {
    frames &= 0x1F;
    // The counter is set too, so the new speed holds for the row being read.
    player.delay = player.delay_counter = static_cast<uint8_t>(frames == 0 ? 32 : frames);
}

void carry_out_command(SqtContext& context, SqtChannel& channel, unsigned type, std::size_t parameter_offset) {
    const uint8_t parameter = context.module.at(parameter_offset);
    // The parameter is passed before the effects check, so a command that is ignored still uses up
    // its byte. During a retrigger the flag is already false and the stream stays put.
    if (channel.advance_pattern) {
        channel.pattern_offset = static_cast<uint16_t>(parameter_offset + 1);
        channel.advance_pattern = false;
    }
    // Volume and speed commands act only in a channel whose position enables effects.
    if (type >= 1 && type <= 6 && !channel.effects_on) return;
    SqtChannel* const channels = context.player.channels;
    switch (type) {
        case 1: channel.attenuation = parameter & 0x0F; break;
        // Wraps within 16 levels: 14 plus 3 gives 1.
        case 2: channel.attenuation = (channel.attenuation + parameter) & 0x0F; break;
        case 3:
            // Not masked: a large value silences what it exceeds, the rest goes out as is.
            for (int i = 0; i < 3; ++i) channels[i].attenuation = parameter;
            break;
        case 4:
            for (int i = 0; i < 3; ++i) channels[i].attenuation = (channels[i].attenuation + parameter) & 0x0F;
            break;
        case 5: set_speed(context.player, parameter); break;
        // The counter has just been loaded with the row's delay when rows are read, so this adds
        // to the current speed: 6 plus 2 gives 8.
        case 6: set_speed(context.player, context.player.delay_counter + parameter); break;
        case 7:
            // A falling period raises the pitch; the rising one in case 8 lowers it. The offset
            // starts at 0, so the first frame still has the plain tone.
            channel.slide_step = static_cast<int16_t>(-int{parameter});
            channel.slide_offset = 0;
            channel.slide_on = true;
            break;
        case 8:
            channel.slide_step = static_cast<int16_t>(parameter);
            channel.slide_offset = 0;
            channel.slide_on = true;
            break;
        default:
            // Type 9 writes shape 8, type 14 shape 13; the parameter is the low byte of the
            // envelope period.
            channel.envelope_on = true;
            if (context.target != nullptr) {
                context.target->write(13, static_cast<uint8_t>((type - 1) & 0x0F));
                context.target->write(11, parameter);
            }
            break;
    }
}

// The pattern stream moves past a group only when the group was read from it.
void move_past(SqtChannel& channel, std::size_t end) {
    if (channel.advance_pattern) channel.pattern_offset = static_cast<uint16_t>(end);
}

// What follows a note byte: a command, or sample / ornament / command bits.
void apply_attribute_group(SqtContext& context, SqtChannel& channel, std::size_t offset) {
    const uint8_t first = context.module.at(offset);
    if (first < 0x80) {
        carry_out_command(context, channel, first, offset + 1);
        return;
    }
    // A zero number leaves the sample or ornament as it is. Bytes C6 29 select sample 3 (bits
    // 1-5), ornament 2 and command 9, whose parameter is the next byte; C7 instead of C6 makes the
    // ornament 18.
    const unsigned sample = (first >> 1) & 0x1F;
    if (sample != 0) select_sample(context, channel, sample);
    if ((first & 0x40) == 0) {
        move_past(channel, offset + 1);
        return;
    }
    const uint8_t second = context.module.at(offset + 1);
    const unsigned ornament = (second >> 4) + 16u * (first & 1u);
    if (ornament != 0) select_ornament(context, channel, ornament);
    const unsigned command = second & 0x0F;
    if (command != 0) {
        carry_out_command(context, channel, command, offset + 2);
    } else {
        move_past(channel, offset + 2);
    }
}

// Re-applies the last note's attributes, or the last sample byte, in place.
void retrigger(SqtContext& context, SqtChannel& channel) {
    // The saved bytes were passed earlier; with the flag off, reading them again leaves the stream
    // where it is.
    channel.advance_pattern = false;
    const uint8_t saved = context.module.at(channel.saved_offset);
    if (saved < 0x80) {
        apply_attribute_group(context, channel, std::size_t{channel.saved_offset} + 1);
    } else {
        select_sample(context, channel, saved & 0x1F);
    }
}

void read_channel_row(SqtContext& context, SqtChannel& channel) {
    if (channel.skip_counter != 0) {
        --channel.skip_counter;
        if (channel.retrigger_on_skip) retrigger(context, channel);
        return;
    }
    channel.advance_pattern = true;
    channel.retrigger_on_skip = false;
    const uint16_t event_offset = channel.pattern_offset;
    const std::size_t next = std::size_t{event_offset} + 1;
    const uint8_t event = context.module.at(event_offset);
    // Groups and parameters move the stream further as they are read.
    channel.pattern_offset = static_cast<uint16_t>(next);
    if (event < 0x60) {
        channel.note = event;
        channel.saved_offset = event_offset;
        apply_attribute_group(context, channel, next);
    } else if (event < 0x6F) {
        carry_out_command(context, channel, event - 0x60u, next);
    } else if (event == 0x6F) {
        channel_off(channel);
    } else if (event < 0x80) {
        // Here command types start at 1: 0x70 shuts the channel and carries out command 1.
        channel_off(channel);
        carry_out_command(context, channel, event - 0x6Fu, next);
    } else if (event < 0x90) {
        // 0x83 raises the last note by 3 and applies the saved attributes again, without the
        // stream holding them a second time.
        channel.note = static_cast<uint8_t>(channel.note + (event & 0x0F));
        retrigger(context, channel);
    } else if (event < 0xA0) {
        channel.note = static_cast<uint8_t>(channel.note - (event & 0x0F));
        retrigger(context, channel);
    } else if (event < 0xB0) {
        // 0xA3 lets the next three rows pass with the sound left alone.
        channel.skip_counter = event & 0x0F;
    } else if (event < 0xC0) {
        channel.skip_counter = event & 0x0F;
        // 0xB3 retriggers now and on each of the next three rows; 0xB0 only now.
        channel.retrigger_on_skip = channel.skip_counter != 0;
        retrigger(context, channel);
    } else {
        select_sample(context, channel, event & 0x1F);
        // Later retriggers then reselect this sample rather than the last note's attributes.
        channel.saved_offset = event_offset;
    }
}

void read_rows(SqtContext& context) {
    for (int index : reading_order) read_channel_row(context, context.player.channels[index]);
}

// Codes 0-8 transpose up by the code, 9-15 down by 1-7.
int8_t transposition_of(uint8_t code) { return static_cast<int8_t>(code <= 8 ? code : 8 - code); }

void start_position(SqtContext& context) {
    SqtPlayer& player = context.player;
    const ModuleBytes& module = context.module;
    for (int index : reading_order) {
        SqtChannel& channel = player.channels[index];
        // A zero pattern byte ends the list; play goes on from the loop position named in the
        // header.
        if (module.at(player.position_offset) == 0) player.position_offset = module.word(loop_position_word);
        const uint8_t pattern = module.at(player.position_offset++);
        channel.effects_on = (pattern & 0x80) != 0;
        const uint16_t pattern_start = table_entry(module, pattern_table_word, pattern & 0x7F);
        // Only channel C's pattern says how many rows the position has.
        if (index == sqt_channel_c) player.lines_left = module.at(pattern_start);
        // Every pattern begins with a row count byte, which channels B and A pass over.
        channel.pattern_offset = static_cast<uint16_t>(pattern_start + 1);
        const uint8_t volume_and_key = module.at(player.position_offset++);
        // 0xB3 gives attenuation 3 and transposition code 11, which is 8 - 11 = -3.
        channel.attenuation = volume_and_key & 0x0F;
        channel.transposition = transposition_of(volume_and_key >> 4);
        channel.skip_counter = 0;
    }
    // Replaces the counter sqt_play has just loaded from the previous delay; speed commands in the
    // first row come later and win.
    player.delay = player.delay_counter = module.at(player.position_offset++);
}

// Advances one channel's sample and ornament by a step; returns the mixer
// accumulator with this channel's noise and tone bits added.
uint8_t compute_channel(SqtContext& context, SqtChannel& channel, uint8_t mixer_bits) {
    const ModuleBytes& module = context.module;
    // Shifted before the early return, so that a silent channel still takes up its place. After
    // three channels C's bits are at 2 and 5, B's at 1 and 4, A's at 0 and 3.
    mixer_bits = static_cast<uint8_t>(mixer_bits << 1);
    if (!channel.sample_on) {
        channel.amplitude = 0;
        return mixer_bits;
    }
    const std::size_t step = channel.sample_step;
    const uint8_t b0 = module.at(step), b1 = module.at(step + 1), b2 = module.at(step + 2);
    const uint8_t volume = b0 & 0x0F;
    if (volume != 0) {
        // With volume 5 and attenuation 8 the result is 253; bit 7 marks it as negative and it
        // becomes 0.
        const auto reduced = static_cast<uint8_t>(volume - channel.attenuation);
        channel.amplitude = (reduced & 0x80) != 0 ? 0 : reduced;
    } else {
        // A step without a volume of its own follows the envelope if one is on: 16 is the register
        // bit that hands the level to the generator.
        channel.amplitude = channel.envelope_on ? 16 : 0;
    }
    if ((b1 & 0x20) != 0) {
        mixer_bits |= 0x08;
        // Five bits from two bytes: b0 = 0xA7 and b1 with bit 7 set give 20 + 1 = 21. The channels
        // share this register, so the last one with noise in reading order wins.
        context.target->write(6, static_cast<uint8_t>(((b0 >> 3) & 0x1E) + (b1 >> 7)));
    }
    if ((b1 & 0x40) != 0) mixer_bits |= 0x01;

    // A local copy: ornament and transposition apply for this frame, and channel.note remains the
    // base for later relative notes.
    uint8_t note = channel.note;
    if (channel.ornament_on) {
        note = static_cast<uint8_t>(note + module.at(channel.ornament_step));
        if (--channel.ornament_counter != 0) {
            ++channel.ornament_step;
        } else {
            // An ornament without a loop of its own loops where its sample does.
            const std::size_t loop_record =
                module.at(channel.ornament_offset) == no_loop ? channel.sample_offset : channel.ornament_offset;
            // The record gives the loop step and then the number of steps to play until the next
            // jump.
            channel.ornament_counter = module.at(loop_record + 1);
            channel.ornament_step = static_cast<uint16_t>(channel.ornament_offset + 2 + module.at(loop_record));
        }
    }
    note = static_cast<uint8_t>(note + channel.transposition);
    note = std::min<uint8_t>(note, 95);
    // A 12-bit distance: b1 = 0x13 and b2 = 0x20 give 0x320 = 800, added to the period as bit 4 is
    // set.
    const auto shift = static_cast<uint16_t>((b1 & 0x0F) * 256 + b2);
    channel.tone = static_cast<uint16_t>((b1 & 0x10) != 0 ? sqt_note_table[note] + shift
                                                          : sqt_note_table[note] - shift);

    if (--channel.sample_counter != 0) {
        channel.sample_step = static_cast<uint16_t>(channel.sample_step + 3);
    } else {
        const uint8_t loop_step = module.at(channel.sample_offset);
        channel.sample_counter = module.at(std::size_t{channel.sample_offset} + 1);
        // The last step still sounds in this frame, its amplitude being set already; silence
        // begins with the next one.
        if (loop_step == no_loop) channel.sample_on = channel.ornament_on = false;
        channel.sample_step = static_cast<uint16_t>(channel.sample_offset + 2 + 3 * loop_step);
    }
    if (channel.slide_on) {
        channel.tone = static_cast<uint16_t>(channel.tone + channel.slide_offset);
        channel.slide_offset = static_cast<int16_t>(channel.slide_offset + channel.slide_step);
    }
    channel.tone &= 0x0FFF;
    return mixer_bits;
}

}  // namespace

static void sqt_start(const ChipModule& target) {
    if (!sqt_relocate(target.module)) return;
    SqtPlayer player;
    // The first frame ends a one-frame row of a one-row position: it starts the song.
    player.delay = player.delay_counter = player.lines_left = 1;
    // Read only after relocation, since the header words are offsets into the module from then on.
    player.position_offset = ModuleBytes(target.module).word(position_list_word);
    target.state = player;
    target.start_chip();
}

static void sqt_play(const ChipModule& target) {
    SqtPlayer* player = target.state_as<SqtPlayer>();
    if (player == nullptr) return;
    SqtContext context{ModuleBytes(target.module), *player, &target};
    if (--player->delay_counter == 0) {
        // Loaded before the rows are read, so that a new position or a speed command can replace
        // it.
        player->delay_counter = player->delay;
        if (--player->lines_left == 0) start_position(context);
        read_rows(context);
    }
    uint8_t mixer_bits = 0;
    for (int index : reading_order) mixer_bits = compute_channel(context, player->channels[index], mixer_bits);

    // Set bits mean "off" to the chip.
    uint8_t mixer = static_cast<uint8_t>(~mixer_bits & 0x3F);
    const SqtChannel* channels = player->channels;
    for (int index = 0; index < 3; ++index) {
        if (!channels[index].noise_allowed) mixer |= static_cast<uint8_t>(0x08 << index);
        if (!channels[index].tone_allowed) mixer |= static_cast<uint8_t>(0x01 << index);
    }
    target.write(7, mixer);
    for (int index = 0; index < 3; ++index) {
        const uint16_t tone = channels[index].tone;
        target.write(static_cast<uint8_t>(2 * index), static_cast<uint8_t>(tone & 0xFF));
        target.write(static_cast<uint8_t>(2 * index + 1), static_cast<uint8_t>((tone >> 8) & 0x0F));
    }
    for (int index = 0; index < 3; ++index)
        target.write(static_cast<uint8_t>(8 + index), channels[index].amplitude);
}

static void sqt_module_info(const ChipModule& target, ModuleInfo& info) {
    // init_player relocated the module; start again from the file's bytes so that
    // it ends relocated exactly once.
    const std::size_t restored = std::min<std::size_t>(target.size, target.module.size());
    std::copy(target.file_data.begin(), target.file_data.begin() + static_cast<std::ptrdiff_t>(restored),
              target.module.begin());
    if (!sqt_relocate(target.module)) {
        info.length = 0;
        return;
    }
    // Walk the rows as the player does, keeping only what bears on timing:
    // pattern offsets, skips, re-triggers and the speed commands.
    SqtPlayer walk;
    SqtContext context{ModuleBytes(target.module), walk, nullptr};
    const ModuleBytes& module = context.module;
    const std::size_t loop_entry = module.word(loop_position_word);
    int32_t total = 0;
    // The bound on entry stops the walk on a list that has no zero pattern byte.
    for (std::size_t entry = module.word(position_list_word); entry <= 0xFFFF && module.at(entry) != 0;
         entry += position_entry_size) {
        if (entry == loop_entry) info.loop_frame = total;
        unsigned rows = 0;
        for (int index : reading_order) {
            SqtChannel& channel = walk.channels[index];
            // Entry bytes 0, 2, 4 name the patterns of channels C, B, A.
            const uint8_t pattern = module.at(entry + 2 * static_cast<std::size_t>(sqt_channel_c - index));
            channel.effects_on = (pattern & 0x80) != 0;
            const uint16_t pattern_start = table_entry(module, pattern_table_word, pattern & 0x7F);
            if (index == sqt_channel_c) rows = module.at(pattern_start);
            channel.pattern_offset = static_cast<uint16_t>(pattern_start + 1);
            channel.skip_counter = 0;
        }
        walk.delay = module.at(entry + 6);
        for (unsigned row = 0; row < rows; ++row) {
            // Loaded as in sqt_play, since command 6 adds to the counter.
            walk.delay_counter = walk.delay;
            read_rows(context);
            // Added after the row is read, so a speed command counts for its own row: 64 rows at
            // delay 6 give 384 frames.
            total += walk.delay;
        }
    }
    info.length = total;
}

const ChipPlayer sqt_chip_player = {sqt_start, sqt_play, sqt_module_info};
