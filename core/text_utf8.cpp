// Module texts to UTF-8: bytes that are valid UTF-8 stay so, others are read as
// CP1251 or CP866, whichever gives more Cyrillic letters; control characters are
// dropped and the blanks around the text trimmed.
#include "core/text_utf8.h"

#include <cstdint>
#include <vector>

namespace {

// Bytes 0x80..0xFF of each code page as Unicode; 0 where the page has no character.
constexpr char16_t cp1251_high[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 0xC0: А..я in order
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Indexed by the byte minus 0x80, so 0xE0 reads entry 0x60, U+0440. Every entry is filled, and the
// box drawing between the two runs of letters is what keeps the letter count low when CP1251 text
// is read through this table.
constexpr char16_t cp866_high[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 0x80: А..п
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0: box drawing
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // 0xE0: р..я
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// Takes the whole U+0400 to U+04FF block, so the Ukrainian and Serbian letters of the tables count
// too, while signs such as U+2116 do not.
bool is_cyrillic_letter(char32_t c) { return c >= 0x0400 && c <= 0x04FF; }

// Covers 0x00 to 0x1F, DEL and 0x80 to 0x9F. Tabs and line breaks are among them, so lines of a
// text join with nothing between them.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The code points of strictly valid UTF-8 (no overlong forms, no surrogates),
// or false.
bool decode_utf8(const std::vector<uint8_t>& bytes, std::u32string& out) {
    // The index moves by whole sequences at the foot of the loop. On failure `out` keeps what was
    // decoded so far, so a caller must replace it.
    for (std::size_t i = 0; i < bytes.size();) {
        const uint8_t lead = bytes[i];
        std::size_t extra = 0;
        // `least` is the smallest code point that needs a sequence of this length; a smaller
        // result is an overlong form, as E0 80 80 would be with its value 0.
        char32_t c = 0, least = 0;
        if (lead < 0x80) {
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // Leads 0xC0 and 0xC1 are left out because they could only encode values below 0x80.
            extra = 1, c = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, c = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, c = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // `i` is below the size here, so the subtraction cannot wrap. A sequence cut off by the
        // end of the text rejects the whole text.
        if (bytes.size() - i - 1 < extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const uint8_t next = bytes[i + k];
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: D0 96 starts as 0x10 and becomes 0x10 << 6 |
            // 0x16 = 0x416.
            c = (c << 6) | (next & 0x3F);
        }
        // The upper limit still matters with leads held to 0xF4, since F4 90 80 80 gives 0x110000.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out.push_back(c);
        i += extra + 1;
    }
    return true;
}

// `high` must have 128 entries. A byte without a character comes out as 0, which text_to_utf8
// drops later.
std::u32string decode_code_page(const std::vector<uint8_t>& bytes, const char16_t* high) {
    std::u32string out;
    for (uint8_t b : bytes) out.push_back(b < 0x80 ? b : high[b - 0x80]);
    return out;
}

int cyrillic_count(const std::u32string& text) {
    int count = 0;
    for (char32_t c : text) count += is_cyrillic_letter(c) ? 1 : 0;
    return count;
}

// Expects a code point up to 0x10FFFF that is no surrogate. The lead byte carries the top bits and
// each following byte six more: U+2116 becomes E2 84 96.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string text_to_utf8(const WideString& text) {
    // A character above 0xFF did not come from a file byte: it is taken as the
    // code point it already is.
    std::vector<uint8_t> bytes;
    bool wide = false;
    for (char16_t c : text) {
        if (c > 0xFF) wide = true;
        // The cast cuts characters above 0xFF, which is harmless because `bytes` is not read once
        // `wide` is set.
        bytes.push_back(static_cast<uint8_t>(c));
    }
    std::u32string decoded;
    if (wide) {
        // Surrogates become 0 and are dropped below, so a pair is not joined into one character.
        for (char16_t c : text) decoded.push_back(c >= 0xD800 && c <= 0xDFFF ? 0 : c);
    } else if (!decode_utf8(bytes, decoded)) {
        const std::u32string as_1251 = decode_code_page(bytes, cp1251_high);
        const std::u32string as_866 = decode_code_page(bytes, cp866_high);
        // Replaces whatever prefix decode_utf8 left behind. Bytes CF F0 E8 give three letters in
        // CP1251 but two in CP866, where CF is box drawing, so CP1251 wins.
        decoded = cyrillic_count(as_1251) > cyrillic_count(as_866) ? as_1251 : as_866;
    }

    // Controls go before the trimming, so a blank hidden behind a trailing line break is still
    // found at the edge.
    std::u32string kept;
    for (char32_t c : decoded)
        if (c != 0 && !is_control(c)) kept.push_back(c);
    std::size_t first = 0, last = kept.size();
    // The no-break space counts as a blank too; it is byte 0xA0 in CP1251 and 0xFF in CP866.
    const auto is_space = [](char32_t c) { return c == U' ' || c == 0x00A0; };
    while (first < last && is_space(kept[first])) ++first;
    while (last > first && is_space(kept[last - 1])) --last;

    std::string out;
    for (std::size_t i = first; i < last; ++i) append_utf8(out, kept[i]);
    return out;
}
