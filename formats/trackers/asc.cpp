// The ASC Sound Master player: the one-byte command streams, portamento and
// amplitude slides, samples and ornaments stepped per frame, and the song's
// length walked from the position list.
#include "formats/trackers/asc.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "chip/ay_chip.h"
#include "core/module_bytes.h"
#include "formats/chip_module.h"
#include "formats/trackers/asc_note_table.h"
#include "formats/trackers/frame_registers.h"

namespace {

// A row that reads more bytes than the address space holds has no end; it is cut
// there so that a damaged stream cannot stall a frame.
constexpr uint32_t row_byte_limit = 0x10000;

struct AscHeader {
    uint8_t delay;
    uint8_t loop_position;
    uint16_t patterns;   // P
    uint16_t samples;    // S
    uint16_t ornaments;  // O
    uint8_t count;
    uint16_t position_list;
};

// The older (0.x) header has no loop byte: every field sits one byte lower and
// the song loops to its first position.
AscHeader read_header(const ModuleBytes& m, bool older_header) {
    if (older_header) return {m.at(0), 0, m.word(1), m.word(3), m.word(5), m.at(7), 8};
    return {m.at(0), m.at(1), m.word(2), m.word(4), m.word(6), m.at(8), 9};
}

// Start of channel `channel`'s stream in the pattern played at `position`.
uint16_t channel_stream(const ModuleBytes& m, const AscHeader& h, uint8_t position, int channel) {
    const uint8_t pattern = m.at(h.position_list + position);
    return static_cast<uint16_t>(h.patterns + m.word(static_cast<uint16_t>(h.patterns + 6 * pattern + 2 * channel)));
}

// Parameter bytes that follow a command byte inside a row (not the R11 byte after a note).
uint32_t parameter_count(uint8_t command) {
    switch (command) {
        case 0xF0: case 0xF4: case 0xF5: case 0xF6: case 0xF7: case 0xF9: case 0xFB: return 1;
        default: return 0;
    }
}

constexpr uint8_t last_note = 0x55;

int signed_five_bits(uint8_t byte) { return (byte & 0x10) ? (byte & 0x1F) - 32 : (byte & 0x1F); }

void start_portamento(const ModuleBytes& m, AscChannel& c, uint8_t command, int8_t steps) {
    // A step count of 0 would divide by zero: the following note then plays
    // without a slide (slide_counter stays 0, so the note clears slide_offset).
    if (steps == 0) return;
    const uint8_t target = m.at(c.pattern_offset);  // the note byte, left to be read next
    const int current_slide = c.slide_offset / 16;
    int distance;
    if (target <= last_note) {
        distance = asc_note_table[c.note] - asc_note_table[target];
        if (command == 0xF7) distance += current_slide;
    } else {
        distance = current_slide;
    }
    const auto scaled = static_cast<int16_t>(distance * 16);
    const int quotient = scaled / steps;
    const int remainder = scaled % steps;
    c.slide_step = static_cast<int16_t>(-quotient);
    c.slide_offset = static_cast<int16_t>(scaled - remainder);
    c.slide_counter = steps;
}

void set_amplitude_slide_timer(AscChannel& c, uint8_t n) {
    const uint8_t timer = (n & 0x20) == 0 ? static_cast<uint8_t>(8 * n) : static_cast<uint8_t>(1 - 8 * n);
    c.amplitude_slide_delay = c.amplitude_slide_counter = timer;
}

void read_row(const ChipModule& target, AscPlayer& player, const ModuleBytes& m, const AscHeader& h, AscChannel& c) {
    c.slide_counter = 0;
    c.amplitude_slide_counter = 0;
    bool keep_sample = false;
    bool keep_ornament = false;
    for (uint32_t bytes_read = 0; bytes_read < row_byte_limit;) {
        const uint8_t command = m.at(c.pattern_offset++);
        bytes_read += 1 + parameter_count(command);
        if (command <= last_note) {
            c.note = command;
            c.noise = c.initial_noise;
            if (c.slide_counter <= 0) c.slide_offset = 0;
            if (!keep_sample) {
                c.amplitude_slide = 0;
                c.tone_deviation = 0;
                c.sample_line = c.sample_start;
                c.sound_on = true;
                c.sample_finished = false;
                c.break_loop = false;
            }
            if (!keep_ornament) {
                c.ornament_line = c.ornament_start;
                c.note_addition = 0;
            }
            if (c.envelope_on) target.write(11, m.at(c.pattern_offset++));
            break;
        }
        if (command <= 0x5D) break;
        if (command == 0x5E) {
            c.break_loop = true;
            break;
        }
        if (command == 0x5F) {
            c.sound_on = false;
            break;
        }
        if (command <= 0x9F) {
            c.row_skip = static_cast<uint8_t>(command - 0x60);
        } else if (command <= 0xBF) {
            c.sample_start = static_cast<uint16_t>(h.samples + m.word(static_cast<uint16_t>(h.samples + 2 * (command - 0xA0))));
        } else if (command <= 0xDF) {
            c.ornament_start =
                static_cast<uint16_t>(h.ornaments + m.word(static_cast<uint16_t>(h.ornaments + 2 * (command - 0xC0))));
        } else if (command == 0xE0) {
            c.volume = 15;
            c.envelope_on = true;
        } else if (command <= 0xEF) {
            c.volume = static_cast<uint8_t>(command - 0xE0);
            c.envelope_on = false;
        } else {
            switch (command) {
                case 0xF0: c.initial_noise = m.at(c.pattern_offset++); break;
                case 0xF1: keep_sample = true; break;
                case 0xF2: keep_ornament = true; break;
                case 0xF3: keep_sample = keep_ornament = true; break;
                case 0xF4: player.delay = m.at(c.pattern_offset++); break;
                case 0xF5:
                case 0xF6: {
                    const int n = m.signed_at(c.pattern_offset++);
                    c.slide_step = static_cast<int16_t>(command == 0xF5 ? -16 * n : 16 * n);
                    c.slide_counter = -1;
                    break;
                }
                case 0xF7:
                case 0xF9: {
                    if (command == 0xF7) keep_sample = true;
                    const int8_t steps = m.signed_at(c.pattern_offset++);
                    start_portamento(m, c, command, steps);
                    break;
                }
                case 0xF8: target.write(13, 8); break;
                case 0xFA: target.write(13, 10); break;
                case 0xFB: set_amplitude_slide_timer(c, m.at(c.pattern_offset++)); break;
                case 0xFC: target.write(13, 12); break;
                case 0xFE: target.write(13, 14); break;
                default: break;  // 0xFD, 0xFF
            }
        }
    }
    c.row_counter = static_cast<int8_t>(c.row_skip);
}

void step_amplitude_slide_timer(AscChannel& c) {
    if (c.amplitude_slide_counter == 0) return;
    if (c.amplitude_slide_counter >= 16) {
        c.amplitude_slide_counter = static_cast<uint8_t>(c.amplitude_slide_counter - 8);
        if (c.amplitude_slide > 15) --c.amplitude_slide;
        else if (c.amplitude_slide < -15) ++c.amplitude_slide;
        return;
    }
    if (c.amplitude_slide_counter & 1) {
        if (c.amplitude_slide > -15) --c.amplitude_slide;
    } else if (c.amplitude_slide < 15) {
        ++c.amplitude_slide;
    }
    c.amplitude_slide_counter = c.amplitude_slide_delay;
}

void channel_step(const ChipModule& target, const ModuleBytes& m, AscChannel& c, uint8_t& mixer) {
    if (c.sample_finished || !c.sound_on) {
        c.amplitude = 0;
        mixer >>= 1;
        return;
    }
    step_amplitude_slide_timer(c);

    const uint8_t s0 = m.at(c.sample_line);
    const uint8_t s1 = m.at(std::size_t{c.sample_line} + 1);
    const uint8_t s2 = m.at(std::size_t{c.sample_line} + 2);
    if (s0 & 0x80) c.sample_loop_line = c.sample_line;
    if ((s0 & 0x60) == 0x20) c.sample_finished = true;
    c.tone_deviation = static_cast<int16_t>(c.tone_deviation + static_cast<int8_t>(s1));
    mixer = static_cast<uint8_t>(mixer | ((s2 & 0x09) << 3));
    const bool envelope_line = (s2 & 6) == 2;
    if ((s2 & 6) == 4 && c.amplitude_slide > -15) --c.amplitude_slide;
    if ((s2 & 6) == 6 && c.amplitude_slide < 15) ++c.amplitude_slide;
    const int level = std::clamp(c.amplitude_slide + (s2 >> 4), 0, 15);
    c.amplitude = static_cast<uint8_t>(((c.volume + 1) * level) >> 4);
    const int noise_offset = signed_five_bits(s0);
    const bool noise_off = (mixer & 0x40) != 0;
    if (envelope_line && noise_off) {
        // With the noise off, an envelope line moves the envelope period instead.
        target.write(11, static_cast<uint8_t>(target.registers()[11] + noise_offset));
    } else {
        c.noise = static_cast<uint8_t>(c.noise + noise_offset);
    }
    c.sample_line = static_cast<uint16_t>(c.sample_line + 3);
    if (s0 & 0x40) {
        if (!c.break_loop) c.sample_line = c.sample_loop_line;
        else if (s0 & 0x20) c.sample_finished = true;
    }

    const uint8_t o0 = m.at(c.ornament_line);
    const uint8_t o1 = m.at(std::size_t{c.ornament_line} + 1);
    if (o0 & 0x80) c.ornament_loop_line = c.ornament_line;
    c.note_addition = static_cast<int8_t>(c.note_addition + static_cast<int8_t>(o1));
    c.noise = static_cast<uint8_t>(c.noise + signed_five_bits(o0));
    c.ornament_line = static_cast<uint16_t>(c.ornament_line + 2);
    if (o0 & 0x40) c.ornament_line = c.ornament_loop_line;

    // The slide's high byte takes part in the noise sum; the last channel with noise on wins.
    if (!noise_off)
        target.write(6,
                          static_cast<uint8_t>(((static_cast<uint16_t>(c.slide_offset) >> 8) + c.noise) & 0x1F));

    const int note = std::clamp<int>(static_cast<int8_t>(c.note + c.note_addition), 0, asc_note_count - 1);
    c.tone = static_cast<uint16_t>((asc_note_table[note] + c.slide_offset / 16 + c.tone_deviation) & 0x0FFF);
    if (c.slide_counter != 0) {
        if (c.slide_counter > 0) --c.slide_counter;
        c.slide_offset = static_cast<int16_t>(c.slide_offset + c.slide_step);
    }
    if (c.envelope_on && envelope_line) c.amplitude |= 0x10;
    mixer >>= 1;
}

void start_position(const ModuleBytes& m, const AscHeader& h, AscPlayer& player) {
    for (int ch = 0; ch < 3; ++ch)
        player.channels[ch].pattern_offset = channel_stream(m, h, player.position, ch);
}

// Row timing only, as the length walk needs it.
struct RowTiming {
    uint16_t pattern_offset = 0;
    int8_t row_counter = 0;
    uint8_t row_skip = 0;
    bool envelope_on = false;
};

// Reads one row for timing; returns the bytes it took.
uint32_t time_row(const ModuleBytes& m, RowTiming& t, uint8_t& delay) {
    uint32_t bytes_read = 0;
    while (bytes_read < row_byte_limit) {
        const uint8_t command = m.at(t.pattern_offset++);
        bytes_read += 1 + parameter_count(command);
        if (command <= last_note) {
            if (t.envelope_on) {
                ++t.pattern_offset;
                ++bytes_read;
            }
            break;
        }
        if (command <= 0x5F) break;
        if (command <= 0x9F) t.row_skip = static_cast<uint8_t>(command - 0x60);
        else if (command == 0xE0) t.envelope_on = true;
        else if (command >= 0xE1 && command <= 0xEF) t.envelope_on = false;
        else if (command == 0xF4) delay = m.at(t.pattern_offset);
        t.pattern_offset = static_cast<uint16_t>(t.pattern_offset + parameter_count(command));
    }
    t.row_counter = static_cast<int8_t>(t.row_skip);
    return bytes_read;
}

// Beyond the file every byte up to the top of the address space is 0: there a channel
// reads one note row after another (a note and, with the envelope on, its R11 byte)
// and nothing else changes. While all three channels are there, the length walk counts
// whole runs of row ticks at once instead of one by one.
uint32_t zero_row_length(const RowTiming& t) { return t.envelope_on ? 2 : 1; }

// The row tick, counted from now, at which the channel reads its `row`-th next row.
int64_t tick_of_row(const RowTiming& t, int64_t row) {
    const int64_t first = t.row_counter < 0 ? 1 : t.row_counter + 1;
    return first + (row - 1) * (t.row_skip + 1);
}

// Row ticks that can pass before any channel reads its last row beyond the file, or
// channel A reaches `a_bytes_left`; 0 unless all three channels are beyond the file.
int64_t zero_region_ticks(const RowTiming (&channels)[3], uint32_t file_size, uint32_t a_bytes_left) {
    int64_t ticks = std::numeric_limits<int64_t>::max();
    for (const RowTiming& t : channels) {
        if (t.pattern_offset < file_size) return 0;
        const int64_t rows_there = (0xFFFF - t.pattern_offset) / zero_row_length(t) + 1;
        ticks = std::min(ticks, tick_of_row(t, rows_there) - 1);
    }
    const uint32_t a_length = zero_row_length(channels[0]);
    return std::min(ticks, tick_of_row(channels[0], (a_bytes_left + a_length - 1) / a_length) - 1);
}

// Lets `ticks` row ticks pass for a channel beyond the file; returns the bytes it read.
uint32_t pass_zero_rows(RowTiming& t, int64_t ticks) {
    const int64_t first = t.row_counter < 0 ? 1 : t.row_counter + 1;
    if (ticks < first) {
        t.row_counter = static_cast<int8_t>(t.row_counter - ticks);
        return 0;
    }
    const int64_t rows = 1 + (ticks - first) / (t.row_skip + 1);
    const int64_t last = tick_of_row(t, rows);
    const auto bytes = static_cast<uint32_t>(rows * zero_row_length(t));
    t.pattern_offset = static_cast<uint16_t>(t.pattern_offset + bytes);
    t.row_counter = static_cast<int8_t>(t.row_skip - (ticks - last));
    return bytes;
}

bool layout_matches(const ModuleBytes& b, uint32_t size, uint32_t header_size) {
    if (size < 9) return false;
    const uint32_t fields = header_size - 7;  // P follows the delay (and the loop position)
    const uint32_t patterns = b.word(fields);
    const uint32_t samples = b.word(fields + 2);
    const uint32_t ornaments = b.word(fields + 4);
    const uint32_t count = b.at(fields + 6);
    const int64_t gap = int64_t{patterns} - count - header_size;
    if (header_size == 9 ? (gap < 0 || gap > 63) : gap != 0) return false;
    if (patterns > size || samples > size || ornaments > size) return false;
    if (!b.contains(samples, 2) || !b.contains(ornaments, 2) || b.word(samples) != 64 || b.word(ornaments) != 64)
        return false;
    uint32_t largest_pattern = 0;
    for (uint32_t k = 0; k < count; ++k) largest_pattern = std::max<uint32_t>(largest_pattern, b.at(header_size + k));
    if (!b.contains(patterns, 2) || b.word(patterns) != (largest_pattern + 1) * 6) return false;
    if (!b.contains(ornaments + 62, 2)) return false;
    // The last ornament must end inside the file.
    for (uint32_t i = ornaments + b.word(ornaments + 62); i < size && i < 0xFFFF; i += 2)
        if (b.at(i) & 0x40) return true;
    return false;
}

}  // namespace

