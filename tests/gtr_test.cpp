// Global Tracker modules: rests by version, attenuation, the four-row minimum,
// silent channels, the ORed noise, ornaments without an address, the loop,
// recognition, and the corpus file against its reference dump.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "core/song.h"
#include "formats/trackers/gtr.h"
#include "formats/trackers/pt_note_table.h"
#include "reference_dump.h"
#include "test_support.h"
#include "two_chip_song.h"

namespace {

// Assembles small modules in memory, plays them and compares the chip registers with expected
// values after given numbers of frames. The builder turns its fields into bytes; load takes those
// through the general loader and checks which format claimed them, while detects asks only the
// recogniser. Tests that play check the song for null first and then step it forward, so the
// registers hold the latest frame. Addresses inside a module are this load address plus a file
// offset, and the header stores the same load address. A corpus file is finally compared with its
// dump.
constexpr uint16_t load_address = 0x6000;
constexpr std::size_t module_end = 1500;  // the structures must reach this far

// Header, channel data, ornaments, then the samples, the last ending at byte 1500.
// Unlisted pattern, sample and ornament slots point at the first of each.
// Channels B and C default to one row that skips 63.
struct GtrBuilder {
    uint8_t tempo = 3;
    // Decides whether 0xE0 ends its row: it does in 0x11 and 0x12, but not in 0x10.
    uint8_t version = 0x11;
    uint8_t loop = 0;
    std::string title = "GLOBAL TEST";
    // Pattern numbers; bytes() turns them into offsets into the pattern table.
    std::vector<uint8_t> positions{0};
    std::vector<std::array<std::vector<uint8_t>, 3>> patterns;
    // Samples: loop and size in bytes, then 4-byte lines. Ornaments: loop, count, offsets.
    std::vector<std::vector<uint8_t>> samples{{0x00, 0x04, 0x0F, 0x40, 0x00, 0x00}};
    // A single offset of 0 that loops on itself, so notes keep their pitch.
    std::vector<std::vector<uint8_t>> ornaments{{0, 1, 0}};
    // Indexed by ornament slot. Slots beyond its end count as having an address, so it may stay
    // empty.
    std::vector<bool> ornament_without_address;

    // Only A's 0xFF ends the pattern. 0xBF is 0x80 + 63, and 0xD0 ends the row that it applies to.
    void add_pattern(std::vector<uint8_t> a, std::vector<uint8_t> b = {0xBF, 0xD0},
                     std::vector<uint8_t> c = {0xBF, 0xD0}) {
        patterns.push_back({std::move(a), std::move(b), std::move(c)});
    }

    static void put_word(std::vector<uint8_t>& m, std::size_t at, uint32_t value) {
        m[at] = static_cast<uint8_t>(value & 0xFF);
        m[at + 1] = static_cast<uint8_t>(value >> 8);
    }

