// Pro Sound Creator modules: row commands and their marks, cumulative ornaments, slides,
// envelope commands, length, detection, and the corpus against its reference dumps.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "core/song.h"
#include "formats/trackers/asc_note_table.h"
#include "formats/trackers/psc.h"
#include "reference_dump.h"
#include "test_support.h"

namespace {

// Most tests build a small PSC module in memory, load it through the shared test loader and play
// it one frame at a time, then compare chip registers or player state with values worked out by
// hand. PscModule lays out the bytes, load() turns them into a Song, and the accessors below it
// reach into the player. Play calls accumulate on one song, so the order of frames and checks
// inside a test matters. Some tests patch the finished bytes to get damaged or older-layout
// modules, and the last one plays real files against recorded dumps.
const int psc_row = test_support::row_of(u".psc");

using PscPattern = std::array<std::vector<uint8_t>, 3>;

// One entry of the position list: how many rows to play and which element of PscModule::patterns
// to play them from. A row count of 0xFF cannot be used, because bytes() writes that value in the
// same place to end the list.
struct PscPosition {
    uint8_t rows;
    std::size_t pattern;
};

// Sample entries: tone (2 bytes), noise or envelope offset, amplitude, flags, unused.
// The default sample repeats one entry at amplitude 15, noise off, no envelope; the
// default ornament repeats an offset of 0.
struct PscModule {
    uint8_t delay = 1;
    std::string name, author;
    std::vector<std::vector<uint8_t>> samples{{0, 0, 0, 0x0F, 0x18, 0}};
    std::vector<std::vector<uint8_t>> ornaments{{0x00, 0x00}};
    std::vector<PscPattern> patterns;
    std::vector<PscPosition> positions{{100, 0}};
    // Index into positions, not a byte address; bytes() turns it into the address of that entry.
    std::size_t loop_entry = 0;

    // Builds the module front to back, because each block's address is known only once everything
    // before it has been placed. With one sample and one ornament the sample table is at 76, the
    // ornament table at 78, the sample data at 81, the ornament data at 89 and the first pattern
    // at 91.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> m(76, ' ');
        const std::string intro = "PSC V1.07 COMPILATION OF ";
        std::copy(intro.begin(), intro.end(), m.begin());
        // The name field starts right after the 25 characters of the intro and the author field at
        // 49. Both keep the spaces the buffer was filled with, so shorter texts come out padded.
        // Lengths are not checked: more than 20 characters of author would run into the bytes set
        // from 69 on.
        std::copy(name.begin(), name.end(), m.begin() + 25);
        std::copy(author.begin(), author.end(), m.begin() + 49);
        m[69] = m[70] = 0;
        m[73] = delay;
        const std::size_t ornament_table = 76 + 2 * samples.size();
        put_word(m, 74, ornament_table);
        // Both tables must exist before the loops below, which append data and then go back to
        // fill in the entries.
        m.resize(ornament_table + 2 * ornaments.size(), 0);
        // Each sample follows one byte after the one before; the first ornament two
        // bytes after the last sample.
        for (std::size_t j = 0; j < samples.size(); ++j) {
            m.push_back(0);
            // Sample entries count from the start of the sample table at 76, so data at 81 is
            // stored as 5.
            put_word(m, 76 + 2 * j, m.size() - 76);
            m.insert(m.end(), samples[j].begin(), samples[j].end());
        }
        m.push_back(0);
        for (std::size_t j = 0; j < ornaments.size(); ++j) {
            m.push_back(0);
            // Ornament entries count from their own table instead, so data at 89 with the table at
            // 78 is stored as 11.
            put_word(m, ornament_table + 2 * j, m.size() - ornament_table);
            m.insert(m.end(), ornaments[j].begin(), ornaments[j].end());
        }
        // Start address of each channel's data per pattern, kept so that several positions can
        // share one pattern.
        std::vector<std::array<std::size_t, 3>> starts;
        for (const PscPattern& pattern : patterns) {
            std::array<std::size_t, 3> at{};
            for (int ch = 0; ch < 3; ++ch) {
                at[ch] = m.size();
                m.insert(m.end(), pattern[ch].begin(), pattern[ch].end());
            }
            starts.push_back(at);
        }
        const std::size_t list = m.size();
        // Unlike the table entries, the list address and the channel addresses inside the list are
        // absolute.
        put_word(m, 71, list);
        // Each position takes 8 bytes: a zero, the row count and three channel addresses. The loop
        // address below relies on that size.
        for (const PscPosition& position : positions) {
            m.push_back(0);
            m.push_back(position.rows);
            for (int ch = 0; ch < 3; ++ch) {
                m.resize(m.size() + 2);
                put_word(m, m.size() - 2, starts[position.pattern][ch]);
            }
        }
        m.push_back(0);
        m.push_back(0xFF);
        m.resize(m.size() + 6, 0);
        // The loop address fills the two bytes right after the 0xFF marker. For loop_entry 1 it is
        // list + 8.
        put_word(m, m.size() - 6, list + 8 * loop_entry);
        return m;
    }

