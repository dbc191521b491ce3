// Reading a text module: the [Module] header, then ornament, sample and pattern
// sections, each refused at the first thing out of its form.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/text/txt.h"

namespace {

constexpr std::size_t smallest_module = 256;
constexpr std::string_view module_mark = "[Module]";
constexpr std::size_t most_steps = 255;
constexpr std::size_t most_positions = 255;
constexpr uint32_t saturated = 0xFFFFFFFFu;

bool is_blank(char c) { return static_cast<uint8_t>(c) <= 0x20; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The lines of the text from a start offset: each ends at CR, LF, CR LF, a NUL
// byte or the end of the data, and is trimmed at both ends.
struct Lines {
    ModuleBytes text;
    std::size_t position;
    std::size_t* budget;  // bytes the reading may still take; null: no bound

    // The next line, or false at the end of the data (or of the budget).
    bool next(std::string& line) {
        if (position >= text.size) return false;
        std::size_t end = position;
        const auto ends_line = [&](std::size_t at) {
            const uint8_t b = text.at(at);
            return b == '\r' || b == '\n' || b == 0;
        };
        while (end < text.size && !ends_line(end)) ++end;
        std::size_t after = end;
        if (after < text.size) after += text.at(end) == '\r' && end + 1 < text.size && text.at(end + 1) == '\n' ? 2 : 1;
        if (budget != nullptr) {
            if (*budget < after - position) return false;
            *budget -= after - position;
        }
        line.clear();
        for (std::size_t i = position; i < end; ++i) line.push_back(static_cast<char>(text.at(i)));
        line = std::string(trimmed(line));
        position = after;
        return true;
    }
};

// Fields split on `delimiter`; runs of it count as one, so no field is empty.
std::vector<std::string_view> fields(std::string_view s, char delimiter) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == delimiter) ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] != delimiter) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// An optional sign, then digits; anything after them is ignored, no digits read 0.
struct Decimal {
    bool negative = false;
    uint32_t value = 0;     // saturates
    uint8_t low_byte = 0;   // of the exact value, for numbers that wrap to a byte
};

Decimal lenient_decimal(std::string_view s, bool minus_allowed) {
    Decimal d;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || (minus_allowed && s[i] == '-'))) d.negative = s[i++] == '-';
    uint64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(s[i] - '0');
        value = std::min<uint64_t>(value * 10 + digit, saturated);
        d.low_byte = static_cast<uint8_t>(d.low_byte * 10 + digit);
    }
    d.value = static_cast<uint32_t>(value);
    return d;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Hex digits in which '.' stands for 0; -1 when any character is neither.
int32_t dotted_hex(std::string_view s, std::size_t digits) {
    if (s.size() != digits) return -1;
    int32_t value = 0;
    for (const char c : s) {
        const int v = c == '.' ? 0 : hex_value(c);
        if (v < 0) return -1;
        value = value * 16 + v;
    }
    return value;
}

// --- The header --------------------------------------------------------------

std::string header_value(std::string_view raw) {
    std::string value;
    for (const char c : raw) {
        const auto b = static_cast<uint8_t>(c);
        if (b == '\t') value.push_back(' ');
        else if (b >= 0x20 && b != 0xFF) value.push_back(c);
    }
    return std::string(trimmed(value));
}

std::string lower_case(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct HeaderValues {
    std::optional<std::string> version, title, author, note_table, speed, play_order;
};

bool read_header(Lines& lines, HeaderValues& values) {
    std::string line;
    if (!lines.next(line) || line != module_mark) return false;
    while (true) {
        if (!lines.next(line)) return false;  // the text ends inside the header
        if (line.empty()) return true;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) return false;
        const std::string key = lower_case(trimmed(std::string_view(line).substr(0, equals)));
        std::string value = header_value(std::string_view(line).substr(equals + 1));
        if (key == "version") values.version = std::move(value);
        else if (key == "title") values.title = std::move(value);
        else if (key == "author") values.author = std::move(value);
        else if (key == "notetable") values.note_table = std::move(value);
        else if (key == "speed") values.speed = std::move(value);
        else if (key == "playorder") values.play_order = std::move(value);
    }
}

