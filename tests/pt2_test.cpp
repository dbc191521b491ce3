// Pro Tracker 2: small modules built here, one behaviour each, and the corpus files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "formats/trackers/pt2.h"
#include "formats/trackers/pt_note_table.h"
#include "tests/test_support.h"

namespace {

// Steps are packed differently from Pro Tracker 1, so the entry() of this file must be used to
// make them.
struct Pt2Sample {
    uint8_t loop = 0;
    std::vector<std::array<uint8_t, 3>> entries;
};
// Has a length and a loop of its own and so runs independently of the sample. Steps are signed
// bytes held as unsigned: 0xF6 means -10.
struct Pt2Ornament {
    uint8_t loop = 0;
    std::vector<uint8_t> steps;
};

// One sample step: amplitude, signed tone offset, noise offset, mixer switches.
std::array<uint8_t, 3> entry(int amplitude, int tone_offset = 0, int noise = 0, bool noise_off = true,
                             bool tone_off = false) {
    // Sign, switches and noise share the first byte, amplitude and the high offset bits the
    // second. entry(12, -3, 4, false, true) gives 0x22, 0xC0, 0x03: tone off is 2, noise 4 << 3 is
    // 0x20, and the bit of value 4 stays clear because the offset is negative. Noise must stay
    // within 31 to fit.
    const int magnitude = std::abs(tone_offset);
    return {static_cast<uint8_t>((noise_off ? 1 : 0) | (tone_off ? 2 : 0) | (tone_offset >= 0 ? 4 : 0) | (noise << 3)),
            static_cast<uint8_t>(((magnitude >> 8) & 0x0F) | (amplitude << 4)), static_cast<uint8_t>(magnitude & 0xFF)};
}

// Lays out a module the way the editor does: header, position list ending in 0xFF,
// pattern table, channel data, samples, ornaments (ornament 0 last but one).
struct Pt2Module {
    uint8_t delay = 1;
    std::vector<uint8_t> positions = {0};
    uint8_t loop_position = 0;
    std::string name = "test tune";
    std::vector<std::array<std::vector<uint8_t>, 3>> patterns;
    // The default is sample 1 because channels start on it without a command, and because
    // recognition refuses a module whose word for sample 0 is set.
    std::map<int, Pt2Sample> samples = {{1, {0, {entry(15)}}}};
    std::map<int, Pt2Ornament> ornaments;

    // Same method as for Pro Tracker 1, with a 131-byte header: 32 sample words from byte 3, 16
    // ornament words from 67, the pattern table word at 99 and the name from 101.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(131, 0);
        out[0] = delay;
        out[1] = static_cast<uint8_t>(positions.size());
        out[2] = loop_position;
        for (std::size_t i = 0; i < name.size() && i < 30; ++i) out[101 + i] = static_cast<uint8_t>(name[i]);
        out.insert(out.end(), positions.begin(), positions.end());
        out.push_back(0xFF);
        auto put_word = [&](std::size_t at, std::size_t value) {
            out[at] = static_cast<uint8_t>(value & 0xFF);
            out[at + 1] = static_cast<uint8_t>(value >> 8);
        };
        const std::size_t table = out.size();
        put_word(99, table);
        // The two extra bytes are a zero word after the last pattern. Recognition expects the
        // table to be 6k + 2 bytes long, measured up to the first channel's data.
        out.resize(table + 6 * patterns.size() + 2, 0);
        for (std::size_t p = 0; p < patterns.size(); ++p)
            for (int c = 0; c < 3; ++c) {
                put_word(table + 6 * p + 2 * c, out.size());
                out.insert(out.end(), patterns[p][c].begin(), patterns[p][c].end());
            }
        for (const auto& [index, sample] : samples) {
            put_word(3 + 2 * index, out.size());
            out.push_back(static_cast<uint8_t>(sample.entries.size()));
            out.push_back(sample.loop);
            for (const auto& e : sample.entries) out.insert(out.end(), e.begin(), e.end());
        }
        std::map<int, Pt2Ornament> all = ornaments;
        // One step of 0 that loops to itself, added unless the test gives its own. Recognition
        // refuses an ornament 0 with another length, loop or step.
        all.emplace(0, Pt2Ornament{0, {0}});
        for (const auto& [index, ornament] : all) {
            put_word(67 + 2 * index, out.size());
            out.push_back(static_cast<uint8_t>(ornament.steps.size()));
            out.push_back(ornament.loop);
            out.insert(out.end(), ornament.steps.begin(), ornament.steps.end());
        }
        return out;
    }
};