namespace {

// A module that passes only the 8-byte-header test has the older header; bytes
// that pass neither test are read with the 9-byte one.
bool has_older_header(const ChipModule& target) {
    const ModuleBytes b(target.file_data.data(), std::min<std::size_t>(target.size, target.file_data.size()));
    return !layout_matches(b, target.size, 9) && layout_matches(b, target.size, 8);
}

void start_player(const ChipModule& target, bool older_header) {
    target.state.reset();
    const ModuleBytes m(target.module);
    const AscHeader h = read_header(m, older_header);
    AscPlayer player;
    player.older_header = older_header;
    player.delay = h.delay;
    player.delay_counter = 1;
    player.position = 0;
    start_position(m, h, player);
    target.state = player;
    target.start_chip();
}

void asc_play(const ChipModule& target) {
    AscPlayer* player = target.state_as<AscPlayer>();
    if (player == nullptr) return;
    const ModuleBytes m(target.module);
    const AscHeader h = read_header(m, player->older_header);
    if (--player->delay_counter == 0) {
        AscChannel& a = player->channels[0];
        if (--a.row_counter < 0) {
            // Only channel A's stream decides where a pattern ends.
            if (m.at(a.pattern_offset) == 0xFF) {
                ++player->position;
                if (player->position >= h.count) player->position = h.loop_position;
                start_position(m, h, *player);
                for (AscChannel& c : player->channels) c.initial_noise = 0;
            }
            read_row(target, *player, m, h, a);
        }
        for (int ch = 1; ch < 3; ++ch) {
            AscChannel& c = player->channels[ch];
            if (--c.row_counter < 0) read_row(target, *player, m, h, c);
        }
        player->delay_counter = player->delay;
    }
    uint8_t mixer = 0;
    for (AscChannel& c : player->channels) channel_step(target, m, c, mixer);
    write_frame_registers(target, mixer, player->channels);
}

void describe(const ChipModule& target, bool older_header, ModuleInfo& info) {
    const ModuleBytes f(target.file_data);
    const AscHeader h = read_header(f, older_header);
    uint8_t delay = h.delay;
    int64_t frames = 0;
    RowTiming channels[3];
    bool pattern_ends = true;
    for (uint32_t i = 0; i < h.count && pattern_ends; ++i) {
        if (i == h.loop_position) info.loop_frame = static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX));
        for (int ch = 0; ch < 3; ++ch)
            channels[ch].pattern_offset = channel_stream(f, h, static_cast<uint8_t>(i), ch);
        // Channel A's stream has no end when it runs through the whole address space;
        // playback never gets past such a pattern, so the walk ends there.
        pattern_ends = false;
        for (uint32_t a_bytes = 0; a_bytes < 0x10000;) {
            const int64_t idle = target.size < 0x10000 ? zero_region_ticks(channels, target.size, 0x10000 - a_bytes) : 0;
            if (idle > 0) {
                a_bytes += pass_zero_rows(channels[0], idle);
                pass_zero_rows(channels[1], idle);
                pass_zero_rows(channels[2], idle);
                frames += idle * delay;
                continue;
            }
            RowTiming& a = channels[0];
            if (--a.row_counter < 0) {
                if (f.at(a.pattern_offset) == 0xFF) {
                    pattern_ends = true;
                    break;
                }
                a_bytes += time_row(f, a, delay);
            }
            for (int ch = 1; ch < 3; ++ch)
                if (--channels[ch].row_counter < 0) time_row(f, channels[ch], delay);
            frames += delay;
        }
    }
    info.length = static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX));
    // A 63-byte text block between the positions and the patterns holds the texts.
    if (int{h.patterns} - int{h.count} == h.position_list + 63) {
        info.name = f.text(h.patterns - 44u, 20);
        info.author = f.text(h.patterns - 20u, 20);
    }
}

void asc_start(const ChipModule& target) { start_player(target, has_older_header(target)); }
void asc_describe(const ChipModule& target, ModuleInfo& info) { describe(target, has_older_header(target), info); }
void as0_start(const ChipModule& target) { start_player(target, true); }
void as0_describe(const ChipModule& target, ModuleInfo& info) { describe(target, true, info); }

}  // namespace

const ChipPlayer asc_chip_player = {asc_start, asc_play, asc_describe};
const ChipPlayer as0_chip_player = {as0_start, asc_play, as0_describe};


bool asc_detect(const uint8_t* bytes, uint32_t size) {
    const ModuleBytes b(bytes, size);
    return layout_matches(b, size, 9) || layout_matches(b, size, 8);
}
