// The song's texts: 16-bit strings, module bytes widened one byte per character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using WideString = std::u16string;

// Replaces `field` by a copy of `text`.
void wide_assign(WideString& field, const WideString& text);

// The text of a fixed-length module field: bytes up to the first zero byte (or all
// `count`), each byte one character of the same value; blanks are kept.
WideString text_field_to_wide(const uint8_t* bytes, std::size_t count);

// One character per byte, the byte's value (paths from the command line).
WideString widen_bytes(const std::string& bytes);

// UTF-8 for display, each character taken as the code point of its value.
std::string wide_to_utf8(const WideString& text);
