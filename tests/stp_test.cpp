// The Sound Tracker Pro (.stp) player: small modules built here, then the corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/format_table.h"
#include "formats/trackers/st_note_table.h"
#include "formats/trackers/stp.h"
#include "test_support.h"

namespace {

// Checks the Sound Tracker Pro player, its recognition and the step that turns stored addresses
// into offsets. StpModule.bytes() writes a module in either form, and load() makes a Song of it
// and confirms the .stp row looked up here. play_a() then steps the song and collects channel A's
// tone and volume, each call going on from where the last one stopped. Relocation tests compare
// the bytes and the sound of both forms. Later tests cover commands, loops and length, then
// damaged copies for stp_detect and the corpus files.
const int stp_row = test_support::row_of(u".stp");

// One 4-byte sample step. The low nibble of e0 is the volume and its bit 4 turns the tone off,
// while bit 0 of e1 lets the envelope act on this step. The tone shift is signed and is added to
// the period.
struct StpStep {
    uint8_t e0, e1;
    int16_t tone_shift = 0;
};

// After the last step play returns to step number loop, or stops for good when bit 7 of loop is
// set. length is written as given and not taken from steps, so a test must keep the two in
// agreement.
struct StpSample {
    uint8_t loop = 0, length = 1;
    std::vector<StpStep> steps{{0x0F, 0x00}};
};

// The default adds 0 to every note. For ornament 0 the loop must stay 0, since stp_detect refuses
// any module where it is 1.
struct StpOrnament {
    uint8_t loop = 0, length = 1;
    std::vector<uint8_t> values{0};
};

struct StpPattern {
    // 0xE0 is an empty row, which changes nothing, and 0xD0 is a rest.
    std::vector<uint8_t> a{0xE0}, b{0xD0}, c{0xD0};  // without the 0 end marks
};

// A module laid out as the compilers do: header, channel data, ornaments,
// samples, position list, then the pattern, ornament and sample tables back
// to back. With `relocated` clear the table pointers are stored as addresses
// `base` above their offsets and byte 9 is 0.
struct StpModule {
    uint8_t delay = 1;
    bool compilation_text = false;
    std::string title = "A TUNE FOR THE TESTS";
    bool relocated = true;
    int base = 0;
    // Pattern indexes count from 0 here. The transposition is a byte, so a negative one is written
    // as its wrapped value, such as 0xF0.
    std::vector<std::pair<uint8_t, uint8_t>> positions{{0, 0}};  // pattern index, transposition
    uint8_t loop_position = 0;
    std::vector<StpPattern> patterns{StpPattern{}};
    std::vector<StpOrnament> ornaments{StpOrnament{}};  // ornament n; missing ones share ornament 0
    std::vector<StpSample> samples{StpSample{}};        // sample n + 1; missing ones share sample 1

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(10, 0);
        out[0] = delay;
        // Byte 9 tells the two forms apart. Once it is set, stp_relocate leaves the module as it
        // is.
        out[9] = relocated ? 1 : 0;
        if (compilation_text) {
            const std::string text = "KSA SOFTWARE COMPILATION OF ";
            out.insert(out.end(), text.begin(), text.end());
            std::string name = title;
            // The name field is always 25 bytes. With the 28 bytes of signature text and the 10 of
            // the header, channel data starts at offset 63, or at 10 without the text.
            name.resize(25, ' ');
            out.insert(out.end(), name.begin(), name.end());
        }
        std::vector<std::size_t> data;
        for (const StpPattern& p : patterns)
            for (const auto* channel : {&p.a, &p.b, &p.c}) {
                // Notes the offset before the channel is appended. The list ends up with three
                // entries per pattern in A, B, C order, which is the order the pattern table
                // needs.
                data.push_back(out.size());
                out.insert(out.end(), channel->begin(), channel->end());
                out.push_back(0);
            }
        std::vector<std::size_t> ornament_at, sample_at;
        for (const StpOrnament& o : ornaments) {
            ornament_at.push_back(out.size());
            out.push_back(o.loop);
            out.push_back(o.length);
            out.insert(out.end(), o.values.begin(), o.values.end());
        }
        for (const StpSample& s : samples) {
            sample_at.push_back(out.size());
            out.push_back(s.loop);
            out.push_back(s.length);
            for (const StpStep& step : s.steps) {
                out.push_back(step.e0);
                out.push_back(step.e1);
                // Low byte first, in two's complement: a shift of -5 is stored as 0xFB, 0xFF.
                out.push_back(static_cast<uint8_t>(step.tone_shift & 0xFF));
                out.push_back(static_cast<uint8_t>((step.tone_shift >> 8) & 0xFF));
            }
        }
        // Header words are plain offsets in both forms. The base is added only to the entries of
        // the three tables.
        put_word(out, 1, out.size());
        out.push_back(static_cast<uint8_t>(positions.size()));
        out.push_back(loop_position);
        for (auto [pattern, transposition] : positions) {
            // Stored as a byte offset into the pattern table, where a pattern takes three 2-byte
            // pointers: index 2 becomes 12.
            out.push_back(static_cast<uint8_t>(6 * pattern));
            out.push_back(transposition);
        }
        put_word(out, 3, out.size());
        for (std::size_t d : data) append_pointer(out, d);
        put_word(out, 5, out.size());
        // All 16 entries are written whatever the number of ornaments, so the sample table starts
        // exactly 32 bytes later. Recognition checks that distance.
        for (std::size_t i = 0; i < 16; ++i) append_pointer(out, ornament_at[i < ornament_at.size() ? i : 0]);
        put_word(out, 7, out.size());
        // Fifteen entries, 30 bytes, close the file. The last byte is therefore the high byte of
        // the last sample pointer.
        for (std::size_t i = 0; i < 15; ++i) append_pointer(out, sample_at[i < sample_at.size() ? i : 0]);
        return out;
    }

