// Every real song of the corpus converts: status 0, one pass of samples, a metafile.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "chip/ay_chip.h"
#include "formats/format_table.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Lists plain file names without their folder, leaving out the .debugay dumps and .md texts.
// Passing an error_code makes a missing folder an empty range instead of an exception.
std::vector<std::string> corpus_songs() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(test_support::corpus_dir(), error)) {
        const std::string name = entry.path().filename().string();
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && ext != ".debugay" && ext != ".md") names.push_back(name);
    }
    // Directory order is unspecified; sorting keeps the test order the same from run to run.
    std::sort(names.begin(), names.end());
    // The placeholder keeps the parameter list from being empty, so one test still exists to reach
    // QUIBEL_REQUIRE_CORPUS.
    if (names.empty()) names.push_back("(corpus missing)");
    return names;
}

// The format row the file's extension names, if its player exists.
bool player_built_for(const std::string& name) {
    std::string ext = fs::path(name).extension().string();
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const FormatHandler& row : format_table)
        if (wide_to_utf8(row.extension) == ext) return row.detect != nullptr;
    return false;
}

class CorpusSong : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusSong, ConvertsOnePass) {
    QUIBEL_REQUIRE_CORPUS();
    const std::string name = GetParam();
    if (!player_built_for(name)) GTEST_SKIP() << "no player for " << name << " yet";

    const auto song = test_support::load_corpus(name);
    ASSERT_NE(song, nullptr) << name << " does not load";
    // A song of zero frames is reckoned as one frame of sound.
    const double length = std::max(song->length, 1);
    // The converter's settings; the format may have set its own chip clock.
    song->oversample = 2;
    // Called after oversample is set and before the two periods are read, so that they belong to
    // the converter's settings.
    ay_chip_configure(song.get(), song->chips[0]);
    const double frame_period = song->chips[0].frame_period, sample_threshold = song->chips[0].sample_threshold;

    const fs::path dir = test_support::scratch_path("corpus_" + name);
    fs::create_directories(dir);
    const fs::path raw = dir / "out.raw", meta = dir / "meta.txt";
    // The quotes keep a song name with spaces as one shell word.
    const std::string command = "'" + (test_support::bin_dir() / "quibel_converter").string() + "' -s '" +
                                meta.string() + "' '" + (test_support::corpus_dir() / name).string() + "' '" +
                                raw.string() + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    // A converter killed by a signal has no exit status, so the test stops before looking at its
    // output.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << name;

    // A frame every frame_period/800 ticks, a pair every sample_threshold/800 ticks.
    // Interrupts of Z80 songs come a few T-states late each, as instructions end.
    const double expected_pairs = length * frame_period / sample_threshold;
    // Each pair takes four bytes of output.
    const double pairs = static_cast<double>(fs::file_size(raw)) / 4.0;
    // A Z80 song may be off by 0.2 percent, 200 pairs in 100000; other songs by two pairs, however
    // long they are.
    EXPECT_NEAR(pairs, expected_pairs, song->is_z80 ? expected_pairs * 0.002 : 2.0)
        << name << ", " << song->length << " frames";
    // Empty fields already make 16 bytes: "Name: \n" is 7 and "Author: \n" is 9.
    EXPECT_GE(fs::file_size(meta), 16u) << name;
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusSong, ::testing::ValuesIn(corpus_songs()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             // GoogleTest wants test names of letters, digits and underscores,
                             // without duplicates: Nostalgy.ftc becomes Nostalgy_ftc.
                             std::string id = param.param;
                             for (char& c : id)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return id;
                         });

}  // namespace
