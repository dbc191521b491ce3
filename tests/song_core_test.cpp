// Loading, text fields and the choice of a format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "core/song.h"
#include "test_support.h"

namespace {

TEST(TextField, KeepsTrailingBlanksStopsAtZeroAndWidensByValue) {
    const uint8_t blanks[] = {'T', 'u', 'n', 'e', ' ', ' ', ' '};
    // The field holds no zero, so the whole 7 bytes are text: the three blanks are part of the
    // result and must not be trimmed.
    EXPECT_EQ(text_field_to_wide(blanks, sizeof blanks), u"Tune   ");

    const uint8_t zero_at_5[] = {'a', 'b', 'c', 'd', 'e', 0, 'x', 'y'};
    // The zero at index 5 ends the text, so five characters come back and the 'x' and 'y' behind
    // it are dropped.
    EXPECT_EQ(text_field_to_wide(zero_at_5, sizeof zero_at_5).size(), 5u);

    // These 64 bytes have their top bit set. Each must widen to the same number; a detour through
    // a signed char would turn 0xC0 into 0xFFC0.
    std::vector<uint8_t> high;
    for (int b = 0xC0; b <= 0xFF; ++b) high.push_back(static_cast<uint8_t>(b));
    const WideString wide = text_field_to_wide(high.data(), high.size());
    ASSERT_EQ(wide.size(), 64u);
    for (std::size_t i = 0; i < wide.size(); ++i) EXPECT_EQ(wide[i], static_cast<char16_t>(0xC0 + i));

    WideString field = u"old";
    wide_assign(field, u"new");
    EXPECT_EQ(field, u"new");
}

// Stand-in rows that accept bytes starting with a given letter.
bool starts_a(const uint8_t* b, uint32_t n) { return n > 0 && b[0] == 'A'; }
// The length is tested first, so the second byte is read only when it exists.
bool starts_ab(const uint8_t* b, uint32_t n) { return n > 1 && b[0] == 'A' && b[1] == 'B'; }
bool never(const uint8_t*, uint32_t) { return false; }
// Accepts nothing but a 3-byte input, which makes it a probe for the length argument: given the
// padded buffer's 65536 instead of the file's 3, it would refuse "xxC".
bool reads_exactly_size(const uint8_t* b, uint32_t n) { return n == 3 && b[2] == 'C'; }
void noop(Song&) {}

// The order of the rows is part of the test: "ABx" satisfies both starts_ab and starts_a, and the
// earlier row has to win. The last row holds null pointers, so the selection must pass over it
// without calling its check or accepting its extension.
const FormatHandler stand_in_rows[] = {
    {u".one", noop, noop, noop, noop, never, 0},
    {u".two", noop, noop, noop, noop, starts_ab, 0},
    {u".three", noop, noop, noop, noop, starts_a, 0},
    {u".pt3", noop, noop, noop, noop, reads_exactly_size, 0},
    {u".unbuilt", nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

// Returns the index of the chosen row, or -1 for none. The bytes sit at the start of a zeroed 64K
// buffer while file_size keeps their true count, so the two lengths differ as they do for a small
// loaded file.
int32_t choose(const std::string& bytes, const WideString& path) {
    auto song = song_create();
    song->file_size = static_cast<uint32_t>(bytes.size());
    song->file_data.assign(65536, 0);
    std::copy(bytes.begin(), bytes.end(), song->file_data.begin());
    song->path = path;
    return select_format_in(*song, stand_in_rows, std::size(stand_in_rows));
}

TEST(SelectFormat, ContentChecksInTableOrderThenExtension) {
    EXPECT_EQ(choose("ABx", u""), 1);            // row 1 before row 2, both accept
    EXPECT_EQ(choose("Axx", u"song.two"), 2);    // content decides, extension not consulted
    EXPECT_EQ(choose("xxC", u""), 3);            // the check sees exactly the file's size
    EXPECT_EQ(choose("xx", u"SONG.PT3"), 3);     // case folding
    EXPECT_EQ(choose("xx", u"dir/song.One"), 0);
    EXPECT_EQ(choose("xx", u"song.pt3.bak"), -1);
    EXPECT_EQ(choose("xx", u"t3"), -1);          // shorter than the extension
    EXPECT_EQ(choose("xx", u"x.unbuilt"), -1);   // a row without a player accepts nothing
    EXPECT_EQ(choose("xx", u""), -1);            // memory loads: content only
}

// Owns one file on disk for the lifetime of the object. The tests below can use it as a temporary
// inside a call because a temporary lives until the end of the full expression, so the file is
// removed only after the loader has returned.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes)
        : path_(test_support::scratch_path("core_" + std::to_string(counter_++))) {
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    ~TempFile() { std::filesystem::remove(path_); }
    WideString wide() const { return widen_bytes(path_.string()); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

TEST(LoadFile, PadsSmallFilesTo64KAndKeepsLargeOnesExact) {
    std::vector<uint8_t> small(10, 0xAB), large(100000, 0x5A);
    std::vector<uint8_t> buffer;
    uint32_t size = 0;

    ASSERT_TRUE(read_file_bytes(TempFile(small).wide(), buffer, size));
    EXPECT_EQ(size, 10u);
    ASSERT_EQ(buffer.size(), 65536u);
    EXPECT_EQ(buffer[9], 0xAB);
    for (std::size_t i = 10; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << i;

    ASSERT_TRUE(read_file_bytes(TempFile(large).wide(), buffer, size));
    EXPECT_EQ(size, 100000u);
    EXPECT_EQ(buffer.size(), 100000u);

    // An empty file, a missing one and a directory are all reported as false, not as a successful
    // read of 0 bytes.
    EXPECT_FALSE(read_file_bytes(TempFile({}).wide(), buffer, size));
    EXPECT_FALSE(read_file_bytes(u"/nonexistent/quibel/file.pt3", buffer, size));
    EXPECT_FALSE(read_file_bytes(widen_bytes(std::filesystem::temp_directory_path().string()), buffer, size));
}

TEST(LoadSong, UnknownBytesFailBothLoaders) {
    const std::vector<uint8_t> junk(10, 0x01);
    EXPECT_EQ(song_load_file(TempFile(junk).wide(), 44100), nullptr);
    EXPECT_EQ(song_load_memory(junk.data(), static_cast<uint32_t>(junk.size()), 44100), nullptr);
    EXPECT_EQ(song_load_file(u"/nonexistent/quibel/file.pt3", 44100), nullptr);
}

TEST(LoadSong, MemoryAndFileLoadsGiveTheSameSong) {
    std::vector<uint8_t> bytes(16, 0);
    // A 16-byte header followed by two register pairs with two 0xFF frame marks between them. The
    // marks close frames 1 and 2, and the pair after the last mark still counts as a frame, hence
    // the length of 3 below.
    bytes[0] = 'P', bytes[1] = 'S', bytes[2] = 'G', bytes[3] = 0x1A;
    for (uint8_t b : {0x00, 0x10, 0xFF, 0xFF, 0x01, 0x02}) bytes.push_back(b);
    TempFile file(bytes);
    auto from_file = song_load_file(file.wide(), 22050);
    auto from_memory = song_load_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), 22050);
    ASSERT_TRUE(from_file && from_memory);
    for (const Song* song : {from_file.get(), from_memory.get()}) {
        EXPECT_EQ(song->file_size, bytes.size());
        EXPECT_EQ(song->module_size, bytes.size());
        ASSERT_EQ(song->file_data.size(), 65536u);
        ASSERT_EQ(song->module.size(), 65536u);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), song->module.begin()));
        EXPECT_TRUE(std::all_of(song->module.begin() + bytes.size(), song->module.end(), [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(song->sample_rate, 22050u);
        EXPECT_EQ(song->length, 3);
        EXPECT_EQ(song->format_index, 2);
    }
    // The path is the one thing expected to differ between the two loads; a memory load leaves it
    // empty.
    EXPECT_EQ(from_file->path, file.wide());
    EXPECT_TRUE(from_memory->path.empty());
    EXPECT_EQ(from_file->file_data, from_memory->file_data);

    // Large inputs are kept at their own size.
    std::vector<uint8_t> large = bytes;
    // Growing past 65536 bytes takes the input beyond the padding size, so neither buffer may be
    // cut or extended.
    large.resize(100000, 0xFF);
    auto big = song_load_memory(large.data(), static_cast<uint32_t>(large.size()), 44100);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->file_data.size(), 100000u);
    EXPECT_EQ(big->module.size(), 100000u);
}

TEST(SongCreate, DefaultsAsDocumented) {
    auto song = song_create();
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->ay_clock, 1773450u);
    EXPECT_EQ(song->z80_clock, 3546900u);
    EXPECT_EQ(song->sample_rate, 44100u);
    EXPECT_EQ(song->frame_rate, 50.0f);
    EXPECT_EQ(song->oversample, 1);
    EXPECT_EQ(song->format_index, -1);
    // Both chips point back to the Song that holds them, so the pointers must match its final heap
    // address.
    EXPECT_EQ(song->chips[0].song, song.get());
    EXPECT_EQ(song->chips[1].song, song.get());
    EXPECT_EQ(song->chips[0].registers[14], 0xFF);
    EXPECT_EQ(song->chips[0].registers[15], 0xFF);
}

}  // namespace
