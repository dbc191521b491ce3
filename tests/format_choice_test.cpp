// The format choice over the whole corpus: every file is taken by content alone
// (no path), by the row its own extension names, so no row takes another
// format's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "core/song.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

int32_t row_of_extension(std::string ext) {
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::size_t i = 0; i < format_count; ++i)
        if (wide_to_utf8(format_table[i].extension) == ext && format_table[i].detect != nullptr)
            return static_cast<int32_t>(i);
    return -1;
}

TEST(FormatChoice, EveryCorpusFileIsTakenByTheRowOfItsExtension) {
    QUIBEL_REQUIRE_CORPUS();
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(test_support::corpus_dir())) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || ext == ".debugay" || ext == ".md") continue;
        const int32_t expected = row_of_extension(ext);
        if (expected < 0) continue;  // a format whose row is not built yet
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto song = test_support::load_bytes(bytes);
        ASSERT_NE(song, nullptr) << entry.path().filename() << " is refused by content";
        EXPECT_EQ(song->format_index, expected)
            << entry.path().filename() << " is taken by " << wide_to_utf8(format_table[song->format_index].extension);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// Bytes that no content check accepts, bound to a row as a file of that
// extension would be: the compiled-module and packed-recording rows refuse to
// guess and play silence.
TEST(FormatChoice, FilesTakenByTheExtensionAloneOfTheCheckedFormatsPlaySilence) {
    for (const char16_t* extension : {u".psm", u".gtr", u".ftc", u".ayc"}) {
        const int32_t row = test_support::row_of(extension);
        ASSERT_GE(row, 0);
        for (const std::size_t size : {1u, 300u, 2000u, 20000u}) {
            std::vector<uint8_t> junk(size);
            for (std::size_t i = 0; i < size; ++i) junk[i] = static_cast<uint8_t>(i * 131 + size);
            ASSERT_FALSE(format_table[row].detect(junk.data(), static_cast<uint32_t>(size)));
            auto song = test_support::bind_to_player(row, junk);
            EXPECT_EQ(song->length, 0) << wide_to_utf8(extension) << ", " << size << " bytes";
            for (int f = 0; f < 5; ++f) song->play_frame(*song);
            for (int r = 8; r < 11; ++r)
                EXPECT_EQ(song->chips[0].registers[r], 0) << wide_to_utf8(extension) << ", " << size << " bytes";
        }
    }
}

}  // namespace
