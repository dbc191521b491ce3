// Sound Tracker 3 modules: STC's command stream with offset tables, played by the
// shared Sound Tracker code; small modules built here, then the corpus file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/trackers/st3.h"
#include "formats/trackers/st_note_table.h"
#include "reference_dump.h"
#include "test_support.h"

namespace {

// Builds small Sound Tracker 3 modules in memory, has them recognised and loaded, then checks what
// the player writes to the sound chip's registers. A test edits an St3Module, whose bytes() lays
// out the header, tables and streams, and load() turns the result into a Song. From there the
// tests compare tone, volume and envelope registers frame by frame, or the computed length.
// Damaged modules go straight to st3_detect, and endless rows are bound to the player without
// recognition. The corpus test at the end compares a real module with a recorded dump.
struct St3Sample {
    // A repeat length of 0 means no repeat: the note then falls silent after its 31 frames.
    uint8_t repeat_position = 0, repeat_length = 0;
    uint8_t volume = 15;
    bool count_volume = false;  // volume of step k = k AND 15
};

// Header, tables at 0x200 and above (the recognition test wants their high bytes
// there), two samples, two ornaments, the patterns' streams.
struct St3Module {
    // 3 is also the lowest value these tests can use, since st3_detect refuses a delay of 2.
    uint8_t delay = 3;
    std::vector<St3Sample> samples{St3Sample{}, St3Sample{}};
    std::vector<std::vector<int8_t>> ornaments{std::vector<int8_t>(32, 0), std::vector<int8_t>(32, 0)};
    std::vector<std::pair<int8_t, uint8_t>> positions{{0, 0}};  // transposition, pattern
    // Channel A picks sample 1, plays note 0x30 and ends with 0xFF. The 0x81 in B and C is an
    // empty row, which leaves a running note alone.
    std::vector<std::array<std::vector<uint8_t>, 3>> patterns{{{{0x61, 0x30, 0xFF}, {0x81}, {0x81}}}};

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> m(0x200, 0);
        m[0] = delay;
        // Stores a low byte first word over bytes that already exist, so each table has to be
        // resized before its entries are filled in.
        const auto word = [&](std::size_t at, std::size_t v) {
            m[at] = static_cast<uint8_t>(v & 0xFF);
            m[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        word(1, m.size());
        m.push_back(static_cast<uint8_t>(positions.size()));
        for (auto [t, p] : positions) {
            m.push_back(static_cast<uint8_t>(t));
            // The list holds the byte offset into the pattern table, not the pattern number. A
            // record is three 2-byte stream offsets, so pattern 1 is stored as 6.
            m.push_back(static_cast<uint8_t>(6 * p));
        }
        const std::size_t sample_table = m.size();
        word(3, sample_table);
        // Room for the count byte and one word per sample comes first. The offsets are known only
        // once the samples are appended further down.
        m.resize(sample_table + 1 + 2 * samples.size());
        m[sample_table] = static_cast<uint8_t>(samples.size());
        const std::size_t ornament_table = m.size();
        word(5, ornament_table);
        m.resize(ornament_table + 1 + 2 * ornaments.size());
        m[ornament_table] = static_cast<uint8_t>(ornaments.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            word(sample_table + 1 + 2 * i, m.size());
            m.push_back(samples[i].repeat_position);
            m.push_back(samples[i].repeat_length);
            for (int k = 0; k < 32; ++k) {
                const uint8_t volume = samples[i].count_volume ? static_cast<uint8_t>(k & 15) : samples[i].volume;
                // A step takes four bytes with the volume in the third, so a sample is 2 + 32 * 4
                // = 130 bytes long. Recognition depends on that spacing.
                m.insert(m.end(), {0, 0, static_cast<uint8_t>(0x80 | volume), 0});
            }
        }
        for (std::size_t i = 0; i < ornaments.size(); ++i) {
            word(ornament_table + 1 + 2 * i, m.size());
            for (int8_t v : ornaments[i]) m.push_back(static_cast<uint8_t>(v));
        }
        const std::size_t pattern_table = m.size();
        word(7, pattern_table);
        m.resize(pattern_table + 6 * patterns.size());
        for (std::size_t p = 0; p < patterns.size(); ++p)
            for (int c = 0; c < 3; ++c) {
                word(pattern_table + 6 * p + 2 * c, m.size());
                // Streams are copied as they stand, so a test that wants an end mark must put the
                // 0xFF in itself.
                m.insert(m.end(), patterns[p][c].begin(), patterns[p][c].end());
            }
        return m;
    }
};

std::unique_ptr<Song> load(const St3Module& module) {
    auto song = test_support::load_bytes(module.bytes());
    // A null song is passed on for the caller's ASSERT_NE, because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    if (song) {
        EXPECT_EQ(song->format_index, test_support::row_of(u".st3"));
    }
    return song;
}

std::vector<int> volumes_a(Song& song, int frames) {
    std::vector<int> out;
    for (const auto& r : test_support::chip_registers(song, 0, frames)) out.push_back(r[8]);
    return out;
}

TEST(St3, ShortPatternPlaysFiveRows) {
    St3Module module;
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    // The stream holds a single row, yet 5 rows of 3 frames are counted. Frame 14, the last of
    // them, must still sound.
    EXPECT_EQ(song->length, 15);
    const auto frames = test_support::chip_registers(*song, 0, 16);
    EXPECT_EQ(frames[0][0] | (frames[0][1] << 8), st_note_table[0x30]);
    EXPECT_EQ(frames[14][8], 15);
}

TEST(St3, NoteLivesThirtyOneFramesAndLengthCountsRows) {
    St3Module module;
    module.delay = 3;
    std::vector<uint8_t> a = {0x61, 0x30};
    // Forty empty rows after the note make 41 in all, enough for the note to run out long before
    // the pattern does.
    a.insert(a.end(), 40, 0x81);
    a.push_back(0xFF);
    module.patterns[0][0] = a;
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 3 * 41);
    const auto v = volumes_a(*song, 34);
    // Frames 0 to 30 are the 31 that sound, and frame 31 is the first silent one, although it
    // falls inside row 10.
    EXPECT_EQ(v[30], 15);
    EXPECT_EQ(v[31], 0);
}

