// The Pro Sound Creator player: the layout found from the header, the command
// stream decoded row by row, samples and ornaments with their release marks, and
// the song's length walked from the position list.
#include "formats/trackers/psc.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "chip/ay_chip.h"
#include "core/module_bytes.h"
#include "formats/chip_module.h"
#include "formats/trackers/asc_note_table.h"
#include "formats/trackers/frame_registers.h"

namespace {

// Header fields by byte offset. The position list and the ornament table are words holding an
// address and the delay is a single byte, while the sample table itself begins at byte 76.
constexpr std::size_t position_list_field = 71;
constexpr std::size_t delay_field = 73;
constexpr std::size_t ornament_table_field = 74;
constexpr std::size_t sample_table = 76;
constexpr uint8_t channel_b = 1;

// A row that reads more bytes than the address space holds has no end; it is cut
// there (the row counter then stays 0, so the channel waits 256 rows).
constexpr uint32_t row_byte_limit = 0x10000;

// Where the sample and ornament tables' entries count from: from their own table
// (1.04 and later) or from the module's first byte (the older layout).
struct PscLayout {
    uint16_t sample_base;
    uint16_t ornament_base;
};

PscLayout new_layout(const ModuleBytes& m) { return {sample_table, m.word(ornament_table_field)}; }
constexpr PscLayout old_layout = {0, 0};

// A table entry is added to the layout's base modulo 65536. With base 76 an entry of 64 gives
// offset 140; with base 0 the entry is already the offset.
uint16_t sample_start(const ModuleBytes& m, const PscPlayer& player, unsigned sample) {
    return static_cast<uint16_t>(player.sample_base + m.word(sample_table + 2 * sample));
}

uint16_t ornament_start(const ModuleBytes& m, const PscPlayer& player, unsigned ornament) {
    const uint16_t table = m.word(ornament_table_field);
    return static_cast<uint16_t>(player.ornament_base + m.word(std::size_t{table} + 2 * ornament));
}

// The recognition test with the given table bases.
bool layout_fits(const ModuleBytes& p, uint32_t size, PscLayout layout) {
    // The words at 74 and 76 are read next, so 78 bytes are the least that can be tested.
    if (size < 78) return false;
    const uint32_t ornaments = p.word(74);
    // The sample table runs from 76 up to the ornament table in two-byte entries, so the ornament
    // table must lie at an even offset from 78 (one sample) to 140 (32 samples).
    if (ornaments >= size || ornaments < 78 || ornaments > 140 || (ornaments & 1) != 0) return false;
    const uint32_t first_sample = layout.sample_base + p.word(76);
    if (first_sample + 5 > 0xFFFE || first_sample + 5 > size) return false;
    const uint32_t first_ornament = layout.ornament_base + p.word(ornaments);
    if (first_ornament > 0xFFFF || first_ornament >= size) return false;
    // The word just before the ornament table is the last entry of the sample table.
    const uint32_t last_sample = layout.sample_base + p.word(ornaments - 2);
    if (last_sample > 0xFFFF || last_sample >= size) return false;
    // The last sample is n six-byte lines plus two bytes, with n at least 1, so the gap is 8, 14,
    // 20 and so on. The signed 64-bit type lets an ornament lying before the sample give a
    // negative gap, which is refused, rather than a huge one.
    const int64_t gap = int64_t{first_ornament} - last_sample;
    if (gap < 8 || gap % 6 != 2) return false;
    // Walks the flag bytes (byte 4 of each line) of the first sample to the line whose bit 0x20 is
    // clear, which is its last.
    uint32_t i = first_sample + 4;
    while (i < 0x10000 && i < size && (p.at(i) & 0x20) != 0) i += 6;
    if (i > 0xFFFE || i > size) return false;
    // The next sample must follow one byte after the last line, or the first ornament two bytes
    // after it if there is a single sample. A one-line sample at 200 leaves i at 204, so the
    // second sample must start at 207, or the ornament at 208.
    if (ornaments > 78 ? i + 3 != layout.sample_base + p.word(78) : i + 4 != first_ornament) return false;
    const uint32_t positions = p.word(71);
    if (positions + 11 > 0xFFFF || positions + 11 >= size) return false;
    if (p.at(positions + 1) == 0xFF) return false;
    // The walk steps over the row-count bytes, one in each eight-byte entry, until the 0xFF end
    // mark. The first was tested above, so a list without positions is refused.
    uint32_t j = positions + 1;
    do {
        j += 8;
        if (j >= size || j > 0xFFFC) return false;
    } while (p.at(j) != 0xFF);
    return j + 2 <= size;
}

// The newer layout is tried first; a module that fits neither (taken by its
// extension) plays with the newer one.
PscLayout layout_of(const ModuleBytes& p, uint32_t size) {
    if (!layout_fits(p, size, new_layout(p)) && layout_fits(p, size, old_layout)) return old_layout;
    return new_layout(p);
}

// Commands that do nothing with their parameter, such as 0x67 or 0x6F, still take one byte.
// Leaving them out here would make the reader treat that byte as the next command.
uint32_t parameter_count(uint8_t command, uint8_t channel_index) {
    if (command < 0x67 || command > 0x7B) return 0;
    // The envelope command carries shape and period only in channel B.
    return command == 0x7A && channel_index == channel_b ? 3 : 1;
}

// Reads one row of a pattern stream: `act(command, p1, p2, p3)` for every command
// before the row-ending byte, which sets `row_counter`. `data_size` is the number of
// meaningful bytes; every byte after them up to the end of the address space is 0.
template <class Act>
void walk_row(const ModuleBytes& m, uint32_t data_size, uint8_t channel_index, uint16_t& offset,
              uint8_t& row_counter, Act act) {
    // Each pass consumes at least one byte of the budget, so the loop ends even when a stream has
    // no row-ending byte and the offset wraps round to 0.
    for (uint32_t bytes_read = 0; bytes_read < row_byte_limit;) {
        if (offset >= data_size) {
            // A run of zero bytes is a run of note-0 commands, which act as one.
            const uint32_t run = std::min<uint32_t>(0x10000 - offset, row_byte_limit - bytes_read);
            // One call stands for the whole run, and the offset then jumps past it. With 0x3000
            // bytes of data and the offset at 0x3000, the run is 0xD000 bytes, the offset wraps to
            // 0 and 0x3000 bytes of the budget remain.
            act(uint8_t{0}, uint8_t{0}, uint8_t{0}, uint8_t{0});
            offset = static_cast<uint16_t>(offset + run);
            bytes_read += run;
            continue;
        }
        const uint8_t command = m.at(offset++);
        if (command >= 0xC0) {
            // 0xC0 gives 1, so the channel reads again on the next row; 0xFF gives 64.
            row_counter = static_cast<uint8_t>(command - 0xBF);
            return;
        }
        const uint32_t parameters = parameter_count(command, channel_index);
        const uint8_t p1 = parameters > 0 ? m.at(offset) : 0;
        const uint8_t p2 = parameters > 1 ? m.at(static_cast<uint16_t>(offset + 1)) : 0;
        const uint8_t p3 = parameters > 2 ? m.at(static_cast<uint16_t>(offset + 2)) : 0;
        offset = static_cast<uint16_t>(offset + parameters);
        bytes_read += 1 + parameters;
        act(command, p1, p2, p3);
    }
}

// Effects gathered while a row is read and carried out together by apply_marks, so that a
// portamento, for example, sees the row's final note wherever it stands among the commands.
enum RowMark : uint8_t {
    mark_note = 1,
    mark_volume = 2,
    mark_glide = 4,
    mark_portamento = 8,
    mark_volume_slide = 16,
    mark_off = 32,
    mark_ornament_off = 64,
};

// The order of the tests matters. A note clears the glide and the volume slide, so it must come
// before the marks that start them, and sound-off comes after the glides so that it wins over
// them. A note also cancels a release requested in the same row.
void apply_marks(PscChannel& c, uint8_t marks) {
    if (marks & mark_note) {
        c.ornament_release = 0;
        c.ornament_enabled = 1;
        c.sound_on = 1;
        c.sample_release = 0;
        c.glide_on = 0;
        c.tone_accumulator = 0;
        c.glide = 0;
        c.noise_accumulator = 0;
        c.volume_slide_counter = 0;
        c.sample_position = 0;
        c.ornament_position = 0;
    }
    if (marks & mark_volume) c.current_volume = c.volume;
    if (marks & mark_glide) {
        c.portamento = 0;
        c.glide_on = 1;
    }
    if (marks & mark_portamento) {
        // Starts at the last frame's period and runs toward the new note's.
        c.glide = static_cast<int16_t>(c.tone - asc_note_table[c.note]);
        c.portamento = 1;
        if (c.glide >= 0) c.glide_step = static_cast<int16_t>(-c.glide_step);
        c.glide_on = 1;
    }
    if (marks & mark_volume_slide) {
        // The parameter is the number of frames between volume steps. Bit 0x40 marks a downward
        // slide stored as a negative number: 5 raises the volume every fifth frame, while 0x7E
        // becomes 256 - 0xFE = 2 and lowers it every second frame. Zero leaves the slide off.
        const uint8_t v = c.volume_slide_param;
        c.volume_slide_counter = v;
        c.volume_slide_up = 1;
        if (v & 0x40) {
            c.volume_slide_counter = static_cast<uint8_t>(256 - (v | 0x80));
            c.volume_slide_up = 0;
        }
        c.volume_slide_delay = c.volume_slide_counter;
    }
    if (marks & mark_off) {
        c.ornament_release = 0;
        c.ornament_enabled = 0;
        c.sound_on = 0;
        c.sample_release = 0;
        c.glide_on = 0;
    }
    if (marks & mark_ornament_off) c.ornament_enabled = 0;
}

// Whether a sample or ornament entry goes on to the next one. A pending release
// skips the next jump back, and is used up only by skipping one.
bool moves_on(uint8_t flags, uint8_t& release) {
    if ((flags & 0x40) != 0) return true;
    if (release == 0) return false;
    release = 0;
    return true;
}

// What reading one row does to the timing, by the row's first byte and whether the
// channel is B: a damaged module can send many rows through the same long run of
// bytes, which is then walked once.
class RowTimings {
public:
    void read(const ModuleBytes& m, uint32_t data_size, uint8_t channel_index, uint16_t& offset, uint8_t& row_counter,
              uint8_t& delay) {
        // Channel B has its own half of the table because command 0x7A is longer there, so the
        // same bytes can split into different commands.
        RowTiming& t = rows_[(channel_index == channel_b ? 0x10000u : 0u) + offset];
        if (!t.known) {
            t.known = true;
            t.next_offset = offset;
            // The caller reads a row only when its counter has reached 0, so a row cut at the byte
            // limit is remembered with 0, which holds for later callers too.
            t.row_counter = row_counter;
            walk_row(m, data_size, channel_index, t.next_offset, t.row_counter,
                     [&t](uint8_t command, uint8_t p1, uint8_t, uint8_t) {
                         if (command == 0x6E) t.delay = p1;
                     });
        }
        offset = t.next_offset;
        row_counter = t.row_counter;
        // A row without a delay command leaves the caller's delay alone, since the tempo carries
        // on from earlier rows.
        if (t.delay >= 0) delay = static_cast<uint8_t>(t.delay);
    }

private:
    struct RowTiming {
        bool known = false;
        uint8_t row_counter = 0;
        uint16_t next_offset = 0;
        int16_t delay = -1;  // the row's last 0x6E, if any
    };
    std::vector<RowTiming> rows_ = std::vector<RowTiming>(2 * 0x10000);
};

// A position entry is eight bytes: the row count is byte 1 and the three channels' pattern offsets
// are the words at 2, 4 and 6. A row count of 0xFF marks the end of the list, and the word at 2 is
// then the entry to continue from.
uint8_t position_rows(const ModuleBytes& m, std::size_t entry) { return m.at(entry + 1); }

}  // namespace

