// The VTX player: header, texts, the unpacked dump and one frame per play_frame.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "chip/ay_chip.h"
#include "formats/format_table.h"
#include "core/song.h"
#include "formats/streams/vtx.h"
#include "lh5_stream.h"
#include "reference_dump.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Frame = std::array<uint8_t, 14>;

// Register-major, as the file stores it: register r of frame f at r * frames + f.
Bytes dump_of(const std::vector<Frame>& frames) {
    Bytes dump(frames.size() * 14);
    // With 3 frames, R0 takes bytes 0 to 2 and R13 of the first frame is at 13 * 3 + 0 = 39.
    for (std::size_t f = 0; f < frames.size(); ++f)
        for (std::size_t r = 0; r < 14; ++r) dump[r * frames.size() + f] = frames[f][r];
    return dump;
}

struct VtxFile {
    // The case of the letters also picks the header form: upper case drops the year field, and the
    // reader then takes two texts, so such tests must set texts to two entries as well.
    std::string id = "ay";
    uint16_t loop = 0;
    uint32_t clock = 1773400;
    std::vector<std::string> texts = {"Title", "Author", "Program", "Tracker", "Comment"};
    Bytes dump;
    // Set to make the header disagree with the dump that is really packed.
    std::optional<uint32_t> stated_size;  // the dump's size unless given

    // Numbers go low byte first. The size stands at offset 12 with the year field and at 10
    // without it, and the texts start right behind it at 16 or 14.
    Bytes bytes() const {
        Bytes file(id.begin(), id.end());
        file.push_back(0);  // stereo layout
        file.push_back(static_cast<uint8_t>(loop)), file.push_back(static_cast<uint8_t>(loop >> 8));
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(clock >> (8 * i)));
        file.push_back(50);
        // The older upper-case headers have no year field.
        if (id != "AY" && id != "YM") file.push_back(0xCF), file.push_back(0x07);
        const uint32_t size = stated_size.value_or(static_cast<uint32_t>(dump.size()));
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(size >> (8 * i)));
        // The texts have no length field: a zero byte ends each, and the packed stream starts
        // directly after the last one.
        for (const std::string& text : texts) {
            file.insert(file.end(), text.begin(), text.end());
            file.push_back(0);
        }
        const Bytes stream = lh5_stream::stored_lh5(dump);
        file.insert(file.end(), stream.begin(), stream.end());
        return file;
    }
};

// The default 0xFF in R13 means that the frame leaves the envelope alone, so a test has to ask for
// a shape to get one written.
Frame frame_with(uint8_t r0, uint8_t r13 = 0xFF) {
    Frame f{};
    f[0] = r0;
    f[13] = r13;
    return f;
}

// Plays one frame; returns the registers written (bit r = register r).
uint16_t play(Song& song) {
    // The mask is cleared first so that the result covers this frame alone and not earlier writes.
    song.chips[0].written_mask = 0;
    song.play_frame(song);
    return song.chips[0].written_mask;
}

