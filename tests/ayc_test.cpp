// AYC register recordings: the per-register LZ unpacking, frame playback, the
// CPC's clock, refusals of damaged files, and the corpus file against its dump.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "core/song.h"
#include "formats/streams/ayc.h"
#include "reference_dump.h"
#include "register_stream.h"
#include "test_support.h"

namespace {

// A packed stream of literals only: the first value bare, then a flag byte 0
// before each further group of up to eight.
std::vector<uint8_t> literals(const std::vector<uint8_t>& values) {
    std::vector<uint8_t> stream;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The flag falls before values 1, 9, 17 and so on, so eight values pack into nine bytes:
        // one bare, one flag, seven literals. A last group shorter than eight leaves its remaining
        // flag bits unused.
        if (i > 0 && (i - 1) % 8 == 0) stream.push_back(0x00);
        stream.push_back(values[i]);
    }
    return stream;
}

// Builds a recording from 14 packed streams, one per register, which a test can swap before
// calling bytes(). A replacement has to unpack to exactly `frames` values, unless the test wants a
// damaged file.
struct AycFile {
    uint16_t frames = 8;
    uint8_t size_codes[14] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<uint8_t> streams[14];

    // Registers without a stream of their own hold 0 in every frame.
    AycFile() {
        for (auto& s : streams) s = literals(std::vector<uint8_t>(frames, 0));
    }
    // The count has to be given here: the zero streams are packed from it, so changing `frames`
    // afterwards would leave them at the old length.
    explicit AycFile(uint16_t frame_count) : frames(frame_count) {
        for (auto& s : streams) s = literals(std::vector<uint8_t>(frames, 0));
    }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> file(ayc_header_size, 0xFF);
        file[0] = static_cast<uint8_t>(frames & 0xFF);
        file[1] = static_cast<uint8_t>(frames >> 8);
        for (uint32_t r = 0; r < 14; ++r) {
            // Offsets count from the high byte of their own field, at 4 + 3 * r. This is taken
            // before the insert, while the file's size is still the start of this stream. With
            // nine-byte streams each offset is 6 more than the one before: 9 bytes further on,
            // from a base 3 further on.
            const uint32_t relative = static_cast<uint32_t>(file.size()) - 3 * r - 4;
            file[2 + 3 * r] = size_codes[r];
            file[3 + 3 * r] = static_cast<uint8_t>(relative & 0xFF);
            file[4 + 3 * r] = static_cast<uint8_t>(relative >> 8);
            file.insert(file.end(), streams[r].begin(), streams[r].end());
        }
        return file;
    }
};

// A refused file gives an empty plane, so the caller's comparison fails instead of dereferencing
// an empty result.
std::vector<uint8_t> plane(const std::vector<uint8_t>& file, uint32_t r) {
    auto planes = ayc_unpack(ModuleBytes(file));
    return planes ? (*planes)[r] : std::vector<uint8_t>{};
}

TEST(Ayc, MatchesCopyFromTheRingByteByByte) {
    AycFile overlapping;
    // Literal 1; flags 0,0,1: literals 2 and 3, then five bytes from index 0.
    overlapping.streams[0] = {0x01, 0x20, 0x02, 0x03, 0xFB, 0x00};
    EXPECT_EQ(plane(overlapping.bytes(), 0), (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 1, 2}));

    // A count byte of 0 copies 256 bytes; a 1024-byte window takes a two-byte index.
    AycFile wide(301);
    wide.size_codes[0] = 4;
    // Flags 0x60 are read from the top bit: literal 9, then two matches. Count 0 gives 256 bytes
    // and 0xD5 gives 256 - 213 = 43, so 1 + 1 + 256 + 43 = 301. Both start at index 1, stored low
    // byte first.
    wide.streams[0] = {0x07, 0x60, 0x09, 0x00, 0x01, 0x00, 0xD5, 0x01, 0x00};
    std::vector<uint8_t> expected(301, 9);
    expected[0] = 7;
    EXPECT_EQ(plane(wide.bytes(), 0), expected);

    // A source not written yet yields the ring's zeros.
    AycFile unwritten(4);
    // The top flag bit makes the first item a match: 0xFD copies 256 - 253 = 3 bytes from index
    // 0x10, while only index 0 has been filled.
    unwritten.streams[0] = {0x05, 0x80, 0xFD, 0x10};
    EXPECT_EQ(plane(unwritten.bytes(), 0), (std::vector<uint8_t>{5, 0, 0, 0}));
}

