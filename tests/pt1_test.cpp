// Pro Tracker 1: small modules built here, one behaviour each, and the corpus file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "formats/trackers/pt1.h"
#include "formats/trackers/pt_note_table.h"
#include "tests/test_support.h"

namespace {

// Steps are three packed bytes as made by entry(). After the last step playback returns to the
// step numbered loop.
struct Pt1Sample {
    uint8_t loop = 0;
    std::vector<std::array<uint8_t, 3>> entries;
};

// One sample step: amplitude, signed tone offset, noise period, mixer switches.
std::array<uint8_t, 3> entry(int amplitude, int tone_offset = 0, int noise = 0, bool noise_off = true,
                             bool tone_off = false) {
    // The offset is stored as a 12-bit magnitude with its sign apart, in bit 5 of the second byte,
    // set for zero and above. entry(8, 0x123, 6, false, false) gives 0x18, 0x26, 0x23. Amplitude
    // must stay within 15 and noise within 31, or they spill into the neighbouring bits.
    const int magnitude = std::abs(tone_offset);
    return {static_cast<uint8_t>(amplitude | (((magnitude >> 8) & 0x0F) << 4)),
            static_cast<uint8_t>(noise | (tone_offset >= 0 ? 0x20 : 0) | (tone_off ? 0x40 : 0) | (noise_off ? 0x80 : 0)),
            static_cast<uint8_t>(magnitude & 0xFF)};
}

// Lays out a module the way the editor does: header, position list ending in 0xFF
// just before the pattern table, channel data, samples, then 64-byte ornaments
// starting where the last sample ends.
struct Pt1Module {
    // Frames per row tick. Most tests keep 1, so that one frame is one tick, or raise it to hold a
    // note while a sample runs.
    uint8_t delay = 1;
    std::vector<uint8_t> positions = {0};
    uint8_t loop_position = 0;
    std::string name = "test tune";
    std::vector<std::array<std::vector<uint8_t>, 3>> patterns;
    // Sample 0 with a single step at full amplitude. As the step repeats, tones stay steady unless
    // a test brings its own sample.
    std::map<int, Pt1Sample> samples = {{0, {0, {entry(15)}}}};
    std::map<int, std::vector<uint8_t>> ornaments;

    // Fills the fixed 99-byte header, then appends the parts and writes their offsets back. The
    // header holds 16 sample words from byte 3, 16 ornament words from 35, the pattern table word
    // at 67 and 30 name bytes from 69.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(99, 0);
        out[0] = delay;
        out[1] = static_cast<uint8_t>(positions.size());
        out[2] = loop_position;
        // A longer name is cut at 30 characters, since byte 99 already belongs to the position
        // list; a shorter one is followed by zeros.
        for (std::size_t i = 0; i < name.size() && i < 30; ++i) out[69 + i] = static_cast<uint8_t>(name[i]);
        out.insert(out.end(), positions.begin(), positions.end());
        out.push_back(0xFF);
        auto put_word = [&](std::size_t at, std::size_t value) {
            out[at] = static_cast<uint8_t>(value & 0xFF);
            out[at + 1] = static_cast<uint8_t>(value >> 8);
        };
        // Taken directly after the 0xFF, which puts the end mark in the byte before the table.
        // With one position the table is at 99 + 1 + 1 = 101.
        const std::size_t table = out.size();
        put_word(67, table);
        out.resize(table + 6 * patterns.size(), 0);
        for (std::size_t p = 0; p < patterns.size(); ++p)
            for (int c = 0; c < 3; ++c) {
                put_word(table + 6 * p + 2 * c, out.size());
                out.insert(out.end(), patterns[p][c].begin(), patterns[p][c].end());
            }
        // The map runs in rising index order, so samples lie in the file in that order. Numbers
        // not in the map keep the offset 0 from the header.
        for (const auto& [index, sample] : samples) {
            put_word(3 + 2 * index, out.size());
            out.push_back(static_cast<uint8_t>(sample.entries.size()));
            out.push_back(sample.loop);
            for (const auto& e : sample.entries) out.insert(out.end(), e.begin(), e.end());
        }
        std::map<int, std::vector<uint8_t>> all = ornaments;
        // Adds a flat ornament 0 unless the test supplied one; emplace leaves an existing entry
        // alone.
        all.emplace(0, std::vector<uint8_t>{});
        // Bound by value on purpose: steps is resized below to exactly 64 bytes, padding a short
        // ornament with zeros, and the map entry stays as it was.
        for (auto [index, steps] : all) {
            put_word(35 + 2 * index, out.size());
            steps.resize(64, 0);
            out.insert(out.end(), steps.begin(), steps.end());
        }
        return out;
    }
};

