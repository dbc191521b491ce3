// SQ-Tracker player: relocation, the content check, rows, re-triggers, commands,
// samples and ornaments, the mixer, the length walk, and the real modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "core/module_bytes.h"
#include "core/song.h"
#include "formats/trackers/sqt.h"
#include "reference_dump.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Row number of the .sqt entry, looked up once at start-up. The load helper compares a song's
// format_index with it, and the damage test binds raw bytes to that row's player.
const int32_t sqt_row = test_support::row_of(u".sqt");

// One sample step. A positive shift raises the period, a negative one lowers it.
struct Step {
    // With no envelope running, volume 15 at attenuation 0 gives 15 in the amplitude register, so
    // the tests read attenuation as a drop from 15.
    uint8_t volume = 15;
    bool tone = true;
    bool noise = false;
    uint8_t noise_period = 0;
    int shift = 0;
};

// Builds one sample record: loop step, loop length, then 32 steps of three bytes, 98 bytes in all.
// A step list shorter than 32 is filled by repeating its last step, and an empty list gives
// default steps, so a single Step is enough for a constant sample.
Bytes sample(uint8_t loop_step, uint8_t loop_length, const std::vector<Step>& steps) {
    Bytes record{loop_step, loop_length};
    for (std::size_t i = 0; i < 32; ++i) {
        const Step s = i < steps.size() ? steps[i] : (steps.empty() ? Step{} : steps.back());
        const unsigned magnitude = static_cast<unsigned>(std::abs(s.shift));
        // The five-bit noise period is split: its upper four bits sit above the volume here and
        // its lowest bit becomes bit 7 of the next byte. Period 17 at volume 15 gives 0x8F here
        // (17 >> 1 is 8) and sets 0x80 in the second byte.
        record.push_back(static_cast<uint8_t>((s.volume & 0x0F) | ((s.noise_period >> 1) << 4)));
        // The shift is stored as a 12-bit magnitude with a separate sign bit, and 0x10 set means
        // the period goes up. A shift of 300 (0x12C) puts 1 in the low nibble here and 0x2C in the
        // third byte, while a shift of 0 counts as positive.
        record.push_back(static_cast<uint8_t>(((magnitude >> 8) & 0x0F) | (s.shift >= 0 ? 0x10 : 0) |
                                              (s.noise ? 0x20 : 0) | (s.tone ? 0x40 : 0) |
                                              ((s.noise_period & 1) << 7)));
        record.push_back(static_cast<uint8_t>(magnitude & 0xFF));
    }
    return record;
}

// Step i raises the period by i, so the tone register tells which step played.
Bytes counting_sample(uint8_t loop_step, uint8_t loop_length) {
    // Stepping by one keeps the steps apart for any loop the tests choose: the distance from the
    // note's period is the step number itself, from 0 to 31.
    std::vector<Step> steps(32);
    for (int i = 0; i < 32; ++i) steps[i].shift = i;
    return sample(loop_step, loop_length, steps);
}

// Builds one ornament record: loop step, loop length and 32 note offsets, 34 bytes in all. Missing
// offsets become 0, unlike sample(), which repeats its last step.
Bytes ornament(uint8_t loop_step, uint8_t loop_length, const std::vector<uint8_t>& offsets) {
    Bytes record{loop_step, loop_length};
    for (std::size_t i = 0; i < 32; ++i) record.push_back(i < offsets.size() ? offsets[i] : 0);
    return record;
}

// A pattern: row count, events, then enough skips that the rows after the
// events stay quiet instead of reading the next pattern.
Bytes pattern(uint8_t rows, const Bytes& events = {}) {
    Bytes bytes{rows};
    bytes.insert(bytes.end(), events.begin(), events.end());
    // A skip byte 0xA0 + n passes its own row and n more, so 0xAF covers 16 rows and seventeen of
    // them cover 272. That is more than the 256 rows played when a row count of 0 wraps, the
    // longest stretch a pattern here has to fill.
    bytes.insert(bytes.end(), 17, 0xAF);
    return bytes;
}

// Position entry: pattern and attenuation/transposition byte for C, B and A, then the delay.
using Position = std::array<uint8_t, 7>;

// Describes a module as lists of records and lays it out as a file. Samples, ornaments and
// patterns are numbered from 1 in the file, so samples[0] is sample 1. The defaults give one
// looping counting sample and one ornament without offsets, and a test replaces just the parts it
// is about.
struct SqtModule {
    std::vector<Bytes> samples{counting_sample(0, 32)};
    std::vector<Bytes> ornaments{ornament(0, 32, {})};
    std::vector<Bytes> patterns;
    std::vector<Position> positions;
    // Index into positions, counted from 0. Not used when loop_at_end is set.
    std::size_t loop_entry = 0;
    // Added to the pointers that build() writes, so a loader has to subtract it again. It is far
    // from 0 so that a missed or doubled subtraction shows up.
    uint16_t base = 0x6000;  // address the module was compiled for, minus its start
    bool loop_at_end = false;  // loop word points at the list's closing 0

