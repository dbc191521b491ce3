// ASC Sound Master modules: row timing, commands, slides, ornaments, texts, detection,
// and the corpus against its reference register dumps.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "core/song.h"
#include "formats/trackers/asc.h"
#include "formats/trackers/asc_note_table.h"
#include "asc_module.h"
#include "reference_dump.h"
#include "test_support.h"


namespace {

const int asc_row = test_support::row_of(u".asc");

std::unique_ptr<Song> load(const AscModule& module) {
    auto song = test_support::load_bytes(module.bytes());
    if (song) {
        EXPECT_EQ(song->format_index, asc_row);
    }
    return song;
}

AscPlayer& player(Song& song) { return *player_state_as<AscPlayer>(song); }

uint16_t tone_a(const Song& song) {
    return static_cast<uint16_t>(song.chips[0].registers[0] | (song.chips[0].registers[1] << 8));
}

// Channel A's note after each of `frames` frames.
std::vector<int> notes_of_a(Song& song, int frames) {
    std::vector<int> notes;
    for (int f = 0; f < frames; ++f) {
        song.play_frame(song);
        notes.push_back(player(song).channels[0].note);
    }
    return notes;
}

TEST(Asc, FirstFrameReadsAllThreeChannelsAndWritesTheirTones) {
    AscModule module;
    module.patterns = {{{0xA0, 0xC0, 0xEF, 12, 0xFF}, {0xA0, 0xC0, 0xEF, 24, 0x56}, {0xA0, 0xC0, 0xE8, 36, 0x56}}};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    song->play_frame(*song);
    const uint8_t* r = song->chips[0].registers;
    EXPECT_EQ(tone_a(*song), asc_note_table[12]);
    EXPECT_EQ(r[2] | (r[3] << 8), asc_note_table[24]);
    EXPECT_EQ(r[4] | (r[5] << 8), asc_note_table[36]);
    EXPECT_EQ(r[7], 0x38);  // tone on, noise off in all three
    EXPECT_EQ(r[8], 15);
    EXPECT_EQ(r[9], 15);
    EXPECT_EQ(r[10], (9 * 15) >> 4);
}

TEST(Asc, SilentWithoutAVolumeCommand) {
    AscModule module;
    module.patterns = {only_a({0xA0, 0xC0, 12, 0xFF})};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    song->play_frame(*song);
    EXPECT_TRUE(player(*song).channels[0].sound_on);
    EXPECT_EQ(song->chips[0].registers[8], 0);
}

TEST(Asc, TempoCommandCountedAlikeByPlayerAndLength) {
    // Row 0 at the header's 2 frames, then F4 03 makes this row and the next last 3.
    AscModule module;
    module.delay = 2;
    module.patterns = {only_a({10, 0xF4, 3, 20, 30, 0xFF})};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 2 + 3 + 3);
    EXPECT_EQ(notes_of_a(*song, 9), (std::vector<int>{10, 10, 20, 20, 20, 30, 30, 30, 10}));
}

TEST(Asc, RowSkipCountedAlikeByPlayerAndLength) {
    // 0x62: each row lasts three row ticks, and the value stays for the rows after.
    AscModule module;
    module.patterns = {only_a({0x62, 10, 20, 0xFF})};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 6);
    EXPECT_EQ(notes_of_a(*song, 7), (std::vector<int>{10, 10, 10, 20, 20, 20, 10}));
}

TEST(Asc, PatternEndSwitchesAllChannelsAndLoops) {
    AscModule module;
    module.positions = {0, 1};
    module.loop_position = 1;
    module.patterns = {{{10, 0xFF}, {11, 0x56}, {12, 0x56}}, {{20, 0xFF}, {21, 0x56}, {22, 0x56}}};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 2);
    EXPECT_EQ(song->loop_frame, 1);
    for (int frame = 0; frame < 3; ++frame) {
        song->play_frame(*song);
        const AscPlayer& p = player(*song);
        const int base = frame == 0 ? 10 : 20;
        EXPECT_EQ(p.position, frame == 0 ? 0 : 1) << frame;
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(p.channels[ch].note, base + ch) << frame;
    }
}