// Empty rows enough for every test, so that no channel reads past its data.
std::vector<uint8_t> rest_rows() { return std::vector<uint8_t>(300, 0x90); }

// Loads by content and then checks the chosen format row, so each player test also confirms that
// its module is recognised as .pt1.
std::unique_ptr<Song> load(const Pt1Module& module) {
    auto song = test_support::load_bytes(module.bytes());
    EXPECT_NE(song, nullptr);
    if (song) {
        EXPECT_EQ(song->format_index, test_support::row_of(u".pt1"));
    }
    return song;
}

using test_support::tone_a;
using test_support::tones_a;

// Compares with literal periods and not with pt_note_table, so a change to the table entry for
// note 46 makes this fail. 0x60 selects sample 0, and delay 1 gives a note per frame.
TEST(Pt1Player, Note46SoundsOnePeriodLower) {
    Pt1Module m;
    m.patterns = {{{{0x60, 45, 46, 47, 0xFF}, rest_rows(), rest_rows()}}};
    auto song = load(m);
    EXPECT_EQ(tones_a(*song, 3), (std::vector<int>{284, 267, 252}));
}

// The command 0x91 sets delay 0 on the row it stands in, overriding the header's 1. Note 10 then
// holds for frames 0 to 255 and note 20 starts on frame 256.
TEST(Pt1Player, DelayZeroMeans256FramesPerRow) {
    Pt1Module m;
    m.patterns = {{{{0x60, 0x91, 10, 20, 0xFF}, rest_rows(), rest_rows()}}};
    auto song = load(m);
    const std::vector<int> tones = tones_a(*song, 258);
    EXPECT_EQ(tones[0], pt_note_table[10]);
    EXPECT_EQ(tones[255], pt_note_table[10]);
    EXPECT_EQ(tones[256], pt_note_table[20]);
    EXPECT_EQ(tones[257], pt_note_table[20]);
}

// 0xB3 leaves two ticks empty after a row, so at delay 1 the notes come three frames apart.
TEST(Pt1Player, RowSkipSpacesTheChannelsRows) {
    Pt1Module m;
    m.patterns = {{{{0x60, 0xB3, 10, 20, 30, 0xFF}, rest_rows(), rest_rows()}}};
    auto song = load(m);
    const int n10 = pt_note_table[10], n20 = pt_note_table[20], n30 = pt_note_table[30];
    EXPECT_EQ(tones_a(*song, 7), (std::vector<int>{n10, n10, n10, n20, n20, n20, n30}));
}

// The ornament is read at the sample's step, not at a counter of its own. On the fourth frame the
// sample loops back to step 1, and the tone is 10 + 12 = 22; a separate counter would have reached
// step 3 of the ornament, which is 0.
TEST(Pt1Player, OrnamentAdvancesWithTheSample) {
    Pt1Module m;
    m.delay = 6;
    m.samples[1] = {1, {entry(15), entry(14), entry(13)}};
    m.ornaments[2] = {0, 12, 24};
    m.patterns = {{{{0x61, 0x72, 10, 20, 0xFF}, rest_rows(), rest_rows()}}};
    auto song = load(m);
    std::vector<int> tones, amplitudes;
    for (int f = 0; f < 8; ++f) {
        song->play_frame(*song);
        tones.push_back(tone_a(*song));
        amplitudes.push_back(song->chips[0].registers[8]);
    }
    const auto t = [](int n) { return static_cast<int>(pt_note_table[n]); };
    // Sample steps 0 1 2 1 2 1, then the new note restarts sample and ornament.
    EXPECT_EQ(tones, (std::vector<int>{t(10), t(22), t(34), t(22), t(34), t(22), t(20), t(32)}));
    EXPECT_EQ(amplitudes, (std::vector<int>{15, 14, 13, 14, 13, 14, 15, 14}));
}

