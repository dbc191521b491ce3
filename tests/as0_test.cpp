// ASC Sound Master 0.x modules: the ASC player on the header one byte lower, the
// loop to position 0, the ASC row's older-header modules played the same way,
// recognition, and the corpus file against its reference dump.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/song.h"
#include "formats/trackers/as0.h"
#include "formats/trackers/asc.h"
#include "formats/trackers/asc_note_table.h"
#include "formats/format_table.h"
#include "reference_dump.h"
#include "test_support.h"

namespace {

// Header (delay, P, S, O, count), positions, an optional text block, one pattern,
// a sample table whose entries are all 64 with the sample E0 00 F8 (loop start and
// end, amplitude 15, noise off), an ornament table with the ornament C0 00, zero
// padding to 255 bytes. Channels B and C switch themselves off for 64 rows.
struct As0Builder {
    uint8_t delay = 3;
    // Only one pattern is built, so every entry should be 0; repeating it, as in {0, 0}, lengthens
    // the song.
    std::vector<uint8_t> positions{0};
    // Sample 0, ornament 0, volume 15, note 12, end of pattern: a single row, lasting 3 frames at
    // the default delay.
    std::vector<uint8_t> stream_a{0xA0, 0xC0, 0xEF, 0x0C, 0xFF};
    std::string title, author;  // a text block when either is set
    // Points ornament entries 1 to 31 outside the file but leaves entry 0 intact, so a stream that
    // selects ornament 0 still plays.
    bool ornaments_past_the_end = false;

    // Low byte first. The two bytes must already exist, so callers grow the vector before writing.
    static void put_word(std::vector<uint8_t>& m, std::size_t at, std::size_t value) {
        m[at] = static_cast<uint8_t>(value & 0xFF);
        m[at + 1] = static_cast<uint8_t>(value >> 8);
    }

    // Appends the parts in file order and fills in each header word once its target's position is
    // known. P, S and O count from the start of the file, while the words inside the three tables
    // count from the start of their own table.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> m(8, 0);
        m[0] = delay;
        m[7] = static_cast<uint8_t>(positions.size());
        m.insert(m.end(), positions.begin(), positions.end());
        if (!title.empty() || !author.empty()) {
            // The prefix is 19 characters, so the title fills bytes 19 to 38 and, after the 4
            // characters of " BY ", the author fills 43 to 62. The resizes pad short texts with
            // spaces and cut long ones.
            std::string block = "ASM COMPILATION OF " + title;
            block.resize(39, ' ');
            block += " BY " + author;
            block.resize(63, ' ');
            m.insert(m.end(), block.begin(), block.end());
        }
        const std::size_t p = m.size();
        put_word(m, 1, p);
        m.resize(p + 6, 0);
        put_word(m, p, m.size() - p);
        m.insert(m.end(), stream_a.begin(), stream_a.end());
        // B and C get the same offset and so share one stream; with the default stream_a it is 6 +
        // 5 = 11.
        put_word(m, p + 2, m.size() - p);
        put_word(m, p + 4, m.size() - p);
        m.insert(m.end(), {0x9F, 0x5F});  // skip 63 rows, off
        const std::size_t s = m.size();
        put_word(m, 3, s);
        m.resize(s + 64, 0);
        for (std::size_t i = 0; i < 32; ++i) put_word(m, s + 2 * i, 64);
        m.insert(m.end(), {0xE0, 0x00, 0xF8});
        const std::size_t o = m.size();
        put_word(m, 5, o);
        m.resize(o + 64, 0);
        // Without a text block and with the default stream, O is 89, so 0x400 leads to 89 + 1024 =
        // 1113, far beyond the 255 bytes.
        for (std::size_t i = 0; i < 32; ++i) put_word(m, o + 2 * i, i > 0 && ornaments_past_the_end ? 0x400 : 64);
        m.insert(m.end(), {0xC0, 0x00});
        // as0_detect refuses a file of 254 bytes, and these modules come out shorter: 155 bytes by
        // default, 218 with a text block.
        if (m.size() < 255) m.resize(255, 0);
        return m;
    }
};

