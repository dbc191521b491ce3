// Building the PT3 module a text module describes: the header, the position list,
// the pattern table with pattern 0's data right after it, then the channel
// streams, samples and ornaments.
#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/trackers/pt3.h"
#include "formats/text/txt.h"

namespace {

constexpr std::size_t largest_image = 65535;
// A PT3 row can last 256 row ticks (span byte 0), but the length walk counts that
// span as 65536: rows stop at 255, and an empty row carries the rest.
constexpr std::size_t longest_span = 255;

// Never selected: Vortex Tracker writes this one silent step for an empty slot.
constexpr uint8_t undefined_sample[] = {0x00, 0x01, 0x01, 0x90, 0x00, 0x00};
constexpr uint8_t empty_ornament[] = {0x00, 0x01, 0x00};
// A pattern that is never played still needs a table entry.
constexpr uint8_t stub_channel_a[] = {0xB1, 0x01, 0xD0, 0x00};
constexpr uint8_t stub_channel[] = {0xD0};

void put_int16(std::vector<uint8_t>& out, int32_t value) {
    const auto v = static_cast<uint16_t>(value);
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_word_at(std::vector<uint8_t>& out, std::size_t at, std::size_t value) {
    out[at] = static_cast<uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void put_bytes(std::vector<uint8_t>& out, const uint8_t* bytes, std::size_t count) {
    out.insert(out.end(), bytes, bytes + count);
}

// The PT3 special command a cell's command column makes: its byte (0: none) and
// the parameters that follow the row's end.
struct Special {
    uint8_t byte = 0;
    std::vector<uint8_t> parameters;
};

Special special_of(const TxtCell& cell) {
    Special s;
    const uint8_t xx = cell.command_parameter;
    auto& p = s.parameters;
    switch (cell.command) {
        case 0x1:  // glide up
        case 0x2:  // glide down; by 0 the step is 0, as the editor's own player slides
            s.byte = 0x01;
            p.push_back(cell.command_delay);
            put_int16(p, cell.command == 0x1 ? xx : -xx);
            break;
        case 0x3:  // portamento to the row's note
            s.byte = 0x02;
            p = {cell.command_delay, 0x00, 0x00};
            put_int16(p, xx);
            break;
        case 0x4: s.byte = 0x03, p = {xx}; break;  // sample position
        case 0x5: s.byte = 0x04, p = {xx}; break;  // ornament position
        case 0x6: s.byte = 0x05, p = {static_cast<uint8_t>(xx >> 4), static_cast<uint8_t>(xx & 0x0F)}; break;
        case 0x9:  // envelope slide up
        case 0xA:  // envelope slide down
            s.byte = 0x08;
            p.push_back(cell.command_delay);
            put_int16(p, cell.command == 0x9 ? xx : -xx);
            break;
        case 0xB:  // speed; 00 does nothing
            if (xx != 0) s.byte = 0x09, p = {xx};
            break;
        default: break;  // 7, 8, C-F have no PT3 command
    }
    return s;
}

// The bytes of one line of one channel, from the special command byte to its parameters.
void put_event(std::vector<uint8_t>& out, const TxtLine& line, const TxtCell& cell, bool noise_changes) {
    const Special special = special_of(cell);
    if (special.byte != 0) out.push_back(special.byte);
    // An envelope entry always selects its ornament, ornament 0 included.
    if (cell.envelope >= 1 && cell.envelope <= 14) {
        out.insert(out.end(), {static_cast<uint8_t>(0x40 + cell.ornament), static_cast<uint8_t>(0xB1 + cell.envelope),
                               static_cast<uint8_t>(line.envelope_period >> 8),
                               static_cast<uint8_t>(line.envelope_period & 0xFF)});
    } else if (cell.envelope == 15) {
        out.insert(out.end(), {static_cast<uint8_t>(0x40 + cell.ornament), 0xB0});
    } else if (cell.ornament != 0) {
        out.push_back(static_cast<uint8_t>(0x40 + cell.ornament));
    }
    if (cell.sample != 0) out.push_back(static_cast<uint8_t>(0xD0 + cell.sample));
    if (cell.volume != 0) out.push_back(static_cast<uint8_t>(0xC0 + cell.volume));
    if (noise_changes) out.push_back(static_cast<uint8_t>(0x20 + (line.noise_base & 0x1F)));
    if (cell.note_kind == TxtCell::played) out.push_back(static_cast<uint8_t>(0x50 + cell.note));
    else if (cell.note_kind == TxtCell::rest) out.push_back(0xC0);
    else out.push_back(0xD0);
    out.insert(out.end(), special.parameters.begin(), special.parameters.end());
}

bool has_event(const TxtCell& cell) {
    return cell.note_kind != TxtCell::no_note || cell.sample != 0 || cell.envelope != 0 || cell.ornament != 0 ||
           cell.volume != 0 || special_of(cell).byte != 0;
}

// One channel of a pattern: a PT3 row for each line that holds something, lasting
// until the next such line (or the pattern's end), 255 ticks at most a row.
std::vector<uint8_t> channel_stream(const std::vector<TxtLine>& lines, int ch) {
    const std::size_t count = lines.size();
    std::vector<bool> event(count), noise_changes(count);
    uint8_t noise_in_effect = 0;  // the player clears it at every new position
    for (std::size_t i = 0; i < count; ++i) {
        if (ch == 2 && (lines[i].noise_base & 0x1F) != noise_in_effect) {
            noise_changes[i] = true;
            noise_in_effect = lines[i].noise_base & 0x1F;
        }
        event[i] = i == 0 || noise_changes[i] || has_event(lines[i].cells[ch]);
    }
    std::vector<uint8_t> out;
    std::size_t written_span = 0;  // none yet: spans carry over from the last pattern played
    for (std::size_t i = 0; i < count;) {
        std::size_t next = i + 1;
        while (next < count && !event[next]) ++next;
        for (std::size_t left = next - i, first = 1; left > 0; first = 0) {
            const std::size_t span = std::min(left, longest_span);
            if (span != written_span) out.insert(out.end(), {0xB1, static_cast<uint8_t>(span)});
            written_span = span;
            if (first) put_event(out, lines[i], lines[i].cells[ch], noise_changes[i]);
            else out.push_back(0xD0);
            left -= span;
        }
        i = next;
    }
    return out;
}

void put_text(std::vector<uint8_t>& out, std::size_t at, const std::string& text) {
    for (std::size_t i = 0; i < pt3_layout::text_width; ++i)
        out[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

}  // namespace

std::optional<std::vector<uint8_t>> txt_build_pt3(const TxtModule& module) {
    std::vector<uint8_t> out(pt3_layout::position_list, 0);
    const char* intro = "ProTracker 3.";
    std::memcpy(out.data(), intro, std::strlen(intro));
    out[pt3_layout::version_digit] = static_cast<uint8_t>('0' + module.version);
    const char* compilation = " compilation of ";
    std::memcpy(out.data() + pt3_layout::version_digit + 1, compilation, std::strlen(compilation));
    put_text(out, pt3_layout::name, module.title);
    std::memcpy(out.data() + pt3_layout::name + pt3_layout::text_width, " by ", 4);
    put_text(out, pt3_layout::author, module.author);
    out[pt3_layout::turbosound_base] = ' ';  // one chip: no pattern base
    out[pt3_layout::note_table] = module.note_table;
    out[pt3_layout::delay] = module.speed;
    out[pt3_layout::position_count] = static_cast<uint8_t>(module.positions.size());
    out[pt3_layout::loop_position] = module.loop_position;

    for (const uint8_t p : module.positions) out.push_back(static_cast<uint8_t>(3 * p));
    out.push_back(0xFF);
    const std::size_t pattern_table = out.size();
    put_word_at(out, pt3_layout::pattern_table, pattern_table);
    const uint8_t highest = *std::max_element(module.positions.begin(), module.positions.end());
    out.resize(pattern_table + 6 * (highest + 1u), 0);

    for (uint32_t k = 0; k <= highest; ++k) {
        const bool played = std::find(module.positions.begin(), module.positions.end(), k) != module.positions.end();
        for (int ch = 0; ch < 3; ++ch) {
            put_word_at(out, pattern_table + 6 * k + 2 * ch, out.size());
            if (played) {
                const std::vector<uint8_t> stream = channel_stream(*module.patterns[k], ch);
                out.insert(out.end(), stream.begin(), stream.end());
                if (ch == 0) out.push_back(0x00);  // channel A ends the pattern
            } else if (ch == 0) {
                put_bytes(out, stub_channel_a, sizeof stub_channel_a);
            } else {
                put_bytes(out, stub_channel, sizeof stub_channel);
            }
        }
        if (out.size() > largest_image) return std::nullopt;
    }

    std::size_t undefined_record = 0;
    for (std::size_t i = 0; i < module.samples.size(); ++i) {
        const std::size_t entry = pt3_layout::sample_table + 2 * i;
        if (const auto& sample = module.samples[i]) {
            put_word_at(out, entry, out.size());
            out.push_back(sample->loop);
            out.push_back(static_cast<uint8_t>(sample->steps.size()));
            for (const TxtSampleStep& step : sample->steps) out.insert(out.end(), step.begin(), step.end());
        } else {
            if (undefined_record == 0) {
                undefined_record = out.size();
                put_bytes(out, undefined_sample, sizeof undefined_sample);
            }
            put_word_at(out, entry, undefined_record);
        }
        if (out.size() > largest_image) return std::nullopt;
    }

    // Ornament 0 is always the empty one, whatever the text says; no other is
    // selected unless the text defines it.
    const std::size_t empty_record = out.size();
    put_bytes(out, empty_ornament, sizeof empty_ornament);
    for (std::size_t i = 0; i < module.ornaments.size(); ++i) {
        const std::size_t entry = pt3_layout::ornament_table + 2 * i;
        const auto& ornament = module.ornaments[i];
        if (i == 0 || !ornament) {
            put_word_at(out, entry, empty_record);
            continue;
        }
        put_word_at(out, entry, out.size());
        out.push_back(ornament->loop);
        out.push_back(static_cast<uint8_t>(ornament->offsets.size()));
        for (const int8_t offset : ornament->offsets) out.push_back(static_cast<uint8_t>(offset));
        if (out.size() > largest_image) return std::nullopt;
    }
    if (out.size() > largest_image) return std::nullopt;
    return out;
}
