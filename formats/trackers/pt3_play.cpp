// PT3 frame playback: read the rows that are due, step each channel's sample
// and ornament, write the chip's registers.
#include <cstdlib>

#include "chip/ay_chip.h"
#include "core/song.h"
#include "formats/trackers/pt3.h"
#include "formats/trackers/pt3_internal.h"

namespace {

// What one chip plays: its module bytes, its player and its tone periods.
struct ChipPlay {
    Song& song;
    uint8_t chip;
    ModuleBytes module;
    Pt3Player& player;
    const uint16_t* periods;
    uint8_t& delay;  // what command 9 sets: the player's own, or chip 0's in TurboSound mode

    // The period tables hold 96 entries, so a note above 95 takes the last one instead of reading
    // past the end.
    uint16_t period(uint8_t note) const { return periods[note > 95 ? 95 : note]; }

    uint8_t next(Pt3Channel& channel) const { return module.at(channel.pattern_offset++); }
    int16_t next_word(Pt3Channel& channel) const {
        // Low byte first, in a statement of its own: the operands of | have no fixed order of
        // evaluation, and both calls move the offset. Bytes 34 12 give 0x1234.
        const uint8_t low = next(channel);
        return static_cast<int16_t>(low | (next(channel) << 8));
    }

    // Register 13 is written here and not in sound_frame, because a write to it restarts the
    // chip's envelope even when the shape is unchanged. The period follows in the stream high byte
    // first, the reverse of next_word, and any slide so far is dropped.
    void start_envelope(Pt3Channel& channel, uint8_t shape) const {
        write_ay_register(song, chip, 13, shape);
        const uint8_t high = next(channel);
        player.envelope_base = static_cast<uint16_t>((high << 8) | next(channel));
        channel.envelope_on = 1;
        player.envelope_slide = 0;
        player.envelope_slide_counter = 0;
    }

    // The stream holds the sample number doubled: byte 6 selects sample 3.
    void sample_byte(Pt3Channel& channel) const {
        pt3_select_sample(module, channel, next(channel) / 2u);
        channel.ornament_position = 0;
    }

    // Clears what builds up during a note; note, volume, sample, ornament and envelope choice
    // stay. It runs when the row-ending byte is met, before the parameters are read, so positions
    // set by commands 3 and 4 are not wiped.
    static void start_note(Pt3Channel& channel, uint8_t sound_on) {
        channel.sound_on = sound_on;
        channel.sample_position = 0;
        channel.amplitude_slide = 0;
        channel.noise_accumulator = 0;
        channel.envelope_accumulator = 0;
        channel.ornament_position = 0;
        channel.glide_counter = 0;
        channel.glide = 0;
        channel.tone_accumulator = 0;
        channel.onoff_counter = 0;
    }