    // Stores the low byte first and drops anything above 16 bits. Both bytes must already exist in
    // the vector, since it never grows it.
    static void put_word(std::vector<uint8_t>& m, std::size_t at, std::size_t value) {
        m[at] = static_cast<uint8_t>(value & 0xFF);
        m[at + 1] = static_cast<uint8_t>(value >> 8);
    }
};

// A failed load comes back as null without failing the test here, so callers assert on the result
// before using it. A module picked up by another format is reported, but the song is still
// returned.
std::unique_ptr<Song> load(const PscModule& module) {
    auto song = test_support::load_bytes(module.bytes());
    if (song) {
        EXPECT_EQ(song->format_index, psc_row);
    }
    return song;
}

// Dereferences the state without a check, so it needs a song that is bound to the PSC player.
PscPlayer& player(Song& song) { return *player_state_as<PscPlayer>(song); }
PscChannel& channel_a(Song& song) { return player(song).channels[0]; }

// Joins the channel's low and high tone registers: R0 and R1 for channel 0, R2 and R3 for 1, R4
// and R5 for 2.
uint16_t tone(const Song& song, int channel) {
    const uint8_t* r = song.chips[0].registers;
    return static_cast<uint16_t>(r[2 * channel] | (r[2 * channel + 1] << 8));
}

// Plays on from wherever the song stands, so a second call continues rather than starting over.
std::vector<int> tones_of_a(Song& song, int frames) {
    std::vector<int> tones;
    for (int f = 0; f < frames; ++f) {
        song.play_frame(song);
        tones.push_back(tone(song, 0));
    }
    return tones;
}

TEST(Psc, FirstFrameReadsAllThreeChannels) {
    PscModule module;
    module.patterns = {{{{0x66, 20, 0xC0}, {0x66, 30, 0xC0}, {0x5F, 40, 0xC0}}}};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    song->play_frame(*song);
    const uint8_t* r = song->chips[0].registers;
    EXPECT_EQ(tone(*song, 0), asc_note_table[20]);
    EXPECT_EQ(tone(*song, 1), asc_note_table[30]);
    EXPECT_EQ(tone(*song, 2), asc_note_table[40]);
    EXPECT_EQ(r[7], 0x38);  // tone on, noise off in all three
    EXPECT_EQ(r[8], 15);
    EXPECT_EQ(r[9], 15);
    // 0x5F sets volume 8 and 0x66 sets 15. The sample amplitude is scaled by volume + 1 over 16,
    // so 15 stays 15 at full volume and becomes 135 >> 4 = 8 here.
    EXPECT_EQ(r[10], (15 * 9) >> 4);
}

