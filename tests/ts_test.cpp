// TurboSound containers: two modules of any tracker formats behind a "02TS"
// footer, one per chip, each with its own player.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asc_module.h"
#include "formats/format_table.h"
#include "formats/trackers/stc.h"
#include "formats/containers/ts.h"
#include "stc_module.h"
#include "test_support.h"

namespace {

// Builds small STC and ASC tunes in memory, joins them into containers and checks two things:
// which byte layouts the part finder accepts, and that the loaded song drives both chips
// correctly. The play tests load the container and each module separately, step them frame by
// frame and compare registers R0-R13. This works only while all songs start from a fresh load,
// because playing a frame moves a song's state on. The later tests do the same with corpus files
// and are skipped when that folder is missing. Sizes go into the footer as 16-bit words, low byte
// first.
void put_word(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Module 1, module 2, then the footer with their tags and sizes.
std::vector<uint8_t> container(const std::vector<uint8_t>& one, const std::vector<uint8_t>& two,
                               const char* tag1 = "STC!", const char* tag2 = "ASC!") {
    // The footer takes 16 bytes: tag 1 at +0, size 1 at +4, tag 2 at +6, size 2 at +10 and "02TS"
    // at +12. For modules of 300 and 200 bytes it starts at 500, and size 1 is stored as 2C 01. A
    // size above 65535 would lose its upper bits, so modules must stay below that.
    std::vector<uint8_t> bytes(one);
    bytes.insert(bytes.end(), two.begin(), two.end());
    const std::size_t footer = bytes.size();
    bytes.resize(footer + 16);
    std::memcpy(&bytes[footer], tag1, 4);
    put_word(bytes, footer + 4, static_cast<uint32_t>(one.size()));
    std::memcpy(&bytes[footer + 6], tag2, 4);
    put_word(bytes, footer + 10, static_cast<uint32_t>(two.size()));
    std::memcpy(&bytes[footer + 12], "02TS", 4);
    return bytes;
}

// An STC tune whose one note holds for the whole pattern of `rows` rows.
StcModule stc_tune(int rows) {
    StcModule module;
    module.delay = 2;
    module.title = "CHIP ZERO TUNE....";
    module.samples = {held_sample()};
    module.patterns[0].a = {0x60 + 1, 24};
    // The note bytes above already fill the first row, so counting starts at 1. With delay 2, six
    // rows make the 12 frames that the play test expects.
    for (int r = 1; r < rows; ++r) module.patterns[0].a.push_back(0x81);
    return module;
}

// An ASC tune of two positions that loops to the second.
AscModule asc_tune() {
    // The first position lasts two frames and the second one, so played alone the tune has length
    // 3 and loops to frame 2. The nonzero loop frame lets the play test tell the smaller of the
    // two loop frames from the larger.
    AscModule module;
    module.positions = {0, 1};
    module.loop_position = 1;
    module.patterns = {only_a({0xA0, 0xC0, 0xEF, 10, 12, 0xFF}), only_a({0xA0, 0xC0, 0xEF, 20, 0xFF})};
    module.text_gap = 63;  // room for the title and author texts
    module.title = "ChipOne";
    module.author = "Someone";
    return module;
}

TEST(TsFooter, FormAndSizesDecideWhetherAFileIsAContainer) {
    const std::vector<uint8_t> one = stc_tune(4).bytes(), two = asc_tune().bytes();
    // A footer before offset 256 is refused, as checked further down; shorter tunes would make the
    // accepted cases fail for that reason alone.
    ASSERT_GE(one.size() + two.size(), 256u);
    struct Case {
        const char* what;
        // A plain function pointer takes only lambdas without captures, so the footer offset is
        // handed in as an argument.
        void (*change)(std::vector<uint8_t>& bytes, std::size_t footer);
        bool accepted;
    };
    // Each case changes one thing in a valid container. The size changes touch only the low byte,
    // without borrow or carry: they mean what their labels say only while the low byte of the
    // second size is at least 2 and below 0xFF. The last case leaves the footer where it was and
    // puts 40 bytes behind it, so the finder can't rely on the end of the file.
    const Case cases[] = {
        {"valid at the end", [](std::vector<uint8_t>&, std::size_t) {}, true},
        {"second size one short", [](std::vector<uint8_t>& b, std::size_t f) { --b[f + 10]; }, true},
        {"second size two short", [](std::vector<uint8_t>& b, std::size_t f) { b[f + 10] -= 2; }, false},
        {"second size one too many", [](std::vector<uint8_t>& b, std::size_t f) { ++b[f + 10]; }, false},
        {"no 02TS", [](std::vector<uint8_t>& b, std::size_t f) { b[f + 15] = 'X'; }, false},
        {"tag without '!'", [](std::vector<uint8_t>& b, std::size_t f) { b[f + 3] = '?'; }, false},
        {"tag with bit 7 set", [](std::vector<uint8_t>& b, std::size_t f) { b[f + 7] |= 0x80; }, false},
        {"size high byte with bit 7", [](std::vector<uint8_t>& b, std::size_t f) { b[f + 5] |= 0x80; }, false},
        {"bytes after the footer", [](std::vector<uint8_t>& b, std::size_t) { b.insert(b.end(), 40, 0xAA); }, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = container(one, two);
        const std::size_t footer = one.size() + two.size();
        c.change(bytes, footer);
        const auto layout = ts_find_parts(bytes.data(), static_cast<uint32_t>(bytes.size()), contained_players());
        EXPECT_EQ(layout.has_value(), c.accepted) << c.what;
        // Without a layout there is nothing to dereference, and a layout found for a case to be
        // refused has already failed the check above.
        if (!layout || !c.accepted) continue;
        EXPECT_EQ(layout->footer, footer) << c.what;
        EXPECT_EQ(layout->size[0], one.size()) << c.what;
        EXPECT_EQ(layout->start[1], one.size()) << c.what;
        EXPECT_EQ(layout->size[1], two.size()) << c.what;  // one short: up to the footer
    }

    // Two small modules whose footer would stand before offset 256.
    StcModule small;
    const std::vector<uint8_t> tiny = small.bytes();
    ASSERT_LT(2 * tiny.size(), 256u);
    // The module passes its own format check, which leaves the low footer offset as the reason for
    // the refusal below.
    ASSERT_TRUE(stc_detect(tiny.data(), static_cast<uint32_t>(tiny.size())));
    const std::vector<uint8_t> low = container(tiny, tiny, "STC!", "STC!");
    EXPECT_FALSE(ts_find_parts(low.data(), static_cast<uint32_t>(low.size()), contained_players()));

    // A second part that no tracker row accepts.
    std::vector<uint8_t> junk(two.size(), 0x55);
    const std::vector<uint8_t> half = container(one, junk);
    EXPECT_FALSE(ts_find_parts(half.data(), static_cast<uint32_t>(half.size()), contained_players()));
    auto song = test_support::load_bytes(half);
    // Another row may still take the file, or none at all; only the container row must not. The
    // null test has to come first.
    EXPECT_TRUE(song == nullptr || song->format_index != test_support::row_of(u".ts"));
}

TEST(TsPlay, EachChipPlaysItsModuleAsIfAlone) {
    const StcModule stc = stc_tune(6);
    const AscModule asc = asc_tune();
    auto both = test_support::load_bytes(container(stc.bytes(), asc.bytes()));
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->format_index, test_support::row_of(u".ts"));
    EXPECT_TRUE(both->two_chips);

    auto alone0 = test_support::load_bytes(stc.bytes());
    auto alone1 = test_support::load_bytes(asc.bytes());
    ASSERT_NE(alone0, nullptr);
    ASSERT_NE(alone1, nullptr);
    ASSERT_EQ(alone0->format_index, test_support::row_of(u".stc"));
    ASSERT_EQ(alone1->format_index, test_support::row_of(u".asc"));
    EXPECT_EQ(alone0->length, 12);
    EXPECT_EQ(alone1->length, 3);
    EXPECT_EQ(alone1->loop_frame, 2);

    // The longer length, the smaller loop frame; the shorter tune loops by itself.
    EXPECT_EQ(both->length, 12);
    EXPECT_EQ(both->loop_frame, 0);
    EXPECT_EQ(both->name, u"CHIP ZERO TUNE..../ChipOne             ");
    EXPECT_EQ(both->author, u"Someone             ");

    // More than two rounds of the 12-frame tune, so the loops of both tunes are compared too.
    const int frames = 30;
    std::vector<test_support::ChipRegisters> chip0, chip1;
    for (int f = 0; f < frames; ++f) {
        // This call plays one frame of the whole song, which updates both chips. Chip 1 is then
        // copied directly; a second helper call for it would play another frame and put the chips
        // out of step.
        chip0.push_back(test_support::chip_registers(*both, 0, 1)[0]);
        std::copy(both->chips[1].registers, both->chips[1].registers + 14, chip1.emplace_back().begin());
    }
    // Played alone, either module sounds on chip 0, so both expected lists are read from there.
    EXPECT_EQ(chip0, test_support::chip_registers(*alone0, 0, frames));
    EXPECT_EQ(chip1, test_support::chip_registers(*alone1, 0, frames));
}

TEST(TsPlay, TextsMergeOnlyWhenBothAreThereAndDiffer) {
    struct Case {
        std::string title1, title2;
        std::u16string expected;
    };
    // Equal titles appear once, a title that is only a tracker signature gives way to the other,
    // and two different ones are joined with a slash.
    const Case cases[] = {
        {"SAME TITLE........", "SAME TITLE........", u"SAME TITLE........"},
        {"SOUND TRACKER v1.3", "OTHER TUNE........", u"OTHER TUNE........"},  // a signature is no title
        {"ONE...............", "TWO...............", u"ONE.............../TWO..............."},
    };
    for (const Case& c : cases) {
        // Different row counts keep the modules distinct even when their titles are equal.
        StcModule one = stc_tune(2), two = stc_tune(3);
        one.title = c.title1;
        two.title = c.title2;
        auto song = test_support::load_bytes(container(one.bytes(), two.bytes(), "STC!", "STC!"));
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(song->format_index, test_support::row_of(u".ts"));
        EXPECT_EQ(song->name, c.expected) << c.title1;
        EXPECT_EQ(song->author, u"");
    }
}

TEST(TsPlay, TakenByItsExtensionAloneItPlaysNothing) {
    std::vector<uint8_t> bytes(300, 0x41);
    // The literal is split before "02TS" because a hex escape takes in all hex digits that follow,
    // and would swallow the 0 and 2. The length is explicit because the text holds zero bytes. The
    // sizes read 16 and 32, which don't add up to the footer offset of 200, so no valid pair is
    // described.
    std::memcpy(&bytes[200], "PT3!\x10\x00SQT!\x20\x00" "02TS", 16);
    auto song = test_support::bind_to_player(test_support::row_of(u".ts"), bytes);
    ASSERT_NE(song, nullptr);
    EXPECT_FALSE(song->two_chips);
    EXPECT_EQ(song->length, 0);
    for (int f = 0; f < 3; ++f) song->play_frame(*song);
    // R8 is channel A's volume register; it must still be zero after three frames.
    EXPECT_EQ(song->chips[0].registers[8], 0);
}

std::vector<uint8_t> corpus_bytes(const char* name) {
    // A file that can't be opened yields an empty vector rather than an error.
    std::ifstream in(test_support::corpus_dir() / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Each chip against its module played alone, frame for frame.
void expect_chips_play_their_modules(Song& both, const std::vector<uint8_t>& one, const std::vector<uint8_t>& two,
                                     int frames, const char* what) {
    auto alone0 = test_support::load_bytes(one);
    auto alone1 = test_support::load_bytes(two);
    ASSERT_NE(alone0, nullptr) << what;
    ASSERT_NE(alone1, nullptr) << what;
    const auto expected0 = test_support::chip_registers(*alone0, 0, frames);
    const auto expected1 = test_support::chip_registers(*alone1, 0, frames);
    // Matching frames are counted instead of comparing whole lists, so a failure prints one number
    // rather than thousands of registers. `both` must not have been played before the call, or its
    // frames would be offset from the expected ones.
    int matched0 = 0, matched1 = 0;
    for (int f = 0; f < frames; ++f) {
        const auto chip0 = test_support::chip_registers(both, 0, 1)[0];
        test_support::ChipRegisters chip1{};
        std::copy(both.chips[1].registers, both.chips[1].registers + 14, chip1.begin());
        matched0 += chip0 == expected0[f];
        matched1 += chip1 == expected1[f];
    }
    EXPECT_EQ(matched0, frames) << what << " chip 0";
    EXPECT_EQ(matched1, frames) << what << " chip 1";
}

TEST(TsCorpus, SqtPairIsTakenByTheContainerRowAndPlaysTwoChips) {
    QUIBEL_REQUIRE_CORPUS();
    const std::vector<uint8_t> one = corpus_bytes("tsd.sqt"), two = corpus_bytes("vt_TDM_-_freedom.sqt");
    auto both = test_support::load_bytes(container(one, two, "SQT!", "SQT!"));
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->format_index, test_support::row_of(u".ts"));
    EXPECT_TRUE(both->two_chips);
    // These two only supply length and loop frame; the helper below loads its own fresh copies to
    // play.
    auto first = test_support::load_bytes(one);
    auto second = test_support::load_bytes(two);
    EXPECT_EQ(both->length, std::max(first->length, second->length));
    EXPECT_EQ(both->loop_frame, std::min(first->loop_frame, second->loop_frame));
    expect_chips_play_their_modules(*both, one, two, 2000, "tsd + freedom");
}

TEST(TsCorpus, Pt3PairsStayWithThePt3Row) {
    QUIBEL_REQUIRE_CORPUS();
    struct Case {
        const char* file;
        uint32_t size1, size2;
        int32_t length, loop_frame;
    };
    // Sizes of both parts, then the merged length and loop frame. The last file is the one with a
    // nonzero loop frame.
    const Case cases[] = {
        {"DncDick.pt3", 2998, 3039, 6336, 0},
        {"vt_Minik.pt3", 4431, 3573, 5280, 0},
        {"vt_long_day.pt3", 1420, 788, 5760, 0},
        {"vt_onestp.pt3", 934, 1359, 5186, 1024},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = corpus_bytes(c.file);
        const auto layout = ts_find_parts(bytes.data(), static_cast<uint32_t>(bytes.size()), contained_players());
        ASSERT_TRUE(layout.has_value()) << c.file;
        EXPECT_EQ(layout->size[0], c.size1) << c.file;
        EXPECT_EQ(layout->size[1], c.size2) << c.file;
        // The finder sees a valid pair here, yet the container check turns it down, which leaves
        // the file to the .pt3 row.
        EXPECT_FALSE(ts_detect(bytes.data(), static_cast<uint32_t>(bytes.size()), contained_players())) << c.file;
        auto song = test_support::load_bytes(bytes);
        ASSERT_NE(song, nullptr) << c.file;
        EXPECT_EQ(song->format_index, test_support::row_of(u".pt3")) << c.file;
        EXPECT_TRUE(song->two_chips) << c.file;
        EXPECT_EQ(song->length, c.length) << c.file;
        EXPECT_EQ(song->loop_frame, c.loop_frame) << c.file;
        // The parts lie back to back from offset 0: for sizes 1420 and 788 the second covers bytes
        // 1420 to 2207. Each slice must load as a module of its own.
        const std::vector<uint8_t> one(bytes.begin(), bytes.begin() + c.size1);
        const std::vector<uint8_t> two(bytes.begin() + c.size1, bytes.begin() + c.size1 + c.size2);
        expect_chips_play_their_modules(*song, one, two, c.length, c.file);
    }
}

}  // namespace
