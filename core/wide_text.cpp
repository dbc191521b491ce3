// The song's 16-bit texts: fixed-length fields cut at a zero byte, bytes widened
// one to one, and their UTF-8 form.
#include "core/wide_text.h"

void wide_assign(WideString& field, const WideString& text) { field = text; }

// A null `bytes` gives an empty text. The count is tested before the byte, so a field filled to
// its end is not read past it.
WideString text_field_to_wide(const uint8_t* bytes, std::size_t count) {
    WideString text;
    if (bytes == nullptr) return text;
    text.reserve(count);
    for (std::size_t i = 0; i < count && bytes[i] != 0; ++i) text.push_back(bytes[i]);
    return text;
}

WideString widen_bytes(const std::string& bytes) {
    WideString text;
    text.reserve(bytes.size());
    // Read as unsigned char, since a negative char would widen 0xE0 to 0xFFE0. Zero bytes are
    // kept.
    for (unsigned char c : bytes) text.push_back(c);
    return text;
}

// Three bytes are enough for a 16-bit value. No code page is tried: 0xE0 becomes C3 A0, which is
// U+00E0.
std::string wide_to_utf8(const WideString& text) {
    std::string out;
    for (char16_t c : text) {
        const unsigned v = c;
        if (v < 0x80) {
            out.push_back(static_cast<char>(v));
        } else if (v < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (v >> 6)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (v >> 12)));
            out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        }
    }
    return out;
}