    // Writes the tables first with empty entries, then appends the records and fills in their
    // addresses, and ends with the position list and its closing 0. With one sample, one ornament
    // and two patterns the tables end at 20, so sample 1 starts at 20, ornament 1 at 118 and
    // pattern 1 at 152.
    Bytes build() const {
        const std::size_t ns = samples.size(), no = ornaments.size(), np = patterns.size();
        // Entry n lies at table + 2 * n, so the slot for number 0 overlaps whatever comes before
        // the table. For the sample table that is the loop word at offset 10, and sample 1's
        // pointer is at 12. The tables can therefore follow each other without a gap.
        const std::size_t ornament_table = 10 + 2 * ns, pattern_table = ornament_table + 2 * no;
        // The extra two bytes are needed because numbering starts at 1: the last pattern's entry
        // is at pattern_table + 2 * np and takes two bytes. Offsets 0 and 1 stay 0.
        Bytes out(pattern_table + 2 * np + 2, 0);
        auto put_word = [&out](std::size_t offset, std::size_t value) {
            out[offset] = static_cast<uint8_t>(value & 0xFF);
            out[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
        };
        auto address = [this](std::size_t offset) { return offset + base; };
        auto append_records = [&](const std::vector<Bytes>& records, std::size_t table) {
            for (std::size_t i = 0; i < records.size(); ++i) {
                // The pointer must be stored before the record is appended, since out.size() is
                // the record's start only until then.
                put_word(table + 2 * (i + 1), address(out.size()));
                out.insert(out.end(), records[i].begin(), records[i].end());
            }
        };
        append_records(samples, 10);
        append_records(ornaments, ornament_table);
        append_records(patterns, pattern_table);
        const std::size_t list = out.size();
        for (const Position& p : positions) out.insert(out.end(), p.begin(), p.end());
        // Position entries are seven bytes, so entry 1 lies 7 bytes into the list. In the other
        // case out.size() is the offset of the closing 0, which the next line appends.
        const std::size_t loop = loop_at_end ? out.size() : list + 7 * loop_entry;
        out.push_back(0);
        put_word(2, address(10));
        put_word(4, address(ornament_table));
        put_word(6, address(pattern_table));
        put_word(8, address(list));
        // This word shares offset 10 with the unused slot 0 of the sample table. The records are
        // stored from entry 1 on, so neither overwrites the other.
        put_word(10, address(loop));
        return out;
    }
};

// Channel A plays `events` from pattern 2; B and C play the quiet pattern 1 of `rows` rows.
SqtModule one_channel(const Bytes& events, uint8_t delay = 1, uint8_t rows = 255, uint8_t a_flags = 0x00,
                      uint8_t a_attribute = 0) {
    // Positions hold C, B, A in that order, so channel A's pattern and attribute are the fifth and
    // sixth bytes. a_flags goes into A's pattern byte, where 0x80 turns the effects on.
    // a_attribute holds the transposition code in its high nibble and the attenuation in its low
    // one.
    SqtModule m;
    m.patterns = {pattern(rows), pattern(rows, events)};
    m.positions = {{0x01, 0, 0x01, 0, static_cast<uint8_t>(0x02 | a_flags), a_attribute, delay}};
    return m;
}

// Takes the module through the normal loading path, so recognition is tested along with playing.
// The check here is an EXPECT, because ASSERT cannot be used in a function that returns a value,
// and so callers must test for null before they use the song.
std::unique_ptr<Song> load(const SqtModule& m) {
    auto song = test_support::load_bytes(m.build());
    EXPECT_NE(song, nullptr);
    if (song) {
        EXPECT_EQ(song->format_index, sqt_row);
    }
    return song;
}

// Copy of the chip after one frame. r holds the registers as they stand, including values left
// from earlier frames, and written has a bit for each register touched in this frame. Together
// they tell a fresh write of the same value from an old one.
struct Frame {
    std::array<uint8_t, 16> r;
    uint16_t written;
    uint16_t tone(int channel) const { return static_cast<uint16_t>(r[2 * channel] | (r[2 * channel + 1] << 8)); }
};

// Clears the mask first, so that written describes this frame alone. The song advances by one
// frame per call and can't be rewound, so the order of calls in a test is the order of frames.
Frame play(Song& song) {
    song.chips[0].written_mask = 0;
    song.play_frame(song);
    Frame f{};
    std::copy(std::begin(song.chips[0].registers), std::end(song.chips[0].registers), f.r.begin());
    f.written = song.chips[0].written_mask;
    return f;
}

// Element i is the frame i + 1 steps after the song's current place, which is why the messages in
// the tests print i + 1.
std::vector<Frame> play(Song& song, int frames) {
    std::vector<Frame> out;
    for (int i = 0; i < frames; ++i) out.push_back(play(song));
    return out;
}

// Looks for an exact period and gives -1 if there is none. A sample shift must be taken off the
// tone before the call, or a correct note would not be found.
int note_of(uint16_t tone) {
    const auto* it = std::find(std::begin(sqt_note_table), std::end(sqt_note_table), tone);
    return it == std::end(sqt_note_table) ? -1 : static_cast<int>(it - std::begin(sqt_note_table));
}

// The note number itself, 0x30 being 48, is the event byte.
constexpr uint8_t note_48 = 0x30;  // period 214: 214 + 31 still fits the low tone register
// This meaning holds for the byte that follows a note, where sample n is 0x80 + 2 * n: 0x84 and
// 0x86 select samples 2 and 3. As an event of its own, a byte from this range changes the note
// instead.
constexpr uint8_t with_sample_1 = 0x82;

// Which step of counting_sample channel A played, from its tone, for a note.
int step_of(const Frame& f, int note = 48) { return f.tone(0) - sqt_note_table[note]; }

TEST(Sqt, NoteTable) {
    EXPECT_EQ(sqt_note_table[0], 3421);
    EXPECT_EQ(sqt_note_table[11], 1812);
    EXPECT_EQ(sqt_note_table[48], 214);
    EXPECT_EQ(sqt_note_table[95], 14);
    // Reading the table from its end must give rising periods, so a higher note never has a longer
    // period than a lower one.
    EXPECT_TRUE(std::is_sorted(std::rbegin(sqt_note_table), std::rend(sqt_note_table)));
}

// All 32 steps are played once before the loop begins, even if the loop lies early in the sample.
// Loop step 5 with length 3 gives 0 to 31 and then 5, 6, 7, 5 and so on.
TEST(Sqt, SampleLoops) {
    struct Case {
        uint8_t loop_step, loop_length;
        std::vector<int> after_first_pass;  // steps played after steps 0-31
    };
    const Case cases[] = {
        {5, 3, {5, 6, 7, 5, 6, 7, 5}},
        {0, 32, {0, 1, 2, 3}},
        {31, 1, {31, 31, 31}},
    };
    for (const Case& c : cases) {
        // One row lasts one frame here and the pattern has 255 rows, so the note isn't played
        // again while the loop is observed.
        SqtModule m = one_channel({note_48, with_sample_1});
        m.samples = {counting_sample(c.loop_step, c.loop_length)};
        auto song = load(m);
        ASSERT_NE(song, nullptr);
        const auto frames = play(*song, 32 + static_cast<int>(c.after_first_pass.size()));
        for (int i = 0; i < 32; ++i) EXPECT_EQ(step_of(frames[i]), i) << "loop step " << int(c.loop_step);
        for (std::size_t i = 0; i < c.after_first_pass.size(); ++i) {
            EXPECT_EQ(step_of(frames[32 + i]), c.after_first_pass[i]) << "loop step " << int(c.loop_step);
            // A looping sample stays audible, in contrast to one without a loop, whose volume
            // drops to 0 at this same frame.
            EXPECT_EQ(frames[32 + i].r[8], 15);
        }
    }
}

TEST(Sqt, SampleWithoutLoopFallsSilent) {
    SqtModule m = one_channel({note_48, with_sample_1});
    // Loop step 32 lies outside the steps 0 to 31 and stands for no loop.
    m.samples = {counting_sample(32, 0)};
    auto song = load(m);
    ASSERT_NE(song, nullptr);
    const auto frames = play(*song, 40);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(frames[i].r[8], 15) << i;
        // Mixer bits are off when set: bit 0 is channel A's tone and bit 3 its noise.
        EXPECT_EQ(frames[i].r[7] & 0x09, 0x08) << i;  // tone on, noise off
    }
    for (int i = 32; i < 40; ++i) {
        EXPECT_EQ(frames[i].r[8], 0) << i;
        EXPECT_EQ(frames[i].r[7] & 0x09, 0x09) << i;  // both off
        // The tone is left alone when the sample ends, so the last step's shift of 31 is still in
        // the registers: 214 + 31 is 245.
        EXPECT_EQ(step_of(frames[i]), 31) << "tone registers keep the last tone";
    }
    // The ornament stops with the sample, although the sample alone ran out of steps.
    const SqtChannel& a = player_state_as<SqtPlayer>(*song)->channels[sqt_channel_a];
    EXPECT_FALSE(a.sample_on);
    EXPECT_FALSE(a.ornament_on);
}