TEST(VtxDetect, IdsAndStereoByte) {
    // The explicit length 3 is needed where the stereo byte is zero, as a plain literal would end
    // before it. Accepted are two letters of the same case with a stereo byte of 0, 2 or 6; 7,
    // mixed case and a file of two bytes are not.
    const struct {
        std::string bytes;
        bool accepted;
    } cases[] = {
        {std::string("ay\0", 3), true}, {std::string("AY\6", 3), true}, {std::string("ym\2", 3), true},
        {std::string("YM\0", 3), true}, {std::string("ym\7", 3), false}, {std::string("aY\0", 3), false},
        {"ay", false},                  {"PSG\x1a", false},
    };
    for (const auto& c : cases) {
        const Bytes b(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(vtx_detect(b.data(), static_cast<uint32_t>(b.size())), c.accepted) << c.bytes;
    }
}

TEST(VtxPlayer, SetsChipAndUnpacksTheDumpIntoModule) {
    VtxFile vtx;
    vtx.id = "ym";
    vtx.clock = 2000000;
    vtx.loop = 1;
    vtx.dump = dump_of({frame_with(10), frame_with(11), frame_with(12)});
    auto song = test_support::load_bytes(vtx.bytes());
    ASSERT_TRUE(song);
    EXPECT_EQ(song->format_index, 1);
    // The "ym" id selects chip type 1, while "ay" files give 0.
    EXPECT_EQ(song->chip_type, 1);
    EXPECT_EQ(song->ay_clock, 2000000u);
    EXPECT_EQ(song->length, 3);
    EXPECT_EQ(song->loop_frame, 1);
    // 3 frames of 14 registers.
    EXPECT_EQ(song->module_size, 42u);
    EXPECT_EQ(song->module, vtx.dump);
}

TEST(VtxPlayer, FramesPlayInOrderThenFromTheLoopFrame) {
    // With loop 1, the frame after 12 is 11, so frame 0 is heard only once.
    const struct {
        uint16_t loop;
        std::vector<uint8_t> order;
    } cases[] = {
        {1, {10, 11, 12, 11, 12, 11, 12}},
        {0, {10, 11, 12, 10, 11, 12, 10}},
        // Loop frames the dump does not have start the song over.
        {3, {10, 11, 12, 10, 11, 12, 10}},
        {700, {10, 11, 12, 10, 11, 12, 10}},
    };
    for (const auto& c : cases) {
        VtxFile vtx;
        vtx.loop = c.loop;
        vtx.dump = dump_of({frame_with(10), frame_with(11), frame_with(12)});
        auto song = test_support::load_bytes(vtx.bytes());
        ASSERT_TRUE(song);
        // A loop frame beyond the dump stays visible in the song and is dealt with during play
        // only.
        EXPECT_EQ(song->loop_frame, c.loop);  // as the file states it
        std::vector<uint8_t> played;
        for (std::size_t i = 0; i < c.order.size(); ++i) {
            EXPECT_EQ(play(*song) & 0x1FFF, 0x1FFF);  // R0-R12 every frame
            played.push_back(song->chips[0].registers[0]);
        }
        EXPECT_EQ(played, c.order) << "loop " << c.loop;
    }
}

TEST(VtxPlayer, EnvelopeShapeIsWrittenUnlessFF) {
    VtxFile vtx;
    // 0x3E keeps its low four bits, so the third frame writes shape 0x0E again. The write counts
    // even with an equal value, since it restarts the envelope.
    vtx.dump = dump_of({frame_with(1, 0x0E), frame_with(2, 0xFF), frame_with(3, 0x3E)});
    auto song = test_support::load_bytes(vtx.bytes());
    ASSERT_TRUE(song);
    const bool written[] = {true, false, true};
    for (bool expected : written) {
        const uint16_t mask = play(*song);
        EXPECT_EQ((mask >> 13) & 1, expected ? 1 : 0);
        // Also holds for the middle frame, whose 0xFF must not end up in the register.
        EXPECT_EQ(song->chips[0].registers[13], 0x0E);
    }
}

TEST(VtxPlayer, ValuesAreMaskedToTheBitsTheChipReads) {
    Frame all_ones;
    all_ones.fill(0xFF);
    VtxFile vtx;
    vtx.dump = dump_of({all_ones});
    auto song = test_support::load_bytes(vtx.bytes());
    ASSERT_TRUE(song);
    // R0 to R12 are written and R13 is not, because its 0xFF is the mark for no write.
    EXPECT_EQ(play(*song), 0x1FFF);
    // The high tone bytes keep 4 bits, noise 5, the mixer 6 and the levels 5, while the low tone
    // bytes and the envelope period keep all 8.
    const uint8_t expected[13] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0x3F, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF};
    for (int r = 0; r < 13; ++r) EXPECT_EQ(song->chips[0].registers[r], expected[r]) << "R" << r;
}

std::vector<WideString> texts_of(const Song& song) {
    return {song.name, song.author, song.program, song.tracker, song.comment};
}

TEST(VtxInfo, LowerCaseIdsCarryFiveTextsUpperCaseTwo) {
    VtxFile lower;
    // Trailing blanks must survive, and the bytes 0xC0 and 0xFF must become the characters with
    // the same code numbers.
    lower.texts = {"Tune   ", "Me", "Game", "PT3", "\xC0\xFF"};
    lower.dump = dump_of({frame_with(0x42)});
    auto song = test_support::load_bytes(lower.bytes());
    ASSERT_TRUE(song);
    EXPECT_EQ(texts_of(*song), (std::vector<WideString>{u"Tune   ", u"Me", u"Game", u"PT3", u"\u00C0\u00FF"}));
    // The dump is compared as well, because a wrong count of texts would start the unpacking at
    // the wrong byte.
    EXPECT_EQ(song->module, lower.dump);

    // Upper case: the stream starts right after the author, so a third text
    // would be read as compressed data.
    VtxFile upper = lower;
    upper.id = "YM";
    upper.texts = {"Title", "Author"};
    song = test_support::load_bytes(upper.bytes());
    ASSERT_TRUE(song);
    EXPECT_EQ(texts_of(*song), (std::vector<WideString>{u"Title", u"Author", u"", u"", u""}));
    EXPECT_EQ(song->module, upper.dump);
}