// The same module in the 9-byte-header layout: a loop byte 0 at offset 1, and P, S
// and O one further on.
std::vector<uint8_t> nine_byte_twin(std::vector<uint8_t> m) {
    m.insert(m.begin() + 1, 0);
    // The inserted byte moves everything behind it up by one, so P = 9 becomes 10. Offsets inside
    // the tables are relative to the table and stay as they are.
    for (const std::size_t field : {2u, 4u, 6u}) As0Builder::put_word(m, field, (m[field] | (m[field + 1] << 8)) + 1);
    return m;
}

// Advances the song, so comparing two songs from their start needs both freshly loaded.
std::vector<reference_dump::Frame> dump(Song& song, int frames) {
    std::vector<reference_dump::Frame> out;
    for (int f = 0; f < frames; ++f) out.push_back(reference_dump::play_frame(song));
    return out;
}

bool detected_by(bool (*detect)(const uint8_t*, uint32_t), const std::vector<uint8_t>& bytes) {
    return detect(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(As0, TheHeaderSitsOneByteLowerAndTheSongLoopsToItsStart) {
    As0Builder b;
    b.title = "BAD BOYS";
    b.author = "SOMEONE";
    b.positions = {0, 0};
    const auto bytes = b.bytes();
    // The text block makes the difference here: the same positions without one pass asc_detect and
    // load through the .asc row.
    ASSERT_FALSE(detected_by(asc_detect, bytes));
    auto song = test_support::load_bytes(bytes);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->format_index, test_support::row_of(u".as0"));
    // Two positions of one 3-frame row each; frame 6 is therefore the first after the loop and
    // must equal frame 0.
    EXPECT_EQ(song->length, 6);
    EXPECT_EQ(song->loop_frame, 0);
    std::u16string title = u"BAD BOYS", author = u"SOMEONE";
    title.resize(20, u' ');
    author.resize(20, u' ');
    EXPECT_EQ(song->name, title);
    EXPECT_EQ(song->author, author);
    const auto frames = dump(*song, 7);
    EXPECT_EQ(frames[0].registers[0] | (frames[0].registers[1] << 8), asc_note_table[12]);
    EXPECT_EQ(frames[0].registers[8], 15);
    EXPECT_EQ(frames[6], frames[0]);
}

TEST(As0, PlaysAsItsNineByteHeaderTwin) {
    As0Builder b;
    b.title = "TWIN";
    // Row skip 2 makes each row last three ticks, then come note 12, note 16 with an endless
    // slide, and note 24 at delay 4. That is 9 + 9 + 12 = 30 frames, so the 40 compared below run
    // past the loop.
    b.stream_a = {0xA0, 0xC0, 0xEF, 0x62, 0x0C, 0xF5, 0x02, 0x10, 0xF4, 0x04, 0x18, 0xFF};
    const auto as0 = b.bytes();
    const auto asc = nine_byte_twin(as0);
    auto song_as0 = test_support::load_bytes(as0);
    auto song_asc = test_support::load_bytes(asc);
    ASSERT_NE(song_as0, nullptr);
    ASSERT_NE(song_asc, nullptr);
    EXPECT_EQ(song_as0->format_index, test_support::row_of(u".as0"));
    EXPECT_EQ(song_asc->format_index, test_support::row_of(u".asc"));
    EXPECT_EQ(song_as0->length, song_asc->length);
    EXPECT_EQ(song_as0->name, song_asc->name);
    EXPECT_EQ(dump(*song_as0, 40), dump(*song_asc, 40));
}

TEST(As0, OrnamentsCutFromTheFileAreLeftToTheAs0Row) {
    As0Builder b;
    b.ornaments_past_the_end = true;
    const auto bytes = b.bytes();
    EXPECT_FALSE(detected_by(asc_detect, bytes));
    EXPECT_TRUE(detected_by(as0_detect, bytes));
    auto song = test_support::load_bytes(bytes);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->format_index, test_support::row_of(u".as0"));
    EXPECT_EQ(song->length, 3);
    song->play_frame(*song);
    EXPECT_EQ(test_support::tone_a(*song), asc_note_table[12]);
}

