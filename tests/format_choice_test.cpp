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

}  // namespace
