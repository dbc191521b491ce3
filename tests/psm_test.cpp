// Pro Sound Maker modules: relative notes, the volume offset, envelopes by period
// and by note (with the index clamp), notes across patterns, sample loops that
// change the volume, recognition, and the corpus file against its reference dump.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "core/song.h"
#include "formats/trackers/psm.h"
#include "reference_dump.h"
#include "test_support.h"
#include "two_chip_song.h"

namespace {

// Header, "psm1" and the title, positions, sample table, ornament table, pattern
// table, channel data, samples, ornaments, zero padding to 128 bytes. Channels B
// and C default to one empty row that skips 64.
struct PsmBuilder {
    std::string title = "PSM TEST";
    // Written right after the 0xFF that ends the position list. 0xFF itself is accepted here; with
    // a single position the value 1 is refused, because it lies outside the list.
    uint8_t loop = 0xFF;
    std::vector<std::pair<uint8_t, int8_t>> positions{{0, 0}};
    // Runs parallel to patterns: bytes() reads tempos[p] for pattern p, so a pattern pushed
    // without add_pattern would have no tempo to read.
    std::vector<uint8_t> tempos;
    std::vector<std::array<std::vector<uint8_t>, 3>> patterns;
    // Samples: size, loop, 3-byte lines (default: one line, loop period 1, level 15,
    // noise off). Ornaments: lines - 1, loop, offsets.
    std::vector<std::vector<uint8_t>> samples{{0x00, 0x20, 0x8F, 0x00, 0x00}};
    std::vector<std::vector<uint8_t>> ornaments{{0x00, 0x80, 0x00}};

    void add_pattern(uint8_t tempo, std::vector<uint8_t> a, std::vector<uint8_t> b = {0xF8, 0x90},
                     std::vector<uint8_t> c = {0xF8, 0x90}) {
        tempos.push_back(tempo);
        patterns.push_back({std::move(a), std::move(b), std::move(c)});
    }

    // Stores the low byte first. Both bytes must exist already, because indexing a vector does not
    // grow it; bytes() therefore reserves its tables with resize before it knows their entries.
    static void put_word(std::vector<uint8_t>& m, std::size_t at, std::size_t value) {
        m[at] = static_cast<uint8_t>(value & 0xFF);
        m[at + 1] = static_cast<uint8_t>(value >> 8);
    }

    // Builds the module front to back. A table is reserved as zeros first, and its words are
    // filled in as the data is appended, the current size being the offset. With the default
    // title, one position, one sample and one ornament, the four header words come to 21, 25, 27
    // and 29.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> m(8, 0);
        const char mark[] = "psm1";
        // Copying five bytes takes the literal's terminating zero along with the four letters, so
        // the title starts at byte 13.
        m.insert(m.end(), mark, mark + 5);
        m.insert(m.end(), title.begin(), title.end());
        put_word(m, 0, m.size());
        for (const auto& [pattern, transposition] : positions) {
            m.push_back(pattern);
            m.push_back(static_cast<uint8_t>(transposition));
        }
        m.push_back(0xFF);
        m.push_back(loop);
        const std::size_t sample_table = m.size();
        put_word(m, 2, sample_table);
        m.resize(m.size() + 2 * samples.size(), 0);
        const std::size_t ornament_table = m.size();
        put_word(m, 4, ornament_table);
        m.resize(m.size() + 2 * ornaments.size(), 0);
        const std::size_t pattern_table = m.size();
        put_word(m, 6, pattern_table);
        // Seven bytes per pattern: the tempo, then a word for each channel. Channel B of pattern 1
        // has its word 7 + 1 + 2 = 10 bytes into the table.
        m.resize(m.size() + 7 * patterns.size(), 0);
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            m[pattern_table + 7 * p] = tempos[p];
            for (int ch = 0; ch < 3; ++ch) {
                put_word(m, pattern_table + 7 * p + 1 + 2 * ch, m.size());
                m.insert(m.end(), patterns[p][ch].begin(), patterns[p][ch].end());
            }
        }
        for (std::size_t i = 0; i < samples.size(); ++i) {
            put_word(m, sample_table + 2 * i, m.size());
            m.insert(m.end(), samples[i].begin(), samples[i].end());
        }
        for (std::size_t i = 0; i < ornaments.size(); ++i) {
            put_word(m, ornament_table + 2 * i, m.size());
            m.insert(m.end(), ornaments[i].begin(), ornaments[i].end());
        }
        // A module with one short pattern takes only some 50 bytes, and psm_detect refuses 127, so
        // without the padding the small modules here would not load.
        if (m.size() < 128) m.resize(128, 0);
        return m;
    }
};