TEST(As0, TheAscRowPlaysItsOlderHeaderModulesAsAs0) {
    As0Builder b;
    b.positions = {0, 0};
    const auto bytes = b.bytes();
    auto through_asc = test_support::load_bytes(bytes);
    ASSERT_NE(through_asc, nullptr);
    EXPECT_EQ(through_asc->format_index, test_support::row_of(u".asc")) << "the 8-byte-header test accepts it";
    auto through_as0 = test_support::bind_to_player(test_support::row_of(u".as0"), bytes);
    EXPECT_EQ(through_asc->length, 6);
    EXPECT_EQ(through_asc->loop_frame, 0);
    EXPECT_EQ(through_asc->length, through_as0->length);
    EXPECT_EQ(dump(*through_asc, 12), dump(*through_as0, 12));

    // Bytes that pass neither ASC test keep the 9-byte layout when chosen by extension.
    As0Builder cut = b;
    cut.ornaments_past_the_end = true;
    // Read as an 8-byte header, the twin would give P = 0x0B00 = 2816, outside its 256 bytes.
    // Hearing note 12 shows that the 9-byte layout was used.
    const auto twin = nine_byte_twin(cut.bytes());
    ASSERT_FALSE(detected_by(asc_detect, twin));
    auto by_extension = test_support::bind_to_player(test_support::row_of(u".asc"), twin);
    by_extension->play_frame(*by_extension);
    EXPECT_EQ(test_support::tone_a(*by_extension), asc_note_table[12]);
}

TEST(As0, RecognitionRefusesDamagedModules) {
    As0Builder b;
    b.title = "T";
    const auto valid = b.bytes();
    // The undamaged module has to pass first, or the refusals below would prove nothing.
    ASSERT_TRUE(detected_by(as0_detect, valid));
    const std::size_t s = valid[3] | (valid[4] << 8);
    const std::size_t o = valid[5] | (valid[6] << 8);
    struct Case {
        const char* what;
        std::size_t offset;
        uint8_t value;
    };
    // Each case changes one byte. With this title P is 72, S 85 and O 152, so a high byte of 1
    // makes P 328, and a low byte of 148 puts O one short of S + 64 = 149.
    const Case cases[] = {
        {"delay 2", 0, 2},
        {"delay 51", 0, 51},
        {"no positions", 7, 0},
        {"position byte 32", 8, 32},
        {"P above 171", 2, 1},
        {"S + 64 past O", 5, static_cast<uint8_t>(s + 63)},
        {"value at S not 64", s, 65},
        {"value at O below 64", o, 63},
    };
    for (const Case& c : cases) {
        auto bytes = valid;
        bytes[c.offset] = c.value;
        EXPECT_FALSE(detected_by(as0_detect, bytes)) << c.what;
    }
    auto short_file = valid;
    // Only a padding zero is lost, so the size alone causes the refusal.
    short_file.resize(254);
    EXPECT_FALSE(detected_by(as0_detect, short_file)) << "254 bytes";
    // A text block that the pattern table cuts into.
    auto cut_text = valid;
    // The text starts at 9, after the header and one position byte, so P = 29 falls 20 bytes into
    // its 63.
    As0Builder::put_word(cut_text, 1, 8 + 1 + 20);
    EXPECT_FALSE(detected_by(as0_detect, cut_text)) << "P inside the text block";
}

TEST(As0Corpus, BadBoysBlueMatchesItsReference) {
    QUIBEL_REQUIRE_CORPUS();
    auto song = test_support::load_corpus("BadBoysBlue.as0");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->format_index, test_support::row_of(u".as0"));
    EXPECT_EQ(song->length, 4800);
    EXPECT_EQ(song->loop_frame, 0);
    const auto match = reference_dump::compare(*song, test_support::corpus_dir() / "BadBoysBlue.as0.debugay");
    // Checked beside the identical count, which alone would not reveal a reference longer than the
    // song.
    EXPECT_EQ(match.reference_frames, 4800);
    EXPECT_EQ(match.identical_frames, 4800);
}

}  // namespace