// Note 5 gives 5 + 100 = 105 and, with 0xF6 as -10, 5 - 10 = -5; both play note 95. The sample
// needs four steps here because the ornament moves with it, and the fifth frame is step 0 again.
TEST(Pt1Player, OrnamentSumsOutsideTheTablePlayTheTopNote) {
    Pt1Module m;
    m.samples[0] = {0, {entry(15), entry(15), entry(15), entry(15)}};
    m.ornaments[1] = {100, 0xF6, 0, 3};
    m.delay = 10;
    m.patterns = {{{{0x60, 0x71, 5, 0xFF}, rest_rows(), rest_rows()}}};
    auto song = load(m);
    EXPECT_EQ(tones_a(*song, 5), (std::vector<int>{pt_note_table[95], pt_note_table[95], pt_note_table[5],
                                                   pt_note_table[8], pt_note_table[95]}));
}

// Sets up three different channels and checks one frame. 0x8B followed by 0x34, 0x12 gives shape
// 0x0A and period 0x1234, low byte first. A's amplitude is 137 * 15 / 256 = 8 in whole numbers. In
// the mixer a set bit switches off, bits 0 to 2 for tone and 3 to 5 for noise.
TEST(Pt1Player, MixerVolumeNoiseAndEnvelope) {
    Pt1Module m;
    m.delay = 10;
    m.samples[2] = {0, {entry(12, -3, 4, false, true)}};
    m.samples[3] = {0, {entry(8, 0x123, 6, false, false)}};
    m.patterns = {{{{0x60, 0xA9, 20, 0xFF}, {0x62, 20}, {0x8B, 0x34, 0x12, 0x63, 20}}}};
    auto song = load(m);
    song->play_frame(*song);
    const uint8_t* r = song->chips[0].registers;
    EXPECT_EQ(r[7], 0x08 | 0x02);  // A: noise off; B: tone off
    EXPECT_EQ(tone_a(*song), pt_note_table[20]);
    EXPECT_EQ(r[2] | (r[3] << 8), pt_note_table[20] - 3);
    EXPECT_EQ(r[4] | (r[5] << 8), pt_note_table[20] + 0x123);
    EXPECT_EQ(r[8], (17 * 8 + 1) * 15 / 256);  // volume 8 scales amplitude 15
    EXPECT_EQ(r[9], 12);
    EXPECT_EQ(r[10], 0x10 | 8);
    EXPECT_EQ(r[6], 6);  // channel C's noise wins over B's
    EXPECT_EQ(r[13], 0x0A);
    EXPECT_EQ(r[11], 0x34);
    EXPECT_EQ(r[12], 0x12);
}

// Playback returns to position 1 after the last one, giving rows 20 and 10 again, while loop_frame
// stays 0. The length counts 2 + 1 + 2 rows of three frames, 15 in all.
TEST(Pt1Player, PositionsAdvanceAndLoopWithoutALoopFrame) {
    Pt1Module m;
    m.delay = 3;
    m.positions = {0, 1, 0};
    m.loop_position = 1;
    m.patterns = {{{{0x60, 10, 11, 0xFF}, rest_rows(), rest_rows()}}, {{{0x60, 20, 0xFF}, rest_rows(), rest_rows()}}};
    auto song = load(m);
    EXPECT_EQ(song->length, 3 * (2 + 1 + 2));
    EXPECT_EQ(song->loop_frame, 0);
    std::vector<int> rows;
    const std::vector<int> tones = tones_a(*song, 3 * 7);
    // Takes the first frame of each row; 21 frames at delay 3 are seven rows, two more than one
    // pass holds.
    for (std::size_t f = 0; f < tones.size(); f += 3) rows.push_back(tones[f]);
    const int n10 = pt_note_table[10], n11 = pt_note_table[11], n20 = pt_note_table[20];
    EXPECT_EQ(rows, (std::vector<int>{n10, n11, n20, n10, n11, n20, n10}));

    Pt1Module empty = m;
    // Leaves a count of 0 and a list holding just its 0xFF. The length function is called
    // directly, since this is about its result and not about loading.
    empty.positions.clear();
    std::vector<uint8_t> bytes = empty.bytes();
    EXPECT_EQ(pt1_length(ModuleBytes(bytes)), 0);
}