TEST(St3, RepeatIsClampedToTheLastStep) {
    St3Module module;
    // Index 1 is the sample that command 0x61 selects. Repeating from step 26 for 33 steps would
    // run past step 31, the last one.
    module.samples[1] = {27, 32, 0, true};
    std::vector<uint8_t> a = {0x61, 0x30};
    a.insert(a.end(), 63, 0x81);
    module.patterns[0][0] = a;
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    std::vector<int> expected;
    // The first pass covers steps 0 to 30. Each repeat then plays 26 to 31, heard as volumes 10 to
    // 15, before going back to 26.
    for (int k = 0; k <= 30; ++k) expected.push_back(k & 15);
    for (int round = 0; round < 2; ++round)
        for (int k = 26; k <= 31; ++k) expected.push_back(k & 15);
    EXPECT_EQ(volumes_a(*song, static_cast<int>(expected.size())), expected);
}

TEST(St3, NoteSumIsClamped) {
    // -50 + 16 gives -34, which plays note 0, and 90 + 48 gives 138, which plays note 95.
    for (const auto& [transposition, note, expected] :
         {std::tuple<int8_t, uint8_t, int>{-50, 0x10, 0}, std::tuple<int8_t, uint8_t, int>{90, 0x30, 95}}) {
        St3Module module;
        module.positions = {{transposition, 0}};
        module.patterns[0][0] = {0x61, note, 0xFF};
        auto song = load(module);
        ASSERT_NE(song, nullptr);
        const auto r = test_support::chip_registers(*song, 0, 1)[0];
        EXPECT_EQ(r[0] | (r[1] << 8), st_note_table[expected]) << int(transposition);
    }
}

TEST(St3, EnvelopeIsWrittenOnceWithR12) {
    St3Module module;
    module.patterns[0][0] = {0x61, 0x8A, 0x20, 0x30, 0xFF};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    // A value the player would not write itself shows that R12 is really set to 0 and not merely
    // left at 0.
    song->chips[0].registers[12] = 0x55;
    song->chips[0].written_mask = 0;
    song->play_frame(*song);
    EXPECT_EQ(song->chips[0].registers[13], 10);
    EXPECT_EQ(song->chips[0].registers[11], 0x20);
    EXPECT_EQ(song->chips[0].registers[12], 0);
    EXPECT_EQ(song->chips[0].registers[8], 0x1F);
    // Writing R13 restarts the chip's envelope, so a second write on the next frame would be heard
    // even with the same shape.
    song->chips[0].written_mask = 0;
    song->play_frame(*song);
    EXPECT_EQ(song->chips[0].written_mask & (1u << 13), 0u);
}