TEST(Ayc, PlaysEachFrameAtTheCpcClockAndLoopsToFrameZero) {
    AycFile file;
    file.streams[0] = literals({10, 11, 12, 13, 14, 15, 16, 17});
    file.streams[8] = literals({15, 14, 13, 12, 11, 10, 9, 8});
    // 0xFF stands for no write to R13 in that frame, which leaves writes in frames 1, 4 and 6
    // only.
    file.streams[13] = literals({0xFF, 0x08, 0xFF, 0xFF, 0x0E, 0xFF, 0x58, 0xFF});
    auto song = test_support::load_bytes(file.bytes());
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->format_index, test_support::row_of(u".ayc"));
    EXPECT_EQ(song->ay_clock, 1000000u);
    EXPECT_EQ(song->chip_type, 0);
    EXPECT_EQ(song->frame_rate, 50.0f);
    EXPECT_EQ(song->length, 8);
    EXPECT_EQ(song->loop_frame, 0);
    EXPECT_TRUE(song->name.empty());
    EXPECT_TRUE(song->author.empty());

    const bool r13_written[8] = {false, true, false, false, true, false, true, false};
    // Ten frames of an eight-frame recording: the last two have to show frames 0 and 1 again, with
    // R0 at 10 and 11.
    for (int f = 0; f < 10; ++f) {
        const reference_dump::Frame shown = reference_dump::play_frame(*song);
        EXPECT_EQ(shown.registers[0], 10 + f % 8) << "frame " << f;
        EXPECT_EQ(shown.registers[8], 15 - f % 8) << "frame " << f;
        EXPECT_EQ(shown.r13_written, r13_written[f % 8]) << "frame " << f;
        EXPECT_EQ(song->chips[0].written_mask & 0x1FFF, 0x1FFF) << "R0-R12 written in frame " << f;
    }
    EXPECT_EQ(song->chips[0].registers[13], 0x08) << "0x58 restarts the envelope with its low bits";
}

TEST(Ayc, AnEnvelopeRestartSoundsAsTheRegisterStreamShowsIt) {
    // Shape 8 from frame 0, written again at frame 512 with bits above the
    // shape's four; R11 = 0x30, channel A on the envelope alone.
    for (const uint8_t restart : {0x08, 0x18, 0x58, 0xF8, 0x0E, 0x4A}) {
        AycFile file(520);
        std::vector<uint8_t> shapes(520, 0xFF);
        shapes[0] = 0x08;
        shapes[512] = restart;
        file.streams[13] = literals(shapes);
        file.streams[11] = literals(std::vector<uint8_t>(520, 0x30));
        file.streams[8] = literals(std::vector<uint8_t>(520, 0x10));
        file.streams[7] = literals(std::vector<uint8_t>(520, 0x3F));
        const std::vector<uint8_t> bytes = file.bytes();
        register_stream::expect_plays_as_its_register_stream([&] { return test_support::load_bytes(bytes); }, 520,
                                                             "restart with R13 = " + std::to_string(restart));
    }
}

TEST(Ayc, DamagedFilesAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    {
        AycFile f;
        f.size_codes[3] = 2;
        cases.push_back({"size code 2", f.bytes()});
    }
    {
        auto bytes = AycFile().bytes();
        bytes[5] = 0, bytes[6] = 0;  // R1's stream would start at 7, before R0's
        cases.push_back({"s1 below s0", bytes});
    }
    {
        AycFile f(4);
        f.streams[0] = {0x01, 0x80, 0xF9, 0x00};  // a match of 7 with 3 frames left
        cases.push_back({"match longer than the frames left", f.bytes()});
    }
    {
        AycFile f(4);
        f.size_codes[0] = 4;
        // The count 0xFF asks for a single byte, which fits the three frames left, so only the
        // index is out of range.
        f.streams[0] = {0x01, 0x80, 0xFF, 0x00, 0x04};  // index 0x400 in a 1024-byte window
        cases.push_back({"index past the window", f.bytes()});
    }
    {
        auto bytes = AycFile().bytes();
        // The byte lost is the last literal of R13, the final stream in the file.
        bytes.pop_back();
        cases.push_back({"cut by one byte", bytes});
    }
    {
        AycFile f(0);
        cases.push_back({"no frames", f.bytes()});
    }
    cases.push_back({"header only", std::vector<uint8_t>(50, 1)});
    // The undamaged file has to be accepted first, or the refusals below would prove nothing about
    // the damage. Each call to bytes() builds an equal file, so the size from one fits the data of
    // the other.
    ASSERT_TRUE(ayc_detect(AycFile().bytes().data(), static_cast<uint32_t>(AycFile().bytes().size())));
    for (const Case& c : cases)
        EXPECT_FALSE(ayc_detect(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()))) << c.what;
}

TEST(AycCorpus, IsosentrMatchesItsReference) {
    QUIBEL_REQUIRE_CORPUS();
    auto song = test_support::load_corpus("ISOSENTR.AYC");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->format_index, test_support::row_of(u".ayc"));
    EXPECT_EQ(song->length, 5917);
    EXPECT_EQ(song->ay_clock, 1000000u);
    const auto match = reference_dump::compare(*song, test_support::corpus_dir() / "ISOSENTR.AYC.debugay");
    EXPECT_EQ(match.reference_frames, 5917);
    EXPECT_EQ(match.identical_frames, 5917);
}

}  // namespace