bool psc_detect(const uint8_t* bytes, uint32_t size) {
    const ModuleBytes p(bytes, size);
    return layout_fits(p, size, new_layout(p)) || layout_fits(p, size, old_layout);
}

static void psc_start(const ChipModule& target) {
    target.state.reset();
    const ModuleBytes m(target.module);
    PscPlayer player;
    player.delay = m.at(delay_field);
    // Both counters start at 1 so that the first frame brings them to 0 and loads the first
    // position and its rows at once.
    player.delay_counter = 1;
    player.rows_left = 1;
    player.noise_base = 0;
    player.position = m.word(position_list_field);
    const PscLayout layout = layout_of(ModuleBytes(target.file_data), target.size);
    player.sample_base = layout.sample_base;
    player.ornament_base = layout.ornament_base;
    for (uint8_t ch = 0; ch < 3; ++ch) {
        PscChannel& c = player.channels[ch];
        c.channel_index = ch;
        // Sample 0 and ornament 0 apply until the pattern selects others.
        c.sample_offset = sample_start(m, player, 0);
        c.ornament_offset = ornament_start(m, player, 0);
        c.row_counter = 1;
    }
    target.state = player;
    target.start_chip();
}

// Reads the channel's next row, moving its pattern offset and row counter in place. Values are
// stored as commands arrive, while restarts and slides wait in `marks` until the row is complete.
void psc_decode_row(const ChipModule& target, PscChannel& c) {
    PscPlayer* player = target.state_as<PscPlayer>();
    if (player == nullptr) return;
    const ModuleBytes m(target.module);
    uint8_t marks = 0;
    walk_row(m, target.size, c.channel_index, c.pattern_offset, c.row_counter,
             [&](uint8_t command, uint8_t p1, uint8_t p2, uint8_t p3) {
                 if (command <= 0x56) {
                     // 0x56 would be note 86, one past the table: it plays the highest note.
                     c.note = std::min<uint8_t>(command, asc_note_count - 1);
                     marks |= mark_note | mark_volume;
                 } else if (command == 0x57) {
                     // 0x57 is full volume with the envelope on. 0x58 to 0x66 below give volumes 1
                     // to 15 with it off.
                     c.volume = 15;
                     c.envelope_on = 1;
                     marks |= mark_volume;
                 } else if (command <= 0x66) {
                     c.volume = static_cast<uint8_t>(command - 0x57);
                     c.envelope_on = 0;
                     marks |= mark_volume;
                 } else if (command >= 0x80 && command <= 0x9F) {
                     // Only the data offset changes here; the line number goes back to 0 only with
                     // a note, so a sample selected alone is entered at the current line.
                     c.sample_offset = sample_start(m, *player, command - 0x80u);
                 } else if (command >= 0xA0) {
                     // Bytes from 0xC0 up end the row inside walk_row, so the ornament number is 0
                     // to 31.
                     c.ornament_offset = ornament_start(m, *player, command - 0xA0u);
                 } else {
                     switch (command) {
                         case 0x6B:
                             c.glide_step = p1;
                             marks |= mark_glide;
                             break;
                         case 0x6C:
                             // The parameter is signed here and its sign is reversed: 5 gives a
                             // step of -5, a falling period and so a rising pitch.
                             c.glide_step = static_cast<int16_t>(-static_cast<int8_t>(p1));
                             marks |= mark_glide;
                             break;
                         case 0x6D:
                             c.glide_step = p1;
                             marks |= mark_portamento;
                             break;
                         // The delay is shared by the three channels. psc_play reloads its counter
                         // after decoding, so the new value already times this row, and the last
                         // channel to set it wins.
                         case 0x6E: player->delay = p1; break;
                         case 0x6F: marks |= mark_ornament_off; break;
                         case 0x70:
                             c.volume_slide_param = p1;
                             marks |= mark_volume_slide;
                             break;
                         case 0x71: c.ornament_release = 1; break;
                         case 0x7A:
                             if (c.channel_index == channel_b) {
                                 target.write(13, p1 & 0x0F);
                                 target.write(11, p2);
                                 target.write(12, p3);
                             }
                             break;
                         case 0x7B:
                             if (c.channel_index == channel_b) player->noise_base = p1;
                             break;
                         // Assigns instead of adding, so marks from earlier commands in the row
                         // are dropped. The note and volume values they stored remain.
                         case 0x7C: marks = mark_off; break;
                         case 0x7D: c.sample_release = 1; break;
                         default: break;
                     }
                 }
             });
    apply_marks(c, marks);
}

