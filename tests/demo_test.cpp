// The demo recording in examples/ is exactly what the generator makes of the note list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
    // Binary mode keeps the bytes as stored. A file that can't be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Demo, RecordingMatchesItsNoteList) {
    const fs::path source = QUIBEL_SOURCE_DIR;
    const fs::path made = test_support::scratch_path("demo_test.psg");
    const std::string command = "'" + (test_support::bin_dir() / "make_demo_psg").string() + "' '" +
                                (source / "examples/demo.notes").string() + "' '" + made.string() + "'";
    // Stops here if the generator fails, as there would be no fresh recording to compare.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_all(made), read_all(source / "examples/demo.psg"));
    fs::remove(made);

    const auto song = song_load_file(widen_bytes((source / "examples/demo.psg").string()), 44100);
    ASSERT_NE(song, nullptr);
    // At 50 frames a second these bounds are 1000 and 2000 frames, so the demo lasts 20 to 40
    // seconds.
    EXPECT_GE(song->length, 20 * 50);
    EXPECT_LE(song->length, 40 * 50);
}

}  // namespace