TEST(St3, RowSkipsRestartAtEveryPattern) {
    St3Module module;
    module.positions = {{0, 0}, {0, 1}};
    // 0xA3 puts two empty rows after each row, so the two notes take 6 rows. The second pattern
    // sets no skip of its own.
    module.patterns = {{{{0x61, 0xA3, 0x30, 0x30, 0xFF}, {0x81}, {0x81}}},
                       {{{0x40, 0x41, 0x42, 0x43, 0x44, 0xFF}, {0x81}, {0x81}}}};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 3 * (6 + 5));
    const auto frames = test_support::chip_registers(*song, 0, 33);
    for (int row = 0; row < 5; ++row) {
        // Looks at the first frame of each row in the second pattern: 18, 21 and so on up to 30.
        // With the old skip still active, note 0x41 would come at row 9 instead of 7.
        const auto& r = frames[3 * (6 + row)];
        EXPECT_EQ(r[0] | (r[1] << 8), st_note_table[0x40 + row]) << row;
    }
}

TEST(St3, RecognitionRefusesDamage) {
    struct Case {
        const char* what;
        // A case either patches the finished bytes or changes the module and builds them again,
        // which keeps all offsets consistent.
        void (*change)(St3Module& module, std::vector<uint8_t>& bytes);
    };
    const Case cases[] = {
        {"delay 2", [](St3Module&, std::vector<uint8_t>& b) { b[0] = 2; }},
        {"sample offsets 129 apart",
         [](St3Module&, std::vector<uint8_t>& b) {
             // Entry 1 of the table starts at table + 3, after the count byte and entry 0. Taking
             // 1 from its low byte moves the second sample from 130 to 129 bytes after the first.
             const std::size_t table = b[3] | (b[4] << 8);
             b[table + 3] = static_cast<uint8_t>(b[table + 3] - 1);
         }},
        {"a position byte 7", [](St3Module&, std::vector<uint8_t>& b) { b[(b[1] | (b[2] << 8)) + 2] = 7; }},
        {"sample 2 of 2", [](St3Module& m, std::vector<uint8_t>& b) {
             // Samples count from 0, so with two of them 0x62 asks for one past the end.
             m.patterns[0][0] = {0x62, 0x30, 0xFF};
             b = m.bytes();
         }},
        {"no sample command", [](St3Module& m, std::vector<uint8_t>& b) {
             m.patterns[0][0] = {0x30, 0xFF};
             b = m.bytes();
         }},
    };
    St3Module good;
    const std::vector<uint8_t> valid = good.bytes();
    // Shows that the unchanged module passes, so a refusal below comes from the one change made.
    ASSERT_TRUE(st3_detect(valid.data(), static_cast<uint32_t>(valid.size())));
    for (const Case& c : cases) {
        St3Module module;
        std::vector<uint8_t> bytes = module.bytes();
        c.change(module, bytes);
        EXPECT_FALSE(st3_detect(bytes.data(), static_cast<uint32_t>(bytes.size()))) << c.what;
    }
}

TEST(St3, RowsWithNoEndAreReadOnceRoundTheAddressSpace) {
    // Taken by its extension, 64 KiB in which no byte ends a row (sample or
    // ornament commands, or row skips): the length walk and the player each
    // give up a read after one pass over the address space, so both finish.
    for (const uint8_t fill : {0x61, 0x7F, 0x8F, 0xC0}) {
        const std::vector<uint8_t> bytes(65536, fill);
        auto song = test_support::bind_to_player(test_support::row_of(u".st3"), bytes);
        ASSERT_NE(song, nullptr);
        EXPECT_GT(song->length, 0) << int(fill);
        for (int frame = 0; frame < 3; ++frame) song->play_frame(*song);
    }
}

TEST(St3Corpus, MatchesItsReferenceDump) {
    QUIBEL_REQUIRE_CORPUS();
    auto song = test_support::load_corpus("Kvs_Joke.st3");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->format_index, test_support::row_of(u".st3"));
    EXPECT_EQ(song->length, 3840);
    EXPECT_EQ(song->name, u"MUSIC BY KVS OF FLASH INC. ");
    const auto match = reference_dump::compare(*song, test_support::corpus_dir() / "Kvs_Joke.st3.debugay");
    // Checks the dump's own size as well, so a shortened dump cannot pass with fewer frames
    // compared.
    EXPECT_EQ(match.reference_frames, 3840);
    EXPECT_EQ(match.identical_frames, 3840);
}

}  // namespace