// Notes run from 0 to 95, that is 0x80 to 0xDF. Higher values would turn into other commands: 0xE0
// is a rest and 0xE2 selects sample 2.
constexpr uint8_t note(int n) { return static_cast<uint8_t>(0x80 + n); }

// Empty rows enough for every test, so that no channel reads past its data.
std::vector<uint8_t> rest_rows() { return std::vector<uint8_t>(300, 0x70); }

// The loader picks the format from the bytes, so the check on the row confirms that the module
// built here is recognised as .pt2.
std::unique_ptr<Song> load(const Pt2Module& module) {
    auto song = test_support::load_bytes(module.bytes());
    EXPECT_NE(song, nullptr);
    if (song) {
        EXPECT_EQ(song->format_index, test_support::row_of(u".pt2"));
    }
    return song;
}

using test_support::tone_a;
using test_support::tones_a;

// Channel B's tone period: R2 holds the low byte, R3 the high one.
int tone_b(const Song& song) { return song.chips[0].registers[2] | (song.chips[0].registers[3] << 8); }

// 0x23 leaves three ticks empty after a row, so A's notes are four frames apart at delay 1. B's
// data has no end mark: after its four notes it reads on into C's empty rows, which bytes() places
// right behind, and just its first four frames are compared.
TEST(Pt2Player, RowSkipSpacesTheChannelsRows) {
    Pt2Module m;
    m.patterns = {{{{0x23, note(10), note(20), note(30), 0x00}, {note(40), note(41), note(42), note(43)}, rest_rows()}}};
    auto song = load(m);
    std::vector<int> a, b;
    for (int f = 0; f < 9; ++f) {
        song->play_frame(*song);
        a.push_back(tone_a(*song));
        b.push_back(tone_b(*song));
    }
    const int n10 = pt_note_table[10], n20 = pt_note_table[20], n30 = pt_note_table[30];
    EXPECT_EQ(a, (std::vector<int>{n10, n10, n10, n10, n20, n20, n20, n20, n30}));
    // Skip 0: a row every row tick.
    EXPECT_EQ(std::vector<int>(b.begin(), b.begin() + 4),
              (std::vector<int>{pt_note_table[40], pt_note_table[41], pt_note_table[42], pt_note_table[43]}));
}

// 0x0F with 3 changes the delay on the row of note 20, so the rows take 2, 3 and 3 frames. The new
// delay is not reset at the loop: on the second pass note 10 lasts three frames, while the length
// stays at the 8 of the first pass.
TEST(Pt2Player, DelayCommandLastsFromItsOwnRowAndTheLengthAgrees) {
    Pt2Module m;
    m.delay = 2;
    m.patterns = {{{{note(10), 0x0F, 3, note(20), note(30), 0x00}, rest_rows(), rest_rows()}}};
    auto song = load(m);
    EXPECT_EQ(song->length, 2 + 3 + 3);
    EXPECT_EQ(song->loop_frame, 0);
    const int n10 = pt_note_table[10], n20 = pt_note_table[20], n30 = pt_note_table[30];
    // Frame 9 is the first of the next pass: the pattern starts over at the new delay.
    EXPECT_EQ(tones_a(*song, 12), (std::vector<int>{n10, n10, n20, n20, n20, n30, n30, n30, n10, n10, n10, n20}));
}

// 0x0E with 0xFC moves the period by -4 per frame. After 32 steps the glide is -128, the lowest
// value of a signed byte, and the next step, -132, wraps to +124. Delay 40 leaves room for this
// before the rest arrives on frame 41.
TEST(Pt2Player, GlissandoWrapsAfter32StepsAndRestClearsIt) {
    Pt2Module m;
    m.delay = 40;
    m.patterns = {{{{0x0E, 0xFC, note(24), 0xE0, 0x00}, rest_rows(), rest_rows()}}};
    auto song = load(m);
    const std::vector<int> tones = tones_a(*song, 41);
    const int base = pt_note_table[24];
    EXPECT_EQ(tones[0], base);
    EXPECT_EQ(tones[1], base - 4);
    EXPECT_EQ(tones[32], base - 128);
    EXPECT_EQ(tones[33], base + 124);
    // The rest on frame 41 clears the glide: a silent channel keeps its last period.
    EXPECT_EQ(song->chips[0].registers[8], 0);
    // The registers cannot show the cleared glide, as a silent channel keeps its last period, so
    // the player's own state is read.
    const Pt2Player* player = player_state_as<Pt2Player>(*song);
    EXPECT_EQ(player->channels[0].glide, 0);
    EXPECT_EQ(player->channels[0].glide_mode, 0);
}