// Plays one frame of a channel: ornament, then sample line, then glide and volume, leaving tone
// and amplitude in the channel for write_frame_registers. Envelope and noise registers are written
// directly.
void psc_channel_frame(const ChipModule& target, PscChannel& c, uint8_t& mixer) {
    if (!c.sound_on) {
        // A silent channel must shift too, or the bits of the channels handled before it would end
        // in the wrong places.
        mixer >>= 1;
        c.amplitude = 0;
        return;
    }
    const ModuleBytes m(target.module);
    int note = c.note;
    if (c.ornament_enabled) {
        const std::size_t entry = std::size_t{c.ornament_offset} + 2u * c.ornament_position;
        const uint8_t e0 = m.at(entry);
        const uint8_t e1 = m.at(entry + 1);
        // The flag bits are added along with the noise offset, but they lie above the five bits
        // sent to the chip and cannot carry down into them.
        c.noise_accumulator = static_cast<uint8_t>(c.noise_accumulator + e0);
        // Ornaments are cumulative and wrap round the 86 notes.
        note = (note + e1) & 0xFF;
        // A sum of 128 or more is taken as negative. Note 10 with offset -12 gives 254, then 340 &
        // 0xFF = 84; note 80 with offset 12 gives 92, then 6. The last test caps larger excursions
        // at 85 so that the note table index stays in range.
        if (note >= 128) note = (note + 86) & 0xFF;
        if (note > 85) note -= 86;
        if (note > 85) note = 85;
        // An entry with bit 0x80 clear becomes the loop start. It is noted before the jump is
        // decided, so an entry can loop on itself.
        if ((e0 & 0x80) == 0) c.ornament_loop = c.ornament_position;
        if (moves_on(e0, c.ornament_release)) {
            // Bit 0x20 clear marks the last entry, after which the ornament stops and the note
            // keeps the offsets added so far.
            if ((e0 & 0x20) == 0) c.ornament_enabled = 0;
            ++c.ornament_position;
        } else {
            c.ornament_position = c.ornament_loop;
        }
    }
    c.note = static_cast<uint8_t>(note);

    const std::size_t entry = std::size_t{c.sample_offset} + 6u * c.sample_position;
    const uint8_t s2 = m.at(entry + 2);
    const uint8_t s3 = m.at(entry + 3);
    const uint8_t s4 = m.at(entry + 4);
    // The line's first word is a period change that builds up from frame to frame until a note
    // clears it. Overflow wraps at 16 bits.
    c.tone_accumulator = static_cast<int16_t>(c.tone_accumulator + (m.at(entry) | (m.at(entry + 1) << 8)));
    c.tone = static_cast<uint16_t>(asc_note_table[note] + c.tone_accumulator);
    if (c.glide_on) {
        // In the example of a glide from 100 in steps of -5, the value reaches 0 after 20 frames
        // and -5 on the next, where the test below ends it. A step of 0 ends a portamento after
        // one frame.
        c.glide = static_cast<int16_t>(c.glide + c.glide_step);
        // A portamento stops once it has crossed the new note; that frame still
        // hears the overshoot.
        if (c.portamento && ((c.glide < 0 && c.glide_step <= 0) || (c.glide >= 0 && c.glide_step >= 0)))
            c.glide_on = 0;
        c.tone = static_cast<uint16_t>(c.tone + c.glide);
    }
    c.tone &= 0x0FFF;
    // Bits 0 and 3 of the flags (tone off, noise off) go to bits 3 and 6. Each channel call shifts
    // right once, so after three calls the first channel's bits are at 0 and 3 and the third's at
    // 2 and 5, as the chip's mixer register expects.
    mixer = static_cast<uint8_t>(mixer | ((s4 & 0x09) << 3));

    int volume_change = ((s4 & 0x02) ? 1 : 0) - ((s4 & 0x04) ? 1 : 0);
    // The first test keeps a counter of 0, which means no slide, from wrapping to 255.
    if (c.volume_slide_counter > 0 && --c.volume_slide_counter == 0) {
        volume_change += c.volume_slide_up ? 1 : -1;
        c.volume_slide_counter = c.volume_slide_delay;
    }
    c.current_volume = static_cast<uint8_t>(std::clamp(c.current_volume + volume_change, 0, 15));
    // The line's volume is scaled by the channel's: 15 at volume 15 gives 240 >> 4 = 15, and at
    // volume 7 gives 120 >> 4 = 7.
    c.amplitude = static_cast<uint8_t>(((s3 & 0x0F) * (c.current_volume + 1)) >> 4);
    // Bit 4 of the amplitude hands the channel's level to the envelope generator; a line can
    // refuse it with flag 0x10.
    if (c.envelope_on && (s4 & 0x10) == 0) c.amplitude |= 0x10;

    if ((c.amplitude & 0x10) && (s4 & 0x08)) {
        // Envelope lines with the noise off slide the envelope period instead.
        const uint8_t* r = target.registers();
        // The period is read back from the chip registers, so a period set by command 0x7A in this
        // row is the starting point. The change is signed: 0x0100 with 0xFF gives 0x00FF.
        const auto period = static_cast<uint16_t>(r[12] * 256 + r[11] + static_cast<int8_t>(s2));
        target.write(11, static_cast<uint8_t>(period & 0xFF));
        target.write(12, static_cast<uint8_t>(period >> 8));
    } else {
        c.noise_accumulator = static_cast<uint8_t>(c.noise_accumulator + s2);
        // The chip has one noise generator, so when several channels have noise on, the last one
        // handled sets the period.
        if ((s4 & 0x08) == 0) target.write(6, c.noise_accumulator & 0x1F);
    }

    if ((s4 & 0x80) == 0) c.sample_loop = c.sample_position;
    if (moves_on(s4, c.sample_release)) {
        // After its last line the sample falls silent from the next frame on, since this frame's
        // amplitude is already set.
        if ((s4 & 0x20) == 0) c.sound_on = 0;
        ++c.sample_position;
    } else {
        c.sample_position = c.sample_loop;
    }
    mixer >>= 1;
}