    void read_row(Pt3Channel& channel) const;
    void read_parameters(Pt3Channel& channel, uint8_t command, uint8_t old_note, int16_t old_glide) const;
    void step_channel(Pt3Channel& channel, uint8_t& envelope_offset, uint8_t& mixer) const;
    void play_frame() const;
    // Steps 2-4 of a frame: the channels' sounds, the registers, the envelope slide.
    void sound_frame() const;
};

void ChipPlay::read_row(Pt3Channel& channel) const {
    // Both are saved before the loop, since a note byte replaces the note and start_note zeroes
    // the glide, while portamento needs the values from before the row.
    const uint8_t old_note = channel.note;
    const int16_t old_glide = channel.glide;
    Pt3SpecialSlots slots;

    for (uint32_t read = 0; read < pt3_max_row_bytes; ++read) {
        const uint8_t c = next(channel);
        if (c >= 0x50 && c <= 0xAF) {
            channel.note = static_cast<uint8_t>(c - 0x50);
            start_note(channel, 1);
            break;
        }
        if (c == 0xC0) {
            start_note(channel, 0);  // a rest keeps the note
            break;
        }
        // Ends the row without start_note: the sounding note, its sample and its slides go on.
        if (c == 0xD0) break;
        if (c == 0x10) {
            channel.envelope_on = 0;
            sample_byte(channel);
        } else if (c >= 0x11 && c <= 0x1F) {
            // Shapes 1 to 15. The stream holds the two envelope period bytes first and the sample
            // byte after them, so these two calls cannot change places.
            start_envelope(channel, static_cast<uint8_t>(c - 0x10));
            sample_byte(channel);
        } else if (c >= 0x20 && c <= 0x3F) {
            player.noise_base = static_cast<uint8_t>(c - 0x20);
        } else if (c >= 0x40 && c <= 0x4F) {
            pt3_select_ornament(module, channel, c - 0x40u);
        } else if (c == 0xB0) {
            channel.envelope_on = 0;
            channel.ornament_position = 0;
        } else if (c == 0xB1) {
            channel.row_span = next(channel);
        } else if (c >= 0xB2 && c <= 0xBF) {
            start_envelope(channel, static_cast<uint8_t>(c - 0xB1));
            channel.ornament_position = 0;
        } else if (c >= 0xC1 && c <= 0xCF) {
            channel.volume = static_cast<uint8_t>(c - 0xC0);
        } else if (c >= 0xD1 && c <= 0xEF) {
            pt3_select_sample(module, channel, c - 0xD0u);
        } else if (c >= 0xF0) {
            pt3_select_ornament(module, channel, c - 0xF0u);
            sample_byte(channel);
            channel.envelope_on = 0;
        } else {
            slots.note(c);  // special commands; other low bytes are ignored
        }
    }

    // Parameters start right after the row-ending byte. A row 02 05 80 is followed by two bytes
    // for command 5 and then five for command 2; any other order would hand each command the wrong
    // bytes.
    slots.read_in_reverse(
        [&](uint8_t command) { read_parameters(channel, command, old_note, old_glide); });
    channel.row_counter = channel.row_span;
}

// Each case must consume exactly the parameter bytes of its command (three for 1 and 8, five for
// 2, two for 5, one for 3, 4 and 9), or the next command and the next row start at the wrong byte.
void ChipPlay::read_parameters(Pt3Channel& channel, uint8_t command, uint8_t old_note, int16_t old_glide) const {
    switch (command) {
        case 1:  // glissando
            channel.glide_counter = channel.glide_delay = next(channel);
            channel.glide_step = next_word(channel);
            channel.simple_glide = 1;
            channel.onoff_counter = 0;
            // A delay of 0 would never step the glide. From version 7 the counter is set to 1
            // instead: step_channel adds the step once, reloads the counter with the delay of 0,
            // and the shift then stays put.
            if (player.version >= 7 && channel.glide_counter == 0) channel.glide_counter = 1;
            break;
        case 2:  // portamento: slide from the old note to the row's note
            channel.simple_glide = 0;
            channel.onoff_counter = 0;
            channel.glide_counter = channel.glide_delay = next(channel);
            channel.pattern_offset = static_cast<uint16_t>(channel.pattern_offset + 2);
            channel.glide_step = static_cast<int16_t>(std::abs(int32_t{next_word(channel)}));
            channel.glide_delta = static_cast<int16_t>(period(channel.note) - period(old_note));
            channel.glide_target_note = channel.note;
            channel.note = old_note;
            // From version 6 a portamento begins at the pitch an earlier glide had reached;
            // start_note has just cleared that value if the row held a note.
            if (player.version >= 6) channel.glide = old_glide;
            if (channel.glide_delta < channel.glide) channel.glide_step = static_cast<int16_t>(-channel.glide_step);
            break;
        case 3: channel.sample_position = next(channel); break;
        case 4: channel.ornament_position = next(channel); break;
        case 5:  // on-off
            channel.on_duration = next(channel);
            channel.off_duration = next(channel);
            // On a sounding channel, 3 on and 2 off give three frames of sound and two of silence,
            // in turn. A duration of 0 leaves the counter at 0 and ends the alternation.
            channel.onoff_counter = channel.on_duration;
            channel.glide_counter = 0;
            channel.glide = 0;
            break;
        case 8:  // envelope slide
            player.envelope_slide_counter = static_cast<int8_t>(next(channel));
            player.envelope_slide_delay = static_cast<uint8_t>(player.envelope_slide_counter);
            player.envelope_slide_step = next_word(channel);
            break;
        case 9: delay = next(channel); break;
        default: break;
    }
}

void ChipPlay::step_channel(Pt3Channel& channel, uint8_t& envelope_offset, uint8_t& mixer) const {
    if (channel.sound_on) {
        const uint32_t entry = channel.sample_offset + 4u * channel.sample_position;
        const uint8_t b0 = module.at(entry);
        const uint8_t b1 = module.at(entry + 1);
        const uint16_t tone = static_cast<uint16_t>(module.word(entry + 2) + channel.tone_accumulator);
        if (b1 & 0x40) channel.tone_accumulator = static_cast<int16_t>(tone);

        // Ornament bytes act as signed numbers through 8-bit wraparound. Note 10 and byte 0xFB
        // (-5) give 5; note 2 gives 0xFD, whose bit 7 marks it as below zero, so it becomes 0.
        uint8_t note = static_cast<uint8_t>(module.at(channel.ornament_offset + channel.ornament_position) + channel.note);
        if (note & 0x80) note = 0;
        else if (note > 95) note = 95;
        channel.tone = static_cast<uint16_t>((period(note) + channel.glide + tone) & 0x0FFF);

        if (channel.glide_counter > 0 && --channel.glide_counter == 0) {
            channel.glide = static_cast<int16_t>(channel.glide + channel.glide_step);
            channel.glide_counter = channel.glide_delay;
            // A portamento ends when it reaches or passes its distance. From note 12 to 24 in the
            // newer table 0 that is 776 - 1553 = -777; with step -100 the eighth step gives -800,
            // and the target note takes over with no glide, so the pitch lands exactly.
            if (!channel.simple_glide && ((channel.glide_step >= 0 && channel.glide >= channel.glide_delta) ||
                                          (channel.glide_step < 0 && channel.glide <= channel.glide_delta))) {
                channel.note = channel.glide_target_note;
                channel.glide_counter = 0;
                channel.glide = 0;
            }
        }

        if (b0 & 0x80) {
            if ((b0 & 0x40) && channel.amplitude_slide < 15) ++channel.amplitude_slide;
            else if (!(b0 & 0x40) && channel.amplitude_slide > -15) --channel.amplitude_slide;
        }
        // Wraparound again stands for a negative result: 5 with a slide of -8 gives 253, which
        // becomes 0. The limit of 15 matters too, as pt3_volume looks only at the low four bits.
        uint8_t amplitude = static_cast<uint8_t>((b1 & 0x0F) + static_cast<uint8_t>(channel.amplitude_slide));
        if (amplitude & 0x80) amplitude = 0;
        else if (amplitude > 15) amplitude = 15;
        channel.amplitude = pt3_volume(player.version, channel.volume, amplitude);
        // Bit 4 of an amplitude register makes the chip take the level from the envelope
        // generator. Bit 0 of b0 set keeps this entry off the envelope.
        if (!(b0 & 0x01) && channel.envelope_on) channel.amplitude |= 0x10;

        if (b1 & 0x80) {
            // Bits 1-5 of b0: a 5-bit signed envelope offset.
            uint8_t offset = static_cast<uint8_t>((b0 >> 1) & 0x0F);
            // Bit 5 is the sign: b0 = 0x3E gives 0xFF, which is -1, and 0x20 gives 0xF0, which is
            // -16.
            if (b0 & 0x20) offset = static_cast<uint8_t>(offset | 0xF0);
            offset = static_cast<uint8_t>(offset + static_cast<uint8_t>(channel.envelope_accumulator));
            if (b1 & 0x20) channel.envelope_accumulator = offset;
            envelope_offset = static_cast<uint8_t>(envelope_offset + offset);
        } else {
            const uint8_t offset = static_cast<uint8_t>((b0 >> 1) + static_cast<uint8_t>(channel.noise_accumulator));
            // The chip has one noise generator, so a later channel replaces the offset of an
            // earlier one; if no channel sets it, the last frame's value stays.
            player.noise_offset = offset;
            if (b1 & 0x20) channel.noise_accumulator = offset;
        }
        // Bits 4 and 7 of b1 turn off tone and noise. They land on bits 3 and 6, and the shift
        // after each channel brings channel A's down to 0 and 3, B's to 1 and 4, C's to 2 and 5,
        // as register 7 expects.
        mixer = static_cast<uint8_t>(mixer | ((b1 >> 1) & 0x48));

        if (++channel.sample_position >= channel.sample_length) channel.sample_position = channel.sample_loop;
        if (++channel.ornament_position >= channel.ornament_length) channel.ornament_position = channel.ornament_loop;
    } else {
        channel.amplitude = 0;
    }

    // The shift and the on-off count run for silent channels too: the other channels' bits would
    // otherwise land in wrong places, and a channel switched off could not come back on.
    mixer = static_cast<uint8_t>(mixer >> 1);
    if (channel.onoff_counter > 0 && --channel.onoff_counter == 0) {
        channel.sound_on = !channel.sound_on;
        channel.onoff_counter = channel.sound_on ? channel.on_duration : channel.off_duration;
    }
}

void ChipPlay::play_frame() const {
    Pt3Channel* channels = player.channels;
    if (--player.delay_counter == 0) {
        if (--channels[0].row_counter == 0) {
            if (module.at(channels[0].pattern_offset) == 0x00) {
                if (++player.position == module.at(pt3_layout::position_count))
                    player.position = module.at(pt3_layout::loop_position);
                pt3_set_patterns(module, player, module.at(pt3_layout::position_list + player.position));
                player.noise_base = 0;
            }
            read_row(channels[0]);
        }
        // B and C are not made to read at a pattern change; each goes to its new offset when its
        // own counter runs out.
        if (--channels[1].row_counter == 0) read_row(channels[1]);
        if (--channels[2].row_counter == 0) read_row(channels[2]);
        // Loaded after the rows, so a delay set by command 9 already holds for the row that
        // carries it.
        player.delay_counter = player.delay;
    }
    sound_frame();
}

void ChipPlay::sound_frame() const {
    Pt3Channel* channels = player.channels;
    uint8_t envelope_offset = 0;
    uint8_t mixer = 0;
    for (int ch = 0; ch < 3; ++ch) step_channel(channels[ch], envelope_offset, mixer);

    write_ay_register(song, chip, 7, mixer);
    for (int ch = 0; ch < 3; ++ch) {
        write_ay_register(song, chip, static_cast<uint8_t>(2 * ch), static_cast<uint8_t>(channels[ch].tone & 0xFF));
        write_ay_register(song, chip, static_cast<uint8_t>(2 * ch + 1), static_cast<uint8_t>((channels[ch].tone >> 8) & 0x0F));
    }
    for (int ch = 0; ch < 3; ++ch) write_ay_register(song, chip, static_cast<uint8_t>(8 + ch), channels[ch].amplitude);
    write_ay_register(song, chip, 6, static_cast<uint8_t>((player.noise_offset + player.noise_base) & 0x1F));
    const uint16_t envelope = static_cast<uint16_t>(player.envelope_base + static_cast<int8_t>(envelope_offset) +
                                                    player.envelope_slide);
    write_ay_register(song, chip, 11, static_cast<uint8_t>(envelope & 0xFF));
    write_ay_register(song, chip, 12, static_cast<uint8_t>(envelope >> 8));

    // The slide reaches the registers from the next frame on.
    if (player.envelope_slide_counter > 0 && --player.envelope_slide_counter == 0) {
        player.envelope_slide_counter = static_cast<int8_t>(player.envelope_slide_delay);
        player.envelope_slide = static_cast<int16_t>(player.envelope_slide + player.envelope_slide_step);
    }
}

}  // namespace