TEST(Asc, EnvelopeNoteWritesR11AndEnvelopeLinesMoveIt) {
    struct Case {
        uint8_t s2;               // sample byte 2
        uint8_t amplitude;        // R8
        uint8_t r11_after_two;    // R11 after two frames
    };
    const Case cases[] = {
        {0xF8 | 0x02, 0x1F, 0x34 + 2 * 3},  // envelope line, noise off: offset 3 moves R11
        {0xF0 | 0x02, 0x1F, 0x34},          // noise on: the offset goes to the noise
        {0xF8, 0x0F, 0x34},                 // no envelope line
    };
    for (const Case& c : cases) {
        AscModule module;
        module.samples = {{0xC0 | 3, 0x00, c.s2}};
        module.patterns = {only_a({0xA0, 0xC0, 0x6F, 0xE0, 12, 0x34, 0xFF})};
        auto song = load(module);
        ASSERT_NE(song, nullptr);
        song->play_frame(*song);
        song->play_frame(*song);
        EXPECT_EQ(song->chips[0].registers[8], c.amplitude) << int{c.s2};
        EXPECT_EQ(song->chips[0].registers[11], c.r11_after_two) << int{c.s2};
    }
}

TEST(Asc, PortamentoReachesTheNewNoteInItsStepCount) {
    // Note 12, then F9 n with note 24 in a row lasting seven ticks. The slide starts
    // short of the old period by the division's remainder and ends on the new one.
    struct Case {
        uint8_t steps;
        int16_t slide_step;
        std::vector<int> tones;
    };
    const Case cases[] = {
        {4, -3804, {1902, 1664, 1426, 1188, 951, 951}},
        {5, -3043, {1901, 1711, 1521, 1331, 1141, 951}},
    };
    for (const Case& c : cases) {
        AscModule module;
        module.patterns = {only_a({0xA0, 0xC0, 0xEF, 12, 0x66, 0xF9, c.steps, 24, 0x56, 0xFF})};
        auto song = load(module);
        ASSERT_NE(song, nullptr);
        song->play_frame(*song);
        EXPECT_EQ(tone_a(*song), 1902);
        std::vector<int> tones;
        for (int f = 0; f < 6; ++f) {
            song->play_frame(*song);
            tones.push_back(tone_a(*song));
        }
        EXPECT_EQ(player(*song).channels[0].slide_step, c.slide_step) << int{c.steps};
        EXPECT_EQ(tones, c.tones) << int{c.steps};
        EXPECT_EQ(player(*song).channels[0].slide_offset, 0) << int{c.steps};
    }
}

TEST(Asc, PortamentoOverZeroStepsPlaysTheNoteWithoutSlide) {
    for (const uint8_t command : {uint8_t{0xF7}, uint8_t{0xF9}}) {
        AscModule module;
        module.patterns = {only_a({0xA0, 0xC0, 0xEF, 12, 0x64, command, 0, 24, 0xFF})};
        auto song = load(module);
        ASSERT_NE(song, nullptr);
        song->play_frame(*song);
        for (int f = 0; f < 3; ++f) {
            song->play_frame(*song);
            EXPECT_EQ(tone_a(*song), asc_note_table[24]) << int{command} << " frame " << f;
            EXPECT_EQ(player(*song).channels[0].slide_counter, 0);
        }
    }
}

TEST(Asc, EndlessSlideLowersThePeriodUntilTheNextRow) {
    // F5 01 in a row of eleven ticks; the empty row after it stops the slide where it is.
    AscModule module;
    module.patterns = {only_a({0xA0, 0xC0, 0xEF, 0x6A, 0xF5, 1, 12, 0x56, 0xFF})};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    for (int f = 0; f < 11; ++f) {
        song->play_frame(*song);
        EXPECT_EQ(tone_a(*song), 1902 - f) << f;
    }
    for (int f = 0; f < 3; ++f) {
        song->play_frame(*song);
        EXPECT_EQ(tone_a(*song), 1891);
    }
}

