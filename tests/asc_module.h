// ASC Sound Master modules built in code for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct AscPattern {
    std::vector<uint8_t> a, b, c;
};

// A module in the 9-byte-header layout. Every sample and ornament slot points at the
// first one given; without any, one steady line each (amplitude 15, noise off). Streams
// select them with 0xA0 and 0xC0: before that a channel reads its lines from offset 0.
struct AscModule {
    uint8_t delay = 1;
    uint8_t loop_position = 0;
    std::vector<uint8_t> positions{0};
    std::vector<AscPattern> patterns;
    std::vector<std::vector<uint8_t>> samples{{0xC0, 0x00, 0xF8}};
    std::vector<std::vector<uint8_t>> ornaments{{0xC0, 0x00}};
    int text_gap = 0;  // bytes between the position list and the pattern table
    std::string title, author;

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> m(9, 0);
        m[0] = delay;
        m[1] = loop_position;
        m[8] = static_cast<uint8_t>(positions.size());
        m.insert(m.end(), positions.begin(), positions.end());
        std::vector<uint8_t> text(text_gap, ' ');
        for (std::size_t i = 0; i < title.size() && 19 + i < text.size(); ++i) text[19 + i] = title[i];
        for (std::size_t i = 0; i < author.size() && 43 + i < text.size(); ++i) text[43 + i] = author[i];
        m.insert(m.end(), text.begin(), text.end());

        const std::size_t p = m.size();
        put_word(m, 2, p);
        m.resize(p + 6 * patterns.size(), 0);
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            const std::vector<uint8_t>* streams[3] = {&patterns[i].a, &patterns[i].b, &patterns[i].c};
            for (int ch = 0; ch < 3; ++ch) {
                put_word(m, p + 6 * i + 2 * ch, m.size() - p);
                m.insert(m.end(), streams[ch]->begin(), streams[ch]->end());
            }
        }
        put_table(m, 4, samples);
        put_table(m, 6, ornaments);
        return m;
    }

    static void put_word(std::vector<uint8_t>& m, std::size_t at, std::size_t value) {
        m[at] = static_cast<uint8_t>(value & 0xFF);
        m[at + 1] = static_cast<uint8_t>(value >> 8);
    }
    // A 32-entry table (offsets relative to it) and its items; slots past the items
    // repeat the first.
    static void put_table(std::vector<uint8_t>& m, std::size_t field, const std::vector<std::vector<uint8_t>>& items) {
        const std::size_t table = m.size();
        put_word(m, field, table);
        m.resize(table + 64, 0);
        std::vector<std::size_t> starts;
        for (const auto& item : items) {
            starts.push_back(m.size() - table);
            m.insert(m.end(), item.begin(), item.end());
        }
        for (std::size_t i = 0; i < 32; ++i) put_word(m, table + 2 * i, starts[i < starts.size() ? i : 0]);
    }
};

// Streams for B and C that only ever read empty rows.
inline std::vector<uint8_t> empty_rows() { return std::vector<uint8_t>(64, 0x56); }

inline AscPattern only_a(std::vector<uint8_t> a) { return {std::move(a), empty_rows(), empty_rows()}; }