bool apply_header(const HeaderValues& values, TxtModule& module) {
    if (values.version) {
        if (values.version->rfind("3.", 0) != 0) return false;
        const Decimal minor = lenient_decimal(std::string_view(*values.version).substr(2), false);
        if (minor.value >= 10) return false;
        module.version = static_cast<uint8_t>(minor.value);
    }
    if (values.title) module.title = *values.title;
    if (values.author) module.author = *values.author;
    if (values.note_table)
        module.note_table = static_cast<uint8_t>(std::min<uint32_t>(lenient_decimal(*values.note_table, false).value, 255));
    if (!values.speed) return false;
    const uint32_t speed = lenient_decimal(*values.speed, false).value;
    if (speed == 0 || speed > 255) return false;
    module.speed = static_cast<uint8_t>(speed);

    if (!values.play_order) return false;
    bool loop_seen = false;
    for (std::string_view item : fields(*values.play_order, ',')) {
        if (item.front() == 'L') {
            item.remove_prefix(1);
            if (loop_seen || item.empty()) return false;
            loop_seen = true;
            module.loop_position = static_cast<uint8_t>(module.positions.size());
        }
        if (module.positions.size() >= most_positions) return false;
        // Numbers past the last pattern are left to the check that every named pattern exists.
        module.positions.push_back(static_cast<uint8_t>(std::min<uint32_t>(lenient_decimal(item, false).value, 255)));
    }
    return !module.positions.empty();
}

// --- Sections ------------------------------------------------------------------

bool read_ornament(Lines& lines, TxtOrnament& ornament) {
    std::string line, after;
    if (!lines.next(line)) return false;
    bool loop_seen = false;
    for (std::string_view item : fields(line, ',')) {
        if (item.front() == 'L') {
            if (loop_seen) return false;
            loop_seen = true;
            ornament.loop = static_cast<uint8_t>(ornament.offsets.size());
            item.remove_prefix(1);
        }
        if (ornament.offsets.size() >= most_steps) return false;
        const Decimal offset = lenient_decimal(item, true);
        ornament.offsets.push_back(static_cast<int8_t>(offset.negative ? -offset.low_byte : offset.low_byte));
    }
    // One line only, and an ornament of no steps is not one.
    return !ornament.offsets.empty() && lines.next(after) && after.empty();
}

// Sign, `digits` hex digits, then '^' (kept) or '_'.
struct Offset {
    int32_t value = 0;
    bool kept = false;
};

std::optional<Offset> signed_hex(std::string_view s, std::size_t digits) {
    if (s.size() != digits + 2 || (s.front() != '+' && s.front() != '-') || (s.back() != '^' && s.back() != '_'))
        return std::nullopt;
    int32_t value = 0;
    for (const char c : s.substr(1, digits)) {
        const int v = hex_value(c);
        if (v < 0) return std::nullopt;
        value = value * 16 + v;
    }
    return Offset{s.front() == '-' ? -value : value, s.back() == '^'};
}

// "TNE +000_ +00_ F_ [L]": the mixer and envelope letters, the tone offset, the
// noise or envelope offset, the amplitude with its slide.
std::optional<TxtSampleStep> sample_step(const std::vector<std::string_view>& f) {
    const std::string_view mix = f[0];
    if (mix.size() != 3 || (mix[0] != 't' && mix[0] != 'T') || (mix[1] != 'n' && mix[1] != 'N') ||
        (mix[2] != 'e' && mix[2] != 'E'))
        return std::nullopt;
    const auto tone = signed_hex(f[1], 3);
    const auto offset = signed_hex(f[2], 2);
    if (!tone || !offset || f[3].size() != 2) return std::nullopt;
    const int amplitude = hex_value(f[3][0]);
    const char slide = f[3][1];
    if (amplitude < 0 || (slide != '_' && slide != '+' && slide != '-')) return std::nullopt;

    uint8_t b0 = static_cast<uint8_t>((offset->value & 0x1F) << 1);
    if (mix[2] == 'e') b0 |= 0x01;
    if (slide == '+') b0 |= 0xC0;
    if (slide == '-') b0 |= 0x80;
    uint8_t b1 = static_cast<uint8_t>(amplitude);
    if (mix[0] == 't') b1 |= 0x10;
    if (offset->kept) b1 |= 0x20;
    if (tone->kept) b1 |= 0x40;
    if (mix[1] == 'n') b1 |= 0x80;
    const auto t = static_cast<uint16_t>(tone->value);
    return TxtSampleStep{b0, b1, static_cast<uint8_t>(t & 0xFF), static_cast<uint8_t>(t >> 8)};
}