TEST(Psc, NoteWithoutVolumeCommandRestoresThePatternVolume) {
    // The sample lowers the volume by 1 every frame.
    PscModule module;
    module.samples = {{0, 0, 0, 0x0F, 0x18 | 0x04, 0}};
    module.patterns = {{{{0x61, 20, 0xC0, 22, 0xC0}, {0xC0}, {0xC0}}}};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    song->play_frame(*song);
    // 0x61 sets volume 10, and the sample has already taken 1 off by the end of the first frame.
    EXPECT_EQ(channel_a(*song).current_volume, 9);
    song->play_frame(*song);
    EXPECT_EQ(channel_a(*song).note, 22);
    // The second note has no volume byte. Its volume goes back to 10 and drops to 9 again;
    // carrying on from the first note would give 8.
    EXPECT_EQ(channel_a(*song).current_volume, 9);
    // The lowered volume is the one heard: volume 9 gives 150 >> 4 = 9.
    EXPECT_EQ(song->chips[0].registers[8], (15 * 10) >> 4);
}

TEST(Psc, OffCommandSilencesTheRowWhereverTheNoteIs) {
    // The same row with the off command before and after the note. An off applied at once would be
    // undone in the first order if the note then switched the sound on. The note number is stored
    // either way.
    for (const auto& row : {std::vector<uint8_t>{0x7C, 30, 0xC0}, std::vector<uint8_t>{30, 0x7C, 0xC0}}) {
        PscModule module;
        std::vector<uint8_t> a{0x66, 20, 0xC0};
        a.insert(a.end(), row.begin(), row.end());
        module.patterns = {{{a, {0xC1}, {0xC1}}}};
        auto song = load(module);
        ASSERT_NE(song, nullptr);
        song->play_frame(*song);
        EXPECT_EQ(song->chips[0].registers[8], 15);
        song->play_frame(*song);
        EXPECT_EQ(channel_a(*song).sound_on, 0) << int{row[0]};
        EXPECT_EQ(channel_a(*song).note, 30) << int{row[0]};
        EXPECT_EQ(song->chips[0].registers[8], 0) << int{row[0]};
    }
}

TEST(Psc, OrnamentOffsetsAccumulateAndWrapRoundTheNotes) {
    PscModule module;
    module.ornaments = {{0x00, 10}};
    module.patterns = {{{{0x66, 80, 0xFF}, {0xFF}, {0xFF}}}};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    // 80 + 10 = 90 is past the last note, 85, and wraps to 90 - 86 = 4. The next frame adds 10 to
    // that result, not to the note in the row, giving 14.
    EXPECT_EQ(tones_of_a(*song, 2), (std::vector<int>{asc_note_table[4], asc_note_table[14]}));
    EXPECT_EQ(channel_a(*song).note, 14);
}