// 0xB2 makes a row last two ticks. Note 10 takes 2 * 2 = 4 frames; 0x94 then sets delay 3, so
// notes 11 and 12 take 6 each, 16 in all. Counted from 1, the tone changes on frames 5 and 11, and
// on 17 where the pattern starts over.
TEST(Pt1Player, LengthCountsDelayCommandsAndRowSkips) {
    Pt1Module m;
    m.delay = 2;
    m.patterns = {{{{0x60, 0xB2, 10, 0x94, 11, 12, 0xFF}, rest_rows(), rest_rows()}}};
    auto song = load(m);
    // Rows every other tick: ticks 1-2 at delay 2, then ticks 3-6 at delay 3.
    EXPECT_EQ(song->length, 2 + 2 + 4 * 3);
    std::vector<int> changes;
    const std::vector<int> tones = tones_a(*song, song->length + 1);
    for (std::size_t f = 1; f < tones.size(); ++f)
        if (tones[f] != tones[f - 1]) changes.push_back(static_cast<int>(f) + 1);
    // The pattern ends on the frame after the counted length.
    EXPECT_EQ(changes, (std::vector<int>{5, 11, 17}));
}

// Channel A holds 600 empty rows and no end mark. Counting stops at 256 ticks per position, so two
// positions at delay 3 come to 1536 frames.
TEST(Pt1Player, LengthTakesAPatternThatNeverEndsAs256RowTicks) {
    Pt1Module m;
    m.delay = 3;
    m.positions = {0, 0};
    m.patterns = {{{std::vector<uint8_t>(600, 0x90), rest_rows(), rest_rows()}}};
    auto song = load(m);
    EXPECT_EQ(song->length, 2 * 256 * 3);
}

TEST(Pt1Player, NothingHappensWithoutAPlayerRecord) {
    Pt1Module m;
    m.patterns = {{{{10, 0xFF}, rest_rows(), rest_rows()}}};
    auto song = load(m);
    EXPECT_EQ(song->name, u"test tune");
    // Takes away the state that play_frame works on. The call must then return without writing a
    // register, which the cleared mask shows.
    song->player_state.reset();
    song->chips[0].written_mask = 0;
    song->play_frame(*song);
    EXPECT_EQ(song->chips[0].written_mask, 0);
}

// The layout puts sample 0 at 709, sample 4 at 714, ornament 0 at 722 and ornament 5 at 786, with
// 850 bytes in all. Sample 4 ends at 714 + 2 + 2 * 3 = 722, exactly where the ornaments begin, and
// the checks below disturb that fit.
std::vector<uint8_t> detect_fixture() {
    Pt1Module m;
    m.samples[4] = {0, {entry(1), entry(2)}};
    m.ornaments[5] = {1, 2, 3};
    m.patterns = {{{{10, 0xFF}, rest_rows(), rest_rows()}}};
    return m.bytes();
}