TEST(Sqt, OrnamentLoops) {
    struct Case {
        uint8_t ornament_loop_step, ornament_loop_length;
        std::vector<int> after_first_pass;
    };
    const Case cases[] = {
        {10, 2, {10, 11, 10, 11}},
        // No loop of its own: the sample's loop step 4 and length 3, over the ornament's values.
        {32, 0, {4, 5, 6, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        // Offset i at step i makes the note itself tell which ornament step played, as the
        // counting sample does with its shifts.
        std::vector<uint8_t> offsets(32);
        for (int i = 0; i < 32; ++i) offsets[i] = static_cast<uint8_t>(i);
        SqtModule m = one_channel({24, 0xC2, 0x10});  // note 24, sample 1, ornament 1
        // A constant sample without a shift leaves the tone at an exact table period, which
        // note_of() needs. Its loop step 4 and length 3 matter for the second case, where the
        // ornament follows them.
        m.samples = {sample(4, 3, {Step{}})};
        m.ornaments = {ornament(c.ornament_loop_step, c.ornament_loop_length, offsets)};
        auto song = load(m);
        ASSERT_NE(song, nullptr);
        const auto frames = play(*song, 32 + static_cast<int>(c.after_first_pass.size()));
        // Note 24 plus the largest offset, 31, is 55, well under the limit of 95, so clamping
        // can't hide a wrong step.
        for (int i = 0; i < 32; ++i) EXPECT_EQ(note_of(frames[i].tone(0)), 24 + i);
        for (std::size_t i = 0; i < c.after_first_pass.size(); ++i)
            EXPECT_EQ(note_of(frames[32 + i].tone(0)), 24 + c.after_first_pass[i])
                << "ornament loop step " << int(c.ornament_loop_step) << ", frame " << 33 + i;
    }
}

// One event per row at one frame per row, so each frame shows the effect of one event. The sample
// step goes back to 0 on a re-trigger and otherwise moves on by one, which separates a change of
// note from a restart.
TEST(Sqt, EventsAndRetriggers) {
    // Step numbers of the counting sample show every restart of the sample.
    auto song = load(one_channel({
        note_48, with_sample_1,  // row 1: step 0, 1, ...
        0x80 | 0x00,             // row 2: note +0 and re-trigger
        0xB3,                    // row 3: re-trigger now and at each of the next three rows
        0xA3,                    // row 7: this row and three more pass, nothing restarts
        0xB0,                    // row 11: one re-trigger
        0x34, 0x80,              // row 12: a note whose one-byte group keeps the sample running
        0x92,                    // row 13: note -2 and re-trigger: the saved group has no sample
        0xC1,                    // row 14: select sample 1
        0x83,                    // row 15: note +3, re-trigger from the sample byte
    }));
    ASSERT_NE(song, nullptr);
    const auto frames = play(*song, 17);
    // Pairs of note and sample step. The re-trigger byte at row 3 holds four rows at step 0, then
    // the skip lets steps 1 to 4 pass. At row 12 the note changes to 52 but the step goes on to 1,
    // and at row 13 it goes on to 2, because the group that is repeated there selects no sample.
    const std::vector<std::pair<int, int>> expected = {
        {48, 0}, {48, 0}, {48, 0}, {48, 0}, {48, 0}, {48, 0}, {48, 1}, {48, 2}, {48, 3},
        {48, 4}, {48, 0}, {52, 1}, {50, 2}, {50, 0}, {53, 0}, {53, 1}, {53, 2},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The expected note's period is subtracted, so a wrong note shows up as a wrong step too.
        EXPECT_EQ(step_of(frames[i], expected[i].first), expected[i].second) << "frame " << i + 1;
    }
}

// The shape written is the envelope type less one, modulo 16: type 9 gives 8, type 16 gives 15 and
// type 0 wraps to 15. Events that also switch the channel off still start the envelope, so the two
// effects have to be checked separately.
TEST(Sqt, ChannelOffAndEnvelopeEvents) {
    struct Case {
        Bytes events;
        int shape;           // R13 written in frame 2, or -1
        bool channel_off;    // after frame 2
    };
    const Case cases[] = {
        {{note_48, with_sample_1, 0x6F}, -1, true},
        {{note_48, with_sample_1, 0x60, 0x21}, 15, false},  // type 0
        {{note_48, with_sample_1, 0x69, 0x21}, 8, false},
        {{note_48, with_sample_1, 0x6E, 0x21}, 13, false},
        {{note_48, with_sample_1, 0x78, 0x21}, 8, true},    // off, then type 9
        {{note_48, with_sample_1, 0x7F, 0x21}, 15, true},   // off, then type 16
        {{note_48, 0xC2, 0x0F, 0x21}, 14, false},           // group command 15 (frame 1)
    };
    for (const Case& c : cases) {
        auto song = load(one_channel(c.events));
        ASSERT_NE(song, nullptr);
        const Frame first = play(*song);
        const Frame second = play(*song);
        // A command inside the note's group acts in the first row, together with the note. The
        // other cases put the command in the second row, so it shows up one frame later.
        const bool from_group = c.events[1] == 0xC2;
        const Frame& with_command = from_group ? first : second;
        if (c.shape < 0) {
            EXPECT_EQ(second.written & (1u << 13), 0);
        } else {
            EXPECT_NE(with_command.written & (1u << 13), 0);
            EXPECT_EQ(with_command.r[13], c.shape);
            // The byte after the event goes to R11, the low half of the envelope period.
            EXPECT_EQ(with_command.r[11], 0x21);
        }
        EXPECT_EQ((second.r[7] & 0x09) == 0x09, c.channel_off) << "event " << int(c.events[2]);
        // The amplitude stays 15 with an envelope running, since this sample's steps have a volume
        // other than 0.
        EXPECT_EQ(second.r[8], c.channel_off ? 0 : 15);
        EXPECT_EQ(second.written & (1u << 12), 0) << "R12 is never written";
    }
}

TEST(Sqt, EnvelopeSampleStepsPlayAtVolume16) {
    SqtModule m = one_channel({note_48, 0xC2, 0x09, 0x40});  // sample 1, envelope shape 8
    // Only the step with volume 0 hands the amplitude to the envelope: 16 is the envelope bit with
    // no volume in it. The next step has volume 7 and plays at 7 while the envelope goes on.
    m.samples = {sample(0, 32, {Step{0}, Step{7}})};
    auto song = load(m);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(play(*song).r[8], 16);
    EXPECT_EQ(play(*song).r[8], 7);
}

// Runs the same command with and without bit 7 of channel A's pattern byte. Type 1 sets A's
// attenuation and type 2 adds to it (1 + 14 is 15), types 3 and 4 do the same for the three
// channels, and types 5 and 6 set or raise the delay.
TEST(Sqt, VolumeAndSpeedCommandsNeedTheEffectsFlag) {
    struct Case {
        uint8_t type, parameter;
        std::array<uint8_t, 3> attenuation;  // A, B, C once the command acted
        uint8_t delay;
    };
    // Position attenuations A 1, B 2, C 3; delay 4.
    const Case cases[] = {
        {1, 0x17, {7, 2, 3}, 4},  {2, 0x0E, {15, 2, 3}, 4}, {3, 0x05, {5, 5, 5}, 4},
        {4, 0x0F, {0, 1, 2}, 4},  {5, 0x23, {1, 2, 3}, 3},  {5, 0x00, {1, 2, 3}, 32},
        {5, 0x20, {1, 2, 3}, 32}, {6, 0x02, {1, 2, 3}, 6},  {6, 0x1C, {1, 2, 3}, 32},
    };
    for (const Case& c : cases) {
        for (const bool effects : {true, false}) {
            SqtModule m;
            m.patterns = {pattern(255), pattern(255, {note_48, 0xC2, c.type, c.parameter})};
            // The three attenuations differ, so a command that reaches the wrong channel is
            // noticed.
            m.positions = {{0x01, 0x03, 0x01, 0x02, static_cast<uint8_t>(0x02 | (effects ? 0x80 : 0)), 0x01, 4}};
            auto song = load(m);
            ASSERT_NE(song, nullptr);
            const Frame f = play(*song);
            const SqtPlayer& player = *player_state_as<SqtPlayer>(*song);
            const std::array<uint8_t, 3> unchanged{1, 2, 3};
            const auto& want = effects ? c.attenuation : unchanged;
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(player.channels[ch].attenuation, want[ch])
                    << "type " << int(c.type) << " effects " << effects << " channel " << ch;
            EXPECT_EQ(player.delay, effects ? c.delay : 4) << "type " << int(c.type);
            // The command takes effect in the frame that reads it, before the amplitude is worked
            // out: attenuation 7 gives 8 at once.
            EXPECT_EQ(f.r[8], 15 - want[0]);
        }
    }
}

// The effects bit guards volume and speed only. one_channel() leaves it clear here, and slides and
// envelopes must work all the same.
TEST(Sqt, SlidesAndEnvelopesActWithoutTheEffectsFlag) {
    struct Case {
        Bytes group;
        std::vector<int> tone_offsets;  // tone minus the note's period, frames 1..
    };
    const Case cases[] = {
        {{0xC2, 0x08, 0x03}, {0, 3, 6, 9}},
        {{0xC2, 0x07, 0x03}, {0, -3, -6, -9}},
    };
    for (const Case& c : cases) {
        Bytes events{note_48};
        events.insert(events.end(), c.group.begin(), c.group.end());
        SqtModule m = one_channel(events);
        // A sample without a shift leaves the slide as the only thing that moves the tone.
        m.samples = {sample(0, 32, {Step{}})};
        auto song = load(m);
        ASSERT_NE(song, nullptr);
        for (std::size_t i = 0; i < c.tone_offsets.size(); ++i)
            EXPECT_EQ(play(*song).tone(0), 214 + c.tone_offsets[i]) << "frame " << i + 1;
    }
    auto song = load(one_channel({note_48, 0xC2, 0x0B, 0x33}));
    ASSERT_NE(song, nullptr);
    const Frame f = play(*song);
    EXPECT_EQ(f.r[13], 10);
    EXPECT_EQ(f.r[11], 0x33);
}

TEST(Sqt, SpeedZeroMeans32FramesPerRow) {
    for (const bool effects : {true, false}) {
        SqtModule m;
        // Without the effects bit the command is ignored, but its parameter 0x00 still has to be
        // passed over. Otherwise row 2 would begin with that byte instead of note 64.
        m.patterns = {pattern(2), pattern(2, {note_48, 0xC2, 0x05, 0x00, 0x40, with_sample_1})};
        m.positions = {{0x01, 0, 0x01, 0, static_cast<uint8_t>(0x02 | (effects ? 0x80 : 0)), 0, 3}};
        auto song = load(m);
        ASSERT_NE(song, nullptr);
        const int row_frames = effects ? 32 : 3;
        // The length must follow the speed command as playing does: two rows give 64 frames with
        // effects and 6 without.
        EXPECT_EQ(song->length, 2 * row_frames);
        const auto frames = play(*song, row_frames + 1);
        // The last frame of row 1 plays sample step row_frames - 1, 31 or 2, and that shift is
        // taken off before the lookup.
        EXPECT_EQ(note_of(static_cast<uint16_t>(frames[row_frames - 1].tone(0) - (row_frames - 1))), 48);
        EXPECT_EQ(frames[row_frames].tone(0), sqt_note_table[64]) << "second row starts at frame " << row_frames + 1;
    }
}

// Codes 0 to 8 raise the note by their value, and 9 to 15 lower it by 1 to 7, so 15 takes 48 to
// 41. The sum is held in a byte and limited to 95 afterwards, so 0 - 1 becomes 255 and then plays
// as 95, not as 0.
TEST(Sqt, TranspositionAndNoteLimit) {
    struct Case {
        uint8_t note, code;
        int played;
    };
    const Case cases[] = {
        {48, 0, 48}, {48, 5, 53}, {48, 8, 56}, {48, 9, 47}, {48, 15, 41},
        {95, 1, 95}, {90, 8, 95}, {0, 9, 95},  // above 95, and below 0 wrapping past 255
    };
    for (const Case& c : cases) {
        SqtModule m = one_channel({c.note, with_sample_1}, 1, 255, 0, static_cast<uint8_t>(c.code << 4));
        m.samples = {sample(0, 32, {Step{}})};
        auto song = load(m);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(play(*song).tone(0), sqt_note_table[c.played]) << "note " << int(c.note) << " code " << int(c.code);
    }
}

// Command 3 stores its whole parameter as the attenuation. With 0xF0, 15 - 240 wraps to 31, whose
// bit 7 is clear, so 31 reaches the register. With 0x14, 15 - 20 wraps to 251, bit 7 is set and
// the amplitude is 0.
TEST(Sqt, AttenuationAbove15IsNotMasked) {
    struct Case {
        uint8_t volume, parameter, amplitude;
    };
    // (volume - parameter) modulo 256, forced to 0 only when bit 7 is set.
    const Case cases[] = {{15, 0x14, 0}, {15, 0xF0, 31}, {5, 0xF0, 21}, {15, 0x0F, 0}, {3, 0x0F, 0}, {15, 0x8F, 0}};
    for (const Case& c : cases) {
        SqtModule m = one_channel({note_48, 0xC2, 0x03, c.parameter}, 1, 255, 0x80);
        m.samples = {sample(0, 32, {Step{c.volume}})};
        auto song = load(m);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(play(*song).r[8], c.amplitude) << "volume " << int(c.volume) << " parameter " << int(c.parameter);
        // The command is in channel A's pattern, and reading channel C shows that it reached the
        // other channels with its value unmasked.
        EXPECT_EQ(player_state_as<SqtPlayer>(*song)->channels[sqt_channel_c].attenuation, c.parameter);
    }
}

TEST(Sqt, MixerAndNoiseInChannelOrder) {
    // C: tone and noise 5; B: noise 9 only; A: tone only, or tone and noise 17.
    for (const bool a_noise : {false, true}) {
        SqtModule m;
        // Sample 3 keeps its noise period of 17 even when its noise is off, so the test also shows
        // that a period without the noise bit is not used.
        m.samples = {sample(0, 32, {Step{15, true, true, 5}}), sample(0, 32, {Step{15, false, true, 9}}),
                     sample(0, 32, {Step{15, true, a_noise, 17}})};
        m.patterns = {pattern(255, {note_48, 0x82}), pattern(255, {note_48, 0x84, 0x6F}),
                      pattern(255, {note_48, 0x86})};
        // Each channel has its own pattern: C plays pattern 1, B pattern 2 and A pattern 3.
        m.positions = {{0x01, 0, 0x02, 0, 0x03, 0, 1}};
        auto song = load(m);
        ASSERT_NE(song, nullptr);
        const Frame first = play(*song);
        EXPECT_NE(first.written & (1u << 6), 0);
        // The three channels share R6 and are worked out in the order C, B, A. B's 9 replaces C's
        // 5, and A's 17 replaces both if A has noise.
        EXPECT_EQ(first.r[6], a_noise ? 17 : 9) << "the last channel computed with noise wins";
        // Set bits switch off. 0x02 is B's missing tone, and 0x0A adds bit 3 for A's missing
        // noise.
        EXPECT_EQ(first.r[7], a_noise ? 0x02 : 0x0A);
        // Row 2 turns B off: both of its bits set, volume 0, tone registers unchanged.
        const Frame second = play(*song);
        // Switching B off sets its bits 1 and 4, which turns 0x02 into 0x12 and 0x0A into 0x1A.
        EXPECT_EQ(second.r[7], a_noise ? 0x12 : 0x1A);
        EXPECT_EQ(second.r[9], 0);
        EXPECT_EQ(second.tone(1), first.tone(1));
    }
}

// Counting and playing treat a row count of 0 differently. The length walk adds nothing for it,
// while the player's counter wraps and runs through 256 rows.
TEST(Sqt, ZeroRowPatternInChannelC) {
    SqtModule m;
    m.patterns = {pattern(0), pattern(1), pattern(1, {note_48, with_sample_1}), pattern(1, {0x40, with_sample_1})};
    m.positions = {{0x01, 0, 0x02, 0, 0x03, 0, 1}, {0x02, 0, 0x02, 0, 0x04, 0, 1}};
    auto song = load(m);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 1) << "the 0-row position counts no frames";
    // The player's row counter wraps: 256 rows of the first position, then the second.
    const auto frames = play(*song, 257);
    // Frame 256 is the last one of the first position. The sample loops over its 32 steps, so it
    // is at step 255 % 32, or 31, and that shift is removed before the lookup.
    EXPECT_EQ(note_of(static_cast<uint16_t>(frames[255].tone(0) - (255 % 32))), 48);
    EXPECT_EQ(note_of(frames[256].tone(0)), 64);
}

// Positions of different row counts and delays check that the length is a sum over entries and
// that the loop frame is the sum before the loop entry.
TEST(Sqt, LoopFrameAndPlaybackAfterTheEnd) {
    SqtModule m;
    m.patterns = {pattern(2), pattern(1), pattern(3, {note_48, with_sample_1}), pattern(1, {0x40, with_sample_1}),
                  pattern(1, {0x24, with_sample_1})};
    // 2 rows of 3 frames, 1 row of 5, 2 rows of 2: only channel C's pattern gives the row count
    m.positions = {{0x01, 0, 0x01, 0, 0x03, 0, 3}, {0x02, 0, 0x02, 0, 0x04, 0, 5}, {0x01, 0, 0x02, 0, 0x05, 0, 2}};
    m.loop_entry = 1;
    auto song = load(m);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 6 + 5 + 4);
    EXPECT_EQ(song->loop_frame, 6);
    const auto frames = play(*song, song->length + 9);
    // The two looped positions last 5 + 4 frames, so nine frames cover the loop once: frame index
    // 15 must equal index 6. Notes restart the sample in each position, so nothing carried over
    // makes the passes differ.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(frames[song->length + i].r, frames[song->loop_frame + i].r) << i;

    m.loop_at_end = true;
    song = load(m);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 15);
    EXPECT_EQ(song->loop_frame, 0) << "a loop word that names no entry";
}