bool read_sample(Lines& lines, TxtSample& sample) {
    std::string line;
    bool loop_seen = false;
    while (true) {
        if (!lines.next(line)) return false;  // a sample ends at an empty line
        if (line.empty()) return loop_seen;
        const auto f = fields(line, ' ');
        const bool loop_here = f.size() == 5 && f[4] == "L";
        if (f.size() != 4 && !loop_here) return false;
        const auto step = sample_step(f);
        if (!step || sample.steps.size() >= most_steps) return false;
        if (loop_here) {
            if (loop_seen) return false;
            loop_seen = true;
            sample.loop = static_cast<uint8_t>(sample.steps.size());
        }
        sample.steps.push_back(*step);
    }
}

int semitone_of(std::string_view name) {
    static constexpr std::string_view names[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                   "F#", "G-", "G#", "A-", "A#", "B-"};
    for (int i = 0; i < 12; ++i)
        if (name == names[i]) return i;
    return -1;
}

// "NOTE SEOV CPXX" of one channel.
bool read_cell(std::string_view text, TxtCell& cell) {
    const auto f = fields(text, ' ');
    if (f.size() != 3 || f[0].size() != 3 || f[1].size() != 4 || f[2].size() != 4) return false;
    const std::string_view note = f[0];
    if (note == "R--") {
        cell.note_kind = TxtCell::rest;
    } else if (note != "---") {
        const int semitone = semitone_of(note.substr(0, 2));
        if (semitone < 0 || note[2] < '1' || note[2] > '8') return false;
        cell.note_kind = TxtCell::played;
        cell.note = static_cast<uint8_t>(12 * (note[2] - '1') + semitone);
    }
    // The sample digit runs on past F, to V = 31.
    const char s = f[1][0];
    if (s == '.' || s == '0') cell.sample = 0;
    else if (s >= '1' && s <= '9') cell.sample = static_cast<uint8_t>(s - '0');
    else if (s >= 'A' && s <= 'V') cell.sample = static_cast<uint8_t>(s - 'A' + 10);
    else if (s >= 'a' && s <= 'v') cell.sample = static_cast<uint8_t>(s - 'a' + 10);
    else return false;
    const int32_t envelope = dotted_hex(f[1].substr(1, 1), 1), ornament = dotted_hex(f[1].substr(2, 1), 1),
                  volume = dotted_hex(f[1].substr(3, 1), 1), command = dotted_hex(f[2].substr(0, 1), 1),
                  delay = dotted_hex(f[2].substr(1, 1), 1), parameter = dotted_hex(f[2].substr(2), 2);
    if (envelope < 0 || ornament < 0 || volume < 0 || command < 0 || delay < 0 || parameter < 0) return false;
    cell.envelope = static_cast<uint8_t>(envelope);
    cell.ornament = static_cast<uint8_t>(ornament);
    cell.volume = static_cast<uint8_t>(volume);
    cell.command = static_cast<uint8_t>(command);
    cell.command_delay = static_cast<uint8_t>(delay);
    cell.command_parameter = static_cast<uint8_t>(parameter);
    return true;
}

// "EEEE|NN|ch A|ch B|ch C".
bool read_line(std::string_view text, TxtLine& line) {
    const auto f = fields(text, '|');
    if (f.size() != 5) return false;
    const int32_t envelope_period = dotted_hex(f[0], 4), noise_base = dotted_hex(f[1], 2);
    if (envelope_period < 0 || noise_base < 0) return false;
    line.envelope_period = static_cast<uint16_t>(envelope_period);
    line.noise_base = static_cast<uint8_t>(noise_base);
    for (int ch = 0; ch < 3; ++ch)
        if (!read_cell(f[2 + ch], line.cells[ch])) return false;
    return true;
}

