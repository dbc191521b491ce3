// The Sound Tracker (.stc) player: small modules built here, then the corpus.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "formats/trackers/st_note_table.h"
#include "formats/trackers/stc.h"
#include "reference_dump.h"
#include "stc_module.h"
#include "test_support.h"

namespace {

// Checks the Sound Tracker player and its recognition on modules built with StcModule, then on
// corpus files. load() turns a module into a Song and confirms that it landed on the .stc row
// looked up here. Tests then step the song one frame at a time and read channel A's tone and
// volume from the chip registers, so the number of play_frame calls made so far decides what is
// heard. Length and name are checked straight after loading, and stc_detect is tried on damaged
// copies of a good module. The last test also runs the .stp corpus files against their dumps.
const int stc_row = test_support::row_of(u".stc");

std::unique_ptr<Song> load(const StcModule& module) {
    auto song = test_support::load_bytes(module.bytes());
    // Only a song that loaded can be checked here. A null one is returned for the caller's
    // ASSERT_NE to stop on.
    if (song) {
        EXPECT_EQ(song->format_index, stc_row);
    }
    return song;
}

uint16_t tone_a(const Song& song) {
    // The chip splits channel A's period over two registers: R0 has the low 8 bits and R1 the high
    // ones.
    return static_cast<uint16_t>(song.chips[0].registers[0] | (song.chips[0].registers[1] << 8));
}

TEST(StNoteTable, EightOctavesFromTheLowestNote) {
    EXPECT_EQ(st_note_table[0], 3832);
    EXPECT_EQ(st_note_table[23], 1008);
    EXPECT_EQ(st_note_table[46], 267);
    EXPECT_EQ(st_note_table[95], 15);
    // The table holds periods, so a higher note must have a smaller value. A single swapped or
    // repeated entry breaks the strict order.
    for (int n = 1; n < 96; ++n) EXPECT_LT(st_note_table[n], st_note_table[n - 1]) << n;
}

TEST(StcPlay, NoteWithoutRepeatSoundsEntries0To30ThenFallsSilent) {
    StcModule module;
    // One row of 100 frames keeps the next row from starting a new note or ending the pattern
    // during the 40 frames played.
    module.delay = 100;
    module.samples = {counting_sample()};
    module.patterns[0].a = {0x60 + 1, 24};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    for (int frame = 0; frame < 31; ++frame) {
        song->play_frame(*song);
        // Entry k of the counting sample adds k to the period, so the tone proves that frame k
        // plays entry k.
        ASSERT_EQ(tone_a(*song), st_note_table[24] + frame) << "frame " << frame;
        ASSERT_EQ(song->chips[0].registers[8], 15) << frame;
    }
    for (int frame = 31; frame < 40; ++frame) {
        song->play_frame(*song);
        EXPECT_EQ(song->chips[0].registers[8], 0) << frame;
        EXPECT_EQ(song->chips[0].registers[7] & 0x09, 0) << frame;  // silent, yet both bits clear
        // The last entry heard is 30, so its shift stays in the tone registers after the volume
        // has gone to 0.
        EXPECT_EQ(tone_a(*song), st_note_table[24] + 30) << "the tone keeps its last value";
    }
}

TEST(StcPlay, RepeatPlaysFromEntryBeforeRepeatPositionForLengthPlusOneEntries) {
    // The ornament follows the same step index: value k raises the note by k.
    StcSample sample;
    // The volume is the step number modulo 16, which lets the test read the current step back from
    // register 8.
    for (int k = 0; k < 32; ++k) sample.entries[k] = {static_cast<uint8_t>(k & 15), 0x00, 0x00};
    sample.repeat_position = 5;
    sample.repeat_length = 3;
    StcOrnament ornament;
    ornament.number = 2;
    for (int k = 0; k < 32; ++k) ornament.values[k] = static_cast<uint8_t>(k);

    StcModule module;
    module.delay = 100;
    module.samples = {sample};
    module.ornaments = {ornament};
    // Selects sample 1 and ornament 2, then plays note 0, so the note heard equals the ornament's
    // value, which is the step itself.
    module.patterns[0].a = {0x61, 0x72, 0};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    std::vector<int> heard;
    for (int frame = 0; frame < 43; ++frame) {
        song->play_frame(*song);
        const int step = song->chips[0].registers[8];
        // heard.size() is the current frame number here, because the push comes after. Up to frame
        // 30 the step equals the frame. From then on it cycles through 4 to 7: frame 31 gives 4,
        // frame 34 gives 7 and frame 35 gives 4 again.
        ASSERT_EQ(tone_a(*song), st_note_table[heard.size() < 31 ? heard.size() : (4 + (heard.size() - 31) % 4)])
            << frame;
        heard.push_back(step);
    }
    // With position 5 and length 3 the repeat covers entries 4, 5, 6 and 7. Twelve frames after
    // the first 31 show three full rounds.
    const std::vector<int> after_30(heard.begin() + 31, heard.end());
    EXPECT_EQ(after_30, (std::vector<int>{4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7}));
}

TEST(StcPlay, RestSilencesAndEnvelopeCommandSetsShapeAndPeriod) {
    StcModule module;
    module.delay = 2;
    module.samples = {held_sample()};
    // 0x8A sets envelope shape 10 and takes the next byte, 0x20, as the period. Then come note 12
    // and the rest 0x80.
    module.patterns[0].a = {0x61, 0x8A, 0x20, 12, 0x80};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    song->play_frame(*song);
    EXPECT_EQ(song->chips[0].registers[13], 10);
    EXPECT_EQ(song->chips[0].registers[11], 0x20);
    EXPECT_EQ(song->chips[0].registers[12], 0);
    // Bit 4 hands the volume to the envelope, on top of the sample's 15.
    EXPECT_EQ(song->chips[0].registers[8], 0x1F);
    EXPECT_EQ(tone_a(*song), st_note_table[12]);
    // The second frame of the first row. At a delay of 2 the rest is not read before the third
    // frame.
    song->play_frame(*song);
    song->play_frame(*song);  // the rest
    EXPECT_EQ(song->chips[0].registers[8], 0);
    // A rest only takes the volume to 0. The tone and noise bits of channel A stay clear, just as
    // after a note that has run out.
    EXPECT_EQ(song->chips[0].registers[7] & 0x09, 0);
}

TEST(StcPlay, NoteSumsAbove95PlayNote95AndTonesWrapAt4096) {
    // shift_high goes into the high nibble of the entry's first byte, beside the volume. The
    // direction value 0x20 adds the shift to the period and 0 subtracts it.
    struct Case {
        uint8_t note, transposition, shift_high, direction;
        int expected;
    } cases[] = {
        {90, 10, 0x00, 0x00, st_note_table[95]},               // above 95
        {2, 0xFD, 0x00, 0x00, st_note_table[95]},              // wrapped below 0
        {0, 0, 0xF0, 0x20, (st_note_table[0] + 0xF00) & 0xFFF},  // shift pushes past 4095
        {95, 0, 0x10, 0x00, (st_note_table[95] - 256) & 0xFFF},
    };
    for (const Case& c : cases) {
        StcSample sample = held_sample();
        for (auto& e : sample.entries) e = {static_cast<uint8_t>(0x0F | c.shift_high), c.direction, 0};
        StcModule module;
        module.samples = {sample};
        module.positions = {{1, c.transposition}};
        module.patterns[0].a = {0x61, c.note};
        auto song = load(module);
        ASSERT_NE(song, nullptr);
        song->play_frame(*song);
        EXPECT_EQ(int{tone_a(*song)}, c.expected) << int(c.note) << " + " << int(c.transposition);
    }
}

// 0x8F..0xA0 set a row skip that wraps negative and so acts like 0; 0xA1 is
// the real 0 and 0xA2 one empty row after each row.
TEST(StcPlay, RowSkipBytes8FToA0ActLikeZero) {
    struct Case {
        uint8_t skip;
        int rows_per_note;
    } cases[] = {{0x8F, 1}, {0x95, 1}, {0xA0, 1}, {0xA1, 1}, {0xA2, 2}, {0xA4, 4}};
    for (const Case& c : cases) {
        StcModule module;
        module.delay = 3;
        module.samples = {held_sample()};
        module.patterns[0].a = {0x61, c.skip, 10, 20, 30};
        // B and C get the same skip and as many rows as A, so the three channels move through the
        // pattern at the same pace.
        module.patterns[0].b = {c.skip, 0x80, 0x80, 0x80};
        module.patterns[0].c = module.patterns[0].b;
        auto song = load(module);
        ASSERT_NE(song, nullptr);
        std::vector<uint16_t> tones;
        // Three notes at 3 frames per row. For 0xA4 that makes 36 frames, and the tones are taken
        // at frames 0, 12 and 24.
        for (int frame = 0; frame < 3 * 3 * c.rows_per_note; ++frame) {
            song->play_frame(*song);
            if (frame % (3 * c.rows_per_note) == 0) tones.push_back(tone_a(*song));
        }
        EXPECT_EQ(tones, (std::vector<uint16_t>{st_note_table[10], st_note_table[20], st_note_table[30]}))
            << std::hex << int(c.skip);
    }
}

TEST(StcPlay, DelayZeroMakesRowsLast256Frames) {
    StcModule module;
    module.delay = 0;
    module.samples = {held_sample()};
    module.patterns[0].a = {0x61, 10, 20};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    // The length is rows times the delay byte, so it comes out as 0 even though each row is played
    // for 256 frames.
    EXPECT_EQ(song->length, 0);
    // After 256 frames the first note is still sounding. The second begins on the 257th.
    for (int frame = 0; frame < 256; ++frame) song->play_frame(*song);
    EXPECT_EQ(tone_a(*song), st_note_table[10]);
    song->play_frame(*song);
    EXPECT_EQ(tone_a(*song), st_note_table[20]);
}

TEST(StcPlay, AfterTheLastPositionGoesOnAtPositionZeroWithItsTransposition) {
    StcModule module;
    module.delay = 1;
    module.samples = {held_sample()};
    module.positions = {{1, 2}, {2, 0}};
    StcPattern second;
    second.number = 2;
    // No sample command here: the channel goes on with sample 1 from the first pattern.
    second.a = {40};
    module.patterns = {StcPattern{}, second};
    module.patterns[0].a = {0x61, 10};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    // The third value is the wrap back to position 0. It has to be note 10 + 2 again, so the
    // transposition is read anew and not left at the 0 of position 1.
    const uint16_t expected[] = {st_note_table[12], st_note_table[40], st_note_table[12]};
    for (uint16_t tone : expected) {
        song->play_frame(*song);
        EXPECT_EQ(tone_a(*song), tone);
    }
    EXPECT_EQ(song->length, 2);
}

// Numbers that no record carries: the searches stop at the end of the address
// space, the channel keeps its sample or ornament, and a missing pattern leaves
// the channels reading on where they were.
TEST(StcPlay, MissingSampleOrnamentOrPatternKeepsWhatThereIs) {
    StcModule module;
    module.delay = 1;
    module.samples = {held_sample()};
    module.positions = {{1, 0}, {9, 0}};
    // Sample 14 and ornament 13 do not exist, so the note must still sound with sample 1 at volume
    // 15 and at its plain pitch.
    module.patterns[0].a = {0x61, 0x6E, 0x7D, 10};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    song->play_frame(*song);
    EXPECT_EQ(tone_a(*song), st_note_table[10]);
    EXPECT_EQ(song->chips[0].registers[8], 15);
    // With one frame per row this soon takes the song into position 1, whose pattern 9 does not
    // exist, and well past it.
    for (int frame = 0; frame < 50; ++frame) song->play_frame(*song);
    // The missing pattern adds no rows, so only the single row of pattern 1 is counted.
    EXPECT_EQ(song->length, 1);
}

TEST(StcInfo, LengthCountsChannelARowsWithRowLengthRestartingEachPattern) {
    StcModule module;
    module.delay = 3;
    module.samples = {held_sample()};
    StcPattern second, empty;
    second.number = 2;
    // 0xA3 makes the rows after it count 3 each. 0x83 takes 0x40 as its parameter, and sample and
    // ornament commands add nothing. 0x95 leaves the counted row length alone, so the last note
    // adds 3 too.
    second.a = {10, 0xA3, 11, 0x83, 0x40, 0x80, 0x81, 0x61, 0x72, 0x95, 12};  // 1 + 3 + 3 + 3 + 3
    empty.number = 3;
    empty.a = {};
    module.positions = {{1, 0}, {2, 0}, {3, 0}, {1, 0}};
    module.patterns = {StcPattern{}, second, empty};
    module.patterns[0].a = {0xA2, 10};  // 2
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    // Pattern 1 ends with a row length of 2, yet the second pattern's first note counts 1. The
    // empty pattern adds 0, and the sum of 17 rows gives 51 frames.
    EXPECT_EQ(song->length, 3 * (2 + 13 + 0 + 2));
    EXPECT_EQ(song->loop_frame, 0);
}

// Titles that are compiler signatures give an empty name, whatever bytes 25 and 26 hold. Otherwise
// those two bytes extend the title while they lie in 0x20 to 0x7F. The first one outside that
// range ends the name, so 0x1F followed by B adds nothing, and A followed by 0x01 adds just the A.
TEST(StcInfo, NameRules) {
    struct Case {
        std::string title;
        uint8_t byte25, byte26;
        std::u16string name;
    } cases[] = {
        {"SONG BY ST COMPILE", 'A', 'B', u""},
        {"SONG BY MB COMPILE", 0, 0, u""},
        {"SONG BY ST-COMPILE", 0, 0, u""},
        {"SOUND TRACKER v1.1", 0, 0, u""},
        {"S.T.FULL EDITION X", 'A', 0, u""},
        {"SOUND TRACKER v1.3", 0, 0, u""},
        {"SOUND TRACKER v1.2", 0, 0, u"SOUND TRACKER v1.2"},
        {"MY FIRST TUNE 1989", 0x1F, 'B', u"MY FIRST TUNE 1989"},
        {"MY FIRST TUNE 1989", 0x80, 'B', u"MY FIRST TUNE 1989"},
        {"MY FIRST TUNE 1989", 'A', 0x01, u"MY FIRST TUNE 1989A"},
        {"MY FIRST TUNE 1989", 0x7F, 0x20, u"MY FIRST TUNE 1989\x7F "},
        {"MY FIRST TUNE 1989", 'A', 'B', u"MY FIRST TUNE 1989AB"},
        {"SHORT", 'A', 'B', u"SHORT"},
    };
    for (const Case& c : cases) {
        StcModule module;
        module.title = c.title;
        // Pads a short title with nulls. SHORT therefore ends at its first null, and the A and B
        // behind the gap are not added to it.
        module.title.resize(18, '\0');
        module.byte25 = c.byte25;
        module.byte26 = c.byte26;
        auto song = load(module);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(song->name, c.name) << c.title;
        EXPECT_EQ(song->author, u"");
    }
}

bool detect_exact(const std::vector<uint8_t>& bytes) {
    // A copy of exactly the file's size, so a read past it is caught.
    const std::vector<uint8_t> exact(bytes);
    return stc_detect(exact.data(), static_cast<uint32_t>(exact.size()));
}

TEST(StcDetect, AcceptsCompiledLayoutAndRejectsDamage) {
    StcModule module;
    module.samples = {held_sample()};
    module.patterns[0].a = {0x61, 10};
    const std::vector<uint8_t> good = module.bytes();
    ASSERT_TRUE(detect_exact(good));

    // Each edit works on a fresh copy of the good module, so changes never add up from one check
    // to the next.
    auto changed = [&](auto edit) {
        std::vector<uint8_t> b = good;
        edit(b);
        return detect_exact(b);
    };
    // The header has the ornament offset at bytes 3 and 4 and the pattern table offset at 5 and 6,
    // low byte first.
    const std::size_t ornaments = good[3] | (good[4] << 8), patterns = good[5] | (good[6] << 8);
    EXPECT_FALSE(detect_exact({good.begin(), good.begin() + 5}));
    EXPECT_FALSE(changed([](auto& b) { b[2] = 0xF0; }));                      // position list outside
    // Byte 5 of the record is one of the 32 values that follow its number byte.
    EXPECT_FALSE(changed([&](auto& b) { b[ornaments + 5] = 1; }));            // first ornament not all 0
    EXPECT_FALSE(changed([&](auto& b) { b[5] = static_cast<uint8_t>(patterns + 1); }));  // not 33-aligned
    EXPECT_FALSE(changed([&](auto& b) { b[patterns] = 0xFF; }));              // a table without records
    // The file closes with the 0xFF of channel B, then 0x80 and 0xFF for channel C, so the third
    // byte from the end is the mark in front of C's data.
    EXPECT_FALSE(changed([&](auto& b) { b[b.size() - 3] = 0x00; }));          // no end mark before the last data

    // The walk over the last channel data may end exactly at the end of the file.
    EXPECT_TRUE(changed([](auto& b) { b.pop_back(); }));
    // 0x85 is an envelope command and needs one more byte. With 0x30 behind it the walk ends
    // exactly at the end of the file, while without it the walk would have to go past the end.
    EXPECT_TRUE(changed([](auto& b) { b.back() = 0x85; b.push_back(0x30); }));   // parameter byte last
    EXPECT_FALSE(changed([](auto& b) { b.back() = 0x85; }));                    // parameter byte missing
}

TEST(StcCorpus, ConvertsWithNameAndLength) {
    QUIBEL_REQUIRE_CORPUS();
    struct Case {
        const char* file;
        int32_t length;
    } cases[] = {{"TOXIC2.stc", 7168}, {"stracker.stc", 7680}};
    for (const Case& c : cases) {
        auto song = test_support::load_corpus(c.file);
        ASSERT_NE(song, nullptr) << c.file;
        EXPECT_EQ(song->format_index, stc_row);
        EXPECT_EQ(song->length, c.length) << c.file;
        EXPECT_EQ(song->name, u"") << "compiled with a signature: " << c.file;
        // Nothing is compared here. The loop only shows that real data plays for 500 frames
        // without stopping the test.
        for (int frame = 0; frame < 500; ++frame) song->play_frame(*song);
    }
}

// Both Sound Tracker players against the reference dumps, frame by frame. The
// one known difference: where a note plus its ornament falls below 0 the sum
// wraps past 95 and plays note 95; the reference plays note 0 there.
TEST(SoundTrackerCorpus, RegisterFramesMatchTheReferenceDumps) {
    QUIBEL_REQUIRE_CORPUS();
    struct Case {
        const char* file;
        // Exact frame numbers are listed, not a tolerance, so a new difference fails the test and
        // so does one that disappears.
        std::vector<std::size_t> differing;  // frames, counted from 0
    } cases[] = {
        {"TOXIC2.stc", {}},
        {"stracker.stc", {}},
        {"ZXGuide3_07.stp", {}},
        {"iris_setup.stp", {}},
        {"vt_Hacker_KAY___Nikita_-_Whisper.stp", {6656, 6657, 6658, 6659, 6660, 6661}},
    };
    for (const Case& c : cases) {
        auto song = test_support::load_corpus(c.file);
        ASSERT_NE(song, nullptr) << c.file;
        const auto reference = reference_dump::read(test_support::corpus_dir() / (std::string(c.file) + ".debugay"));
        // The calculated length has to match the dump's frame count, which also makes the loop
        // below cover one full pass of the song.
        EXPECT_EQ(song->length, static_cast<int32_t>(reference.size())) << c.file;
        std::vector<std::size_t> differing;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            // Each round plays one frame, whether it matches or not, so the song stays in step
            // with index i after a difference.
            if (reference_dump::play_frame(*song) != reference[i]) {
                differing.push_back(i);
                // Ties each difference to its known cause: channel A must be playing note 95 in
                // that frame.
                EXPECT_EQ(tone_a(*song), st_note_table[95]) << c.file << " frame " << i;
            }
        }
        EXPECT_EQ(differing, c.differing) << c.file;
    }
}

}  // namespace