// Compares the working copy with the file to find exactly which words were lowered. A second
// relocation would take the base off twice and fail the comparison.
TEST(Sqt, ReadInfoLeavesTheModuleRelocatedOnce) {
    SqtModule m = one_channel({note_48, with_sample_1});
    const Bytes file = m.build();
    auto song = test_support::load_bytes(file);
    ASSERT_NE(song, nullptr);
    const ModuleBytes module(song->module), original(file);
    // Relocated words: offsets 2 up to the pattern table's entry 2; everything else as in the file.
    const std::size_t last_word = original.word(6) - m.base + 4;
    for (std::size_t offset = 0; offset < file.size(); ++offset) {
        if (offset >= 2 && offset <= last_word + 1) continue;
        ASSERT_EQ(song->module[offset], file[offset]) << offset;
    }
    for (std::size_t offset = 2; offset <= last_word; offset += 2)
        EXPECT_EQ(module.word(offset), original.word(offset) - m.base) << offset;
    // The file's own bytes must stay as they were, since relocation works on the module copy.
    EXPECT_TRUE(std::equal(file.begin(), file.end(), song->file_data.begin()));
}

// Gives a zeroed 64 KB buffer with low-byte-first words at the given offsets. Relocation can be
// tested on it directly, without a module that would pass recognition.
Bytes module_buffer(std::initializer_list<std::pair<std::size_t, uint16_t>> words) {
    Bytes bytes(65536, 0);
    for (const auto& [offset, value] : words) {
        bytes[offset] = static_cast<uint8_t>(value & 0xFF);
        bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
    }
    return bytes;
}