TEST(Asc, OrnamentNoteSumIsClampedAt85) {
    AscModule module;
    module.ornaments = {{0xC0, 12}};
    module.patterns = {only_a({0xA0, 0xC0, 0xEF, 0x6F, 70, 0xFF})};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    std::vector<int> tones;
    for (int f = 0; f < 3; ++f) {
        song->play_frame(*song);
        tones.push_back(tone_a(*song));
    }
    EXPECT_EQ(tones, (std::vector<int>{asc_note_table[82], asc_note_table[85], asc_note_table[85]}));
}

TEST(Asc, TitleAndAuthorOnlyWithTheFullTextBlock) {
    for (const int gap : {63, 62, 0}) {
        AscModule module;
        module.text_gap = gap;
        module.title = "A TITLE";
        module.author = "AN AUTHOR";
        module.patterns = {only_a({0xEF, 12, 0xFF})};
        auto song = load(module);
        ASSERT_NE(song, nullptr);
        if (gap == 63) {
            EXPECT_EQ(song->name, u"A TITLE             ");
            EXPECT_EQ(song->author, u"AN AUTHOR           ");
        } else {
            EXPECT_TRUE(song->name.empty()) << gap;
            EXPECT_TRUE(song->author.empty()) << gap;
        }
    }
}

TEST(Asc, DetectionOfBothLayouts) {
    AscModule module;
    module.patterns = {only_a({0xEF, 12, 0xFF})};
    const std::vector<uint8_t> good = module.bytes();
    EXPECT_TRUE(asc_detect(good.data(), static_cast<uint32_t>(good.size())));

    // The older header lacks the loop byte: the same module with it taken out.
    std::vector<uint8_t> old = good;
    old.erase(old.begin() + 1);
    for (std::size_t field : {std::size_t{1}, std::size_t{3}, std::size_t{5}}) {
        const int value = old[field] | (old[field + 1] << 8);
        old[field] = static_cast<uint8_t>((value - 1) & 0xFF);
        old[field + 1] = static_cast<uint8_t>((value - 1) >> 8);
    }
    EXPECT_TRUE(asc_detect(old.data(), static_cast<uint32_t>(old.size())));
    // Played as if it had the newer header: it runs without reading outside the module.
    auto song = test_support::load_bytes(old);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->format_index, asc_row);
    for (int f = 0; f < 200; ++f) song->play_frame(*song);

    struct Damage {
        std::size_t at;
        uint8_t value;
    };
    const std::size_t s = good[4] | (good[5] << 8);
    const Damage damages[] = {
        {s, 62},                               // sample table does not start with 64
        {static_cast<std::size_t>(good[2]), 7}, // pattern table size disagrees with the list
        {good.size() - 2, 0x80},               // last ornament never ends
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> bad = good;
        bad[d.at] = d.value;
        EXPECT_FALSE(asc_detect(bad.data(), static_cast<uint32_t>(bad.size()))) << d.at;
    }
    EXPECT_FALSE(asc_detect(good.data(), 8));
    EXPECT_FALSE(asc_detect(good.data(), static_cast<uint32_t>(good.size() - 2)));
}

TEST(Asc, DamagedOffsetsStayInsideTheModule) {
    // Sample, ornament and stream offsets at the very top of the address space.
    AscModule module;
    module.patterns = {only_a({0xEF, 0xA1, 0xC1, 12, 0xFF})};
    std::vector<uint8_t> bytes = module.bytes();
    const std::size_t s = bytes[4] | (bytes[5] << 8);
    const std::size_t o = bytes[6] | (bytes[7] << 8);
    for (std::size_t table : {s, o}) {
        const std::size_t entry = 0xFFFF - table;
        bytes[table + 2] = static_cast<uint8_t>(entry & 0xFF);
        bytes[table + 3] = static_cast<uint8_t>(entry >> 8);
    }
    const std::size_t p = bytes[2] | (bytes[3] << 8);
    const std::size_t b_stream = 0xFFFF - p;  // channel B reads its row at 0xFFFF and wraps
    bytes[p + 2] = static_cast<uint8_t>(b_stream & 0xFF);
    bytes[p + 3] = static_cast<uint8_t>(b_stream >> 8);
    auto song = test_support::load_bytes(bytes);
    ASSERT_NE(song, nullptr);
    for (int f = 0; f < 300; ++f) song->play_frame(*song);
    EXPECT_EQ(player(*song).channels[0].sample_start, 0xFFFF);
}