static void psc_play(const ChipModule& target) {
    PscPlayer* player = target.state_as<PscPlayer>();
    if (player == nullptr) return;
    const ModuleBytes m(target.module);
    if (--player->delay_counter == 0) {
        if (--player->rows_left == 0) {
            // The end mark is followed once per position change; the entry it names is then used
            // as it stands.
            if (position_rows(m, player->position) == 0xFF) player->position = m.word(std::size_t{player->position} + 2);
            const std::size_t entry = player->position;
            player->rows_left = position_rows(m, entry);
            for (int ch = 0; ch < 3; ++ch) {
                player->channels[ch].pattern_offset = m.word(entry + 2 + 2 * ch);
                // Makes all three channels read a row at once at the new position, whatever wait
                // was left from the old pattern.
                player->channels[ch].row_counter = 1;
            }
            // From here on the field names the next entry, not the one being played.
            player->position = static_cast<uint16_t>(player->position + 8);
        }
        for (PscChannel& c : player->channels)
            if (--c.row_counter == 0) psc_decode_row(target, c);
        // Added once per row and after all channels are decoded, so a base set by channel B
        // reaches all three, and a note's clearing of the accumulator does not erase it.
        for (PscChannel& c : player->channels)
            c.noise_accumulator = static_cast<uint8_t>(c.noise_accumulator + player->noise_base);
        player->delay_counter = player->delay;
    }
    uint8_t mixer = 0;
    for (PscChannel& c : player->channels) psc_channel_frame(target, c, mixer);
    write_frame_registers(target, mixer, player->channels);
}