// Upper-case ids come from the older header: the unpacked size at offset 10
// and the texts from 14. Read with the year field, the title's first bytes
// would make the size gigabytes and the song would play nothing.
TEST(VtxInfo, UpperCaseIdsHaveNoYearField) {
    const Bytes dump = dump_of({frame_with(10), frame_with(11), frame_with(12, 0x0E)});
    for (const char* id : {"AY", "YM"}) {
        // Written out byte by byte so that the offsets do not depend on VtxFile. The stereo byte
        // is 1, the loop 2, and 0x80 0x84 0x1E 0x00 is the clock 2000000.
        Bytes file = {static_cast<uint8_t>(id[0]), static_cast<uint8_t>(id[1]), 1, 2, 0, 0x80, 0x84, 0x1E, 0, 50};
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(dump.size() >> (8 * i)));
        // The + 1 copies the terminating zero along with the text.
        for (const char* text : {"Old tune", "Someone"}) file.insert(file.end(), text, text + std::strlen(text) + 1);
        // Guards the layout the test is about: 10 bytes and a 4 byte size put the first text at
        // 14.
        ASSERT_EQ(file[14], 'O');
        const Bytes stream = lh5_stream::stored_lh5(dump);
        file.insert(file.end(), stream.begin(), stream.end());

        auto song = test_support::load_bytes(file);
        ASSERT_TRUE(song) << id;
        EXPECT_EQ(song->format_index, 1);
        EXPECT_EQ(song->chip_type, id[0] == 'Y' ? 1 : 0);
        EXPECT_EQ(song->ay_clock, 2000000u);
        EXPECT_EQ(song->loop_frame, 2);
        EXPECT_EQ(song->length, 3) << id;
        EXPECT_EQ(texts_of(*song), (std::vector<WideString>{u"Old tune", u"Someone", u"", u"", u""}));
        EXPECT_EQ(song->module, dump);
        std::vector<uint8_t> played;
        for (int f = 0; f < 4; ++f) play(*song), played.push_back(song->chips[0].registers[0]);
        // After the third frame the song returns to loop frame 2, so 12 is heard twice.
        EXPECT_EQ(played, (std::vector<uint8_t>{10, 11, 12, 12}));
    }
}

TEST(VtxPlayer, StatedSizeDecidesTheFrames) {
    VtxFile whole;
    // 14003 / 14 is 1000 with 3 bytes over: they add no frame but stay in the module size.
    whole.dump = Bytes(14 * 1000 + 3, 0x21);
    auto song = test_support::load_bytes(whole.bytes());
    ASSERT_TRUE(song);
    EXPECT_EQ(song->length, 1000);
    EXPECT_EQ(song->module_size, 14003u);

    // Below one frame: no frames, and play_frame writes nothing.
    VtxFile tiny;
    // One byte short of a frame.
    tiny.dump = Bytes(13, 0x21);
    song = test_support::load_bytes(tiny.bytes());
    ASSERT_TRUE(song);
    EXPECT_EQ(song->length, 0);
    EXPECT_EQ(play(*song), 0);
}

// The file is recognised, but loading fails when the stream runs out before the stated size, and
// the message repeats that size.
TEST(VtxPlayer, ADumpItsStreamDoesNotHoldIsRefused) {
    struct Case {
        const char* what;
        Bytes file;
        uint32_t stated;
    };
    std::vector<Case> cases;
    {
        // Texts that run to the end of the file leave an empty stream.
        VtxFile cut;
        cut.id = "AY";
        cut.texts = {};
        // 70 bytes are stated, and the bytes appended below are too few to provide them.
        cut.stated_size = 14 * 5;
        Bytes bytes = cut.bytes();
        bytes.insert(bytes.end(), {'T', 'i', 't'});
        cases.push_back({"no stream", bytes, 70});
    }
    {
        VtxFile longer;
        longer.dump = Bytes(14, 0x21);
        longer.stated_size = 14 * 1000 + 3;
        cases.push_back({"more than the stream holds", longer.bytes(), 14003});
    }
    {
        VtxFile overstated;
        overstated.texts = {"", "", "", "", ""};
        overstated.dump = Bytes(39, 0x21);
        // Exactly the largest size allowed, so the short stream is the reason for the refusal and
        // not the limit itself.
        overstated.stated_size = vtx_largest_dump;
        // Keeps the byte count in the case's label true.
        ASSERT_EQ(overstated.bytes().size(), 66u);
        cases.push_back({"66 bytes stating 64 MiB", overstated.bytes(), vtx_largest_dump});
    }
    {
        VtxFile cut_stream;
        cut_stream.dump = dump_of({frame_with(1), frame_with(2), frame_with(3), frame_with(4)});
        Bytes bytes = cut_stream.bytes();
        // The header still states 4 * 14 = 56 bytes while the end of the stream is gone.
        bytes.resize(bytes.size() - 10);
        cases.push_back({"a stream cut short", bytes, 56});
    }
    for (const Case& c : cases) {
        // Loads into a song of its own instead of using the helper, so that the reason can be read
        // from it after the load fails.
        auto song = song_create();
        ASSERT_TRUE(song);
        EXPECT_FALSE(song_load_bytes(*song, c.file.data(), static_cast<uint32_t>(c.file.size()))) << c.what;
        EXPECT_EQ(song->format_index, 1) << c.what;
        EXPECT_EQ(song->refusal,
                  "VTX file damaged (its packed dump ends before the " + std::to_string(c.stated) + " bytes it states)")
            << c.what;
    }
}