uint16_t word_at(const std::vector<uint8_t>& b, std::size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
void put_word(std::vector<uint8_t>& b, std::size_t at, uint32_t value) {
    b[at] = static_cast<uint8_t>(value & 0xFF);
    b[at + 1] = static_cast<uint8_t>(value >> 8);
}

TEST(Pt1Detect, EachCheckRejects) {
    const std::vector<uint8_t> good = detect_fixture();
    ASSERT_TRUE(pt1_detect(good.data(), static_cast<uint32_t>(good.size())));
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; what they need
        // they read from the bytes.
        void (*change)(std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"pattern table at the end", [](auto& b) { put_word(b, 67, static_cast<uint32_t>(b.size())); }},
        {"last sample one step longer", [](auto& b) { ++b[word_at(b, 3 + 2 * 4)]; }},
        {"last sample one step shorter", [](auto& b) { --b[word_at(b, 3 + 2 * 4)]; }},
        {"a sample after the ornaments", [](auto& b) { put_word(b, 3 + 2 * 7, word_at(b, 35 + 2 * 5)); }},
        {"an ornament inside the header", [](auto& b) { put_word(b, 35 + 2 * 9, 102); }},
        {"all samples inside the header", [](auto& b) {
             // The other sample words are cleared first, so that the one at 102 is the only sample
             // left to judge by.
             for (int k = 0; k < 16; ++k) put_word(b, 3 + 2 * k, 0);
             put_word(b, 3, 102);
         }},
        {"last ornament past the end", [](auto& b) { put_word(b, 35 + 2 * 9, static_cast<uint32_t>(b.size()) - 62); }},
        {"position list without its end", [](auto& b) { b[100] = 0x00; }},
        {"position list ends too early", [](auto& b) { b[99] = 0xFF; }},
    };
    for (const Case& c : cases) {
        // A fresh copy per case, so that one damage does not carry over into the next.
        std::vector<uint8_t> bytes = good;
        c.change(bytes);
        EXPECT_FALSE(pt1_detect(bytes.data(), static_cast<uint32_t>(bytes.size()))) << c.what;
    }
    // The last ornament may end one byte past the data.
    const std::vector<uint8_t> short_by_one(good.begin(), good.end() - 1);
    // Ornament 5 starts at 786 and ends at 850, one past the 849 bytes given here. The case above
    // that points ornament 9 at size - 62 ends two past, and is refused.
    EXPECT_TRUE(pt1_detect(short_by_one.data(), static_cast<uint32_t>(short_by_one.size())));
    // Every shorter prefix, in a buffer of its own size, is refused without reading past it.
    for (std::size_t size = 0; size + 1 < good.size(); ++size) {
        const std::vector<uint8_t> prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(pt1_detect(prefix.data(), static_cast<uint32_t>(size))) << size;
    }
}

// The modules are bound to the .pt1 row directly, so damage that recognition would refuse still
// reaches the length count and the player. What is required is a length that is not negative and
// 600 frames played to the end.
TEST(Pt1Player, DamagedModulesStayInsideTheBuffer) {
    const std::vector<uint8_t> bytes = detect_fixture();
    std::vector<std::vector<uint8_t>> damaged;
    std::vector<uint8_t> endless = bytes;
    // Starts behind the pattern table, so the channel offsets stay valid and lead into bytes that
    // are commands without a row end.
    for (std::size_t i = 110; i < endless.size(); ++i) endless[i] = 0xA5;
    damaged.push_back(endless);
    std::vector<uint8_t> wild = bytes;
    // Covers the sample, ornament and pattern table words, which all become 0xFFFF; the name from
    // byte 69 on is left alone.
    for (std::size_t i = 3; i < 69; ++i) wild[i] = 0xFF;
    damaged.push_back(wild);
    // Cuts the file inside the pattern table, which begins at 101 and needs six bytes.
    damaged.emplace_back(bytes.begin(), bytes.begin() + 105);
    damaged.emplace_back(65536, 0xA5);  // no row ends anywhere
    damaged.back()[1] = 255;
    damaged.emplace_back(70000, 0xFE);  // longer than the address space
    for (const auto& d : damaged) {
        auto song = test_support::bind_to_player(test_support::row_of(u".pt1"), d);
        EXPECT_GE(song->length, 0);
        for (int f = 0; f < 600; ++f) song->play_frame(*song);
    }
}

// The length equals the frame count of the reference dump beside the file.
TEST(Pt1Corpus, FileLoadsWithNameAndLength) {
    QUIBEL_REQUIRE_CORPUS();
    auto song = test_support::load_corpus("GoldenGift.pt1");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->format_index, test_support::row_of(u".pt1"));
    // The name field is all spaces and comes back with all 30, so blanks at the end are not
    // trimmed.
    EXPECT_EQ(song->name, WideString(30, u' '));
    EXPECT_EQ(song->length, 9180);
    EXPECT_EQ(song->loop_frame, 0);
}

}  // namespace
