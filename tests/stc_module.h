// Sound Tracker (.stc) modules built in code for the tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct StcSample {
    uint8_t number = 1;
    std::array<std::array<uint8_t, 3>, 32> entries{};
    uint8_t repeat_position = 0, repeat_length = 0;
};

struct StcOrnament {
    uint8_t number = 0;
    std::array<uint8_t, 32> values{};
};

struct StcPattern {
    uint8_t number = 1;
    std::vector<uint8_t> a{0x81}, b{0x80}, c{0x80};  // without the 0xFF end marks
};

// A module laid out as the compilers do: header, samples, position list,
// ornaments (number 0 first), pattern table, channel data.
struct StcModule {
    uint8_t delay = 1;
    std::string title = "TEST TUNE FOR STC.";  // the 18 bytes at offset 7
    uint8_t byte25 = 0, byte26 = 0;
    std::vector<StcSample> samples;
    std::vector<std::pair<uint8_t, uint8_t>> positions{{1, 0}};  // pattern, transposition
    std::vector<StcOrnament> ornaments;
    std::vector<StcPattern> patterns{StcPattern{}};

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(27, 0);
        out[0] = delay;
        for (std::size_t i = 0; i < 18 && i < title.size(); ++i) out[7 + i] = static_cast<uint8_t>(title[i]);
        out[25] = byte25;
        out[26] = byte26;
        for (const StcSample& s : samples) {
            out.push_back(s.number);
            for (const auto& e : s.entries) out.insert(out.end(), e.begin(), e.end());
            out.push_back(s.repeat_position);
            out.push_back(s.repeat_length);
        }
        put_word(out, 1, out.size());
        out.push_back(static_cast<uint8_t>(positions.size() - 1));
        for (auto [pattern, transposition] : positions) {
            out.push_back(pattern);
            out.push_back(transposition);
        }
        put_word(out, 3, out.size());
        out.insert(out.end(), 33, 0);
        for (const StcOrnament& o : ornaments) {
            out.push_back(o.number);
            out.insert(out.end(), o.values.begin(), o.values.end());
        }
        put_word(out, 5, out.size());
        const std::size_t table = out.size();
        for (const StcPattern& p : patterns) {
            out.push_back(p.number);
            out.insert(out.end(), 6, 0);
        }
        out.push_back(0xFF);
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            const std::vector<uint8_t>* channels[] = {&patterns[i].a, &patterns[i].b, &patterns[i].c};
            for (int c = 0; c < 3; ++c) {
                put_word(out, table + 7 * i + 1 + 2 * c, out.size());
                out.insert(out.end(), channels[c]->begin(), channels[c]->end());
                out.push_back(0xFF);
            }
        }
        return out;
    }

    static void put_word(std::vector<uint8_t>& out, std::size_t at, std::size_t value) {
        out[at] = static_cast<uint8_t>(value & 0xFF);
        out[at + 1] = static_cast<uint8_t>(value >> 8);
    }
};

// A sample whose entry k has volume 15 and tone shift +k, tone and noise off
// bits clear, so the period tells which entry is heard.
inline StcSample counting_sample(uint8_t number = 1) {
    StcSample s;
    s.number = number;
    for (int k = 0; k < 32; ++k) s.entries[k] = {0x0F, 0x20, static_cast<uint8_t>(k)};
    return s;
}

// A plain sample that sounds for as long as the note lasts.
inline StcSample held_sample(uint8_t number = 1) {
    StcSample s;
    s.number = number;
    for (auto& e : s.entries) e = {0x0F, 0x00, 0x00};
    s.repeat_position = 1;
    s.repeat_length = 31;
    return s;
}