    // Needs at least one pattern, sample and ornament, since unused slots copy entry 0. The fixed
    // header tables run without gaps: samples at 39, ornaments at 69, patterns at 101, then the
    // position count at 293.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> m(295, 0);
        m[0] = tempo;
        m[1] = 'G', m[2] = 'T', m[3] = 'R';
        m[4] = version;
        put_word(m, 5, load_address);
        std::copy(title.begin(), title.end(), m.begin() + 7);
        m[293] = static_cast<uint8_t>(positions.size());
        m[294] = loop;
        // Six bytes hold one pattern's three addresses, so pattern 2 is stored as 12.
        for (const uint8_t p : positions) m.push_back(static_cast<uint8_t>(6 * p));
        std::vector<std::array<std::size_t, 3>> streams;
        for (const auto& pattern : patterns) {
            std::array<std::size_t, 3> starts{};
            for (int ch = 0; ch < 3; ++ch) {
                starts[ch] = m.size();
                m.insert(m.end(), pattern[ch].begin(), pattern[ch].end());
            }
            streams.push_back(starts);
        }
        // All 32 entries are filled, so a position within the table leads to real channel data
        // even when few patterns are given.
        for (std::size_t p = 0; p < 32; ++p)
            for (int ch = 0; ch < 3; ++ch)
                put_word(m, 101 + 6 * p + 2 * ch, load_address + streams[p < streams.size() ? p : 0][ch]);
        std::vector<std::size_t> ornament_starts;
        for (const auto& o : ornaments) {
            ornament_starts.push_back(m.size());
            m.insert(m.end(), o.begin(), o.end());
        }
        std::size_t sample_bytes = 0;
        for (const auto& s : samples) sample_bytes += s.size();
        // Pads between ornaments and samples, so that the last sample ends at the required size.
        // One default sample of 6 bytes starts at 1494.
        if (m.size() + sample_bytes < module_end) m.resize(module_end - sample_bytes, 0);
        std::vector<std::size_t> sample_starts;
        for (const auto& s : samples) {
            sample_starts.push_back(m.size());
            m.insert(m.end(), s.begin(), s.end());
        }
        for (std::size_t i = 0; i < 15; ++i)
            put_word(m, 39 + 2 * i, load_address + sample_starts[i < sample_starts.size() ? i : 0]);
        for (std::size_t i = 0; i < 16; ++i) {
            const bool none = i < ornament_without_address.size() && ornament_without_address[i];
            put_word(m, 69 + 2 * i, none ? 0 : load_address + ornament_starts[i < ornament_starts.size() ? i : 0]);
        }
        return m;
    }
};

// Reports failures without stopping, as a fatal ASSERT needs a void function; callers have to test
// the pointer themselves.
std::unique_ptr<Song> load(const GtrBuilder& builder) {
    auto song = test_support::load_bytes(builder.bytes());
    EXPECT_NE(song, nullptr);
    if (song) {
        EXPECT_EQ(song->format_index, test_support::row_of(u".gtr"));
    }
    return song;
}