// The glide moves on after a frame is output, so the fifth frame sounds -16 but leaves -20 behind.
// 0x0C on the next row stops the movement and keeps that -20 through its five frames, until the
// new note starts from 0.
TEST(Pt2Player, GlideOffKeepsTheGlideReachedAndANewNoteDropsIt) {
    Pt2Module m;
    m.delay = 5;
    m.patterns = {{{{0x0E, 0xFC, note(24), 0x0C, 0x70, note(24), 0x00}, rest_rows(), rest_rows()}}};
    auto song = load(m);
    const std::vector<int> tones = tones_a(*song, 11);
    const int base = pt_note_table[24];
    EXPECT_EQ(tones[4], base - 16);
    for (int f = 5; f < 10; ++f) EXPECT_EQ(tones[f], base - 20) << "frame " << f + 1;
    EXPECT_EQ(tones[10], base);
}

// The first row sounds the old note for ten frames, then the second slides towards the new one.
// From 714 to 674 at step 10 takes four steps, and the period then stays put. The direction
// follows from the two notes, so -10 and 10 give the same slide.
TEST(Pt2Player, PortamentoEnds) {
    struct Case {
        int from, to, step;
        std::vector<int> tones;
    };
    const Case cases[] = {
        {29, 30, 10, {714, 704, 694, 684, 674, 674, 674}},       // period difference 40
        {30, 29, 10, {674, 684, 694, 704, 714, 714, 714}},       // to a lower note: positive step
        {30, 29, -10, {674, 684, 694, 704, 714, 714, 714}},      // the step's sign is ignored
        {13, 15, 10, {1800, 1600, 1600, 1600, 1600, 1600, 1600}},  // difference 200 ends at once
    };
    for (const Case& c : cases) {
        Pt2Module m;
        m.delay = 10;
        m.patterns = {{{{note(c.from), 0x0D, static_cast<uint8_t>(c.step), 0x55, 0x55, note(c.to), 0x00},
                        rest_rows(),
                        rest_rows()}}};
        auto song = load(m);
        const std::vector<int> tones = tones_a(*song, 17);
        // Drops the ten frames of the first row. The seven left are fewer than the ten of the
        // second row, so they show the slide alone.
        EXPECT_EQ(std::vector<int>(tones.begin() + 10, tones.end()), c.tones) << c.from << " to " << c.to;
        // Once the slide is over the channel must hold the target note, or later frames would be
        // computed from the old one.
        EXPECT_EQ(player_state_as<Pt2Player>(*song)->channels[0].note, c.to);
    }
}

// The sample has a single step, yet the ornament walks through its four, since it counts by
// itself. Note 5 with 100 gives 105 and with -10 gives -5, and both play note 95; the fifth frame
// is back at step 0.
TEST(Pt2Player, OrnamentSumsOutsideTheTablePlayTheTopNote) {
    Pt2Module m;
    m.delay = 10;
    m.ornaments[1] = {0, {100, 0xF6, 0, 3}};
    m.patterns = {{{{0x61, note(5), 0x00}, rest_rows(), rest_rows()}}};
    auto song = load(m);
    EXPECT_EQ(tones_a(*song, 5), (std::vector<int>{pt_note_table[95], pt_note_table[95], pt_note_table[5],
                                                   pt_note_table[8], pt_note_table[95]}));
}