// The base is the word at offset 2 less 10, where the sample table has to begin. Words are lowered
// one after another up to the entry of the highest pattern named in the list, and a failure on the
// way doesn't undo the ones already done.
TEST(Sqt, RelocateFailures) {
    // base 0x100: header words 2..10, position list at offset 40 naming pattern 1.
    auto good = [] {
        Bytes b = module_buffer({{2, 0x10A}, {4, 0x10C}, {6, 0x10E}, {8, 0x128}, {10, 0x128}, {12, 0x120},
                                 {14, 0x122}, {16, 0x124}});
        b[40] = 0x01;
        return b;
    };
    Bytes ok = good();
    ASSERT_TRUE(sqt_relocate(ok));
    const ModuleBytes relocated(ok);
    EXPECT_EQ(relocated.word(2), 10);
    EXPECT_EQ(relocated.word(8), 40);
    EXPECT_EQ(relocated.word(16), 0x24) << "pattern 1's entry is the last word rewritten";
    // The word after the last one is 0, below the base, so trying to rewrite it would have made
    // the call fail.
    EXPECT_EQ(relocated.word(18), 0);

    struct Case {
        const char* what;
        Bytes bytes;
        std::size_t untouched_from;  // first word the failure leaves as it was
    };
    std::vector<Case> cases;
    cases.push_back({"sample table below 10", module_buffer({{2, 9}, {8, 40}}), 2});
    cases.push_back({"position list before the module", module_buffer({{2, 0x10A}, {8, 0x0FF}}), 2});
    {
        Bytes b = module_buffer({{2, 10}, {6, 12}, {8, 65520}});
        // With 1 in every byte the list has no closing 0. Entries at 65520 and 65527 fit, but one
        // at 65534 would need seven bytes where two are left.
        std::fill(b.begin() + 65520, b.end(), 0x01);
        cases.push_back({"position list past 65528", b, 2});
    }
    // The pattern table lands at offset 0 and the list is empty, so the last word to rewrite would
    // lie before the first one at offset 2.
    cases.push_back({"no word to rewrite", module_buffer({{2, 0x10A}, {6, 0x100}, {8, 0x128}}), 2});
    {
        Bytes b = module_buffer({{2, 10}, {6, 0xFFFF}, {8, 40}});
        b[40] = 0x01;
        // Pattern 1's entry would be at 65535 + 2, past the address space. The value 65536 means
        // that no bytes are compared afterwards.
        cases.push_back({"words beyond offset 65534", b, 65536});
    }
    {
        Bytes b = good();
        b[14] = 0x00;  // ornament 1 below the base
        b[15] = 0x00;
        // The words at 2 to 12 have been lowered by the time the one at 14 fails, so only the
        // bytes from 14 on must be unchanged.
        cases.push_back({"an address below the base", b, 14});
    }
    for (Case& c : cases) {
        const Bytes before = c.bytes;
        EXPECT_FALSE(sqt_relocate(c.bytes)) << c.what;
        for (std::size_t offset = c.untouched_from; offset < before.size(); ++offset)
            ASSERT_EQ(c.bytes[offset], before[offset]) << c.what << " at " << offset;
    }
    // A buffer shorter than the words to rewrite is refused at its end.
    Bytes short_buffer = good();
    short_buffer.resize(15);
    EXPECT_FALSE(sqt_relocate(short_buffer));
}