bool detects(const GtrBuilder& builder) {
    const auto bytes = builder.bytes();
    return gtr_detect(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(Gtr, ARestEndsTheRowOnlyInTheNewVersions) {
    for (const uint8_t version : {0x10, 0x11, 0x12}) {
        GtrBuilder b;
        b.version = version;
        // In version 0x10 the rest and 0x31 share row 1, giving four rows. In the newer versions
        // the rest takes row 1 for itself, 0x31 moves to row 2 and the pattern has five.
        b.add_pattern({0x30, 0xE0, 0x31, 0xD0, 0xD0, 0xFF});
        auto song = load(b);
        ASSERT_NE(song, nullptr);
        const bool old = version == 0x10;
        EXPECT_EQ(song->length, 3 * (old ? 4 : 5)) << "version " << int{version};
        for (int f = 0; f < 3; ++f) song->play_frame(*song);
        // The fourth frame is the first of row 1, where the versions part.
        song->play_frame(*song);
        if (old) {
            EXPECT_EQ(test_support::tone_a(*song), pt_note_table[0x31]) << "row 1, version 0x10";
            EXPECT_EQ(song->chips[0].registers[8], 15);
        } else {
            EXPECT_EQ(song->chips[0].registers[8], 0) << "row 1, version " << int{version};
            for (int f = 0; f < 3; ++f) song->play_frame(*song);
            EXPECT_EQ(test_support::tone_a(*song), pt_note_table[0x31]) << "row 2, version " << int{version};
        }
    }
}

TEST(Gtr, AttenuationLowersTheSampleLevel) {
    struct Case {
        uint8_t command, level, amplitude;
    };
    // The low nibble is taken from 15 and the difference subtracted from the level, stopping at 0.
    // 0xE5 lowers by 10, so level 12 gives 2; 0xE1 lowers by 14, so level 10 gives 0.
    const Case cases[] = {{0xEF, 15, 15}, {0xEF, 7, 7}, {0xE5, 15, 5}, {0xE5, 12, 2}, {0xE1, 10, 0}, {0xE1, 15, 1}};
    for (const Case& c : cases) {
        GtrBuilder b;
        // Byte 2 is the level of the first line, after the loop and size bytes.
        b.samples[0][2] = c.level;
        b.add_pattern({c.command, 0x30, 0xD0, 0xD0, 0xD0, 0xFF});
        auto song = load(b);
        ASSERT_NE(song, nullptr);
        song->play_frame(*song);
        EXPECT_EQ(song->chips[0].registers[8], c.amplitude)
            << "command " << std::hex << int{c.command} << std::dec << ", level " << int{c.level};
    }
}

TEST(Gtr, AShortPatternLastsFourRows) {
    GtrBuilder b;
    b.positions = {0, 1};
    b.add_pattern({0x30, 0xFF});
    // Has four rows of its own, because recognition refuses a module in which no pattern reaches
    // four.
    b.add_pattern({0x32, 0xD0, 0xD0, 0xD0, 0xFF});
    auto song = load(b);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 3 * (4 + 4));
    const auto tones = test_support::tones_a(*song, 13);
    // The one-row pattern is stretched to 12 frames and its note still sounds in the last of them.
    EXPECT_EQ(tones[11], pt_note_table[0x30]);
    EXPECT_EQ(tones[12], pt_note_table[0x32]);
}

TEST(Gtr, ADisabledChannelKeepsItsToneRegistersAndTheNoiseIsOred) {
    GtrBuilder b;
    b.samples = {{0x00, 0x04, 0x0F, 0x05, 0x00, 0x00},   // noise on, period 5
                 {0x00, 0x04, 0x0F, 0x4A, 0x00, 0x00}};  // noise off, period 10
    // A: note; B: sample 1 and a note; C stays silent.
    b.add_pattern({0x30, 0xD0, 0xD0, 0xD0, 0xFF}, {0x61, 0x40, 0xBF, 0xD0}, {0xBF, 0xD0});
    auto song = load(b);
    ASSERT_NE(song, nullptr);
    // Cleared so that the mask reports the writes of the next frame alone.
    song->chips[0].written_mask = 0;
    song->play_frame(*song);
    EXPECT_EQ(song->chips[0].registers[6], 5 | 10) << "every enabled channel's period, whatever its mask";
    // The shift binds before the OR: 0x10 switches off noise B, 0x24 switches off tone and noise
    // C, and together they give 0x34.
    EXPECT_EQ(song->chips[0].registers[7] & 0x3F, 0x08 << 1 | 0x24) << "B noise off, C tone and noise off";
    EXPECT_EQ(song->chips[0].registers[10], 0);
    // Mask bits 4 and 5 stand for R4 and R5, the tone period of C.
    EXPECT_EQ(song->chips[0].written_mask & 0x30, 0) << "C's tone registers untouched";
    EXPECT_EQ(song->chips[0].written_mask & 0x0F, 0x0F);
    EXPECT_NE(song->chips[0].written_mask & 0x40, 0) << "R6 written every frame";
}

TEST(Gtr, AnOrnamentWithoutAddressPlaysNoOffset) {
    GtrBuilder b;
    b.ornaments = {{0, 1, 0}, {0, 1, 12}};
    b.ornament_without_address = {false, false, true};
    // Row 0 plays ornament 1 with +12 first, so row 1 shows that choosing the slot with address 0
    // also drops the earlier offset.
    b.add_pattern({0x71, 0x30, 0x72, 0x30, 0xD0, 0xD0, 0xFF});
    auto song = load(b);
    ASSERT_NE(song, nullptr);
    const auto tones = test_support::tones_a(*song, 4);
    EXPECT_EQ(tones[0], pt_note_table[0x30 + 12]);
    EXPECT_EQ(tones[3], pt_note_table[0x30]);
}

TEST(Gtr, ALoopPositionPastTheListLoopsToTheStart) {
    GtrBuilder b;
    b.positions = {0, 0};
    // One past the last index: recognition still accepts it, and the song loops to frame 0.
    b.loop = 2;
    b.add_pattern({0x30, 0xD0, 0xD0, 0xD0, 0xFF});
    auto song = load(b);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 24);
    EXPECT_EQ(song->loop_frame, 0);
    EXPECT_EQ(song->name, u"GLOBAL TEST");
    b.loop = 1;
    auto looping = load(b);
    ASSERT_NE(looping, nullptr);
    EXPECT_EQ(looping->loop_frame, 12);
}