void pt3_play_chip(Song& song, uint8_t chip, ModuleBytes module, Pt3Player& player) {
    ChipPlay{song, chip, module, player, pt3_period_table(module.at(pt3_layout::note_table), player.version),
             player.delay}
        .play_frame();
}

// One module on two chips: one position counter, one delay (chip 0's record keeps
// both); a position ends when channel A of either chip ends its pattern.
void pt3_play_turbosound(Song& song, ModuleBytes module, Pt3Player& first, Pt3Player& second) {
    const uint16_t* periods = pt3_period_table(module.at(pt3_layout::note_table), first.version);
    // Chip 1's entry refers to chip 0's delay, so a command 9 on either chip sets the common one;
    // if both carry it in one row, chip 1's stays, being read last.
    const ChipPlay chips[2] = {{song, 0, module, first, periods, first.delay},
                               {song, 1, module, second, periods, first.delay}};
    if (--first.delay_counter == 0) {
        Pt3Channel& a0 = first.channels[0];
        Pt3Channel& a1 = second.channels[0];
        // Both A counters go down before the test, since either may end the position; both are
        // then set to 0 so that the two chips start the new patterns together.
        --a0.row_counter;
        --a1.row_counter;
        if ((a0.row_counter == 0 && module.at(a0.pattern_offset) == 0x00) ||
            (a1.row_counter == 0 && module.at(a1.pattern_offset) == 0x00)) {
            if (++first.position == module.at(pt3_layout::position_count))
                first.position = module.at(pt3_layout::loop_position);
            const uint8_t listed = module.at(pt3_layout::position_list + first.position);
            pt3_set_patterns(module, first, listed);
            pt3_set_patterns(module, second, pt3_turbosound_position(first.turbosound_base, listed));
            first.noise_base = second.noise_base = 0;
            a0.row_counter = a1.row_counter = 0;
        }
        for (const ChipPlay& chip : chips) {
            Pt3Channel* channels = chip.player.channels;
            if (channels[0].row_counter == 0) chip.read_row(channels[0]);
            if (--channels[1].row_counter == 0) chip.read_row(channels[1]);
            if (--channels[2].row_counter == 0) chip.read_row(channels[2]);
        }
        first.delay_counter = first.delay;
    }
    for (const ChipPlay& chip : chips) chip.sound_frame();
}