TEST(Asc, PatternWithoutEndGivesAFiniteLength) {
    // Channel A never shows 0xFF: it runs on through the zero bytes after the file. The
    // walk stops once it has been through the whole address space, and does not go on to
    // the next position, which playback never reaches.
    AscModule module;
    module.positions = {0, 0};
    module.loop_position = 1;
    module.patterns = {only_a({0xEF, 12})};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    EXPECT_GT(song->length, 60000);
    EXPECT_EQ(song->loop_frame, 0);
}

TEST(Asc, LengthOfAPatternRunningPastTheFileAgreesWithPlayback) {
    // The first position's streams lie at the very end of the file and run on through
    // the zero bytes after it, round the top of the address space, and into channel A's
    // 0xFF of the (empty) pattern 0, read at a row start: A with row skip 2, B and C
    // reading a row every tick.
    AscModule module;
    module.positions = {1, 0};
    module.patterns = {{{0xFF}, {0x56}, {0x56}}, {{}, {}, {}}};
    std::vector<uint8_t> bytes = module.bytes();
    const std::size_t p = bytes[2] | (bytes[3] << 8);
    const std::size_t tail = bytes.size();
    for (int ch = 0; ch < 3; ++ch) AscModule::put_word(bytes, p + 6 + 2 * ch, tail + (ch == 0 ? 0 : 4) - p);
    const std::vector<uint8_t> streams{0xA0, 0xC0, 0xEF, 0x62, 12};
    bytes.insert(bytes.end(), streams.begin(), streams.end());
    auto song = test_support::load_bytes(bytes);
    ASSERT_NE(song, nullptr);
    ASSERT_EQ(song->format_index, asc_row);
    ASSERT_GT(song->length, 3 * 60000);
    int32_t frames = 0;
    while (player(*song).position == 0 && frames <= song->length) {
        song->play_frame(*song);
        ++frames;
    }
    EXPECT_EQ(frames - 1, song->length);
}

struct CorpusFile {
    const char* name;
    const char16_t* title;
    const char16_t* author;
    int32_t frames;
    int32_t identical_frames;  // with the reference dump
};

TEST(AscCorpus, EveryFileConvertsWithItsTextsAndMatchesItsReference) {
    QUIBEL_REQUIRE_CORPUS();
    // vt_MARTANGO differs only in portamento rows, where the reference's slide arithmetic
    // is not the one this player follows.
    const CorpusFile files[] = {
        {"BLUEBIRD.asc", u"BLUE BIRD           ", u"ANDREW KUZNETSOV    ", 15360, 15360},
        {"SANDRA.asc", u"AROUND MY HEART     ", u"ANDREW KUZNETSOV    ", 9504, 9504},
        {"vt_GOOD-N.asc", u"GOOD NIGHT !!!      ", u"ROYAL & M.P.I(IDEA) ", 10368, 10368},
        {"vt_MARTANGO.asc", u"SOUND MASTER'S MUSIC", u"ANDREW SENDETSKI ASC", 8688, 8539},
        {"vt_Red_red.asc", u"RED,RED,FRECKLED    ", u"DED SMIRNOFF        ", 4752, 4752},
    };
    for (const CorpusFile& file : files) {
        auto song = test_support::load_corpus(file.name);
        ASSERT_NE(song, nullptr) << file.name;
        EXPECT_EQ(song->format_index, asc_row) << file.name;
        EXPECT_EQ(song->name, file.title) << file.name;
        EXPECT_EQ(song->author, file.author) << file.name;
        EXPECT_EQ(song->length, file.frames) << file.name;
        EXPECT_EQ(song->loop_frame, 0) << file.name;
        const auto match =
            reference_dump::compare(*song, test_support::corpus_dir() / (std::string(file.name) + ".debugay"));
        EXPECT_EQ(match.reference_frames, file.frames) << file.name;
        EXPECT_GE(match.identical_frames, file.identical_frames) << file.name;
    }
}

}  // namespace