TEST(Sqt, ModuleThatFailsRelocationLoadsSilent) {
    // Pattern 2's pointer is not checked by detection; below the base it stops relocation.
    SqtModule m = one_channel({note_48, with_sample_1});
    Bytes bytes = m.build();
    // The pattern table's address less the base gives its offset in the file, and + 4 is the entry
    // of pattern 2.
    const std::size_t pattern_2 = ModuleBytes(bytes).word(6) - m.base + 4;
    bytes[pattern_2] = bytes[pattern_2 + 1] = 0;
    auto song = test_support::load_bytes(bytes);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->format_index, sqt_row);
    EXPECT_EQ(song->length, 0);
    // A failed relocation leaves the song without player state, yet play_frame must still be
    // callable. It then writes no register.
    EXPECT_EQ(player_state_as<SqtPlayer>(*song), nullptr);
    EXPECT_EQ(play(*song).written, 0);
}

// Each damaged case changes one byte of a module that passes, so a refusal can be put down to that
// byte. Recognition relies on the layout without gaps: ornament 1 must start 98 bytes after sample
// 1 and pattern 1 34 bytes after ornament 1.
TEST(Sqt, Detect) {
    const Bytes good = one_channel({note_48, with_sample_1}).build();
    EXPECT_TRUE(sqt_detect(good.data(), static_cast<uint32_t>(good.size())));
    struct Case {
        const char* what;
        std::size_t offset;
        uint8_t value;
    };
    const Case damaged[] = {
        {"ornament table before the sample table", 5, 0x00},
        {"sample 1 not after the pattern table", 12, 0xFF},
        {"ornament 1 not 98 bytes after sample 1", 14, 0xFF},
        {"pattern 1 not 34 bytes after ornament 1", 16, 0xFF},
        {"list without its closing 0", good.size() - 1, 0x01},
    };
    for (const Case& c : damaged) {
        Bytes bytes = good;
        bytes[c.offset] = c.value;
        EXPECT_FALSE(sqt_detect(bytes.data(), static_cast<uint32_t>(bytes.size()))) << c.what;
    }
    // Cut short, the check reads nothing past the end and says no.
    for (std::size_t size : {std::size_t{0}, std::size_t{16}, std::size_t{17}, good.size() - 2}) {
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(sqt_detect(cut.data(), static_cast<uint32_t>(cut.size()))) << size;
    }
}