uint16_t pt3_note_period(const Song& song, int chip, uint8_t note) {
    // any_cast on a pointer gives null when the state holds another type or nothing; the version
    // then comes from the module itself.
    const auto* player = std::any_cast<Pt3Player>(chip == 0 ? &song.player_state : &song.player_state2);
    const int32_t version = player != nullptr ? player->version : pt3_version(ModuleBytes(song.module));
    return pt3_period_table(pt3_chip_module(song, chip).at(pt3_layout::note_table), version)[note > 95 ? 95 : note];
}

void pt3_play_frame(Song& song) {
    Pt3Player* first = player_state_as<Pt3Player>(song);
    Pt3Player* second = player_state2_as<Pt3Player>(song);
    // A nonzero base marks one module that drives both chips; otherwise each chip has its own
    // player and module bytes.
    if (first != nullptr && second != nullptr && first->turbosound_base != 0) {
        pt3_play_turbosound(song, ModuleBytes(song.module), *first, *second);
        return;
    }
    if (Pt3Player* player = player_state_as<Pt3Player>(song)) pt3_play_chip(song, 0, pt3_chip_module(song, 0), *player);
    if (!song.two_chips) return;
    if (Pt3Player* player = player_state2_as<Pt3Player>(song)) pt3_play_chip(song, 1, pt3_chip_module(song, 1), *player);
}

static void pt3_part_play(const ChipModule& target) {
    if (Pt3Player* player = target.state_as<Pt3Player>())
        pt3_play_chip(target.song, target.chip, ModuleBytes(target.module), *player);
}

const ChipPlayer pt3_chip_player = {pt3_part_start, pt3_part_play, pt3_part_info};