// Checks one frame with a different setup per channel. A uses volume 8 from 0x18, and 137 * 15 /
// 256 is 8. B has its tone switched off. C's 0x7A with 0x34, 0x12 gives shape 0x0A and period
// 0x1234, and its noise is the sample's 6 plus the 1 from its row.
TEST(Pt2Player, MixerVolumeNoiseAndEnvelope) {
    Pt2Module m;
    m.delay = 10;
    m.samples[2] = {0, {entry(12, -3, 4, false, true)}};
    m.samples[3] = {0, {entry(8, 0x123, 6, false, false)}};
    m.patterns = {{{{0x18, note(20), 0x00},
                    {0xE2, 0x05, 7, note(20)},
                    {0x7A, 0x34, 0x12, 0xE3, 0x09, 1, note(20)}}}};
    auto song = load(m);
    song->play_frame(*song);
    const uint8_t* r = song->chips[0].registers;
    EXPECT_EQ(r[7], 0x08 | 0x02);  // A: noise off (sample 1); B: tone off
    EXPECT_EQ(tone_a(*song), pt_note_table[20]);
    EXPECT_EQ(tone_b(*song), pt_note_table[20] - 3);
    EXPECT_EQ(r[4] | (r[5] << 8), pt_note_table[20] + 0x123);
    EXPECT_EQ(r[8], (17 * 8 + 1) * 15 / 256);  // volume 8 scales amplitude 15
    EXPECT_EQ(r[9], 12);
    EXPECT_EQ(r[10], 0x10 | 8);
    EXPECT_EQ(r[6], (6 + 1) & 0x1F);  // channel C's noise wins over B's
    EXPECT_EQ(r[13], 0x0A);
    EXPECT_EQ(r[11], 0x34);
    EXPECT_EQ(r[12], 0x12);
}

// Channel A gives no sample command and must still play sample 1. That sample loops to its second
// step, so amplitude goes 9, 7, 7 and the offset +5, -2, -2. Channel B selects sample 2 for
// contrast.
TEST(Pt2Player, ChannelsStartOnSampleOne) {
    Pt2Module m;
    m.delay = 10;
    m.samples[1] = {1, {entry(9, 5), entry(7, -2)}};
    m.samples[2] = {0, {entry(3)}};
    m.patterns = {{{{note(30), 0x00}, {0xE2, note(30)}, rest_rows()}}};
    auto song = load(m);
    std::vector<int> amplitude_a, amplitude_b;
    std::vector<int> tone;
    for (int f = 0; f < 3; ++f) {
        song->play_frame(*song);
        amplitude_a.push_back(song->chips[0].registers[8]);
        amplitude_b.push_back(song->chips[0].registers[9]);
        tone.push_back(tone_a(*song));
    }
    EXPECT_EQ(amplitude_a, (std::vector<int>{9, 7, 7}));
    EXPECT_EQ(tone, (std::vector<int>{pt_note_table[30] + 5, pt_note_table[30] - 2, pt_note_table[30] - 2}));
    EXPECT_EQ(amplitude_b, (std::vector<int>{3, 3, 3}));
}

// In this format the loop frame is reported: position 1 begins after two rows of three frames, so
// at frame 6. Rows 20 and 10 at the end of the list show that playback goes there too.
TEST(Pt2Player, PositionsAdvanceAndLoop) {
    Pt2Module m;
    m.delay = 3;
    m.positions = {0, 1, 0};
    m.loop_position = 1;
    m.patterns = {{{{note(10), note(11), 0x00}, rest_rows(), rest_rows()}},
                  {{{note(20), 0x00}, rest_rows(), rest_rows()}}};
    auto song = load(m);
    EXPECT_EQ(song->length, 3 * (2 + 1 + 2));
    EXPECT_EQ(song->loop_frame, 3 * 2);
    std::vector<int> rows;
    const std::vector<int> tones = tones_a(*song, 3 * 7);
    for (std::size_t f = 0; f < tones.size(); f += 3) rows.push_back(tones[f]);
    const int n10 = pt_note_table[10], n11 = pt_note_table[11], n20 = pt_note_table[20];
    EXPECT_EQ(rows, (std::vector<int>{n10, n11, n20, n10, n11, n20, n10}));

    Pt2Module empty = m;
    // An empty list must count as length 0, which is asked of the length function directly.
    empty.positions.clear();
    std::vector<uint8_t> bytes = empty.bytes();
    EXPECT_EQ(pt2_length(ModuleBytes(bytes)).length, 0);
}