TEST(Psc, AReleaseSkipsTheNextJumpBackEvenAfterAnEntryThatMovesOn) {
    // Entries 0 and 1 loop (0 moves on, 1 jumps back to 0), entry 2 loops on
    // itself. The sample's entries differ in amplitude, the ornament's in note
    // offset; the release row (0x7D, 0x71) comes after the note row.
    const std::vector<uint8_t> sample = {0, 0, 0, 15, 0x78, 0, 0, 0, 0, 14, 0xB8, 0, 0, 0, 0, 5, 0x18, 0};
    const std::vector<uint8_t> ornament = {0x60, 1, 0xA0, 0xFF, 0x00, 5};
    // Neither release row holds a note, which would start the sample and ornament again. 0x71 is
    // followed by a parameter byte, 0x7D is not.
    const std::vector<uint8_t> sample_release = {0x7D, 0xFF}, ornament_release = {0x71, 0x00, 0xFF};
    // Lets the ornament cases list note numbers while the comparison is made on tone periods.
    const auto notes = [](std::vector<int> n) {
        for (int& note : n) note = asc_note_table[note];
        return n;
    };
    struct Case {
        const char* what;
        bool ornament;
        uint8_t delay;  // 2: the release arrives on entry 0, 1: on entry 1
        std::vector<int> heard;
    };
    // At delay 1 the release arrives in frame 2, on entry 1, whose jump back is skipped: 15, 14,
    // 5. At delay 2 it arrives in frame 3, on entry 0, and has to survive until entry 1 is done:
    // 15, 14, 15, 14, 5. The ornament offsets +1, -1 and +5 add up, so note 20 gives 21, 20, ...
    // and then 25, 30.
    const Case cases[] = {
        {"sample release on entry 0", false, 2, {15, 14, 15, 14, 5, 5}},
        {"sample release on entry 1", false, 1, {15, 14, 5, 5}},
        {"ornament release on entry 0", true, 2, notes({21, 20, 21, 20, 25, 30})},
        {"ornament release on entry 1", true, 1, notes({21, 20, 25, 30})},
    };
    for (const Case& c : cases) {
        PscModule module;
        module.delay = c.delay;
        if (c.ornament) module.ornaments = {ornament};
        else module.samples = {sample};
        std::vector<uint8_t> a = {0x66, 20, 0xC0};
        const std::vector<uint8_t>& release = c.ornament ? ornament_release : sample_release;
        a.insert(a.end(), release.begin(), release.end());
        module.patterns = {{{a, {0xFF}, {0xFF}}}};
        auto song = load(module);
        ASSERT_NE(song, nullptr) << c.what;
        std::vector<int> heard;
        for (std::size_t f = 0; f < c.heard.size(); ++f) {
            song->play_frame(*song);
            // Samples are told apart by the amplitude in R8, ornaments by the tone period.
            heard.push_back(c.ornament ? tone(*song, 0) : song->chips[0].registers[8]);
        }
        EXPECT_EQ(heard, c.heard) << c.what;
    }
}

TEST(Psc, VolumeSlideParameters) {
    struct Case {
        uint8_t parameter;
        uint8_t counter_after_one_frame;
        uint8_t up;
        int frames_to_step;
        int step;
    };
    // The parameter is a signed 7-bit count of frames per step. 0x41 is 65 - 128 = -63, a step
    // down every 63 frames; 0x05 is a step up every 5. One frame has already been counted off when
    // the counter is first read.
    const Case cases[] = {{0x41, 62, 0, 63, -1}, {0x05, 4, 1, 5, +1}};
    for (const Case& c : cases) {
        PscModule module;
        module.patterns = {{{{0x61, 20, 0x70, c.parameter, 0xFF}, {0xFF}, {0xFF}}}};
        auto song = load(module);
        ASSERT_NE(song, nullptr);
        song->play_frame(*song);
        // A reference into the live player state, so the checks after further frames see the
        // current values.
        const PscChannel& a = channel_a(*song);
        EXPECT_EQ(a.volume_slide_counter, c.counter_after_one_frame) << int{c.parameter};
        EXPECT_EQ(a.volume_slide_delay, c.counter_after_one_frame + 1) << int{c.parameter};
        EXPECT_EQ(a.volume_slide_up, c.up) << int{c.parameter};
        // One frame has been played, and this stops one short of the step: 62 frames in all for
        // 0x41. The volume must still be 10 there and change on the very next frame.
        for (int f = 1; f < c.frames_to_step - 1; ++f) song->play_frame(*song);
        EXPECT_EQ(a.current_volume, 10) << int{c.parameter};
        song->play_frame(*song);
        EXPECT_EQ(a.current_volume, 10 + c.step) << int{c.parameter};
    }
}

TEST(Psc, PortamentoStopsOnceItCrossesTheNewNote) {
    // Note 12, then 0x6D with a step of 200 to note 24: 951 periods to cover.
    PscModule module;
    module.patterns = {{{{0x66, 12, 0xC0, 0x6D, 200, 24, 0xFF}, {0xFF}, {0xFF}}}};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    // The slide starts in the same frame as its row. 1902 - 5 * 200 = 902 is already below the
    // target of 951 and is heard for one frame before the period settles on 951.
    EXPECT_EQ(tones_of_a(*song, 8), (std::vector<int>{1902, 1702, 1502, 1302, 1102, 902, 951, 951}));
}