// Goes through the general loader, so the format index shows that recognition chose the .psm row.
// A fatal assertion cannot be used in a function that returns a value, so callers check for null
// themselves.
std::unique_ptr<Song> load(const PsmBuilder& builder) {
    auto song = test_support::load_bytes(builder.bytes());
    EXPECT_NE(song, nullptr);
    if (song) {
        EXPECT_EQ(song->format_index, test_support::row_of(u".psm"));
    }
    return song;
}

// Asks the recognition function alone; no song is built, so a refusal cannot come from the loader
// or the player.
bool detects(const PsmBuilder& builder) {
    const auto bytes = builder.bytes();
    return psm_detect(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The running note starts at 48 and a note byte is subtracted from it: 48 - 2 = 46, then 46 - 5 =
// 41. 0x31 is 49, and 41 - 49 = -8 wraps by 96 to 88. Three rows at tempo 2 give the length 6,
// with new notes on frames 0, 2 and 4.
TEST(Psm, NotesStepDownFromFortyEight) {
    PsmBuilder b;
    b.add_pattern(2, {0x9F, 0x02, 0x05, 0x31, 0xFC});
    auto song = load(b);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 6);
    EXPECT_EQ(song->name, u"PSM TEST");
    const auto tones = test_support::tones_a(*song, 6);
    EXPECT_EQ(tones[0], psm_note_table[46]);
    EXPECT_EQ(tones[2], psm_note_table[41]);
    EXPECT_EQ(tones[4], psm_note_table[88]);
}

// The amplitude is level + channel volume - 15, held at 0 from below. Volume 12 turns level 15
// into 12, and level 2 would give -1, so 0. Without a volume command the channel is silent even at
// level 15, so the other tests start with 0x9F.
TEST(Psm, TheChannelVolumeOffsetsTheLevel) {
    struct Case {
        std::vector<uint8_t> commands;
        uint8_t level, amplitude;
    };
    const std::vector<Case> cases = {
        {{}, 15, 0}, {{}, 14, 0}, {{0x9F}, 15, 15}, {{0x9F}, 9, 9}, {{0x9C}, 15, 12}, {{0x9C}, 2, 0},
    };
    for (const Case& c : cases) {
        PsmBuilder b;
        // Index 2 is the first byte of the sample's first line, after size and loop. The high bit
        // is kept from the default 0x8F, so only the level changes.
        b.samples[0][2] = static_cast<uint8_t>(0x80 | c.level);
        std::vector<uint8_t> a = c.commands;
        a.insert(a.end(), {0x00, 0xFC});
        b.add_pattern(3, a);
        auto song = load(b);
        ASSERT_NE(song, nullptr);
        song->play_frame(*song);
        EXPECT_EQ(song->chips[0].registers[8], c.amplitude) << "level " << int{c.level};
    }
}

// The first frame must already carry shape 10 and period 0x0300, which is 0 in R11 and 3 in R12.
// Amplitude 0x1F is the envelope bit 0x10 together with level 15.
TEST(Psm, EnvelopeByPeriodIsWrittenAtOnce) {
    PsmBuilder b;
    b.add_pattern(3, {0x9F, 0xB3, 0xF3, 0x00, 0xFC});
    auto song = load(b);
    ASSERT_NE(song, nullptr);
    const reference_dump::Frame frame = reference_dump::play_frame(*song);
    EXPECT_TRUE(frame.r13_written);
    EXPECT_EQ(frame.registers[13], 10);
    EXPECT_EQ(frame.registers[11], 0);
    EXPECT_EQ(frame.registers[12], 3);
    EXPECT_EQ(frame.registers[8], 0x1F);
}

// Pattern 0 is one row of two frames, so the third frame is the first of pattern 1. Its note, 48 -
// 2 = 46, must change the tone without touching the envelope.
TEST(Psm, EnvelopeByNoteFollowsTheNoteUntilThePatternEnds) {
    PsmBuilder b;
    b.positions = {{0, 0}, {1, 0}};
    b.add_pattern(2, {0x9F, 0xA2, 0xFB, 0x00, 0xFC});
    b.add_pattern(2, {0x02, 0xFC});
    auto song = load(b);
    ASSERT_NE(song, nullptr);
    reference_dump::Frame frame = reference_dump::play_frame(*song);
    EXPECT_TRUE(frame.r13_written);
    EXPECT_EQ(frame.registers[13], 10);
    EXPECT_EQ(frame.registers[11], 0xD4);
    EXPECT_EQ(frame.registers[12], 0);
    reference_dump::play_frame(*song);
    // Cleared by hand so that the mask shows the writes of the third frame alone. 0x3800 below
    // covers bits 11 to 13, the two envelope period registers and the shape.
    song->chips[0].written_mask = 0;
    song->play_frame(*song);
    EXPECT_EQ(song->chips[0].written_mask & 0x3800, 0) << "the re-trigger flag was cleared on row 0";
    EXPECT_EQ(test_support::tone_a(*song), psm_note_table[46]);
}

TEST(Psm, AnEmptyRowZeroKeepsTheReTriggerForTheNextNote) {
    // Pattern 0 sets an envelope by note with re-trigger; pattern 1's channel A
    // starts with a row that holds nothing, or with a real cell, then a note.
    struct Case {
        const char* what;
        std::vector<uint8_t> second_pattern;
        // Row of pattern 1 on which the note falls. A skip moves it: 0xB9 stretches the first row
        // over two, so the note comes on row 2 instead of row 1.
        uint32_t note_row;
        bool retriggers;
    };
    const Case cases[] = {
        {"empty row", {0x90, 0x05, 0xFC}, 1, true},
        {"skip, then an empty row", {0xB9, 0x90, 0x05, 0xFC}, 2, true},
        {"ignored byte, then an empty row", {0xF9, 0x90, 0x05, 0xFC}, 1, true},
        {"a volume command is a cell", {0x9F, 0x90, 0x05, 0xFC}, 1, false},
    };
    for (const Case& c : cases) {
        PsmBuilder b;
        b.positions = {{0, 0}, {1, 0}};
        b.add_pattern(2, {0x9F, 0xA2, 0xFB, 0x00, 0xFC});
        b.add_pattern(2, c.second_pattern);
        auto song = load(b);
        ASSERT_NE(song, nullptr) << c.what;
        // Plays up to the frame before the note: two frames of pattern 0, then two for each row
        // ahead of it. For note_row 1 that is 4 frames, and the fifth is examined.
        for (uint32_t f = 0; f < 2 + 2 * c.note_row; ++f) reference_dump::play_frame(*song);
        const reference_dump::Frame frame = reference_dump::play_frame(*song);
        EXPECT_EQ(test_support::tone_a(*song), psm_note_table[43]) << c.what;
        EXPECT_EQ(frame.r13_written, c.retriggers) << c.what;
        if (c.retriggers) {
            EXPECT_EQ(frame.registers[13], 10) << c.what;
            // The note is 48 - 5 = 43, and its envelope period is read 48 entries higher, at 91.
            // Comparing R11 alone is enough as long as that entry fits in one byte.
            EXPECT_EQ(frame.registers[11], psm_note_table[43 + 48]) << c.what;
        }
    }
}

// In the first two cases the sums are 10 - 36 = -26 and 0 - 36 = -36. Both clamp the tone to note
// 0, yet their envelope periods differ, 150 against 14, so the envelope index cannot be derived
// from the clamped tone note. In the third, 48 - 49 wraps to 95 and the tone stays at 95 despite
// the +36. Bits 2 and 3 of the envelope command count octaves: 0xA5 adds 12, 0xAD adds 36.
TEST(Psm, TheEnvelopeNoteWrapsAndIsClampedToTheTable) {
    struct Case {
        const char* what;
        int8_t transposition;
        uint8_t envelope_command, note_byte;
        uint8_t shape, r11;
        int tone_note;
    };
    const Case cases[] = {
        {"negative sum wraps", -36, 0xA1, 0x26, 8, 150, 0},
        {"note 0 at -36 clamps", -36, 0xA1, 0x30, 8, 14, 0},
        {"note 95 at +36 with offset 36 clamps", 36, 0xAD, 0x31, 8, 14, 95},
        {"note 48, offset 12", 0, 0xA5, 0x00, 8, 106, 48},
    };
    for (const Case& c : cases) {
        PsmBuilder b;
        b.positions = {{0, c.transposition}};
        b.add_pattern(3, {0x9F, c.envelope_command, 0xFB, c.note_byte, 0xFC});
        auto song = load(b);
        ASSERT_NE(song, nullptr) << c.what;
        const reference_dump::Frame frame = reference_dump::play_frame(*song);
        EXPECT_EQ(frame.registers[13], c.shape) << c.what;
        EXPECT_EQ(frame.registers[11], c.r11) << c.what;
        EXPECT_EQ(frame.registers[12], 0) << c.what;
        EXPECT_EQ(test_support::tone_a(*song), psm_note_table[c.tone_note]) << c.what;
    }
}

// Frames 2 and 3 belong to the empty row of pattern 1 and still sound note 46. The next note is 48
// - 5 = 43; had the running note been carried over, it would be 46 - 5 = 41.
TEST(Psm, ANoteSoundsAcrossAPatternBoundaryUntilTheNext) {
    PsmBuilder b;
    b.positions = {{0, 0}, {1, 0}};
    b.add_pattern(2, {0x9F, 0x02, 0xFC});
    b.add_pattern(2, {0x90, 0x05, 0xFC});
    auto song = load(b);
    ASSERT_NE(song, nullptr);
    const auto tones = test_support::tones_a(*song, 6);
    EXPECT_EQ(tones[2], psm_note_table[46]);
    EXPECT_EQ(tones[3], psm_note_table[46]);
    EXPECT_EQ(tones[4], psm_note_table[43]) << "the running note restarts at 48 in each pattern";
}

// The tempos, 6 and 10, are longer than the 4 and 7 frames played, so no new row interferes. In
// the first module the sample runs out after two lines and the channel falls silent. In the second
// the volume drops after frame 1 and then after each further two frames.
TEST(Psm, SampleLoopsEndTheChannelOrChangeItsVolume) {
    PsmBuilder once;
    once.samples[0] = {0x01, 0x00, 0x8F, 0x00, 0x00, 0x8F, 0x00, 0x00};  // two lines, loop period 0
    once.add_pattern(6, {0x9F, 0x00, 0xFC});
    auto song = load(once);
    ASSERT_NE(song, nullptr);
    std::vector<int> amplitudes;
    for (int f = 0; f < 4; ++f) {
        song->play_frame(*song);
        amplitudes.push_back(song->chips[0].registers[8]);
    }
    EXPECT_EQ(amplitudes, (std::vector<int>{15, 15, 0, 0}));

    PsmBuilder fading;
    fading.samples[0] = {0x20, 0x40, 0x8F, 0x00, 0x00};  // one line, loop period 2, change -1
    fading.add_pattern(10, {0x9F, 0x00, 0xFC});
    auto fade = load(fading);
    ASSERT_NE(fade, nullptr);
    amplitudes.clear();
    for (int f = 0; f < 7; ++f) {
        fade->play_frame(*fade);
        amplitudes.push_back(fade->chips[0].registers[8]);
    }
    EXPECT_EQ(amplitudes, (std::vector<int>{15, 14, 14, 13, 13, 12, 12}));
}

// Each refused module departs from the good one in a single respect, so the refusal can be pinned
// to it. The limits are probed just outside: transposition 37 where 36 loads above, and tempo 1
// where 2 does.
TEST(Psm, RecognitionRefusesDamagedModules) {
    PsmBuilder good;
    good.add_pattern(3, {0x9F, 0x00, 0xFC});
    ASSERT_TRUE(detects(good));

    PsmBuilder two_envelopes;
    two_envelopes.add_pattern(3, {0x9F, 0xA1, 0xB3, 0x10, 0x00, 0xFC});
    EXPECT_FALSE(detects(two_envelopes)) << "two envelope commands in one row";
    for (const uint8_t tempo : {1, 51}) {
        PsmBuilder b;
        b.add_pattern(tempo, {0x9F, 0x00, 0xFC});
        EXPECT_FALSE(detects(b)) << "tempo " << int{tempo};
    }
    PsmBuilder no_note;
    no_note.add_pattern(3, {0x9F, 0x90, 0xFC});
    EXPECT_FALSE(detects(no_note)) << "no note";
    PsmBuilder far_transposition;
    far_transposition.positions = {{0, 37}};
    far_transposition.add_pattern(3, {0x9F, 0x00, 0xFC});
    EXPECT_FALSE(detects(far_transposition)) << "transposition 37";
    PsmBuilder bad_loop;
    bad_loop.loop = 1;
    bad_loop.add_pattern(3, {0x9F, 0x00, 0xFC});
    EXPECT_FALSE(detects(bad_loop)) << "loop position 1 of 1";
    auto cut = good.bytes();
    // The good module is padded to exactly 128 bytes, so this drops a single padding zero and
    // leaves the music whole.
    cut.resize(127);
    EXPECT_FALSE(psm_detect(cut.data(), static_cast<uint32_t>(cut.size()))) << "127 bytes";
}

// The two modules differ in tempo, envelope command, sample, transposition and loop, so that state
// shared or swapped between the chips would show in the registers.
TEST(Psm, PlaysOnEitherChipOfATurboSoundContainer) {
    PsmBuilder one;
    one.add_pattern(3, {0x9F, 0xA2, 0xFB, 0x00, 0x05, 0x03, 0xFC});
    PsmBuilder two;
    two.positions = {{0, 2}, {0, -5}};
    two.loop = 1;
    two.samples[0] = {0x21, 0x40, 0x0F, 0x21, 0x05, 0x8F, 0x00, 0x00};
    two.add_pattern(4, {0x9E, 0xB3, 0xF2, 0x10, 0x02, 0x60, 0x07, 0xFC});
    two_chip_song::expect_each_chip_plays_its_module(one.bytes(), two.bytes(), "PSM!", "PSM!", 60);
}

// The frame count of the dump, the number of identical frames and the song length must all be
// 3840, so a dump that is too short cannot pass as a match.
TEST(PsmCorpus, SolMatchesItsReference) {
    QUIBEL_REQUIRE_CORPUS();
    auto song = test_support::load_corpus("sol.psm");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->format_index, test_support::row_of(u".psm"));
    EXPECT_EQ(song->length, 3840);
    EXPECT_EQ(song->loop_frame, 0);
    const auto match = reference_dump::compare(*song, test_support::corpus_dir() / "sol.psm.debugay");
    EXPECT_EQ(match.reference_frames, 3840);
    EXPECT_EQ(match.identical_frames, 3840);
}

}  // namespace