    void append_pointer(std::vector<uint8_t>& out, std::size_t offset) const {
        // The sum is cut to 16 bits like any address in the module. A relocated module ignores
        // base altogether.
        const auto value = static_cast<uint16_t>(offset + (relocated ? 0 : base));
        out.push_back(static_cast<uint8_t>(value & 0xFF));
        out.push_back(static_cast<uint8_t>(value >> 8));
    }
    static void put_word(std::vector<uint8_t>& out, std::size_t at, std::size_t value) {
        out[at] = static_cast<uint8_t>(value & 0xFF);
        out[at + 1] = static_cast<uint8_t>(value >> 8);
    }
};

// n is the note number 0..95 as the channel data writes it.
constexpr uint8_t note(int n) { return static_cast<uint8_t>(n + 1); }

std::unique_ptr<Song> load(const StpModule& module) {
    auto song = test_support::load_bytes(module.bytes());
    // Skipped for a null song, which the calling test catches with its own ASSERT_NE.
    if (song) {
        EXPECT_EQ(song->format_index, stp_row);
    }
    return song;
}

uint16_t tone_a(const Song& song) {
    return static_cast<uint16_t>(song.chips[0].registers[0] | (song.chips[0].registers[1] << 8));
}

// Channel A's tone and volume over a number of frames.
std::vector<std::pair<int, int>> play_a(Song& song, int frames) {
    std::vector<std::pair<int, int>> heard;
    for (int i = 0; i < frames; ++i) {
        // Moves the song itself forward, so registers read after play_a() belong to the last frame
        // it played.
        song.play_frame(song);
        heard.emplace_back(tone_a(song), song.chips[0].registers[8]);
    }
    return heard;
}

// A module that exercises samples, ornaments and the slide, to compare forms.
StpModule busy_module() {
    StpModule module;
    module.delay = 2;
    module.compilation_text = true;
    module.positions = {{0, 0}, {1, 3}};
    StpPattern second;
    // Ornament 2 for the first note, then 0xF0 with a slide of +2 per frame for the second. Sample
    // 2 stays in use from the first pattern.
    second.a = {0x72, note(30), 0xF0, 0x02, note(31)};
    module.patterns = {StpPattern{}, second};
    module.patterns[0].a = {0x62, 0x71, note(20), note(22)};
    module.ornaments = {StpOrnament{}, {0, 2, {0, 12}}, {1, 3, {5, 0, 7}}};
    module.samples = {StpSample{}, {0, 2, {{0x0C, 0x00, 5}, {0x08, 0x00, -5}}}};
    return module;
}

TEST(StpRelocate, TurnsAddressesIntoOffsetsOnceAndLeavesFileDataAlone) {
    StpModule plain = busy_module();
    const std::vector<uint8_t> expected = plain.bytes();
    std::vector<std::pair<int, int>> expected_sound;
    {
        auto song = load(plain);
        ASSERT_NE(song, nullptr);
        // One pass is 4 rows of 2 frames, so 40 frames play the song five times and take in the
        // jump back to the start.
        expected_sound = play_a(*song, 40);
    }
    struct Case {
        const char* what;
        bool text;
        int base;
    } cases[] = {
        {"signature text, channel A data at address 1063", true, 1000},
        {"no signature text, channel A data at address 1010", false, 1000},
        {"signature text, base 0", true, 0},
    };
    for (const Case& c : cases) {
        StpModule module = busy_module();
        module.compilation_text = c.text;
        module.relocated = false;
        module.base = c.base;
        const std::vector<uint8_t> file = module.bytes();
        const std::size_t pattern_table = file[3] | (file[4] << 8);
        // Channel A of the first pattern lies directly behind the header, so its pointer is 63 or
        // 10 plus the base, for example 63 + 1000 = 1063. Knowing the header length is thus enough
        // to work out the base.
        EXPECT_EQ(file[pattern_table] | (file[pattern_table + 1] << 8), (c.text ? 63 : 10) + c.base) << c.what;

        auto song = test_support::load_bytes(file);
        ASSERT_NE(song, nullptr) << c.what;
        EXPECT_EQ(song->format_index, stp_row);
        // Relocation may change only the working copy in module. The file data has to stay byte
        // for byte as it was loaded.
        EXPECT_TRUE(std::equal(file.begin(), file.end(), song->file_data.begin())) << c.what;
        StpModule reference = module;
        reference.relocated = true;
        std::vector<uint8_t> relocated = reference.bytes();
        // The same module written with offsets is the yardstick. It has byte 9 set, so this also
        // shows that the mark is made, even at base 0 where no pointer changes.
        EXPECT_TRUE(std::equal(relocated.begin(), relocated.end(), song->module.begin())) << c.what;
        EXPECT_EQ(song->name, c.text ? u"A TUNE FOR THE TESTS     " : u"") << c.what;
        // The sound is the same in all cases, because neither the signature text nor the base has
        // a part in playing.
        EXPECT_EQ(play_a(*song, 40), expected_sound) << c.what;

        // A second run finds byte 9 set and changes nothing.
        std::vector<uint8_t> again(song->module.begin(), song->module.end());
        stp_relocate(again);
        EXPECT_TRUE(std::equal(again.begin(), again.end(), song->module.begin())) << c.what;
    }
}

TEST(StpRelocate, NegativeBaseChangesNothingAndFailsDetect) {
    StpModule module = busy_module();
    module.relocated = false;
    // 63 - 13 gives the address 50. The base would be below 0, and there is no such load address.
    module.base = -13;  // channel A data at address 50, below the 63-byte header
    std::vector<uint8_t> bytes = module.bytes();
    EXPECT_FALSE(stp_detect(bytes.data(), static_cast<uint32_t>(bytes.size())));
    // Widened to the full 64 KiB address space for the direct call to stp_relocate.
    bytes.resize(65536, 0);
    const std::vector<uint8_t> before = bytes;
    stp_relocate(bytes);
    // Byte 9 is part of the comparison, so a module that could not be relocated is not marked as
    // done either.
    EXPECT_EQ(bytes, before);
}

TEST(StpPlay, EnvelopeC0TakesNoParameterInPlaybackAndLength) {
    StpModule module;
    module.delay = 2;
    module.samples = {{0, 1, {{0x0F, 0x01}}}};
    // If 0xC0 took a parameter it would swallow note(20), leaving two rows and a length of 4
    // instead of 6. 0xC1 does take one, the 0x05.
    module.patterns[0].a = {note(10), 0xC0, note(20), 0xC1, 0x05, note(30)};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 2 * 3);
    const auto heard = play_a(*song, 6);
    // The sample step asks for the envelope, but no envelope command has come yet, so bit 4 of the
    // volume stays clear.
    EXPECT_EQ(heard[0], std::make_pair(int{st_note_table[10]}, 0x0F));
    // 0xC0 is enough to turn the envelope on. 0xC1 then sets shape 1 and period 5, which the
    // registers show after the last frame.
    EXPECT_EQ(heard[2], std::make_pair(int{st_note_table[20]}, 0x1F));
    EXPECT_EQ(song->chips[0].registers[13], 1);
    EXPECT_EQ(song->chips[0].registers[11], 5);
    EXPECT_EQ(song->chips[0].registers[12], 0);
    EXPECT_EQ(heard[4], std::make_pair(int{st_note_table[30]}, 0x1F));
}

TEST(StpPlay, SampleLoopWithBit7PlaysOnceThenSilencesTheChannel) {
    // The low bits ask for a loop to step 0 in both rounds. Only bit 7 decides between stopping
    // and going round.
    for (uint8_t loop : {uint8_t{0x80}, uint8_t{0x00}}) {
        StpModule module;
        module.delay = 20;
        module.samples = {{loop, 3, {{0x0F, 0x00}, {0x0E, 0x00}, {0x0D, 0x00}}}};
        module.patterns[0].a = {note(40)};
        auto song = load(module);
        ASSERT_NE(song, nullptr);
        std::vector<int> volumes, mixer_a;
        for (int frame = 0; frame < 5; ++frame) {
            song->play_frame(*song);
            volumes.push_back(song->chips[0].registers[8]);
            mixer_a.push_back(song->chips[0].registers[7] & 0x09);
        }
        if (loop & 0x80) {
            EXPECT_EQ(volumes, (std::vector<int>{15, 14, 13, 0, 0}));
            // Running out sets the tone and noise bits of channel A as well as clearing the
            // volume, unlike in the .stc player, where they stay clear.
            EXPECT_EQ(mixer_a, (std::vector<int>{0, 0, 0, 0x09, 0x09}));
        } else {
            EXPECT_EQ(volumes, (std::vector<int>{15, 14, 13, 15, 14}));
            EXPECT_EQ(mixer_a, (std::vector<int>{0, 0, 0, 0, 0}));
        }
    }
}

TEST(StpPlay, RestSilencesEmptyRowChangesNothing) {
    StpModule module;
    module.samples = {{0, 1, {{0x1F, 0x00}}}};  // tone off, noise on
    // One frame per row: the note, an empty row, a rest and the note again. The 5 and the 3 in the
    // low nibbles make no difference.
    module.patterns[0].a = {note(12), 0xE5, 0xD3, note(12)};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    std::vector<int> volumes, mixer_a;
    for (int frame = 0; frame < 4; ++frame) {
        song->play_frame(*song);
        volumes.push_back(song->chips[0].registers[8]);
        mixer_a.push_back(song->chips[0].registers[7] & 0x09);
    }
    EXPECT_EQ(volumes, (std::vector<int>{15, 15, 0, 15}));
    // The sample turns the tone off and leaves noise on, which is 0x01. A rest sets both bits, and
    // the second note restores the sample's own setting.
    EXPECT_EQ(mixer_a, (std::vector<int>{0x01, 0x01, 0x09, 0x01}));
}

TEST(StpPlay, EnvelopeIgnoresTheOrnamentAndStepsChooseTheEnvelopeBit) {
    for (bool envelope : {true, false}) {
        StpModule module;
        module.delay = 20;
        module.ornaments = {StpOrnament{}, {0, 2, {12, 24}}};
        module.samples = {{0, 2, {{0x0A, 0x01}, {0x0A, 0x00}}}};
        module.patterns[0].a = {0x71, note(10)};
        // The same row with the envelope command 0xCA added: shape 10, period 0x33.
        if (envelope) module.patterns[0].a = {0x71, 0xCA, 0x33, note(10)};
        auto song = load(module);
        ASSERT_NE(song, nullptr);
        const auto heard = play_a(*song, 3);
        if (envelope) {
            EXPECT_EQ(song->chips[0].registers[13], 10);
            EXPECT_EQ(song->chips[0].registers[11], 0x33);
            // The note stays at 10 although the ornament would add 12 and 24. Bit 4 comes and goes
            // with bit 0 of each step's second byte.
            EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{
                                 {st_note_table[10], 0x1A}, {st_note_table[10], 0x0A}, {st_note_table[10], 0x1A}}));
        } else {
            // Without an envelope command the first step's envelope bit has no effect, and the
            // ornament is heard: 10 + 12 = 22, then 10 + 24 = 34.
            EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{
                                 {st_note_table[22], 0x0A}, {st_note_table[34], 0x0A}, {st_note_table[22], 0x0A}}));
        }
    }
}

TEST(StpPlay, AttenuationAboveTheVolumeGivesZero) {
    StpModule module;
    module.delay = 20;
    // With 5 taken off, volumes 3, 9, 5 and 15 become 0, 4, 0 and 10. The first would be -2 and
    // must not wrap round to a loud value.
    module.samples = {{0, 4, {{0x03, 0x00}, {0x09, 0x00}, {0x05, 0x00}, {0x0F, 0x00}}}};
    module.patterns[0].a = {0xF6, note(10)};  // attenuation 5
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    std::vector<int> volumes;
    for (const auto& [tone, volume] : play_a(*song, 4)) volumes.push_back(volume);
    EXPECT_EQ(volumes, (std::vector<int>{0, 4, 0, 10}));
}

TEST(StpPlay, SlideStartsOnTheFirstFrameAndAnOrnamentStopsIt) {
    StpModule module;
    module.delay = 3;
    module.samples = {{0, 1, {{0x0F, 0x00, 100}}}};
    // 0xFE is a slide of -2 per frame. In the second row, 0x70 selects ornament 0 and 0xE0 leaves
    // the note running.
    module.patterns[0].a = {0xF0, 0xFE, note(10), 0x70, 0xE0};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    std::vector<int> tones;
    for (const auto& [tone, volume] : play_a(*song, 5)) tones.push_back(tone);
    const int t = st_note_table[10] + 100;
    // The slide is already applied once in the note's first frame, hence t - 2. After the ornament
    // command it stops, but the -6 gathered so far is kept.
    EXPECT_EQ(tones, (std::vector<int>{t - 2, t - 4, t - 6, t - 6, t - 6}));
}

TEST(StpPlay, NoteSumsAbove95PlayNote95) {
    struct Case {
        uint8_t note, transposition;
    } cases[] = {{90, 10}, {5, 0xF0}, {95, 0}};
    for (const Case& c : cases) {
        StpModule module;
        module.positions = {{0, c.transposition}};
        module.patterns[0].a = {note(c.note)};
        auto song = load(module);
        ASSERT_NE(song, nullptr);
        song->play_frame(*song);
        EXPECT_EQ(tone_a(*song), st_note_table[95]) << int(c.note) << " + " << int(c.transposition);
    }
}

TEST(StpPlay, LoopFrameAndTheLoopPositionAfterTheLast) {
    StpModule module;
    module.delay = 2;
    module.positions = {{0, 0}, {1, 2}, {2, 0}};
    module.loop_position = 1;
    StpPattern p1, p2;
    p1.a = {note(20)};
    // 0x80 takes the row skip back to 0, so this pattern is a single row.
    p2.a = {0x80, note(30)};
    module.patterns = {StpPattern{}, p1, p2};
    module.patterns[0].a = {0x82, note(10)};  // two empty rows follow, here and in the next pattern
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->loop_frame, 2 * 3);
    // Unlike the .stc player, this one carries the row skip into the next pattern. p1 has no skip
    // command and still takes 3 rows, which makes 7 rows or 14 frames in all.
    EXPECT_EQ(song->length, 2 * (3 + 3 + 1));
    const auto heard = play_a(*song, song->length + 1);
    EXPECT_EQ(heard[0].first, st_note_table[10]);
    // Frame 6 is the start of position 1, also the loop frame: note 20 with a transposition of 2.
    EXPECT_EQ(heard[6].first, st_note_table[22]);
    EXPECT_EQ(heard[12].first, st_note_table[30]);
    EXPECT_EQ(heard[14].first, st_note_table[22]) << "back at the loop position with its transposition";
}

TEST(StpInfo, PatternStartingWithEndMarkAddsNoRowsAndLoopPositionPastTheEndKeepsZero) {
    StpModule module;
    module.delay = 4;
    module.positions = {{0, 0}, {1, 0}, {0, 0}};
    // There are only three positions, so 7 points past the list and the loop frame falls back to
    // 0.
    module.loop_position = 7;
    StpPattern empty;
    empty.a = {};
    module.patterns = {StpPattern{}, empty};
    // Three rows only: the note, the rest 0xD1 and the empty row 0xE1. The 0x10 after 0xC2 and the
    // 0x20 after 0xF0 are parameters. Read as notes, each would add a row.
    module.patterns[0].a = {0xC0, 0xC2, 0x10, 0xF0, 0x20, 0xF3, 0x71, 0x63, note(1), 0xD1, 0xE1};
    auto song = load(module);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 4 * (3 + 0 + 3));
    EXPECT_EQ(song->loop_frame, 0);
}

bool detect_exact(const std::vector<uint8_t>& bytes) {
    // A copy of exactly the file's size, so a read past it is caught.
    const std::vector<uint8_t> exact(bytes);
    return stp_detect(exact.data(), static_cast<uint32_t>(exact.size()));
}

TEST(StpDetect, AcceptsBothFormsAndRejectsDamage) {
    StpModule relocated_form = busy_module(), address_form = busy_module();
    address_form.relocated = false;
    // A high load address brings table pointers far beyond the file's size, which recognition has
    // to accept while byte 9 is 0.
    address_form.base = 0x8000;
    const std::vector<uint8_t> good = relocated_form.bytes();
    ASSERT_TRUE(detect_exact(good));
    ASSERT_TRUE(detect_exact(address_form.bytes()));

    auto changed = [&](auto edit) {
        std::vector<uint8_t> b = good;
        edit(b);
        return detect_exact(b);
    };
    const std::size_t ornament_table = good[5] | (good[6] << 8);
    // Follows the first table entry to ornament 0. Its first byte is the loop, and the byte before
    // it is the end mark of the last channel.
    const std::size_t first_ornament = good[ornament_table] | (good[ornament_table + 1] << 8);
    EXPECT_FALSE(detect_exact({good.begin(), good.begin() + 9}));
    EXPECT_FALSE(changed([](auto& b) { b[7] += 2; }));                           // sample table not 32 after
    EXPECT_FALSE(changed([](auto& b) { b[3] += 1; }));                           // pattern table misplaced
    EXPECT_FALSE(changed([&](auto& b) { b[first_ornament] = 1; }));              // ornament 0 loops at 1
    EXPECT_FALSE(changed([&](auto& b) { b[first_ornament - 1] = 0xE0; }));       // no end mark before it
    EXPECT_FALSE(changed([](auto& b) { b.resize(b.size() - 2); }));              // sample table cut short
    // The missing byte is the high half of the last sample pointer. Two bytes short, as in the
    // check before, is refused.
    EXPECT_TRUE(changed([](auto& b) { b.pop_back(); }));                         // one byte short is allowed
    // Changes the pointer's high byte, which moves ornament 0 to 0x4000 or above, far past the end
    // of this small file.
    EXPECT_FALSE(changed([&](auto& b) { b[ornament_table + 1] = 0x40; }));       // ornament pointer outside
}

TEST(StpCorpus, ConvertsWithNameAndLength) {
    QUIBEL_REQUIRE_CORPUS();
    struct Case {
        const char* file;
        int32_t length;
        std::u16string name;
    } cases[] = {
        {"ZXGuide3_07.stp", 1920, u""},
        {"iris_setup.stp", 11200, u"SONG FROM IRIS / FLASH   "},
        {"vt_Hacker_KAY___Nikita_-_Whisper.stp", 7168, u""},
    };
    for (const Case& c : cases) {
        auto song = test_support::load_corpus(c.file);
        ASSERT_NE(song, nullptr) << c.file;
        EXPECT_EQ(song->format_index, stp_row);
        EXPECT_EQ(song->length, c.length) << c.file;
        EXPECT_EQ(song->loop_frame, 0) << c.file;
        // The name keeps its trailing spaces, since the field is always taken at its full 25
        // characters. A module without the signature text has an empty name.
        EXPECT_EQ(song->name, c.name) << c.file;
        // No values are compared. It is enough that 500 frames of real data can be played.
        for (int frame = 0; frame < 500; ++frame) song->play_frame(*song);
    }
}

}  // namespace