TEST(Psc, EnvelopeCommandTakesThreeParametersOnlyInChannelB) {
    {
        PscModule module;
        // Channel data is stored back to back, so if channel A took three parameters it would
        // swallow its own 20 and 0xC0 and read channel B's 21 as its note.
        module.patterns = {{{{0x7A, 0x08, 20, 0xC0}, {21, 0xC0}, {22, 0xC0}}}};
        auto song = load(module);
        ASSERT_NE(song, nullptr);
        // Cleared so that the mask holds this frame's writes only. The registers alone could not
        // show that the envelope was left untouched.
        song->chips[0].written_mask = 0;
        song->play_frame(*song);
        EXPECT_EQ(channel_a(*song).note, 20);
        EXPECT_EQ(player(*song).channels[1].note, 21);
        EXPECT_EQ(song->chips[0].written_mask & ((1u << 11) | (1u << 12) | (1u << 13)), 0u);
    }
    {
        PscModule module;
        // The parameters are the shape, of which only the low four bits reach R13, then the low
        // and high bytes of the period.
        module.patterns = {{{{20, 0xC0}, {0x7A, 0x1E, 0x34, 0x12, 21, 0xC0}, {22, 0xC0}}}};
        auto song = load(module);
        ASSERT_NE(song, nullptr);
        song->play_frame(*song);
        EXPECT_EQ(player(*song).channels[1].note, 21);
        EXPECT_EQ(player(*song).channels[2].note, 22);
        const uint8_t* r = song->chips[0].registers;
        EXPECT_EQ(r[13], 0x0E);
        EXPECT_EQ(r[11], 0x34);
        EXPECT_EQ(r[12], 0x12);
    }
}

TEST(Psc, EnvelopeEntriesSlideTheEnvelopePeriodWhenTheNoiseIsOff) {
    struct Case {
        uint8_t flags;          // of sample 1, the one channel A plays
        uint8_t r11, r12, r6;   // after two frames
    };
    const Case cases[] = {
        {0x08, 0x08, 0x02, 0x00},  // 0x01FE + 5 + 5, carried into R12
        {0x00, 0xFE, 0x01, 10},    // noise on: the offset goes to the noise
    };
    for (const Case& c : cases) {
        PscModule module;
        module.samples = {{0, 0, 0, 0x0F, 0x18, 0}, {0, 0, 5, 0x0F, c.flags, 0}};
        // Channel A plays sample 1 with its offset of 5 and drives its level from the envelope,
        // hence 0x1F in R8. Channel B sets the period to 0x01FE, a value whose low byte overflows
        // within two frames: 0x01FE + 10 = 0x0208. The other sample has noise and envelope off, so
        // it adds nothing to either sum.
        module.patterns = {{{{0x81, 0x57, 20, 0xFF}, {0x7A, 0x0E, 0xFE, 0x01, 0x66, 21, 0xFF}, {0xFF}}}};
        auto song = load(module);
        ASSERT_NE(song, nullptr);
        song->play_frame(*song);
        EXPECT_EQ(song->chips[0].registers[8], 0x1F) << int{c.flags};
        song->play_frame(*song);
        const uint8_t* r = song->chips[0].registers;
        EXPECT_EQ(r[11], c.r11) << int{c.flags};
        EXPECT_EQ(r[12], c.r12) << int{c.flags};
        EXPECT_EQ(r[6], c.r6) << int{c.flags};
    }
}

TEST(Psc, Note86PlaysTheHighestNote) {
    PscModule module;
    // 0x56 is 86, one past the last note and just below 0x57. It is held at 85, unlike an
    // ornament's sum, which wraps round to the low notes.
    module.patterns = {{{{0x66, 0x56, 0x6F, 0x00, 0xFF}, {0xFF}, {0xFF}}}};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    song->play_frame(*song);
    EXPECT_EQ(channel_a(*song).note, 85);
    EXPECT_EQ(tone(*song, 0), asc_note_table[85]);
}