// Without an end mark a position counts as 256 ticks, here 768 frames. The loop position is the
// second one, so the loop frame equals the length of the first.
TEST(Pt2Player, LengthTakesAPatternThatNeverEndsAs256RowTicks) {
    Pt2Module m;
    m.delay = 3;
    m.positions = {0, 0};
    m.loop_position = 1;
    m.patterns = {{{std::vector<uint8_t>(600, 0x70), rest_rows(), rest_rows()}}};
    auto song = load(m);
    EXPECT_EQ(song->length, 2 * 256 * 3);
    EXPECT_EQ(song->loop_frame, 256 * 3);
}

TEST(Pt2Player, NothingHappensWithoutAPlayerRecord) {
    Pt2Module m;
    m.patterns = {{{{note(10), 0x00}, rest_rows(), rest_rows()}}};
    auto song = load(m);
    // With the player's state gone, a call to play_frame must leave the registers alone, which the
    // cleared mask proves.
    song->player_state.reset();
    song->chips[0].written_mask = 0;
    song->play_frame(*song);
    EXPECT_EQ(song->chips[0].written_mask, 0);
}

// The blanks typed at the end of the name are kept, while the zeros that fill up the 30-byte field
// do not become part of it.
TEST(Pt2Player, NameAndInfo) {
    Pt2Module m;
    m.name = "Tune   ";
    m.patterns = {{{{note(10), 0x00}, rest_rows(), rest_rows()}}};
    auto song = load(m);
    EXPECT_EQ(song->name, u"Tune   ");
    EXPECT_EQ(song->author, u"");
}

// The table lies at 135 and, with two patterns, is 2 * 6 + 2 = 14 bytes long, so channel data
// starts at 149. Ornament 0 is at 1358, ornament 3 at 1361, and the module is 1366 bytes long. The
// position list 1, 0, 1 sits at bytes 131 to 133, which some cases below change by number.
std::vector<uint8_t> detect_fixture() {
    Pt2Module m;
    m.ornaments[3] = {0, {1, 2, 3}};
    m.patterns = {{{{note(10), 0x00}, rest_rows(), rest_rows()}}, {{{note(10), 0x00}, rest_rows(), rest_rows()}}};
    m.positions = {1, 0, 1};
    return m.bytes();
}