TEST(Gtr, RecognitionRefusesDamagedModules) {
    GtrBuilder good;
    good.add_pattern({0x30, 0xD0, 0xD0, 0xD0, 0xFF});
    ASSERT_TRUE(detects(good));

    GtrBuilder sample_15 = good;
    // The sample table has slots 0 to 14, so sample 15 has no address to read.
    sample_15.patterns[0][0] = {0x6F, 0x30, 0xD0, 0xD0, 0xD0, 0xFF};
    EXPECT_FALSE(detects(sample_15)) << "sample command 0x6F";

    GtrBuilder short_only;
    short_only.add_pattern({0x30, 0xD0, 0xFF});
    EXPECT_FALSE(detects(short_only)) << "no pattern of four rows";

    struct Case {
        const char* what;
        std::size_t offset;
        uint8_t value;
    };
    const Case cases[] = {
        {"tempo 2", 0, 2}, {"tempo 16", 0, 16}, {"version 0x13", 4, 0x13}, {"no positions", 293, 0},
        {"loop 0xFF", 294, 0xFF}, {"position not a multiple of 6", 295, 7},
        {"zero address of the used sample 0", 39, 0},
    };
    for (const Case& c : cases) {
        auto bytes = good.bytes();
        bytes[c.offset] = c.value;
        // Both bytes must be 0 for a zero address. The sample sits at 0x65D6, and clearing the low
        // byte alone would leave 0x6500.
        if (c.offset == 39) bytes[40] = 0;
        EXPECT_FALSE(gtr_detect(bytes.data(), static_cast<uint32_t>(bytes.size()))) << c.what;
    }
    auto cut = good.bytes();
    // The builder's module is exactly 1500 bytes long, so one byte less falls below the minimum.
    cut.resize(1499);
    EXPECT_FALSE(gtr_detect(cut.data(), static_cast<uint32_t>(cut.size()))) << "1499 bytes";
}

TEST(Gtr, PlaysOnEitherChipOfATurboSoundContainer) {
    GtrBuilder one;
    one.add_pattern({0x30, 0xC8, 0x20, 0xD0, 0x32, 0xD0, 0xFF});
    GtrBuilder two;
    two.tempo = 5;
    // In this version 0xE0 and 0x41 share a row, so the pattern has four rows and lasts 20 frames
    // at tempo 5. The song loops back to frame 20 of 40.
    two.version = 0x10;
    two.positions = {0, 0};
    two.loop = 1;
    two.samples = {{0x00, 0x08, 0x0F, 0x05, 0x10, 0x00, 0x0A, 0x43, 0x00, 0x01}};
    two.add_pattern({0xE4, 0x40, 0xE0, 0x41, 0xD0, 0xD0, 0xFF}, {0x48, 0xBF, 0xD0});
    two_chip_song::expect_each_chip_plays_its_module(one.bytes(), two.bytes(), "GTR!", "GTR!", 60);
}

TEST(GtrCorpus, LBoyMatchesItsReference) {
    QUIBEL_REQUIRE_CORPUS();
    auto song = test_support::load_corpus("L.Boy.gtr");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->format_index, test_support::row_of(u".gtr"));
    EXPECT_EQ(song->length, 3860);
    EXPECT_EQ(song->loop_frame, 0);
    const auto match = reference_dump::compare(*song, test_support::corpus_dir() / "L.Boy.gtr.debugay");
    EXPECT_EQ(match.reference_frames, 3860);
    // The dump has as many frames as the song, and each of them has to match.
    EXPECT_EQ(match.identical_frames, 3860);
}

}  // namespace