TEST(Psc, LengthLoopAndTextsAgreeWithPlayback) {
    // Two rows at delay 2, then three at the delay 3 that the second position sets.
    PscModule module;
    module.delay = 2;
    module.name = "A NAME";
    module.author = "AN AUTHOR";
    module.patterns = {{{{0x66, 20, 0xC1}, {0xC1}, {0xC1}}}, {{{0x6E, 3, 30, 0xC2}, {0xC2}, {0xC2}}}};
    module.positions = {{2, 0}, {3, 1}};
    module.loop_entry = 1;
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 2 * 2 + 3 * 3);
    EXPECT_EQ(song->loop_frame, 4);
    // The texts keep their padding to 20 characters.
    EXPECT_EQ(song->name, u"A NAME              ");
    EXPECT_EQ(song->author, u"AN AUTHOR           ");

    std::vector<int> notes;
    // One frame more than the length, to see the jump back to the loop position.
    for (int f = 0; f < song->length + 1; ++f) {
        song->play_frame(*song);
        notes.push_back(channel_a(*song).note);
    }
    // Frame 14 starts the loop position again.
    EXPECT_EQ(notes, (std::vector<int>{20, 20, 20, 20, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30}));
    const uint16_t list = song->module[71] | (song->module[72] << 8);
    // The pointer already stands after the entry being played: the loop entry is at list + 8 and
    // the next one at list + 16.
    EXPECT_EQ(player(*song).position, list + 16);
    EXPECT_EQ(player(*song).rows_left, 3);
}

TEST(Psc, LengthCountsTheTempoOfEveryRowReadAgain) {
    // Positions 1 and 3 play the same pattern, whose row sets delay 2; position 2's sets 3.
    PscModule module;
    module.patterns = {{{{0x6E, 2, 20, 0xC0}, {0xC0}, {0xC0}}}, {{{0x6E, 3, 21, 0xC0}, {0xC0}, {0xC0}}}};
    module.positions = {{1, 0}, {1, 1}, {1, 0}};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    // Position 3 must go back to delay 2 when its row is read again. Counting each pattern's tempo
    // only once would leave 3 in force and give 8.
    EXPECT_EQ(song->length, 2 + 3 + 2);
}

TEST(Psc, Detection) {
    PscModule module;
    // The first sample has two entries; 0x20 in the flags of the first is what carries it on to
    // the second. One of the damages below clears that bit.
    module.samples = {{0, 0, 0, 0x0F, 0x38, 0, 0, 0, 0, 0x0F, 0x18, 0}, {0, 0, 0, 0x0F, 0x18, 0}};
    module.patterns = {{{{0x66, 20, 0xC0}, {0xC0}, {0xC0}}}};
    const std::vector<uint8_t> good = module.bytes();
    EXPECT_TRUE(psc_detect(good.data(), static_cast<uint32_t>(good.size())));

    struct Damage {
        std::size_t at;
        uint8_t value;
        const char* what;
    };
    const std::size_t list = good[71] | (good[72] << 8);
    // The stored entry is relative to the table at 76, so the base is added to get the position in
    // the file.
    const std::size_t first_sample = 76 + (good[76] | (good[77] << 8));
    // Each case changes one byte of a module that passes. The list holds one position, so list + 1
    // is its row count, where 0xFF ends the list at once, and list + 9 is the end marker itself.
    const Damage damages[] = {
        {74, static_cast<uint8_t>(good[74] + 1), "odd ornament table offset"},
        {first_sample + 4, 0x18, "first sample ends before the second starts"},
        {list + 1, 0xFF, "empty position list"},
        {list + 9, 0x10, "position list without an end"},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> bad = good;
        bad[d.at] = d.value;
        EXPECT_FALSE(psc_detect(bad.data(), static_cast<uint32_t>(bad.size()))) << d.what;
    }
    EXPECT_FALSE(psc_detect(good.data(), 77));
    // Cuts the file right after the end marker, so the loop address that follows it is missing.
    EXPECT_FALSE(psc_detect(good.data(), static_cast<uint32_t>(list + 10)));
}