TEST(VtxPlayer, AClockThatCannotBePlayedIsRefused) {
    // 9999 and 1073741624 lie one step outside the accepted range, whose two ends are tried below.
    for (const uint32_t clock : {0u, 1u, 9999u, 1073741624u, 4000000000u}) {
        VtxFile vtx;
        vtx.clock = clock;
        vtx.dump = dump_of({frame_with(1)});
        const Bytes bytes = vtx.bytes();
        auto song = song_create();
        ASSERT_TRUE(song);
        EXPECT_FALSE(song_load_bytes(*song, bytes.data(), static_cast<uint32_t>(bytes.size()))) << clock;
        EXPECT_EQ(song->refusal, "VTX file states a chip clock of " + std::to_string(clock) +
                                     " Hz, outside the 10000 to 1073741623 Hz that can be played");
    }
    for (const uint32_t clock : {10000u, 1073741623u}) {
        VtxFile vtx;
        vtx.clock = clock;
        vtx.dump = dump_of({frame_with(1)});
        auto song = test_support::load_bytes(vtx.bytes());
        ASSERT_TRUE(song) << clock;
        EXPECT_EQ(song->ay_clock, clock);
    }
}

TEST(VtxPlayer, HugeStatedSizeIsRefusedAtOnce) {
    // A few bytes must not make the converter allocate and decode gigabytes:
    // above 64 MiB the dump is not unpacked and the song has no frames.
    for (uint32_t stated : {0xFFFFFFFFu, vtx_largest_dump + 1}) {
        VtxFile vtx;
        vtx.texts = {"Big", "", "", "", ""};
        vtx.stated_size = stated;
        auto song = test_support::load_bytes(vtx.bytes());
        ASSERT_TRUE(song);
        EXPECT_EQ(song->format_index, 1);
        EXPECT_EQ(song->name, u"Big");
        EXPECT_EQ(song->length, 0);
        EXPECT_EQ(song->module_size, 0u);
        // The capacity, unlike the size, also shows that no memory was set aside for the dump.
        EXPECT_EQ(song->module.capacity(), 0u);
        EXPECT_EQ(play(*song), 0);
    }
}

TEST(VtxPlayer, FileTakenByItsExtensionOnlyPlaysNothing) {
    VtxFile vtx;
    // No id that vtx_detect knows, which leaves the extension as the only ground for choosing this
    // player.
    vtx.id = "zz";
    vtx.clock = 2000000;
    vtx.dump = dump_of({frame_with(0x42)});
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "quibel_vtx_test_not_vtx.VTX";
    {
        const Bytes bytes = vtx.bytes();
        // The temporary stream closes at the end of the statement, before the load.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    auto song = song_load_file(widen_bytes(path.string()), 44100);
    // Removed ahead of the checks, so a failing ASSERT does not leave the file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->format_index, 1);
    EXPECT_EQ(song->ay_clock, 1773450u);  // the chips keep their configuration
    // The 2000000 in the header must not have been applied.
    EXPECT_EQ(song->length, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(play(*song), 0);
}

TEST(VtxCorpus, Enlight3ConvertsWithItsTextsAndMatchesTheReferenceDump) {
    QUIBEL_REQUIRE_CORPUS();
    auto song = test_support::load_corpus("Enlight3.vtx");
    ASSERT_TRUE(song);
    EXPECT_EQ(song->format_index, 1);
    EXPECT_EQ(texts_of(*song), (std::vector<WideString>{u"BY ROMANOV VITALY/ATL/VB", u"", u"", u"ProTracker 3",
                                                         u"Release by Wolf^eTc/Scene"}));
    EXPECT_EQ(song->chip_type, 0);
    EXPECT_EQ(song->ay_clock, 1773400u);
    EXPECT_EQ(song->loop_frame, 0);

    const auto reference = reference_dump::read(test_support::corpus_dir() / "Enlight3.vtx.debugay");
    // Ends the test on a mismatch, since the loop below pairs the frames by index.
    ASSERT_EQ(song->length, static_cast<int32_t>(reference.size()));
    int differing = 0;
    for (std::size_t f = 0; f < reference.size(); ++f) {
        // Each call moves the song on by one frame, so it must run once per reference frame,
        // whether or not the frames agree.
        if (reference_dump::play_frame(*song) != reference[f]) {
            // Reports the first five differing frames at most; the full count is checked after the
            // loop.
            if (++differing <= 5) ADD_FAILURE() << "frame " << f << " differs";
        }
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace
