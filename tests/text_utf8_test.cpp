/*
 * Checks text_to_utf8 with a table of byte strings and expected texts, with one string holding a
 * code unit above 0xFF, and with a sweep of the high bytes against iconv. File bytes reach the
 * function widened to one code unit each, while the expected side is plain UTF-8. The sweep needs
 * an iconv that knows both code pages and is skipped otherwise.
 */
#include "core/text_utf8.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

WideString bytes_of(const std::string& bytes) { return widen_bytes(bytes); }

struct TextCase {
    const char* what;
    std::string file_bytes;
    std::string utf8;
};

TEST(TextToUtf8, TableOfTexts) {
    // A hex escape swallows the hex digits after it, so literals such as "A\x01" "B" are split;
    // joined, \x01B would be one escape.
    const TextCase cases[] = {
        {"empty stays empty", "", ""},
        {"only spaces give an empty text", "     ", ""},
        {"printable ASCII stays, padding trimmed", "  Hello World  ", "Hello World"},
        {"control bytes go", "A\x01" "B\tC\x7F" "D\n", "ABCD"},
        {"valid UTF-8 stays", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC", "Привет €"},
        {"four-byte UTF-8 stays", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
        // 1251 "Привет": in 866 these bytes are mostly box drawing.
        {"code page 1251 text", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
        // 866 "Привет": in 1251 only some of them are letters.
        {"code page 866 text", "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"},
        {"more letters win: 1251", "\xC0", "А"},  // 1251 А, 866 └
        {"a tie goes to 866", "\xE0", "р"},       // 1251 а, 866 р
        {"mixed ASCII and 1251", "Song \xB9" "1 \xE4\xEB\xFF", "Song №1 для"},
        {"overlong UTF-8 is not UTF-8", "\xC0\xAF", "АЇ"},
        {"a truncated UTF-8 sequence is not UTF-8", "\xD0", "Р"},
        {"encoded surrogate is not UTF-8", "\xED\xA0\x80", "эаА"},
        {"C1 controls of valid UTF-8 go", "a\xC2\x85" "b", "ab"},
        {"1251 byte without a character goes", "\x98\xCF\xD2", "ПТ"},
        {"no-break spaces trimmed", "\xA0\xCF\xD2\xC4\xA0", "ПТД"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(text_to_utf8(bytes_of(c.file_bytes)), c.utf8) << c.what;
}

TEST(TextToUtf8, CharactersAboveAByteAreCodePoints) {
    EXPECT_EQ(text_to_utf8(u" \u0416x "), "Жx");
}

std::string iconv_to_utf8(iconv_t cd, std::string in) {
    std::string out(in.size() * 4, '\0');
    char* in_p = in.data();
    char* out_p = out.data();
    size_t in_left = in.size(), out_left = out.size();
    // Resets the conversion state, because one descriptor serves the whole sweep.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // An unassigned byte, such as 0x98 in CP1251, makes iconv fail; the empty result tells the
    // caller to skip it.
    if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1)) return {};
    out.resize(out.size() - out_left);
    return out;
}

// Every high byte, between letters that settle the page, decodes as the C
// library's own tables decode it.
TEST(TextToUtf8, CodePagesAgreeWithIconv) {
    struct Page {
        const char* name;
        std::string letters;  // letters in this page, none in the other
    };
    const Page pages[] = {{"CP1251", "\xC0\xC1\xC2\xC3"}, {"CP866", "\x82\x84\x85\x86\x87"}};
    for (const Page& page : pages) {
        iconv_t cd = iconv_open("UTF-8", page.name);
        if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv has no " << page.name;
        int compared = 0;
        for (int b = 0x80; b <= 0xFF; ++b) {
            // Letters on both sides outvote whatever the tested byte counts for in the other page,
            // and keep a no-break space (0xA0 in 1251, 0xFF in 866) away from the trimmed ends.
            const std::string text = page.letters + static_cast<char>(b) + page.letters;
            const std::string expected = iconv_to_utf8(cd, text);
            if (expected.empty()) continue;  // a byte without a character in this page
            EXPECT_EQ(text_to_utf8(widen_bytes(text)), expected) << page.name << " byte " << b;
            ++compared;
        }
        // Of the 128 high bytes, CP1251 leaves one unassigned, hence 127.
        EXPECT_GE(compared, 127) << page.name;
        iconv_close(cd);
    }
}

}  // namespace
