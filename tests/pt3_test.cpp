// PT3 modules: recognition, start state, row reading, the channel step's traps,
// the length walk, two-module files, and the real modules of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chip/ay_chip.h"
#include "formats/format_table.h"
#include "core/song.h"
#include "formats/trackers/pt3.h"
#include "formats/trackers/pt_note_table.h"
#include "reference_dump.h"
#include "test_support.h"

namespace {

// --- A small module builder ------------------------------------------------------

struct Pattern {
    std::vector<uint8_t> a;  // the builder ends channel A with the pattern-end byte 0x00
    // build copies channels B and C exactly as given, with no end byte added; the pattern-end byte
    // goes on channel A alone.
    std::vector<uint8_t> b = {0xC0};
    std::vector<uint8_t> c = {0xC0};
};

using Record = std::vector<uint8_t>;

// Input of build. The defaults already give a module that detection accepts, so a test changes
// just the fields it is about. Nothing here is checked: a bad loop index or a list naming a
// pattern that is not there is written as it stands, and several tests depend on that.
struct Pt3Spec {
    std::string header = "ProTracker 3.5 compilation of ";  // byte 13 is the version digit
    std::string name = "Little tune";
    std::string author = "Nobody";
    // A blank would count as a TurboSound base only for a highest listed pattern M with M < 32 <
    // 2M, that is 17 to 31. The lists built here stay at pattern 3 or below, so the default keeps
    // them on one chip.
    uint8_t turbosound_base = 0x20;  // byte 98
    uint8_t note_table = 1;
    uint8_t delay = 1;
    // An index into the position list, not a frame or a pattern number. It may lie past the end of
    // the list, which the two-module cases use for a loop that is never reached.
    uint8_t loop_position = 0;
    std::vector<uint8_t> positions = {0};  // position-list bytes: pattern number times 3
    std::vector<Pattern> patterns = {Pattern{{0x50 + 24}}};
    std::map<int, Record> samples;    // sample 1 defaults to a steady amplitude 15
    std::map<int, Record> ornaments;  // ornament 0 defaults to the empty ornament
};

// One four-byte sample line. The tone offset goes in as little-endian two's complement; it is cast
// to unsigned first so that the shift works on the bit pattern: -2 becomes 0xFE, 0xFF.
Record sample_entry(uint8_t b0, uint8_t b1, int16_t tone = 0) {
    const auto t = static_cast<uint16_t>(tone);
    return {b0, b1, static_cast<uint8_t>(t & 0xFF), static_cast<uint8_t>(t >> 8)};
}

// Loop index, number of entries, then the entries in order. The length byte counts entries, not
// bytes, so a record with n entries takes 2 + 4n bytes, and more than 255 entries would wrap the
// count.
Record sample_record(uint8_t loop, const std::vector<Record>& entries) {
    Record record = {loop, static_cast<uint8_t>(entries.size())};
    for (const Record& e : entries) record.insert(record.end(), e.begin(), e.end());
    return record;
}

// Stores the low byte first and overwrites in place, so both bytes must already exist in the
// vector. Bits above 16 are dropped.
void put_word(std::vector<uint8_t>& bytes, std::size_t at, std::size_t value) {
    bytes[at] = static_cast<uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Cuts text at the field width but does not pad it: the rest of the field keeps the zeros that
// build put there, not blanks.
void put_text(std::vector<uint8_t>& bytes, std::size_t at, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width && i < text.size(); ++i) bytes[at + i] = static_cast<uint8_t>(text[i]);
}

// Header, position list, pattern table, channel data, samples, then ornaments last
// (so a test can cut into the last ornament).
std::vector<uint8_t> build(const Pt3Spec& spec) {
    // The fixed header takes bytes 0 to 200 and the position list starts at 201. Starting from
    // zeros matters for the pointer tables, where a sample or ornament that is not supplied keeps
    // a zero entry.
    std::vector<uint8_t> bytes(201, 0);
    put_text(bytes, 0, spec.header, 30);
    put_text(bytes, 30, spec.name, 32);
    put_text(bytes, 66, spec.author, 32);
    bytes[98] = spec.turbosound_base;
    bytes[99] = spec.note_table;
    bytes[100] = spec.delay;
    bytes[101] = static_cast<uint8_t>(spec.positions.size());
    bytes[102] = spec.loop_position;
    bytes.insert(bytes.end(), spec.positions.begin(), spec.positions.end());
    // The list ends with 0xFF, and the pattern table must follow directly: detection rejects a
    // module whose byte before the table is anything else.
    bytes.push_back(0xFF);

    // The table's place depends on the length of the list. With the default single position the
    // list is byte 201, its end mark 202, and the table starts at 203.
    const std::size_t pattern_table = bytes.size();
    put_word(bytes, 103, pattern_table);
    // Room for three words per pattern is reserved before any channel data is appended, because
    // each word can be filled in only once the place of its data is known.
    bytes.resize(bytes.size() + 6 * spec.patterns.size(), 0);
    for (std::size_t p = 0; p < spec.patterns.size(); ++p) {
        const Pattern& pattern = spec.patterns[p];
        std::vector<uint8_t> a = pattern.a;
        a.push_back(0x00);
        const std::vector<uint8_t>* channels[3] = {&a, &pattern.b, &pattern.c};
        for (int ch = 0; ch < 3; ++ch) {
            // The current size is where the next insert will put the channel, so the pointer has
            // to be written before the data. In the default module channel A lands at 209, B at
            // 211 and C at 212.
            put_word(bytes, pattern_table + 6 * p + 2 * ch, bytes.size());
            bytes.insert(bytes.end(), channels[ch]->begin(), channels[ch]->end());
        }
    }

    std::map<int, Record> samples = spec.samples;
    // Added only when the test supplies no sample 1 of its own. It is a single entry that loops
    // onto itself, so the amplitude stays at 15 for as long as a note sounds.
    if (!samples.count(1)) samples[1] = sample_record(0, {sample_entry(0x01, 0x0F)});
    for (const auto& [index, record] : samples) {
        // Sample pointers start at 105, two bytes each. An index of 32 would give 169 and
        // overwrite the pointer of ornament 0, so indexes must stay at 31 or below.
        put_word(bytes, 105 + 2 * index, bytes.size());
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    std::map<int, Record> ornaments = spec.ornaments;
    // Loop 0, length 1, offset 0: an ornament that leaves the note alone. Detection insists on
    // length 1 for ornament 0, so a test that replaces it can lose recognition.
    if (!ornaments.count(0)) ornaments[0] = {0, 1, 0};
    // A std::map is walked in key order, so the ornament with the highest index ends up as the
    // last bytes of the module. The detection cases that cut bytes off the end need exactly that.
    for (const auto& [index, record] : ornaments) {
        put_word(bytes, 169 + 2 * index, bytes.size());
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

// detect on a heap copy of exactly the given bytes, so a read past them is caught.
bool detect_exact(const std::vector<uint8_t>& bytes) {
    // Passing the vector's own data would be weaker: after resize or pop_back it keeps its old
    // capacity, and a read just past the end would still hit allocated memory.
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return pt3_detect(copy.get(), static_cast<uint32_t>(bytes.size()));
}

// Builds the module and loads it through the general loader, then checks that the .pt3 row took
// it. A failed load is recorded but null is still returned, so callers need their own ASSERT_NE
// before using the song.
std::unique_ptr<Song> load(const Pt3Spec& spec) {
    auto song = test_support::load_bytes(build(spec));
    EXPECT_NE(song, nullptr);
    if (song) {
        EXPECT_EQ(song->format_index, test_support::row_of(u".pt3"));
    }
    return song;
}

using Registers = std::array<uint8_t, 14>;

// Plays `count` frames; the registers of one chip after each.
std::vector<Registers> play(Song& song, int count, int chip = 0) {
    // Playing goes on from wherever the song stands, so successive calls continue one another.
    // Each play_frame call steps both chips; `chip` only selects whose registers are copied.
    std::vector<Registers> frames;
    for (int f = 0; f < count; ++f) {
        song.play_frame(song);
        Registers r{};
        std::memcpy(r.data(), song.chips[chip].registers, 14);
        frames.push_back(r);
    }
    return frames;
}

// The tone period of channel A is split over two registers, low byte in 0 and high part in 1: 958
// is held as 0xBE and 0x03.
uint16_t tone_a(const Registers& r) { return static_cast<uint16_t>(r[0] | (r[1] << 8)); }

// Gives direct access to the state kept in the song for its first module. The pointer is
// dereferenced unchecked, so the player must be set up and not yet cleaned up; a second module's
// state is reached through player_state2_as.
Pt3Player& player(Song& song) { return *player_state_as<Pt3Player>(song); }

// Row byte for note n, valid for 0 to 95, which gives 0x50 to 0xAF. A larger n would run into
// command bytes: 97 would produce 0xB1, the span command.
constexpr uint8_t note(int n) { return static_cast<uint8_t>(0x50 + n); }

// --- Recognition -----------------------------------------------------------------

struct DetectCase {
    const char* what;
    bool accepted;
    // Runs on the spec before build, so offsets and counts come out consistent with the change.
    // Null leaves the default spec.
    void (*change)(Pt3Spec& spec);
    // Runs on the finished bytes, to break a single pointer or cut the end without the builder
    // correcting for it. Null leaves them as built.
    void (*damage)(std::vector<uint8_t>& bytes);
};

// The reverse of put_word. The damage steps use it to find a structure through its header pointer
// instead of through a fixed offset.
uint16_t word_at(const std::vector<uint8_t>& bytes, std::size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

TEST(Pt3Detect, EachCheckInOrderWithItsBounds) {
    // The last four cases cut the module's end inside an ornament record of five bytes: loop 0,
    // length 3 and the offsets 1, 2, 3. Losing one byte is still accepted, losing two is not. That
    // holds for ornament 15 and equally for ornament 3 when no higher one exists.
    const DetectCase cases[] = {
        {"the built module", true, nullptr, nullptr},
        {"201 bytes", false, nullptr, [](std::vector<uint8_t>& b) { b.resize(201); }},
        {"pattern table past the end", false, nullptr,
         [](std::vector<uint8_t>& b) { put_word(b, 103, b.size() + 1); }},
        {"pattern table at 0", false, nullptr, [](std::vector<uint8_t>& b) { put_word(b, 103, 0); }},
        {"no 0xFF before the pattern table", false, nullptr,
         [](std::vector<uint8_t>& b) { b[word_at(b, 103) - 1] = 0xFE; }},
        {"ornament 0 of length 2", false, nullptr,
         [](std::vector<uint8_t>& b) { b[word_at(b, 169) + 1] = 2; }},
        {"ornament 0 runs past the end", false, nullptr,
         [](std::vector<uint8_t>& b) { put_word(b, 169, b.size() - 2); }},
        // The byte before it is 0xFF, so only the read of pattern 0 at P rejects.
        {"pattern table at the very end", false, nullptr,
         [](std::vector<uint8_t>& b) {
             // The default module is 222 bytes long. The added 0xFF makes it 223, and the pattern
             // table pointer becomes 223 too, so no byte of the table exists.
             b.push_back(0xFF);
             put_word(b, 103, b.size());
         }},
        {"channel A data at the pattern table", false, nullptr,
         [](std::vector<uint8_t>& b) { put_word(b, word_at(b, 103), word_at(b, 103)); }},
        {"channel A data past the end", false, nullptr,
         [](std::vector<uint8_t>& b) { put_word(b, word_at(b, 103), b.size() + 1); }},
        // Only the running maximum must be a multiple of 3.
        {"positions 0, 6, 4", true,
         [](Pt3Spec& s) {
             // The largest byte is 6, which names pattern 2, hence the three patterns. The 4 comes
             // after it and never raises the maximum, so its remainder is not looked at; in the
             // next case 4 is the maximum and is rejected.
             s.positions = {0, 6, 4};
             s.patterns.resize(3, Pattern{{note(24)}});
         },
         nullptr},
        {"positions 0, 4", false, [](Pt3Spec& s) { s.positions = {0, 4}; }, nullptr},
        {"a pattern table one entry short", false,
         [](Pt3Spec& s) {
             // Byte 6 needs a third table entry, but only two are written. The place where it
             // would be holds the first channel data, 0x68 0x00, which read as a word is 104, an
             // offset inside the header.
             s.positions = {0, 6};
             s.patterns.resize(2, Pattern{{note(24)}});
         },
         nullptr},
        // Unused patterns after the highest one played are kept by real modules.
        {"unused patterns after the highest", true, [](Pt3Spec& s) { s.patterns.resize(4, Pattern{{note(24)}}); },
         nullptr},
        {"last ornament ends at the end", true, [](Pt3Spec& s) { s.ornaments[15] = {0, 3, 1, 2, 3}; }, nullptr},
        {"last ornament ends one byte past", true, [](Pt3Spec& s) { s.ornaments[15] = {0, 3, 1, 2, 3}; },
         [](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"last ornament ends two bytes past", false, [](Pt3Spec& s) { s.ornaments[15] = {0, 3, 1, 2, 3}; },
         [](std::vector<uint8_t>& b) { b.resize(b.size() - 2); }},
        // The highest non-zero entry is the last ornament, wherever it lies.
        {"ornament 3 is the last one", false, [](Pt3Spec& s) { s.ornaments[3] = {0, 3, 1, 2, 3}; },
         [](std::vector<uint8_t>& b) { b.resize(b.size() - 2); }},
    };
    for (const DetectCase& c : cases) {
        // Every case gets a fresh spec and a fresh build, so neither a changed field nor a damaged
        // byte carries over to the next one.
        Pt3Spec spec;
        if (c.change) c.change(spec);
        std::vector<uint8_t> bytes = build(spec);
        if (c.damage) c.damage(bytes);
        EXPECT_EQ(detect_exact(bytes), c.accepted) << c.what;
    }
}

// The bounds fit together: the search starts at 99 and ends at size - 27, so 126 bytes is the
// smallest size with an offset to look at, and then 99 is the only one.
TEST(Pt3SecondModule, SearchFromOffset99WithinItsBounds) {
    struct Case {
        uint32_t size;
        int64_t mark_at;  // -1: none
        const char* mark;
        int64_t found;    // -1: none
    };
    const Case cases[] = {
        {125, 99, "ProTracker 3.", -1},  // fewer than 126 bytes
        {126, 99, "ProTracker 3.", 99},
        {126, 99, "Vortex Tracker II", 99},
        {126, 98, "ProTracker 3.", -1},  // inside the first header
        {400, 373, "ProTracker 3.", 373},  // the last offset searched: size - 27
        {400, 374, "ProTracker 3.", -1},
        {400, 200, "ProTracker 3,", -1},
        {400, -1, "", -1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.size, 0);
        // A genuine signature sits at offset 0 in every case, so the cases that expect nothing
        // also show that the first module is not reported as its own second one.
        std::memcpy(bytes.data(), "ProTracker 3.5", 14);
        if (c.mark_at >= 0) std::memcpy(bytes.data() + c.mark_at, c.mark, std::strlen(c.mark));
        const auto found = pt3_find_second_module(bytes.data(), c.size);
        // The result is empty when nothing is found; it is mapped to -1 so that both outcomes
        // compare with one field.
        EXPECT_EQ(found ? static_cast<int64_t>(*found) : -1, c.found) << c.size << " " << c.mark_at;
    }
}

// --- Start state and versions ----------------------------------------------------

TEST(Pt3Version, ByteThirteenChoosesPeriodsAndVolumes) {
    struct Case {
        const char* header;
        uint8_t table;
        int note;
        int32_t version;
        uint16_t period;
        uint8_t amplitude;  // volume 2 of sample amplitude 5
    };
    const Case cases[] = {
        {"ProTracker 3.3 compilation of ", 0, 0, 3, 3105, 0},
        {"ProTracker 3.4 compilation of ", 0, 0, 4, 3106, 0},
        {"ProTracker 3.5 compilation of ", 0, 0, 5, 3106, 1},
        {"Vortex Tracker II 1.0 module: ", 0, 0, 6, 3106, 1},
        {"ProTracker 3.3 compilation of ", 2, 0, 3, 3390, 0},
        {"ProTracker 3.4 compilation of ", 2, 0, 4, 3344, 0},
        {"ProTracker 3.3 compilation of ", 3, 43, 3, 275, 0},
        {"ProTracker 3.9 compilation of ", 3, 43, 9, 274, 1},
        {"ProTracker 3.9 compilation of ", 200, 43, 9, 274, 1},  // every number from 3 on
        {"ProTracker 3.3 compilation of ", 1, 0, 3, 3832, 0},
    };
    for (const Case& c : cases) {
        Pt3Spec spec;
        spec.header = c.header;
        spec.note_table = c.table;
        // 0xC2 sets volume 2 in the same row as the note. With sample amplitude 5 this is a pair
        // on which the two volume tables disagree, so register 8 tells which one is in use.
        spec.patterns = {Pattern{{0xC2, note(c.note)}}};
        spec.samples[1] = sample_record(0, {sample_entry(0x01, 0x05)});
        auto song = load(spec);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(player(*song).version, c.version) << c.header;
        // The period is looked up directly here and then compared again as it reaches the chip, so
        // a failure shows whether the table choice or the playing is at fault.
        EXPECT_EQ(pt3_note_period(*song, 0, static_cast<uint8_t>(c.note)), c.period) << c.header;
        const Registers r = play(*song, 1).back();
        EXPECT_EQ(tone_a(r), c.period) << c.header << " table " << int(c.table);
        EXPECT_EQ(r[8], c.amplitude) << c.header;
    }
}

TEST(Pt3Tables, VolumeTablesAtTheirCorners) {
    for (int32_t version : {4, 5}) {
        for (uint8_t a = 0; a < 16; ++a) {
            EXPECT_EQ(pt3_volume(version, 15, a), a);
            EXPECT_EQ(pt3_volume(version, 0, a), 0);
            EXPECT_EQ(pt3_volume(version, 1, a), a >= 8 ? 1 : 0) << version << " " << int(a);
        }
    }
    // At volumes 0, 1 and 15 both tables agree, so the loop above cannot tell them apart. Volume 2
    // with amplitude 5 can: 2 * 5 / 15 is about 0.67, which version 4 turns into 0 and version 5
    // into 1.
    EXPECT_EQ(pt3_volume(4, 2, 5), 0);
    EXPECT_EQ(pt3_volume(5, 2, 5), 1);
    // The spec's default note table is 1, and this equality is what lets the other tests take
    // their expected periods straight from pt_note_table.
    EXPECT_EQ(pt3_period_table(1, 3), pt_note_table);
}

TEST(Pt3Start, Byte98ThatDoesNotQualifyIsIgnored) {
    // M = 0 here: no byte 98 is a TurboSound base (M < b < 2M), so every one is ignored.
    Pt3Spec spec;
    spec.positions = {0, 0};
    // Pattern 1 is present but not listed. It plays a different note, so it would show up in the
    // tones if byte 98 had any influence on which pattern is played.
    spec.patterns = {Pattern{{0xB1, 1, note(12)}}, Pattern{{0xB1, 1, note(24)}}};
    for (const uint8_t byte98 : {uint8_t{0x20}, uint8_t{2}, uint8_t{0}, uint8_t{0xFF}}) {
        spec.turbosound_base = byte98;
        auto song = load(spec);
        ASSERT_NE(song, nullptr);
        EXPECT_FALSE(song->two_chips) << int(byte98);
        // The song is two frames long, so the third frame also covers the first one after the
        // loop.
        const auto frames = play(*song, 3);
        for (const Registers& frame : frames) EXPECT_EQ(tone_a(frame), pt_note_table[12]) << int(byte98);
        EXPECT_EQ(song->length, 2);
    }
}

// --- TurboSound mode: one module, two chips ----------------------------------------

// Patterns 0-3, each channel A one row of span 1 playing note 12k; the list plays
// patterns 3, 2 on chip 0, so chip 1 (base 4) plays patterns 0, 1.
Pt3Spec turbosound_module() {
    Pt3Spec spec;
    spec.header = "ProTracker 3.7 compilation of ";
    // Chip 1 plays pattern base - 1 - p where chip 0 plays p. With base 4, patterns 3 and 2 are
    // paired with 0 and 1. The highest listed pattern is 3, so only 4 and 5 satisfy M < base < 2M.
    spec.turbosound_base = 4;
    spec.positions = {9, 6};
    spec.patterns.clear();
    // Every pattern has its own note, an octave apart, so a tone identifies the pattern it came
    // from. The span of 1 makes channel A read the end byte on the next row, which keeps each
    // position to a single row.
    for (int k = 0; k < 4; ++k) spec.patterns.push_back(Pattern{{0xB1, 1, note(12 * k)}, {0xD0}, {0xD0}});
    return spec;
}

// Equal indexes in the two lists belong to the same frame.
struct ChipTones {
    std::vector<int> chip0, chip1;
};

ChipTones tones_of_both(Song& song, int frames) {
    ChipTones tones;
    for (int f = 0; f < frames; ++f) {
        // One call advances both chips, so both are read after it. Collecting them in two separate
        // runs would compare different frames.
        song.play_frame(song);
        tones.chip0.push_back(song.chips[0].registers[0] | (song.chips[0].registers[1] << 8));
        tones.chip1.push_back(song.chips[1].registers[0] | (song.chips[1].registers[1] << 8));
    }
    return tones;
}

// Expected tones for a run of notes: periods_of({36, 24}, 3) gives the period of note 36 three
// times, then that of note 24 three times.
std::vector<int> periods_of(std::initializer_list<int> notes, int frames_each) {
    std::vector<int> periods;
    for (const int n : notes) periods.insert(periods.end(), frames_each, pt_note_table[n]);
    return periods;
}

TEST(Pt3TurboSound, EachChipPlaysItsPatternsOnOneTimeline) {
    struct Case {
        const char* what;
        void (*change)(Pt3Spec& spec);
        // Frames each position lasts, which is the delay in force because every position here
        // plays one row. The test plays twice this many frames, both positions exactly.
        int frames_per_row;
        std::vector<int> chip0_notes, chip1_notes;  // per position
        int32_t length;
    };
    // Delay and pattern end are shared by the chips. With delay 3 set in chip 1's row, chip 0
    // holds its notes for three frames as well and the length is 6. Where chip 0's pattern has a
    // second row with note 48, that note is never heard, because chip 1's pattern ends after one
    // row and takes both chips to the next position.
    const Case cases[] = {
        {"as built", [](Pt3Spec&) {}, 1, {36, 24}, {0, 12}, 2},
        {"a chip-1 row sets the delay", [](Pt3Spec& s) { s.patterns[0].a = {0xB1, 1, 0x09, note(0), 3}; }, 3,
         {36, 24}, {0, 12}, 6},
        {"chip 0's pattern is longer: the shorter ends the position",
         [](Pt3Spec& s) { s.patterns[3].a = {0xB1, 1, note(36), note(48)}; }, 1, {36, 24}, {0, 12}, 2},
        {"both chips set the delay in one tick: chip 1 wins",
         [](Pt3Spec& s) {
             // Chip 0's row asks for delay 5 and chip 1's for 2 in the same tick; the 2 remains.
             // It also stays in force for the second position, which has no delay command, so the
             // length is 2 * 2 = 4.
             s.patterns[3].a = {0xB1, 1, 0x09, note(36), 5};
             s.patterns[0].a = {0xB1, 1, 0x09, note(0), 2};
         },
         2, {36, 24}, {0, 12}, 4},
    };
    for (const Case& c : cases) {
        Pt3Spec spec = turbosound_module();
        c.change(spec);
        auto song = load(spec);
        ASSERT_NE(song, nullptr) << c.what;
        EXPECT_TRUE(song->two_chips) << c.what;
        EXPECT_EQ(song->length, c.length) << c.what;
        const ChipTones tones = tones_of_both(*song, 2 * c.frames_per_row);
        EXPECT_EQ(tones.chip0, periods_of({c.chip0_notes[0], c.chip0_notes[1]}, c.frames_per_row)) << c.what;
        EXPECT_EQ(tones.chip1, periods_of({c.chip1_notes[0], c.chip1_notes[1]}, c.frames_per_row)) << c.what;
    }
}

TEST(Pt3TurboSound, BaseOutsideTheRangeLeavesOneChipAndTheListedPatterns) {
    // The highest listed pattern is 3, so 3 and 6 are the two limits themselves and show that both
    // are excluded; 0x21 lies far above.
    for (const uint8_t base : {uint8_t{0x21}, uint8_t{3}, uint8_t{6}}) {
        Pt3Spec spec = turbosound_module();
        spec.turbosound_base = base;
        auto song = load(spec);
        ASSERT_NE(song, nullptr);
        EXPECT_FALSE(song->two_chips) << int(base);
        EXPECT_EQ(tones_of_both(*song, 2).chip0, periods_of({36, 24}, 1)) << int(base);
    }
}

TEST(Pt3TurboSound, EnvelopeOfAChipOneRowGoesToChipOne) {
    Pt3Spec spec = turbosound_module();
    // The byte 0xBB sets shape 0xBB - 0xB1 = 10, and the envelope period follows with its high
    // byte first, so 0x23 ends up in register 11.
    spec.patterns[1].a = {0xB1, 1, 0xBB, 0x01, 0x23, note(12)};  // pattern 1: chip 1's second position
    auto song = load(spec);
    ASSERT_NE(song, nullptr);
    song->play_frame(*song);
    // Clearing the masks after the first frame leaves only the second frame's writes in them. The
    // mask matters for register 13 because writing it restarts the envelope even with an unchanged
    // value, so a stray write to chip 0 has to be ruled out and not just a wrong shape.
    song->chips[0].written_mask = song->chips[1].written_mask = 0;
    song->play_frame(*song);
    EXPECT_EQ(song->chips[1].registers[13], 10);
    EXPECT_NE(song->chips[1].written_mask & (1u << 13), 0u);
    EXPECT_EQ(song->chips[0].written_mask & (1u << 13), 0u);
    EXPECT_EQ(song->chips[1].registers[11], 0x23);
}

TEST(Pt3TurboSound, LoopGoesBackOnBothChipsAndNoiseBaseClearsOnEach) {
    Pt3Spec spec = turbosound_module();
    // Chip 0 plays patterns 3, 2, 3 and chip 1 plays 0, 1, 0. With the loop at position 1, five
    // frames visit positions 0, 1, 2, 1, 2.
    spec.positions = {9, 6, 9};
    spec.loop_position = 1;
    spec.patterns[0].a = {0xB1, 1, 0x25, note(0)};  // chip 1's noise base 5 at positions 0 and 2
    auto song = load(spec);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 3);
    EXPECT_EQ(song->loop_frame, 1);
    std::vector<int> chip1_noise;
    ChipTones tones;
    // Frames are played one at a time because ChipTones holds only tones; the noise register has
    // to be read before the next frame replaces it.
    for (int f = 0; f < 5; ++f) {
        const ChipTones frame = tones_of_both(*song, 1);
        tones.chip0.push_back(frame.chip0[0]);
        tones.chip1.push_back(frame.chip1[0]);
        chip1_noise.push_back(song->chips[1].registers[6]);
    }
    // Pattern 1 has no noise command, so the zeros come from the base being cleared when a new
    // pattern starts. A base that was kept would give 5 in all five frames.
    EXPECT_EQ(chip1_noise, (std::vector<int>{5, 0, 5, 0, 5}));
    EXPECT_EQ(tones.chip0, (std::vector<int>{pt_note_table[36], pt_note_table[24], pt_note_table[36],
                                             pt_note_table[24], pt_note_table[36]}));
    EXPECT_EQ(tones.chip1, (std::vector<int>{pt_note_table[0], pt_note_table[12], pt_note_table[0],
                                             pt_note_table[12], pt_note_table[0]}));
}

TEST(Pt3TurboSound, ChipOnePatternBeyondTheScanStaysInsideTheModule) {
    // Taken by its extension (a maximum of 8 is no multiple of 3): M = 2, base 3, so the
    // listed byte 8 gives chip 1 the byte 9 - 3 - 8 = -2, an entry before the pattern table.
    Pt3Spec spec;
    spec.turbosound_base = 3;
    spec.positions = {8};
    spec.patterns.assign(3, Pattern{{0xB1, 1, note(24)}});
    const std::vector<uint8_t> bytes = build(spec);
    // Detection turns this module down, so loading by content cannot reach the situation; the
    // bytes are bound to the .pt3 player directly instead.
    EXPECT_FALSE(detect_exact(bytes));
    auto song = test_support::bind_to_player(test_support::row_of(u".pt3"), bytes);
    ASSERT_NE(song, nullptr);
    EXPECT_TRUE(song->two_chips);
    // No tones are expected here; the frames are played for their memory accesses. A position byte
    // is three times a pattern number and a table entry takes six bytes, so byte -2 points four
    // bytes before the pattern table.
    tones_of_both(*song, 40);
}

// --- Reading rows ----------------------------------------------------------------

TEST(Pt3Rows, SpecialParametersInReverseOrderOfTheirCommands) {
    struct Case {
        const char* what;
        std::vector<uint8_t> first_row;
    };
    // Command 9 takes one parameter, the delay 5; command 1 takes three, glide delay 2 and the
    // step 16 as a little-endian word. The parameters follow the note, those of the last command
    // first, so 1 then 9 is stored as 5, 2, 16, 0.
    const Case cases[] = {
        {"1 then 9", {0x01, 0x09, note(24), 5, 2, 16, 0}},
        {"9 then 1", {0x09, 0x01, note(24), 2, 16, 0, 5}},
        // The earlier of two command-1 bytes reads nothing.
        {"1, 9, 1", {0x01, 0x09, 0x01, note(24), 2, 16, 0, 5}},
    };
    for (const Case& c : cases) {
        Pt3Spec spec;
        spec.patterns[0].a = {0xB1, 1};
        spec.patterns[0].a.insert(spec.patterns[0].a.end(), c.first_row.begin(), c.first_row.end());
        // A second note directly after the parameters shows where reading stopped: taking one byte
        // too many or too few would lose this note or read a parameter as a row.
        spec.patterns[0].a.push_back(note(36));
        auto song = load(spec);
        ASSERT_NE(song, nullptr);
        // Two rows of 5 frames each, the new delay counted by the length walk too.
        EXPECT_EQ(song->length, 10) << c.what;
        play(*song, 1);
        const Pt3Channel& a = player(*song).channels[0];
        EXPECT_EQ(player(*song).delay, 5) << c.what;
        EXPECT_EQ(a.glide_delay, 2) << c.what;
        EXPECT_EQ(a.glide_step, 16) << c.what;
        // Frames 2 to 5 still belong to the first row under the new delay of 5, so the note must
        // not have changed yet.
        play(*song, 4);
        EXPECT_EQ(player(*song).channels[0].note, 24) << c.what;
        play(*song, 1);  // the next row starts right after the parameters
        EXPECT_EQ(player(*song).channels[0].note, 36) << c.what;
    }
}

TEST(Pt3Rows, EnvelopeShapeAndSlideFromTheNextFrame) {
    Pt3Spec spec;
    // The first byte is 0x00 where the default sample has 0x01. That lets the envelope drive the
    // channel, which appears as bit 4 of register 8: 0x1F instead of 0x0F.
    spec.samples[1] = sample_record(0, {sample_entry(0x00, 0x0F)});  // follows the envelope
    // Shape 14 with period 0x0120 is set in the row itself. The slide's parameters come after the
    // note: delay 1 and step 2. The period is untouched in the row's own frame and then goes
    // 0x120, 0x122, 0x124.
    spec.patterns[0].a = {0x08, 0x1E, 0x01, 0x20, 0x02, note(24), 1, 2, 0};
    auto song = load(spec);
    ASSERT_NE(song, nullptr);
    song->chips[0].written_mask = 0;
    const auto frames = play(*song, 3);
    EXPECT_TRUE(song->chips[0].written_mask & (1u << 13));
    EXPECT_EQ(frames[0][13], 14);
    EXPECT_EQ(frames[0][8], 0x1F);
    EXPECT_EQ(frames[0][12], 0x01);
    EXPECT_EQ(frames[0][11], 0x20);
    EXPECT_EQ(frames[1][11], 0x22);
    EXPECT_EQ(frames[2][11], 0x24);
}

// --- The channel step ------------------------------------------------------------

TEST(Pt3Channel, NotePlusOrnamentInEightBits) {
    struct Case {
        int note;
        int8_t offset;
        int played;
    };
    // The sum is taken as a signed byte and then limited to 0 to 95. So 90 + 40 = 130 wraps to
    // -126 and plays note 0, not 95, while 90 + 10 = 100 does not wrap and is held at 95.
    const Case cases[] = {{90, 40, 0}, {90, 10, 95}, {5, -10, 0}, {50, 20, 70}, {95, 0, 95}};
    for (const Case& c : cases) {
        Pt3Spec spec;
        spec.ornaments[1] = {0, 1, static_cast<uint8_t>(c.offset)};
        // 0x41 selects ornament 1 for the note that follows.
        spec.patterns[0].a = {0x41, note(c.note)};
        auto song = load(spec);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(tone_a(play(*song, 1).back()), pt_note_table[c.played]) << c.note << " + " << int(c.offset);
    }
}

TEST(Pt3Channel, AmplitudeSlideStopsAtPlusAndMinusFifteen) {
    std::vector<Record> entries;
    // The slide is a running sum added to each entry's amplitude, and the limits show only when it
    // turns round. After 20 steps up it is 15, so the first step down gives 14; an unlimited sum
    // would still be at 19.
    for (int i = 0; i < 20; ++i) entries.push_back(sample_entry(0xC1, 0x00));  // up, amplitude 0
    for (int i = 0; i < 35; ++i) entries.push_back(sample_entry(0x81, 0x00));  // down, amplitude 0
    // After 35 steps down the sum is held at -15, not -20. With amplitude 15 the first step up
    // gives 15 - 14 = 1 at frame 56, and frame 60 gives 15 - 10 = 5.
    for (int i = 0; i < 5; ++i) entries.push_back(sample_entry(0xC1, 0x0F));   // up, amplitude 15
    Pt3Spec spec;
    spec.samples[1] = sample_record(0, entries);
    auto song = load(spec);
    ASSERT_NE(song, nullptr);
    // One frame for each of the 60 entries. The pattern sets no span, and the expected values
    // depend on the note not being struck again meanwhile, which would restart the sample.
    const auto frames = play(*song, 60);
    const std::map<int, uint8_t> expected = {{1, 1}, {15, 15}, {20, 15}, {21, 14}, {35, 0},
                                             {50, 0}, {55, 0}, {56, 1}, {60, 5}};
    // The keys count frames from 1, hence the subtraction.
    for (const auto& [frame, amplitude] : expected) EXPECT_EQ(frames[frame - 1][8], amplitude) << frame;
}

TEST(Pt3Channel, GlissandoWithDelayZeroStepsOnceFromVersion7) {
    for (const char* header : {"ProTracker 3.6 compilation of ", "ProTracker 3.7 compilation of "}) {
        Pt3Spec spec;
        spec.header = header;
        // The parameters are glide delay 0 and step 16. Before version 7 a zero delay means no
        // glide at all; from 7 on a single step of 16 is made after the first frame and then held,
        // so frames 2 to 4 share one value.
        spec.patterns[0].a = {0x01, note(24), 0, 16, 0};
        auto song = load(spec);
        ASSERT_NE(song, nullptr);
        const bool steps = player(*song).version >= 7;
        const auto frames = play(*song, 4);
        EXPECT_EQ(tone_a(frames[0]), pt_note_table[24]) << header;
        for (int f = 1; f < 4; ++f) EXPECT_EQ(tone_a(frames[f]), pt_note_table[24] + (steps ? 16 : 0)) << header;
    }
}

TEST(Pt3Channel, PortamentoUpEndsOnTheStepThatPassesTheTarget) {
    Pt3Spec spec;
    // delay 1, two skipped bytes, step 100; the span 0 keeps the next row away.
    spec.patterns[0].a = {0xB1, 1, note(24), 0x02, 0xB1, 0, note(36), 1, 0xAA, 0xBB, 100, 0};
    auto song = load(spec);
    ASSERT_NE(song, nullptr);
    const auto frames = play(*song, 8);
    // The second row begins in frame 2, which still shows 958; the first step comes one frame
    // later. From 558 a further step would give 458, beyond 479, so the period is set to the
    // target instead.
    const uint16_t expected[] = {958, 958, 858, 758, 658, 558, 479, 479};
    for (int f = 0; f < 8; ++f) EXPECT_EQ(tone_a(frames[f]), expected[f]) << f + 1;
    // Once the slide is finished, the channel's note must be the target, so that ornaments and
    // later slides start from it.
    EXPECT_EQ(player(*song).channels[0].note, 36);
}

TEST(Pt3Channel, OnOffTwoThree) {
    Pt3Spec spec;
    // Command 5 takes the frames on and the frames off after the note: 2 and 3. Twelve frames
    // cover two whole cycles of five and the start of a third.
    spec.patterns[0].a = {0x05, note(24), 2, 3};
    auto song = load(spec);
    ASSERT_NE(song, nullptr);
    const auto frames = play(*song, 12);
    const uint8_t expected[] = {15, 15, 0, 0, 0, 15, 15, 0, 0, 0, 15, 15};
    for (int f = 0; f < 12; ++f) EXPECT_EQ(frames[f][8], expected[f]) << f + 1;
}

TEST(Pt3Channel, LaterChannelSetsTheNoiseOffset) {
    Pt3Spec spec;
    // The noise offset sits above bit 0 of the first byte, hence the shift; bit 0 stays set as in
    // the default sample.
    spec.samples[2] = sample_record(0, {sample_entry(0x01 | (3 << 1), 0x0F)});
    spec.samples[3] = sample_record(0, {sample_entry(0x01 | (7 << 1), 0x0F)});
    spec.patterns[0] = Pattern{{0x25, note(24)}, {0xD2, note(24)}, {0xD3, note(24)}};
    auto song = load(spec);
    ASSERT_NE(song, nullptr);
    // Channels are stepped A, B, C and each one replaces the offset, so C's 7 remains and is added
    // to the noise base 5. Adding the offsets up would give 15 instead of 12.
    EXPECT_EQ(play(*song, 1).back()[6], 7 + 5);
}

// --- Length ----------------------------------------------------------------------

TEST(Pt3Length, RowSpansAndTheirZero) {
    struct Case {
        const char* what;
        Pattern pattern;
        uint8_t delay;
        int32_t length;
    };
    // The length is row ticks times delay: three rows at delay 3 give 9, and two rows of span 2 at
    // delay 1 give 4.
    const Case cases[] = {
        {"rows of one tick", Pattern{{note(1), note(2), note(3)}}, 3, 9},
        {"span 2", Pattern{{0xB1, 2, note(1), note(2)}, {0xB1, 2, 0xC0}, {0xB1, 2, 0xC0}}, 1, 4},
        // The walk's countdowns are 16-bit: a span of 0 lasts 65536 row ticks.
        {"span 0", Pattern{{0xB1, 0, note(1)}, {0xB1, 0, 0xC0}, {0xB1, 0, 0xC0}}, 3, 65536 * 3},
    };
    for (const Case& c : cases) {
        Pt3Spec spec;
        spec.delay = c.delay;
        spec.patterns = {c.pattern};
        const std::vector<uint8_t> bytes = build(spec);
        // pt3_length is called on the bytes directly, so the long spans cost no playing time.
        EXPECT_EQ(pt3_length(ModuleBytes(bytes)).total, c.length) << c.what;
    }
    // A list with no positions is still recognised and loads; it has to give a length of 0, not a
    // failed load or an endless walk.
    Pt3Spec empty;
    empty.positions.clear();
    auto song = load(empty);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 0);
    EXPECT_EQ(song->loop_frame, 0);
}

TEST(Pt3Length, SaturatesInsteadOfOverflowing) {
    Pt3Spec spec;
    spec.delay = 255;
    // 255 positions of 65536 ticks at delay 255 come to 4,261,478,400 frames, about twice what a
    // signed 32-bit count can hold, so the total has to stop at INT32_MAX.
    spec.positions.assign(255, 0);
    spec.patterns = {Pattern{{0xB1, 0, note(1)}, {0xB1, 0, 0xC0}, {0xB1, 0, 0xC0}}};
    const std::vector<uint8_t> bytes = build(spec);
    EXPECT_EQ(pt3_length(ModuleBytes(bytes)).total, INT32_MAX);
}

// Positions of one row each: `delay` frames per position.
Pt3Spec timed_module(const char* header, int positions, uint8_t loop, uint8_t delay, int played_note) {
    // With one row per position the expected numbers are simple products: the length is positions
    // * delay and the loop frame is loop * delay, as long as the loop index lies inside the list.
    Pt3Spec spec;
    spec.header = header;
    spec.positions.assign(positions, 0);
    spec.loop_position = loop;
    spec.delay = delay;
    spec.patterns = {Pattern{{0xB1, 1, 0xBF, 0x01, 0x23, note(played_note)}}};
    return spec;
}

TEST(Pt3TwoModules, LongerLengthSmallerReachedLoop) {
    struct Case {
        int positions1, loop1, delay1, positions2, loop2, delay2;
        int32_t length, loop_frame;
    };
    // In the first case the modules last 4 * 2 = 8 and 3 * 5 = 15 frames, so the song takes 15;
    // their loops are at 2 and 10, so it takes 2. In the last one the lengths are 8 and 3 and the
    // loops 6 and 1, which gives 8 and 1.
    const Case cases[] = {
        {4, 1, 2, 3, 2, 5, 15, 2},
        {4, 3, 2, 3, 0, 1, 8, 0},
        {4, 1, 2, 3, 7, 5, 15, 2},  // the second never reaches its loop
        {4, 9, 2, 3, 1, 5, 15, 0},  // the first never reaches its loop: 0 stays
        {4, 3, 2, 3, 1, 1, 8, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = build(timed_module("ProTracker 3.5 compilation of ", c.positions1,
                                                        static_cast<uint8_t>(c.loop1), static_cast<uint8_t>(c.delay1), 24));
        // Taken before the second module is appended, this is the offset at which it must be
        // found. The second module's own pointers are not adjusted and stay relative to its own
        // start.
        const auto second_start = static_cast<uint32_t>(bytes.size());
        const std::vector<uint8_t> second = build(timed_module("ProTracker 3.3 compilation of ", c.positions2,
                                                               static_cast<uint8_t>(c.loop2), static_cast<uint8_t>(c.delay2), 36));
        bytes.insert(bytes.end(), second.begin(), second.end());
        auto song = test_support::load_bytes(bytes);
        ASSERT_NE(song, nullptr);
        EXPECT_TRUE(song->two_chips);
        EXPECT_EQ(song->second_module, second_start);
        EXPECT_EQ(song->length, c.length) << c.positions1 << "/" << c.loop1;
        EXPECT_EQ(song->loop_frame, c.loop_frame) << c.positions1 << "/" << c.loop1;
    }
}

TEST(Pt3TwoModules, EachChipPlaysItsOwnModule) {
    std::vector<uint8_t> bytes = build(timed_module("ProTracker 3.5 compilation of ", 2, 0, 1, 24));
    Pt3Spec second = timed_module("ProTracker 3.3 compilation of ", 2, 0, 1, 36);
    second.patterns[0].a = {0xB1, 1, 0xBE, 0x02, 0x34, note(36)};  // another envelope shape
    // The modules use different note tables, so the periods prove that chip 1 takes its table from
    // the second header, even though its version comes from the first.
    second.note_table = 0;
    const std::vector<uint8_t> second_bytes = build(second);
    bytes.insert(bytes.end(), second_bytes.begin(), second_bytes.end());
    auto song = test_support::load_bytes(bytes);
    ASSERT_NE(song, nullptr);
    ASSERT_TRUE(song->two_chips);
    // The second module plays with the first module's version.
    EXPECT_EQ(player_state2_as<Pt3Player>(*song)->version, 5);
    EXPECT_EQ(pt3_note_period(*song, 1, 36), 388);  // table 0 of version 4 and later

    const Registers first_chip = play(*song, 1, 0).back();
    Registers second_chip{};
    // Chip 1's registers are copied directly because the call above has already advanced both
    // chips. Another play call would show the following frame.
    std::memcpy(second_chip.data(), song->chips[1].registers, 14);
    EXPECT_EQ(tone_a(first_chip), pt_note_table[24]);
    EXPECT_EQ(first_chip[13], 14);
    EXPECT_EQ(first_chip[11], 0x23);
    EXPECT_EQ(tone_a(second_chip), 388);
    EXPECT_EQ(second_chip[13], 13);
    EXPECT_EQ(second_chip[12], 0x02);
    EXPECT_EQ(second_chip[11], 0x34);
}

TEST(Pt3TwoModules, SecondModuleAtTheBufferEndReadsZerosBeyondIt) {
    std::vector<uint8_t> bytes = build(Pt3Spec{});
    // The buffer is filled up to 65536 bytes with 0xD0, so everything between the first module and
    // the second signature is filler.
    bytes.resize(65536, 0xD0);
    // Size - 27 is the last offset the search looks at. The second module has only 27 bytes inside
    // the buffer, so its table pointers, from byte 103 on, already lie beyond the end.
    std::memcpy(bytes.data() + 65536 - 27, "ProTracker 3.", 13);
    auto song = test_support::load_bytes(bytes);
    ASSERT_NE(song, nullptr);
    ASSERT_TRUE(song->two_chips);
    EXPECT_EQ(song->second_module, 65536u - 27);
    play(*song, 20, 1);
    // The first module must be unaffected after 20 frames of this: in frame 21 chip 0 still plays
    // its own note.
    EXPECT_EQ(tone_a(play(*song, 1, 0).back()), pt_note_table[24]);
}

// --- Lifecycle -------------------------------------------------------------------

TEST(Pt3Lifecycle, NoRecordsNoWritesAndCleanupReleasesBoth) {
    std::vector<uint8_t> bytes = build(timed_module("ProTracker 3.5 compilation of ", 2, 0, 1, 24));
    const std::vector<uint8_t> second = build(timed_module("ProTracker 3.5 compilation of ", 2, 0, 1, 36));
    bytes.insert(bytes.end(), second.begin(), second.end());
    auto song = test_support::load_bytes(bytes);
    ASSERT_NE(song, nullptr);
    ASSERT_TRUE(song->player_state.has_value());
    ASSERT_TRUE(song->player_state2.has_value());
    song->cleanup_player(*song);
    EXPECT_FALSE(song->player_state.has_value());
    EXPECT_FALSE(song->player_state2.has_value());
    // Writes made before the cleanup are erased from the masks, so any bit set afterwards can only
    // come from the play_frame call below, which has to do nothing without its player state.
    song->chips[0].written_mask = song->chips[1].written_mask = 0;
    song->play_frame(*song);
    EXPECT_EQ(song->chips[0].written_mask, 0);
    EXPECT_EQ(song->chips[1].written_mask, 0);
}

TEST(Pt3Info, NameAndAuthorKeepTheirBlanks) {
    Pt3Spec spec;
    // The three blanks are part of the text and are followed by zero bytes in the 32-byte field,
    // so this tells keeping blanks apart from trimming them.
    spec.name = "Tune   ";
    // Byte 0xC4 must come out as the character with that same code, U+00C4. The literal ends right
    // after the escape, so no further letter can be read as a hex digit.
    spec.author = std::string("Me\xC4", 3);
    auto song = load(spec);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->name, u"Tune   ");
    EXPECT_EQ(song->author, u"Me\u00C4");
    EXPECT_EQ(song->length, 1);
}

// --- The corpus ------------------------------------------------------------------

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty vector instead of an error, so it shows up as a
    // failed check in the calling test.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::filesystem::path> corpus_files(bool pt3) {
    std::vector<std::filesystem::path> files;
    // With `pt3` false this returns every other regular file, including reference dumps lying
    // beside the modules. The comparison is case-sensitive, so an upper-case extension counts as
    // other.
    for (const auto& entry : std::filesystem::directory_iterator(test_support::corpus_dir()))
        if (entry.is_regular_file() && (entry.path().extension() == ".pt3") == pt3) files.push_back(entry.path());
    // The order of a directory walk is unspecified; sorting keeps failure reports in the same
    // order on every run.
    std::sort(files.begin(), files.end());
    return files;
}

// Two modules, or one module in TurboSound mode (header byte 98).
const std::vector<std::string> two_chip_files = {"DncDick.pt3",  "vt_Minik.pt3",      "vt_onestp.pt3",
                                                 "vt_long_day.pt3", "WeBberTS.pt3", "vt_BallQuest2.pt3",
                                                 "vt_p_apostl.pt3"};

// The list is kept by hand and compared by exact file name. A two-chip module added to the corpus
// must be entered there, otherwise EveryModuleLoadsByContentWithItsTexts fails for it.
bool has_two_chips(const std::filesystem::path& path) {
    return std::find(two_chip_files.begin(), two_chip_files.end(), path.filename().string()) !=
           two_chip_files.end();
}

TEST(Pt3Corpus, EveryModuleLoadsByContentWithItsTexts) {
    QUIBEL_REQUIRE_CORPUS();
    for (const auto& path : corpus_files(true)) {
        const std::string file = path.filename().string();
        const std::vector<uint8_t> bytes = read_file(path);
        EXPECT_TRUE(detect_exact(bytes)) << file;
        auto song = test_support::load_bytes(bytes);
        ASSERT_NE(song, nullptr) << file;
        EXPECT_EQ(song->format_index, test_support::row_of(u".pt3")) << file;
        EXPECT_EQ(song->name, ModuleBytes(bytes).text(30, 32)) << file;
        EXPECT_EQ(song->author, ModuleBytes(bytes).text(66, 32)) << file;
        EXPECT_FALSE(song->author.empty()) << file;
        EXPECT_GT(song->length, 0) << file;
        EXPECT_EQ(song->two_chips != 0, has_two_chips(path)) << file;
    }
}

// "Its patterns alone": the module as a one-chip module (byte 98 a blank), for chip 1
// with every listed pattern replaced by chip 1's.
std::vector<uint8_t> patterns_alone(std::vector<uint8_t> bytes, int chip) {
    // The base has to be saved before byte 98 is blanked, since the conversion to chip 1's
    // patterns below needs it.
    const uint8_t base = bytes[98];
    bytes[98] = 0x20;
    // Only the list bytes from 201 up to the 0xFF are converted; patterns and pointers stay in
    // place. With base 48, the byte 0 becomes 3 * 48 - 3 - 0 = 141, which is pattern 47.
    if (chip == 1)
        for (std::size_t i = 201; i < bytes.size() && bytes[i] != 0xFF; ++i)
            bytes[i] = static_cast<uint8_t>(pt3_turbosound_position(base, bytes[i]));
    return bytes;
}

TEST(Pt3Corpus, TurboSoundModeModulesPlayBothChips) {
    QUIBEL_REQUIRE_CORPUS();
    struct Case {
        const char* file;
        int32_t length, loop_frame;
        bool chip0_alone;  // false where chip 1's patterns hold the delay commands
    };
    const Case cases[] = {
        {"WeBberTS.pt3", 3793, 1297, false},
        {"vt_BallQuest2.pt3", 5382, 0, true},
        {"vt_p_apostl.pt3", 5452, 0, true},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = read_file(test_support::corpus_dir() / c.file);
        EXPECT_EQ(pt3_turbosound_base(ModuleBytes(bytes), static_cast<uint32_t>(bytes.size())), 48) << c.file;
        auto song = test_support::load_bytes(bytes);
        ASSERT_NE(song, nullptr) << c.file;
        EXPECT_TRUE(song->two_chips) << c.file;
        EXPECT_EQ(song->length, c.length) << c.file;
        EXPECT_EQ(song->loop_frame, c.loop_frame) << c.file;
        for (int chip = 0; chip < 2; ++chip) {
            // Played alone, chip 0 would miss the delay changes that come from chip 1's rows and
            // run at another speed, so its frames could not line up.
            if (chip == 0 && !c.chip0_alone) continue;
            // Both songs are loaded anew for each chip, because collecting registers plays a song
            // forward and the comparison must start at frame 0.
            auto both = test_support::load_bytes(bytes);
            auto alone = test_support::load_bytes(patterns_alone(bytes, chip));
            ASSERT_NE(alone, nullptr) << c.file;
            ASSERT_FALSE(alone->two_chips) << c.file;
            // In the one-chip version the patterns always play on chip 0, whichever chip they
            // belong to in the full song.
            const auto expected = test_support::chip_registers(*alone, 0, c.length);
            const auto got = test_support::chip_registers(*both, chip, c.length);
            int matched = 0;
            // Matches are counted and checked once, so a mismatch gives one message with the
            // number of equal frames instead of thousands of separate failures.
            for (int f = 0; f < c.length; ++f) matched += expected[f] == got[f];
            EXPECT_EQ(matched, c.length) << c.file << " chip " << chip;
        }
    }
}

TEST(Pt3Corpus, RegistersMatchTheReferenceDumps) {
    QUIBEL_REQUIRE_CORPUS();
    for (const auto& path : corpus_files(true)) {
        std::filesystem::path reference = path;
        // The suffix is added to the whole name, giving x.pt3.debugay; replacing the extension
        // would lose the .pt3 part.
        reference += ".debugay";
        auto song = test_support::load_corpus(path.filename().string());
        ASSERT_NE(song, nullptr) << path;
        // Modules without a reference are played through all the same.
        const std::vector<reference_dump::Frame> expected = std::filesystem::exists(reference)
                                                                 ? reference_dump::read(reference)
                                                                 : std::vector<reference_dump::Frame>{};
        if (!expected.empty()) {
            // This has to stop the test, not just record a failure: the loop below indexes the
            // dump by song frame and would run past its end if the song were longer.
            ASSERT_EQ(static_cast<std::size_t>(song->length), expected.size()) << path;
        }
        // The size of the dump stands for "no difference yet", since no valid frame has that
        // index; the first mismatch replaces it and later ones do not.
        std::size_t same = 0, first_difference = expected.size();
        for (int32_t f = 0; f < song->length; ++f) {
            // The frame is played before the check for a missing reference, so modules without one
            // still run their full length.
            const reference_dump::Frame ours = reference_dump::play_frame(*song);
            if (expected.empty()) continue;
            if (ours == expected[f]) ++same;
            else if (first_difference == expected.size()) first_difference = f;
        }
        EXPECT_EQ(same, expected.size()) << path.filename() << ": first difference at frame " << first_difference;
    }
}

// Two-chip files render their whole pass, the others their first ten seconds.
TEST(Pt3Corpus, EveryModuleRenders) {
    QUIBEL_REQUIRE_CORPUS();
    for (const auto& path : corpus_files(true)) {
        auto song = test_support::load_corpus(path.filename().string());
        ASSERT_NE(song, nullptr) << path;
        // Replaces the song's end callback, so that a whole pass ends with stop_requested set,
        // which is checked below for the two-chip files.
        song->end_callback = [](intptr_t) -> uint8_t { return 1; };
        const uint32_t frames = has_two_chips(path) ? static_cast<uint32_t>(song->length) : 500;
        // The buffer holds 4096 samples of 16 bits, while song_render counts in bytes: hence the
        // doubling on the way in and the halving of `written`.
        std::vector<int16_t> block(4096);
        bool sounded = false;
        while (!song->stop_requested && song->current_frame < frames) {
            const uint32_t written = song_render(*song, block.data(), static_cast<uint32_t>(block.size() * 2));
            // A call that writes nothing would leave the loop condition unchanged, so this also
            // keeps the test from running forever.
            ASSERT_GT(written, 0u) << path;
            for (uint32_t i = 0; i < written / 2; ++i) sounded = sounded || block[i] != 0;
        }
        EXPECT_TRUE(sounded) << path;
        if (has_two_chips(path)) {
            EXPECT_TRUE(song->stop_requested) << path;
        }
    }
}

TEST(Pt3Corpus, NoOtherFileIsTakenForPt3) {
    QUIBEL_REQUIRE_CORPUS();
    const auto files = corpus_files(false);
    // An empty list would let the loop pass without checking a single file.
    ASSERT_FALSE(files.empty());
    // Detection is asked directly, not through the loader, so a file that another format would
    // take first still has to be refused here.
    for (const auto& path : files) EXPECT_FALSE(detect_exact(read_file(path))) << path.filename();
}

}  // namespace