// A pattern ends at an empty line or at the end of the text.
bool read_pattern(Lines& lines, std::vector<TxtLine>& pattern) {
    std::string text;
    while (lines.next(text) && !text.empty()) {
        TxtLine line;
        if (!read_line(text, line)) return false;
        pattern.push_back(line);
    }
    return true;
}

// "[NameN]" with N digits after at most one '+'; the section's number, or none
// when the line is no section of this name.
enum class Section { none, ornament, sample, pattern };

struct SectionLine {
    Section kind = Section::none;
    bool well_formed = false;
    uint32_t number = 0;
};

SectionLine section_of(std::string_view line) {
    static constexpr std::pair<std::string_view, Section> names[] = {
        {"[Ornament", Section::ornament}, {"[Sample", Section::sample}, {"[Pattern", Section::pattern}};
    SectionLine section;
    for (const auto& [name, kind] : names) {
        if (line.size() <= name.size() || line.substr(0, name.size()) != name || line.back() != ']') continue;
        section.kind = kind;
        std::string_view number = line.substr(name.size(), line.size() - name.size() - 1);
        if (!number.empty() && number.front() == '+') number.remove_prefix(1);
        section.well_formed =
            !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
        section.number = lenient_decimal(number, false).value;
        break;
    }
    return section;
}

// One numbered section into its slot; a later section of the same number replaces the earlier.
template <class Item, std::size_t count, class Read>
bool read_section(Lines& lines, uint32_t number, std::array<std::optional<Item>, count>& slots, Read read) {
    if (number >= count) return false;
    Item item;
    if (!read(lines, item)) return false;
    slots[number] = std::move(item);
    return true;
}

// Sections up to the body's end: the end of the text, an empty line (which belongs
// to the body), or a line that starts no section (which does not).
bool read_body(Lines& lines, TxtModule& module, std::size_t& body_end) {
    std::string line;
    while (true) {
        const std::size_t line_start = lines.position;
        if (!lines.next(line)) {
            body_end = lines.position;
            return lines.position >= lines.text.size;  // else the budget ran out
        }
        if (line.empty()) {
            body_end = lines.position;
            return true;
        }
        const SectionLine section = section_of(line);
        if (section.kind == Section::none) {
            body_end = line_start;
            return true;
        }
        if (!section.well_formed) return false;
        const uint32_t n = section.number;
        const bool read = section.kind == Section::ornament ? read_section(lines, n, module.ornaments, read_ornament)
                          : section.kind == Section::sample ? read_section(lines, n, module.samples, read_sample)
                                                            : read_section(lines, n, module.patterns, read_pattern);
        if (!read) return false;
    }
}

// Every pattern the order plays exists and has lines; every sample and ornament
// they select exists, and so does sample 1, which every channel starts on.
bool references_defined(const TxtModule& module) {
    if (!module.samples[1]) return false;
    for (const uint8_t p : module.positions) {
        if (p >= module.patterns.size() || !module.patterns[p] || module.patterns[p]->empty()) return false;
        for (const TxtLine& line : *module.patterns[p])
            for (const TxtCell& cell : line.cells)
                if ((cell.sample != 0 && !module.samples[cell.sample]) ||
                    (cell.ornament != 0 && !module.ornaments[cell.ornament]))
                    return false;
    }
    return true;
}

}  // namespace

std::optional<TxtModule> txt_parse_module(ModuleBytes text, std::size_t start, std::size_t& body_end,
                                          std::size_t* read_budget) {
    if (!text.contains(start, smallest_module)) return std::nullopt;
    for (std::size_t i = 0; i < module_mark.size(); ++i)
        if (text.at(start + i) != static_cast<uint8_t>(module_mark[i])) return std::nullopt;
    Lines lines{text, start, read_budget};
    HeaderValues values;
    TxtModule module;
    if (!read_header(lines, values) || !apply_header(values, module)) return std::nullopt;
    if (!read_body(lines, module, body_end) || !references_defined(module)) return std::nullopt;
    return module;
}
