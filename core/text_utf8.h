// Texts from module files as UTF-8, for tags, JSON and the terminal.
#pragma once

#include <string>

#include "core/wide_text.h"

// One file byte per character in, UTF-8 out. Printable ASCII and valid UTF-8
// stay as they are; other bytes of 0x80 and above are read as code page 1251
// or 866, whichever gives more Cyrillic letters (866 on a tie). Control
// characters are dropped and spaces trimmed; an empty text stays empty.
std::string text_to_utf8(const WideString& text);