TEST(Sqt, DamagedModulesStayInsideTheBuffer) {
    // Numbers past the tables, events at the end of the address space, loop
    // lengths of 0: nothing is checked while playing, so these must only not read astray.
    std::vector<Bytes> modules;
    {
        SqtModule m = one_channel({0x5F, 0xFF, 0xFF, 0x0F, 0xFF, 0xDF, 0xB5});  // sample 31, ornament 31
        m.samples = {sample(7, 0, {Step{}})};
        m.ornaments = {ornament(9, 0, {})};
        modules.push_back(m.build());
    }
    {
        SqtModule m = one_channel({note_48, 0xC2, 0x10});
        m.samples = {sample(32, 0, {Step{}})};
        m.ornaments = {ornament(32, 0, {})};  // follows the sample's loop length of 0
        modules.push_back(m.build());
    }
    {
        SqtModule m = one_channel({note_48, with_sample_1});
        // The first entry names patterns for C and B that have no table entry and has a delay of
        // 0. The second names pattern 0 for B.
        m.positions = {{0x7F, 0xFF, 0x7F, 0x9F, 0x02, 0, 0}, {0x01, 0, 0x00, 0, 0x01, 0, 3}};  // pattern 127, delay 0
        m.base = 0;  // so that relocating pointers past the pattern table does not fail
        modules.push_back(m.build());
    }
    {
        // Compiled at 0: pattern 2 and sample 1 relocate to the top of the address space.
        SqtModule m = one_channel({note_48, with_sample_1, 0xB7});
        m.base = 0;
        Bytes bytes = m.build();
        const std::size_t pattern_table = ModuleBytes(bytes).word(6);
        bytes[pattern_table + 4] = bytes[pattern_table + 5] = 0xFF;
        // Sample 1 now starts at 0xFFF0, 16 bytes below the top, while its record is 98 bytes
        // long.
        bytes[12] = 0xF0;
        bytes[13] = 0xFF;
        modules.push_back(bytes);
    }
    for (std::size_t i = 0; i < modules.size(); ++i) {
        // Goes to the player directly, since these modules are not meant to depend on passing
        // recognition.
        auto song = test_support::bind_to_player(sqt_row, modules[i]);
        ASSERT_NE(player_state_as<SqtPlayer>(*song), nullptr) << i;
        for (int frame = 0; frame < 3000; ++frame) song->play_frame(*song);
        // A second song from the same bytes plays the same registers.
        auto again = test_support::bind_to_player(sqt_row, modules[i]);
        for (int frame = 0; frame < 3000; ++frame) again->play_frame(*again);
        // Playing is expected to depend on the module's bytes alone. A read outside the buffer
        // could pick up something different in the second run and change the registers.
        EXPECT_TRUE(std::equal(std::begin(song->chips[0].registers), std::end(song->chips[0].registers),
                               std::begin(again->chips[0].registers)))
            << i;
    }
}

TEST(Sqt, CorpusModulesMatchTheirDumps) {
    QUIBEL_REQUIRE_CORPUS();
    for (const char* name : {"tsd.sqt", "vt_Factor6_-_giannacrk.sqt", "vt_TDM_-_freedom.sqt"}) {
        auto song = test_support::load_corpus(name);
        ASSERT_NE(song, nullptr) << name;
        EXPECT_EQ(song->format_index, sqt_row) << name;
        const auto reference = reference_dump::read(test_support::corpus_dir() / (std::string(name) + ".debugay"));
        // The dump has one entry per frame, so its size checks the length walk on real modules.
        EXPECT_EQ(song->length, static_cast<int32_t>(reference.size())) << name;
        std::size_t identical = 0;
        std::string first_difference;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            // The song is stepped once per entry even after a mismatch, which keeps it aligned
            // with the dump, and the first difference is kept because later ones may follow from
            // it.
            if (reference_dump::play_frame(*song) == reference[i]) ++identical;
            else if (first_difference.empty()) first_difference = "frame " + std::to_string(i + 1);
        }
        EXPECT_EQ(identical, reference.size()) << name << ": first difference at " << first_difference;
    }
}

}  // namespace