TEST(Pt2Detect, EachCheckRejects) {
    const std::vector<uint8_t> good = detect_fixture();
    ASSERT_TRUE(pt2_detect(good.data(), static_cast<uint32_t>(good.size())));
    // Both offsets are read from the intact module and handed to the changes as arguments, since
    // lambdas that become function pointers cannot capture them.
    const std::size_t table = good[99] | (good[100] << 8);
    const std::size_t ornament0 = good[67] | (good[68] << 8);
    struct Case {
        const char* what;
        void (*change)(std::vector<uint8_t>&, std::size_t table, std::size_t ornament0);
    };
    const Case cases[] = {
        {"pattern table past the end", [](auto& b, auto, auto) { b[99] = 0xFF; b[100] = 0xFF; }},
        {"pattern table at 0", [](auto& b, auto, auto) { b[99] = 0; b[100] = 0; }},
        {"no 0xFF before the pattern table", [](auto& b, auto t, auto) { b[t - 1] = 0x80; }},
        {"sample 0 used", [](auto& b, auto, auto) { b[3] = 1; }},
        {"ornament 0 longer", [](auto& b, auto, auto o) { b[o] = 2; }},
        {"ornament 0 loops elsewhere", [](auto& b, auto, auto o) { b[o + 1] = 1; }},
        {"ornament 0 moves the note", [](auto& b, auto, auto o) { b[o + 2] = 1; }},
        {"channel A data before the table", [](auto& b, auto t, auto) { b[t] = static_cast<uint8_t>(t); b[t + 1] = static_cast<uint8_t>(t >> 8); }},
        {"table not 6k + 2 bytes", [](auto& b, auto t, auto) { ++b[t]; }},
        {"more patterns than the list names", [](auto& b, auto, auto) { b[131] = 0; b[133] = 0; }},
        {"a position names a missing pattern", [](auto& b, auto, auto) { b[132] = 2; }},
        {"last ornament runs 2 bytes past the end", [](auto& b, auto, auto) { b[b.size() - 5] = 4; b.pop_back(); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        // Works on a new copy, so that each refusal comes from one change to a module known to be
        // accepted.
        c.change(bytes, table, ornament0);
        EXPECT_FALSE(pt2_detect(bytes.data(), static_cast<uint32_t>(bytes.size()))) << c.what;
    }
    // The last ornament may end one byte past the data.
    std::vector<uint8_t> short_by_one(good.begin(), good.end() - 1);
    // Ornament 3 ends at 1366, one past the 1365 bytes given. The last case above lengthens it by
    // one step as well, which makes it two past, and is refused.
    EXPECT_TRUE(pt2_detect(short_by_one.data(), static_cast<uint32_t>(short_by_one.size())));
}

TEST(Pt2Detect, ReadsOnlyTheGivenBytes) {
    const std::vector<uint8_t> good = detect_fixture();
    // Every prefix in a buffer of its own size: the sanitizer build catches any overread.
    for (std::size_t size = 0; size + 1 < good.size(); ++size) {
        // The loop stops two bytes short of the full size, because the prefix that lacks just one
        // byte is accepted.
        const std::vector<uint8_t> prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(pt2_detect(prefix.data(), static_cast<uint32_t>(size))) << size;
    }
    // Fewer than 132 bytes are refused before anything else is looked at.
    std::vector<uint8_t> tiny(131, 0xFF);
    EXPECT_FALSE(pt2_detect(tiny.data(), 131));
}

// Binding to the .pt2 row directly skips recognition, so these bytes reach the length count and
// the player. Each must give a length of at least 0 and get through 600 frames.
TEST(Pt2Player, DamagedModulesStayInsideTheBuffer) {
    // Rows that never end, pointers anywhere, a file cut short: bounded reads
    // and bounded walks, whatever the bytes say.
    const std::vector<uint8_t> bytes = detect_fixture();
    std::vector<std::vector<uint8_t>> damaged;
    std::vector<uint8_t> endless = bytes;
    // Begins inside the pattern table, so some channel offsets are overwritten along with the
    // data. 0x10 is a volume command, which does not end a row.
    for (std::size_t i = 140; i < endless.size(); ++i) endless[i] = 0x10;
    damaged.push_back(endless);
    std::vector<uint8_t> wild = bytes;
    // Turns the sample, ornament and pattern table words into 0xFFFF and stops just before the
    // name.
    for (std::size_t i = 3; i < 101; ++i) wild[i] = 0xFF;
    damaged.push_back(wild);
    // Leaves five bytes of the pattern table, less than the six that one pattern takes.
    damaged.emplace_back(bytes.begin(), bytes.begin() + 140);
    damaged.emplace_back(65536, 0x10);  // no row ends anywhere
    // Raises the position count to 255, so that the length count has many positions to walk with
    // no row end in sight.
    damaged.back()[1] = 255;
    damaged.emplace_back(70000, 0xFF);  // longer than the address space
    for (const auto& d : damaged) {
        auto song = test_support::bind_to_player(test_support::row_of(u".pt2"), d);
        EXPECT_GE(song->length, 0);
        for (int f = 0; f < 600; ++f) song->play_frame(*song);
    }
}

// The corpus files: name, length and loop frame; the lengths equal the frame
// counts of the reference dumps beside them.
TEST(Pt2Corpus, FilesLoadWithNameAndLength) {
    QUIBEL_REQUIRE_CORPUS();
    struct Case {
        const char* file;
        const char16_t* name;
        int32_t length, loop_frame;
    };
    // The names fill all 30 characters, blanks and punctuation included. The first file is the one
    // that loops to a later frame; the other two return to the start.
    const Case cases[] = {
        {"4jour_2.pt2", u"FOR JOURNAL#2/LEO/CAIG/200797/", 4800, 720},
        {"PITON.pt2", u"\"JOKE\" OF J.S.BACH:BY SURGEON!", 3040, 0},
        {"vt_MEGAHERZ.pt2", u"*MEGAHERZ* BY JAAN_PHT  131096", 8928, 0},
    };
    for (const Case& c : cases) {
        auto song = test_support::load_corpus(c.file);
        ASSERT_NE(song, nullptr) << c.file;
        EXPECT_EQ(song->format_index, test_support::row_of(u".pt2")) << c.file;
        EXPECT_EQ(song->name, c.name) << c.file;
        EXPECT_EQ(song->length, c.length) << c.file;
        EXPECT_EQ(song->loop_frame, c.loop_frame) << c.file;
    }
}

}  // namespace