// Finds the length by replaying only the timing of the position list, from the first entry to the
// end mark, without touching the chip or the player state.
static void psc_module_info(const ChipModule& target, ModuleInfo& info) {
    const ModuleBytes f(target.file_data);
    uint8_t delay = f.at(delay_field);
    const uint32_t positions = f.word(position_list_field);
    uint32_t end = positions + 1;
    while (f.at(end) != 0xFF) {
        end += 8;
        // A list with no end mark inside the address space leaves the info as it was.
        if (end >= 0x10000) return;
    }
    const uint32_t loop_target = f.word(end + 1);
    RowTimings timings;
    int64_t frames = 0;
    for (uint32_t j = positions + 1; f.at(j) != 0xFF; j += 8) {
        // `j` is at an entry's row count, one byte past its start, hence the + 1. The frames
        // counted so far are those before the loop entry.
        if (j == loop_target + 1) info.loop_frame = static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX));
        if (j >= 0xFFFA || j + 8 >= 0x10000) {
            info.length = 0;
            return;
        }
        uint16_t offsets[3] = {f.word(j + 1), f.word(j + 3), f.word(j + 5)};
        uint8_t counters[3] = {1, 1, 1};
        const uint8_t rows = f.at(j);
        for (uint32_t row = 0; row < rows; ++row) {
            // Follows psc_play's order, with all channels read before the row is timed, so a delay
            // change counts for its own row. A pattern of 64 rows at delay 6 adds 384 frames.
            for (uint8_t ch = 0; ch < 3; ++ch)
                if (--counters[ch] == 0) timings.read(f, target.size, ch, offsets[ch], counters[ch], delay);
            frames += delay;
        }
    }
    info.length = static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX));
    info.name = f.text(25, 20);
    info.author = f.text(49, 20);
}

const ChipPlayer psc_chip_player = {psc_start, psc_play, psc_module_info};