TEST(Psc, DamagedOffsetsStayInsideTheModule) {
    // Sample 3 and ornament 2 lie past their tables, in ornament table entries that the
    // check does not look at; they and channel B's pattern point at the top of the
    // address space.
    PscModule module;
    module.samples = {{0, 0, 0, 0x0F, 0x18, 0}, {0, 0, 0, 0x0F, 0x18, 0}};
    module.ornaments = {{0x00, 0}, {0x00, 0}, {0x00, 0}, {0x00, 0}};
    // 0x83 selects sample 3 and 0xA2 ornament 2.
    module.patterns = {{{{0x66, 0x83, 0xA2, 20, 0xFF}, {0xC0}, {0xC0}}}};
    std::vector<uint8_t> bytes = module.bytes();
    const std::size_t ornament_table = bytes[74] | (bytes[75] << 8);
    // The patched addresses below depend on this: sample 3's entry is at 76 + 6 = 82, which is
    // ornament entry 1, and ornament 2's is at 80 + 4 = 84.
    ASSERT_EQ(ornament_table, 80u);
    // The base is taken off first because the player adds it back, which lands both offsets
    // exactly on 0xFFFF.
    PscModule::put_word(bytes, 82, 0xFFFF - 76);
    PscModule::put_word(bytes, 84, 0xFFFF - ornament_table);
    const std::size_t list = bytes[71] | (bytes[72] << 8);
    // The second channel address of the first position, which is channel B's.
    PscModule::put_word(bytes, list + 4, 0xFFFE);
    auto song = test_support::load_bytes(bytes);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->format_index, psc_row);
    song->play_frame(*song);
    EXPECT_EQ(channel_a(*song).sample_offset, 0xFFFF);
    EXPECT_EQ(channel_a(*song).ornament_offset, 0xFFFF);
    // No values are checked here. The frames only have to run while the sample, the ornament and
    // channel B are read across the end of the address space.
    for (int f = 0; f < 300; ++f) song->play_frame(*song);
}

struct CorpusFile {
    const char* name;
    const char16_t* title;
    const char16_t* author;
    int32_t frames;
    int32_t loop_frame;
    // A lower bound: the corpus test accepts more matching frames than this, but not fewer.
    int32_t identical_frames;  // with the reference dump
};

// The same module with every sample- and ornament-table entry made absolute, as the
// editors before 1.04 wrote them.
std::vector<uint8_t> old_layout_of(const PscModule& module) {
    std::vector<uint8_t> m = module.bytes();
    const std::size_t ornament_table = m[74] | (m[75] << 8);
    // Adds the table's own address to an entry in place. In a module with two samples and two
    // ornaments, the first sample's 9 becomes 85 and the first ornament's 20, from the table at
    // 80, becomes 100.
    const auto rebase = [&](std::size_t at, std::size_t base) {
        PscModule::put_word(m, at, base + (m[at] | (m[at + 1] << 8)));
    };
    for (std::size_t i = 0; i < module.samples.size(); ++i) rebase(76 + 2 * i, 76);
    for (std::size_t i = 0; i < module.ornaments.size(); ++i) rebase(ornament_table + 2 * i, ornament_table);
    return m;
}

TEST(Psc, OlderLayoutIsChosenByStructureAndPlaysAlike) {
    PscModule module;
    module.samples = {{0, 0, 0, 0x0F, 0x18, 0}, {0, 0, 0, 0x0C, 0x18, 0}};
    module.ornaments = {{0x00, 0x00}, {0x00, 0x02, 0x00, 0x03}};
    module.patterns = {{{{0x66, 0x81, 0xA1, 20, 0xC0, 0x80, 32, 0xC0}, {0x66, 30, 0xC0}, {0xC0}}}};
    const std::vector<uint8_t> original = module.bytes();
    const std::vector<uint8_t> converted = old_layout_of(module);
    // Makes sure the conversion changed something; otherwise the comparison below would play the
    // same bytes twice.
    ASSERT_NE(converted, original);

    auto reference = load(module);
    ASSERT_NE(reference, nullptr);
    // The base added to sample entries tells the layouts apart: 76 for relative entries, 0 for
    // absolute ones.
    EXPECT_EQ(player(*reference).sample_base, 76);
    const auto expected = test_support::chip_registers(*reference, 0, 12);
    EXPECT_NE(expected[0][0], expected[1][0]);  // the ornament moves the note every frame

    struct Case {
        const char* what;
        const char* version_text;  // written over bytes 0-8; none keeps the module's
    };
    const Case cases[] = {{"as converted", nullptr}, {"labelled 1.07", "PSC V1.07"}, {"labelled 1.00", "PSC V1.00"}};
    // The version text must not decide the layout: the converted module has to get base 0 and the
    // same registers under either label.
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = converted;
        // Nine characters are copied, without the terminator, so the rest of the header stays as
        // it was.
        if (c.version_text) std::copy(c.version_text, c.version_text + 9, bytes.begin());
        auto song = test_support::load_bytes(bytes);
        ASSERT_NE(song, nullptr) << c.what;
        EXPECT_EQ(song->format_index, psc_row) << c.what;
        EXPECT_EQ(player(*song).sample_base, 0) << c.what;
        EXPECT_EQ(player(*song).ornament_base, 0) << c.what;
        EXPECT_EQ(song->length, reference->length) << c.what;
        EXPECT_EQ(test_support::chip_registers(*song, 0, 12), expected) << c.what;
    }

    // Fitting neither layout: refused by content, played with the newer one by extension.
    std::vector<uint8_t> neither = converted;
    // 0xF000 lies past the end of this small module both as an absolute address and with 76 added,
    // so neither reading fits.
    PscModule::put_word(neither, 76, 0xF000);
    EXPECT_FALSE(psc_detect(neither.data(), static_cast<uint32_t>(neither.size())));
    // Binds the player directly, since detection has just refused these bytes.
    auto by_extension = test_support::bind_to_player(psc_row, neither);
    ASSERT_NE(by_extension, nullptr);
    EXPECT_EQ(player(*by_extension).sample_base, 76);
    // The result is not compared; the player only has to get through 20 frames with a sample
    // address outside the module.
    test_support::chip_registers(*by_extension, 0, 20);
}

TEST(PscCorpus, EveryFileConvertsWithItsTextsAndMatchesItsReference) {
    QUIBEL_REQUIRE_CORPUS();
    const CorpusFile files[] = {
        {"guitar.psc", u"TEACH PLAY ON GUITAR", u"MAST/FTL'98         ", 4608, 0, 4608},
        {"vt_BUZZ16_1.psc", u"a|\\|!/\\/\\ mu5t |)!e ", u"SaiR00S/EI/1998     ", 6144, 768, 6144},
    };
    for (const CorpusFile& file : files) {
        auto song = test_support::load_corpus(file.name);
        ASSERT_NE(song, nullptr) << file.name;
        EXPECT_EQ(song->format_index, psc_row) << file.name;
        EXPECT_EQ(song->name, file.title) << file.name;
        EXPECT_EQ(song->author, file.author) << file.name;
        EXPECT_EQ(song->length, file.frames) << file.name;
        EXPECT_EQ(song->loop_frame, file.loop_frame) << file.name;
        // Each corpus file has its dump beside it, under the full file name with .debugay added.
        const auto match =
            reference_dump::compare(*song, test_support::corpus_dir() / (std::string(file.name) + ".debugay"));
        // Checked apart from the matches, so that a dump of the wrong length is reported as such.
        EXPECT_EQ(match.reference_frames, file.frames) << file.name;
        EXPECT_GE(match.identical_frames, file.identical_frames) << file.name;
    }
}

}  // namespace
