// Vortex Tracker II text modules: the PT3 bytes built from the text, the sound of
// the built module, recognition and refusals, two modules on two chips, and the
// corpus file against its reference dump.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/song.h"
#include "formats/format_table.h"
#include "formats/trackers/pt3.h"
#include "formats/text/txt.h"
#include "reference_dump.h"
#include "test_support.h"

namespace {

// The fields between the bars are the envelope period, the noise base and then channels A, B and
// C. A channel field is a note, four characters for sample, envelope shape, ornament and volume,
// and four for a command, where a dot leaves a place unset.
const std::string empty_line = "....|..|--- .... ....|--- .... ....|--- .... ....";

// A line that puts `a` in channel A (B and C empty) with envelope period and noise base.
std::string line_a(const std::string& a, const std::string& envelope = "....", const std::string& noise = "..") {
    // The caller must keep the column widths itself: nothing is padded here, and a field one
    // character too wide is among the refused cases further down.
    return envelope + "|" + noise + "|" + a + "|--- .... ....|--- .... ....";
}

// [Module] header, extra sections, sample 1 and pattern 0, padded with newlines to 256 bytes.
struct TxtText {
    // Unlike the fields below, this one holds its whole line with key and line end, so a test
    // replaces it as "Version=3.4\n".
    std::string version = "Version=3.6\n";
    std::string title = "T", author = "A", note_table = "1", speed = "3", play_order = "L0";
    // Inserted as given, so the string has to bring its own section headings and a closing blank
    // line.
    std::string sections;  // before sample 1
    // The final L is the loop mark. A sample needs exactly one, so a test that adds steps must not
    // repeat it.
    std::string sample1 = "TnE +000_ +00_ F_ L\n";
    // Four lines at speed 3 make the 12 frames that several tests count on.
    std::vector<std::string> lines{line_a("C-4 1..F ...."), empty_line, empty_line, empty_line};
    std::string after;  // after pattern 0
    // Texts under 256 bytes are refused, so padding lets a short pattern be tested for something
    // other than its length.
    bool padded = true;

    // With the default fields the text comes to 315 bytes and gets no padding. With a single
    // pattern line it is 165 bytes and is filled up to 256.
    std::string text() const {
        std::string t = "[Module]\n" + version + "Title=" + title + "\nAuthor=" + author + "\nNoteTable=" +
                        note_table + "\nSpeed=" + speed + "\nPlayOrder=" + play_order + "\n\n" + sections +
                        "[Sample1]\n" + sample1 + "\n[Pattern0]\n";
        for (const std::string& line : lines) t += line + "\n";
        t += "\n" + after;
        // The size test is needed because resize would otherwise cut a longer text down to 256
        // bytes.
        if (padded && t.size() < 256) t.resize(256, '\n');
        return t;
    }
    std::vector<uint8_t> bytes() const {
        // The named copy matters: begin and end taken from two calls of text() would belong to two
        // different strings.
        const std::string t = text();
        return {t.begin(), t.end()};
    }
};

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A refused text gives an empty image, so callers check for that before they read offsets from it.
// If the text holds two modules, the first one is returned.
std::vector<uint8_t> image_of(const std::vector<uint8_t>& text) {
    const auto parts = txt_read_song(ModuleBytes(text));
    return parts.empty() ? std::vector<uint8_t>{} : parts[0].image;
}

// `count` bytes of channel `ch` of pattern `pattern` in a built image.
std::vector<uint8_t> channel_bytes(const std::vector<uint8_t>& image, int pattern, int ch, std::size_t count) {
    const ModuleBytes m(image);
    // The word at pt3_layout::pattern_table locates the table, which has three words, or 6 bytes,
    // for each pattern. Pattern 2, channel B is therefore at table + 12 + 2, and the word there is
    // the offset of the channel's stream.
    const uint16_t start = m.word(m.word(pt3_layout::pattern_table) + 6 * pattern + 2 * ch);
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(m.at(start + i));
    return out;
}

using Bytes = std::vector<uint8_t>;

// Builds a text for each case and compares the start of one channel's stream. Only as many bytes
// as the case lists are compared, so a list without a final 0x00 says nothing about where the
// stream ends.
TEST(TxtBuild, ChannelStreamsOfEachColumn) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string sections;
        int channel;
        Bytes expected;
    };
    // In the first case 0xB1 0x04 is a row of 4 lines, 0xD1 is sample 1, 0xCF is volume 15, 0x74
    // is 0x50 + note 36 (C-4, as C-1 is note 0) and 0x00 ends the stream. A row with no note
    // closes with 0xD0 and a rest is 0xC0. A command's number comes at the front of the row and
    // its parameters after the note. Steps are signed words, low byte first: 2105 slides by -5,
    // stored as 0xFB 0xFF. The envelope period goes high byte first, 0x01 0x23.
    const std::vector<Case> cases = {
        {"a note, its sample and volume, spanning the empty lines",
         {line_a("C-4 1..F ...."), empty_line, empty_line, empty_line}, "", 0,
         {0xB1, 0x04, 0xD1, 0xCF, 0x74, 0x00}},
        {"channels B and C: one empty row over the whole pattern", {line_a("C-4 1..F ...."), empty_line}, "", 1,
         {0xB1, 0x02, 0xD0}},
        {"an envelope entry selects its ornament and sets the shape and period",
         {line_a("C-4 1A2F ....", "0123")}, "[Ornament2]\nL0,12\n\n", 0,
         {0xB1, 0x01, 0x42, 0xBB, 0x01, 0x23, 0xD1, 0xCF, 0x74, 0x00}},
        {"envelope off goes back to ornament 0",
         {line_a("C-4 1.2F ...."), line_a("--- .F.. ....")}, "[Ornament2]\nL0,12\n\n", 0,
         {0xB1, 0x01, 0x42, 0xD1, 0xCF, 0x74, 0x40, 0xB0, 0xD0, 0x00}},
        {"the noise column, on channel C only, when its low 5 bits change",
         {line_a("--- .... ....", "....", "05"), line_a("--- .... ....", "....", "05"),
          line_a("--- .... ....", "....", "26")},
         "", 2, {0xB1, 0x02, 0x25, 0xD0, 0xB1, 0x01, 0x26, 0xD0}},
        {"a noise base that changes makes no row on channel A",
         {line_a("--- .... ....", "....", "05"), line_a("--- .... ....", "....", "06")}, "", 0,
         {0xB1, 0x02, 0xD0, 0x00}},
        {"a rest", {line_a("R-- .... ...."), line_a("--- ...3 ....")}, "", 0,
         {0xB1, 0x01, 0xC0, 0xC3, 0xD0, 0x00}},
        {"glide up", {line_a("--- .... 1203")}, "", 0, {0xB1, 0x01, 0x01, 0xD0, 0x02, 0x03, 0x00, 0x00}},
        {"glide down", {line_a("--- .... 2105")}, "", 0, {0xB1, 0x01, 0x01, 0xD0, 0x01, 0xFB, 0xFF, 0x00}},
        {"glide down by 0 steps by 0", {line_a("--- .... 2100")}, "", 0,
         {0xB1, 0x01, 0x01, 0xD0, 0x01, 0x00, 0x00, 0x00}},
        {"portamento", {line_a("C-4 .... 3201")}, "", 0,
         {0xB1, 0x01, 0x02, 0x74, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00}},
        {"sample and ornament positions", {line_a("--- .... 4.05"), line_a("--- .... 5.06")}, "", 0,
         {0xB1, 0x01, 0x03, 0xD0, 0x05, 0x04, 0xD0, 0x06, 0x00}},
        {"on-off", {line_a("--- .... 6.23")}, "", 0, {0xB1, 0x01, 0x05, 0xD0, 0x02, 0x03, 0x00}},
        {"envelope slides up and down", {line_a("--- .... 9203"), line_a("--- .... A103")}, "", 0,
         {0xB1, 0x01, 0x08, 0xD0, 0x02, 0x03, 0x00, 0x08, 0xD0, 0x01, 0xFD, 0xFF, 0x00}},
        {"speed 0 does nothing, speed 4 is command 9", {line_a("--- .... B.00"), line_a("--- .... B.04")}, "", 0,
         {0xB1, 0x01, 0xD0, 0x09, 0xD0, 0x04, 0x00}},
        {"commands 7, 8 and C-F make nothing", {line_a("--- .... 7123"), line_a("--- .... F123")}, "", 0,
         {0xB1, 0x02, 0xD0, 0x00}},
        {"several columns in their fixed order", {line_a("D#2 21F5 4.07", "0102")}, "[Ornament15]\nL3\n\n", 0,
         {0xB1, 0x01, 0x03, 0x4F, 0xB2, 0x01, 0x02, 0xD2, 0xC5, 0x50 + 15, 0x07, 0x00}},
        {"a noise base with the same low 5 bits is no change",
         {line_a("--- .... ....", "....", "05"), line_a("--- .... ....", "....", "25")}, "", 2,
         {0xB1, 0x02, 0x25, 0xD0}},
    };
    for (const Case& c : cases) {
        TxtText text;
        text.lines = c.lines;
        text.sections = c.sections;
        // Some cells select sample 2, and a cell that names an undefined sample would get the
        // whole text refused. Ornaments are defined by the cases that use them.
        text.sections += "[Sample2]\nTnE +000_ +00_ F_ L\n\n";
        const Bytes image = image_of(text.bytes());
        // This has to stop the test, since channel_bytes would look for the pattern table in an
        // empty image.
        ASSERT_FALSE(image.empty()) << c.what;
        EXPECT_EQ(channel_bytes(image, 0, c.channel, c.expected.size()), c.expected) << c.what;
    }
}

// A row's length is one byte in the stream, so a note held over 300 lines has to be written as two
// rows.
TEST(TxtBuild, RowsLongerThan255TicksAreSplit) {
    TxtText text;
    // Replaces the default four lines. The note goes on the first line and 299 empty ones follow
    // it.
    text.lines.assign(300, empty_line);
    text.lines[0] = line_a("C-4 1..F ....");
    const Bytes image = image_of(bytes_of(text.text()));
    // 255 ticks, then an empty row of the 45 left: a span of 256 (byte 0) would play
    // the same, but the length walk counts it as 65536 ticks.
    EXPECT_EQ(channel_bytes(image, 0, 0, 9), (Bytes{0xB1, 0xFF, 0xD1, 0xCF, 0x74, 0xB1, 0x2D, 0xD0, 0x00}));
    // Channel B has no entry at all and is split at the same place: 0xFF is 255 lines and 0x2D the
    // other 45.
    EXPECT_EQ(channel_bytes(image, 0, 1, 5), (Bytes{0xB1, 0xFF, 0xD0, 0xB1, 0x2D}));
    auto song = test_support::load_bytes(bytes_of(text.text()));
    ASSERT_NE(song, nullptr);
    // 300 lines at 3 frames each are 900 frames, so the split neither adds nor loses time.
    EXPECT_EQ(song->length, 300 * 3);
}

// Checks the fixed offsets of the built image one after the other: the text header, the
// single-byte settings, the position list, the pattern table, and the samples and ornaments
// reached through their own tables.
TEST(TxtBuild, HeaderTablesSamplesAndOrnaments) {
    TxtText text;
    // Longer than the 32 characters the header has for a title, so the last 8 must be dropped.
    text.title = std::string(40, 'x');
    text.author = "Someone";
    text.note_table = "300";
    // Pattern 1 is neither played nor defined, yet it lies below pattern 2 and so still needs an
    // entry in the table.
    text.play_order = "2,L0,2";
    // Sample 2 has its loop mark on the first of two steps and ornament 3 on the second of two
    // values, so loop index and length differ in both records.
    text.sections = "[Ornament3]\n-1,L130\n\n[Sample2]\ntnE -00A^ -03^ C+ L\nTNe +FFF_ +1F_ 0-\n\n";
    text.after = "[Pattern2]\n" + line_a("C-1 2... ....") + "\n";
    const Bytes image = image_of(text.bytes());
    ASSERT_FALSE(image.empty());
    const ModuleBytes m(image);
    // The 99 bytes are 30 of fixed text, 32 of title, 4 for " by ", 32 of author and a final
    // blank. "Someone" has 7 letters and is followed by 25 blanks to fill its field.
    const std::string header(image.begin(), image.begin() + 99);
    EXPECT_EQ(header, "ProTracker 3.6 compilation of " + std::string(32, 'x') + " by Someone" + std::string(25, ' ') +
                          " ");
    EXPECT_EQ(m.at(99), 255);  // note tables above 255 are 255
    // The speed, then the number of positions, then the index of the position with the loop mark:
    // the L is on the second of three items, so the index is 1.
    EXPECT_EQ(m.at(100), 3);
    EXPECT_EQ(m.at(101), 3);
    EXPECT_EQ(m.at(102), 1);
    // Positions are stored as pattern number times 3, so 2,0,2 becomes 6,0,6, and 0xFF closes the
    // list.
    EXPECT_EQ(Bytes(image.begin() + 201, image.begin() + 205), (Bytes{6, 0, 6, 0xFF}));
    // Patterns 0-2 in the table, pattern 0's data right after it, pattern 1 a stub.
    const uint16_t table = m.word(103);
    // The list starts at 201 and takes 4 bytes with its end mark, which puts the table at 205.
    EXPECT_EQ(table, 205);
    // Three patterns of 6 bytes each take 18 bytes.
    EXPECT_EQ(m.word(table), table + 18);
    EXPECT_EQ(channel_bytes(image, 1, 0, 4), (Bytes{0xB1, 0x01, 0xD0, 0x00}));
    // The cell "C-1 2..." gives sample 2 (0xD2) and note 0 (0x50). Its unset volume and ornament
    // add no bytes.
    EXPECT_EQ(channel_bytes(image, 2, 0, 5), (Bytes{0xB1, 0x01, 0xD2, 0x50, 0x00}));

    // Follows one word of a pointer table to its record. The sample table has 32 words from offset
    // 105 and the ornament table 16 words from 169, which ends right where the position list
    // begins. A record starts with its loop index and its length, and the steps follow.
    const auto record = [&](uint32_t table_offset, std::size_t count) {
        const uint16_t at = m.word(table_offset);
        Bytes out;
        for (std::size_t i = 0; i < count; ++i) out.push_back(m.at(at + i));
        return out;
    };
    // Sample 2: b0 = slide up (0xC0) + (-3 & 0x1F) << 1; b1 = C + tone off, both kept, noise off.
    EXPECT_EQ(record(105 + 2 * 2, 10), (Bytes{0x00, 0x02, 0xFA, 0xFC, 0xF6, 0xFF, 0xBF, 0x00, 0xFF, 0x0F}));
    // Sample 1 is loop 0, one step, with the envelope on; 0x8F is noise off plus amplitude 15.
    EXPECT_EQ(record(105 + 2 * 1, 6), (Bytes{0x00, 0x01, 0x00, 0x8F, 0x00, 0x00}));
    // Samples and ornaments the text leaves out: one silent step, the empty ornament.
    EXPECT_EQ(record(105 + 2 * 7, 6), (Bytes{0x00, 0x01, 0x01, 0x90, 0x00, 0x00}));
    EXPECT_EQ(record(169, 3), (Bytes{0x00, 0x01, 0x00}));
    EXPECT_EQ(record(169 + 2 * 9, 3), (Bytes{0x00, 0x01, 0x00}));
    // Ornament 3: offsets wrap to a byte.
    EXPECT_EQ(record(169 + 2 * 3, 4), (Bytes{0x01, 0x02, 0xFF, 0x82}));
    // The built module is a PT3 module to the PT3 row's own check.
    EXPECT_TRUE(pt3_detect(image.data(), static_cast<uint32_t>(image.size())));
}

// Loads the same music twice, once as text and once as the image built from it, and expects equal
// registers from both. The text uses ornaments, noise, envelope, a glide, a portamento and a speed
// change to reach many paths of the player.
TEST(TxtPlay, TheTextPlaysAsItsBuiltModuleWould) {
    TxtText text;
    text.play_order = "0,L1";
    text.sections = "[Ornament2]\nL0,12\n\n[Sample2]\ntNE +010^ +02^ A-\nTnE -001_ +00_ 8+ L\n\n";
    text.lines = {line_a("C-4 1A2F 1201", "0123", "03"), line_a("--- 2.2. ....", "....", "03"),
                  line_a("E-4 ..2C 3102", "....", "07"), empty_line};
    text.after = "[Pattern1]\n" + line_a("G-3 2F.. B.02", "....", "11") + "\n" + empty_line + "\n";
    const Bytes bytes = text.bytes();
    auto as_text = test_support::load_bytes(bytes);
    auto as_pt3 = test_support::load_bytes(image_of(bytes));
    ASSERT_NE(as_text, nullptr);
    ASSERT_NE(as_pt3, nullptr);
    // Shows that the two songs really came in through different format rows; otherwise the
    // comparison would prove little.
    EXPECT_EQ(as_text->format_index, test_support::row_of(u".txt"));
    EXPECT_EQ(as_pt3->format_index, test_support::row_of(u".pt3"));
    EXPECT_EQ(as_text->length, as_pt3->length);
    EXPECT_EQ(as_text->loop_frame, as_pt3->loop_frame);
    EXPECT_FALSE(as_text->two_chips);
    // The order holds 6 rows of at most 3 frames, 18 frames at the most, so 60 frames also cover
    // the return to position 1 several times.
    EXPECT_EQ(test_support::chip_registers(*as_text, 0, 60), test_support::chip_registers(*as_pt3, 0, 60));
}

TEST(TxtPlay, ANoteOfTableOneForFourLines) {
    auto song = test_support::load_bytes(TxtText().bytes());
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 12);
    const reference_dump::Frame first = reference_dump::play_frame(*song);
    // Note 36 of table 1 is 479, at volume 15 and amplitude 15.
    EXPECT_EQ(first.registers[0], 0xDF);
    EXPECT_EQ(first.registers[1], 0x01);
    EXPECT_EQ(first.registers[8], 15);
    // The cell "1..F" names no envelope shape, and a write to R13 would restart the envelope.
    EXPECT_FALSE(first.r13_written);
}

TEST(TxtPlay, NoteEnvelopeAndNoiseReachTheChip) {
    TxtText text;
    text.play_order = "L0,0";
    text.sections = "[Ornament2]\nL0,12\n\n";
    text.lines = {line_a("C-4 1A2F ....", "0123", "05"), line_a("--- .... ....", "....", "05"),
                  line_a("--- .... ....", "....", "06"), line_a("--- .... ....", "....", "06")};
    auto song = test_support::load_bytes(text.bytes());
    ASSERT_NE(song, nullptr);
    // Two positions of 4 lines at speed 3 make 24 frames. The loop mark on the first position puts
    // the loop at frame 0.
    EXPECT_EQ(song->length, 24);
    EXPECT_EQ(song->loop_frame, 0);
    EXPECT_EQ(wide_to_utf8(song->name), "T");
    EXPECT_EQ(wide_to_utf8(song->author), "A");
    const reference_dump::Frame first = reference_dump::play_frame(*song);
    // Note 36 of table 1 is 479; envelope shape 10 with period 0x0123; the noise base.
    EXPECT_EQ(first.registers[0], 0xDF);
    EXPECT_EQ(first.registers[1], 0x01);
    // Volume 15 plus bit 4, which hands the channel's level to the envelope.
    EXPECT_EQ(first.registers[8], 0x1F);
    EXPECT_EQ(first.registers[11], 0x23);
    EXPECT_EQ(first.registers[12], 0x01);
    EXPECT_EQ(first.registers[13], 0x0A);
    EXPECT_TRUE(first.r13_written);
    EXPECT_EQ(first.registers[6], 5);
    // Begins with the frame played above, and 13 more frames follow, enough to go two frames into
    // the second position.
    std::vector<int> noise{5};
    for (int f = 1; f < 14; ++f) noise.push_back(reference_dump::play_frame(*song).registers[6]);
    // Row 2 (frame 6) sets 6; the next position (frame 12) clears it, and its row 0 sets 5 again.
    EXPECT_EQ(noise, (std::vector<int>{5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 5, 5}));
}

// Changes one thing at a time in a text that reads well and expects it to be recognised still.
TEST(TxtRead, AcceptedForms) {
    const TxtText base;
    const std::string text = base.text();
    // Replaces every occurrence. The search resumes behind the inserted text, because a
    // replacement such as CR LF for LF contains what is searched for and would otherwise be found
    // again without end.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        for (std::size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size()))
            t.replace(at, from.size(), to);
        return t;
    };
    struct Case {
        const char* what;
        std::string text;
    };
    // In the duplicate case the first value is Speed=0, which alone would be refused, so the text
    // passes only if the later line wins. The last case is written out by hand because it must end
    // right at the pattern line: padding behind it would spoil that, so a long Remark in the
    // header brings it over 256 bytes.
    const std::vector<Case> cases = {
        {"as built", text},
        {"CR LF line ends", replaced("\n", "\r\n")},
        {"CR line ends", replaced("\n", "\r")},
        {"NUL line ends", replaced("\n", std::string(1, '\0'))},
        {"blanks and tabs at the line ends", replaced("\n", " \t\n")},
        {"keys in any case, blanks around them", replaced("Speed=", "  sPEED =")},
        {"no Version line", replaced("Version=3.6\n", "")},
        {"a version with text after its digit", replaced("Version=3.6", "Version=3.6b")},
        {"keys that are not read", replaced("Speed=3\n", "Speed=3\nChipFreq=1750000\nVortexTrackerII=1\n")},
        {"a later duplicate replaces the earlier", replaced("Speed=3\n", "Speed=0\nSpeed=3\n")},
        {"a section number after a plus", replaced("[Sample1]", "[Sample+1]")},
        {"play order items with text after their digits", replaced("PlayOrder=L0", "PlayOrder=L0x,,0")},
        {"the pattern ends the file, without a line end",
         "[Module]\nSpeed=3\nPlayOrder=0\nRemark=" + std::string(200, 'x') + "\n\n[Sample1]\nTnE +000_ +00_ F_ L\n\n" +
             "[Pattern0]\n" + empty_line},
    };
    for (const Case& c : cases) {
        const Bytes bytes = bytes_of(c.text);
        EXPECT_TRUE(txt_detect(bytes.data(), static_cast<uint32_t>(bytes.size()))) << c.what;
    }
}

// Starts from a text that is accepted and breaks one rule in each case, so that a refusal can be
// put down to that rule.
TEST(TxtRead, Refusals) {
    const TxtText base;
    const std::string text = base.text();
    // Unlike the helper of the same name in the test above, this one changes the first occurrence
    // only, which keeps the rest of the text intact.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        const std::size_t at = t.find(from);
        // Reports a search string that the base text does not contain. The text then comes back
        // unchanged, as replacing at npos would throw.
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) t.replace(at, from.size(), to);
        return t;
    };
    struct Case {
        const char* what;
        std::string text;
    };
    const std::string e = empty_line;
    TxtText short_text;
    short_text.lines = {line_a("C-4 1..F ....")};
    // One line without padding makes 165 bytes, so the length rule applies.
    short_text.padded = false;
    // Padding stays on here, so the text has 256 bytes and its length is not the reason for the
    // refusal.
    TxtText no_lines;
    no_lines.lines = {};
    TxtText no_sample1;
    // The cell uses sample 2, which is defined, so the lack of sample 1 is the one thing left to
    // refuse.
    no_sample1.lines = {line_a("C-4 2..F ....")};
    no_sample1.sections = "[Sample2]\nTnE +000_ +00_ F_ L\n\n";
    no_sample1.sample1 = "TnE +000_ +00_ F_ L\n\n[Sample3]\nTnE +000_ +00_ F_ L\n";
    std::string without_sample1 = no_sample1.text();
    // Renames the heading instead of deleting the section, which keeps the text otherwise the
    // same.
    without_sample1.replace(without_sample1.find("[Sample1]"), 9, "[Sample4]");
    // Where a case has to be long enough, its filler avoids breaking another rule: the text that
    // ends inside the header has 250 blanks behind its last value, 278 bytes in all, and never
    // reaches a blank line.
    const std::vector<Case> cases = {
        {"under 256 bytes", short_text.text()},
        {"a blank before [Module]", " " + text.substr(0, text.size() - 1)},
        {"[Module] in lower case", replaced("[Module]", "[module]")},
        {"more on the [Module] line", replaced("[Module]", "[Module] x")},
        {"a header line without '='", replaced("Title=T", "Title T")},
        {"the text ends inside the header", "[Module]\nSpeed=3\nPlayOrder=0" + std::string(250, ' ')},
        {"Version 4.0", replaced("Version=3.6", "Version=4.0")},
        {"Version 3.10", replaced("Version=3.6", "Version=3.10")},
        {"Speed 0", replaced("Speed=3", "Speed=0")},
        {"Speed 256", replaced("Speed=3", "Speed=256")},
        {"no Speed", replaced("Speed=3\n", "")},
        {"no PlayOrder", replaced("PlayOrder=L0\n", "")},
        {"an empty PlayOrder", replaced("PlayOrder=L0", "PlayOrder=,")},
        {"a second loop mark", replaced("PlayOrder=L0", "PlayOrder=L0,L0")},
        {"a loop mark with no pattern", replaced("PlayOrder=L0", "PlayOrder=0,L")},
        {"the play order names an undefined pattern", replaced("PlayOrder=L0", "PlayOrder=L0,1")},
        {"the play order names pattern 85", replaced("PlayOrder=L0", "PlayOrder=L0,85")},
        {"a cell selects an undefined sample", replaced("C-4 1..F", "C-4 2..F")},
        {"a cell selects an undefined ornament", replaced("C-4 1..F", "C-4 1.3F")},
        {"sample letter W", replaced("C-4 1..F", "C-4 W..F")},
        {"no sample 1", without_sample1},
        {"note H-4", replaced("C-4 1..F", "H-4 1..F")},
        {"octave 9", replaced("C-4 1..F", "C-9 1..F")},
        {"a row with 4 channels", replaced(e + "\n", e + "|--- .... ....\n")},
        {"a channel with 2 fields", replaced("C-4 1..F ....", "C-4 1..F")},
        {"a column of the wrong width", replaced("C-4 1..F ....", "C-4 1..F .....")},
        {"a column that is not hex", replaced("C-4 1..F ....", "C-4 1..G ....")},
        {"a sample with no loop mark", replaced("F_ L\n", "F_\n")},
        {"a sample with two loop marks", replaced("F_ L\n", "F_ L\nTnE +000_ +00_ F_ L\n")},
        {"a sample step with a bad letter", replaced("TnE +000_", "TxE +000_")},
        {"a sample step without a sign", replaced("TnE +000_", "TnE 0000_")},
        {"a sample step with a bad slide", replaced("F_ L", "F* L")},
        {"a sample step with a fifth field other than L", replaced("F_ L", "F_ X")},
        {"sample 32", replaced("\n[Pattern0]", "\n[Sample32]\nTnE +000_ +00_ F_ L\n\n[Pattern0]")},
        {"pattern 85", replaced("\n[Pattern0]", "\n[Pattern85]\n" + e + "\n\n[Pattern0]")},
        {"ornament 16", replaced("\n[Pattern0]", "\n[Ornament16]\n0\n\n[Pattern0]")},
        {"an ornament of two lines", replaced("\n[Pattern0]", "\n[Ornament1]\n0\n1\n\n[Pattern0]")},
        {"an ornament with two loop marks", replaced("\n[Pattern0]", "\n[Ornament1]\nL0,L1\n\n[Pattern0]")},
        {"a section number that is not digits", replaced("[Sample1]", "[Sample1a]")},
        {"a section with no number", replaced("[Sample1]", "[Sample]")},
        {"a played pattern with no lines", no_lines.text()},
    };
    for (const Case& c : cases) {
        const Bytes bytes = bytes_of(c.text);
        EXPECT_FALSE(txt_detect(bytes.data(), static_cast<uint32_t>(bytes.size()))) << c.what;
    }
}

// A README beside the music is no song: the row takes no file by its name alone.
// Its operations, given any bytes all the same, play silence.
TEST(TxtRead, TextThatIsNoModuleIsNoSongWhateverItsName) {
    const int32_t row = test_support::row_of(u".txt");
    ASSERT_GE(row, 0);
    const std::filesystem::path path = test_support::scratch_path("notes.txt");
    // The sizes cover a file shorter than the mark, one just above the 256 byte minimum and a long
    // one.
    for (const std::size_t size : {5u, 300u, 5000u}) {
        std::string junk = "[Module]\n";
        // Fills up with repeatable bytes behind a genuine [Module] line. For size 5 the loop does
        // not run, and the 9 character mark is cut to 5 below.
        for (std::size_t i = junk.size(); i < size; ++i) junk.push_back(static_cast<char>(i * 131 + size));
        const Bytes bytes = bytes_of(junk.substr(0, size));
        {
            // The temporary stream is closed at the end of the statement, so the file is complete
            // before it is loaded.
            std::ofstream(path, std::ios::binary).write(junk.data(), static_cast<std::streamsize>(size));
        }
        EXPECT_EQ(song_load_file(widen_bytes(path.string()), 44100), nullptr) << size << " bytes";
        // Puts the bytes straight on the .txt row, past recognition, to reach the operations that
        // a normal load would not call for them.
        auto song = test_support::bind_to_player(row, bytes);
        EXPECT_EQ(song->length, 0);
        EXPECT_FALSE(song->two_chips);
        for (int f = 0; f < 5; ++f) song->play_frame(*song);
        // R8 to R10 are the three channel levels, and zero in them is silence.
        for (int r = 8; r < 11; ++r) EXPECT_EQ(song->chips[0].registers[r], 0) << size << " bytes";
    }
    std::filesystem::remove(path);
    // A module is taken by its content whatever the file is called.
    const TxtText text;
    const std::string module_text = text.text();
    {
        // The block closes the stream, which writes out its buffer before the load below reads the
        // file.
        std::ofstream out(path, std::ios::binary);
        out.write(module_text.data(), static_cast<std::streamsize>(module_text.size()));
    }
    auto song = song_load_file(widen_bytes(path.string()), 44100);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->format_index, row);
    std::filesystem::remove(path);
}

// Two texts one after the other: the second on chip 1, each chip as its module alone.
TEST(TxtTwoModules, SecondModuleOnChipOne) {
    TxtText one;
    one.play_order = "0,L0";  // 24 frames, loop frame 12
    TxtText two;
    two.title = "Second";
    two.speed = "5";  // 20 frames, loop frame 0
    // Other notes, another volume, a glide and another speed make the two chips differ, so swapped
    // or shared state would show.
    two.lines = {line_a("E-4 1..C ...."), empty_line, line_a("--- .... 1101"), empty_line};
    const std::string both_text = one.text() + two.text();
    auto both = test_support::load_bytes(bytes_of(both_text));
    auto alone_one = test_support::load_bytes(one.bytes());
    auto alone_two = test_support::load_bytes(two.bytes());
    ASSERT_NE(both, nullptr);
    ASSERT_NE(alone_one, nullptr);
    ASSERT_NE(alone_two, nullptr);
    EXPECT_EQ(both->format_index, test_support::row_of(u".txt"));
    EXPECT_TRUE(both->two_chips);
    EXPECT_FALSE(alone_one->two_chips);
    // The pair takes the longer of 24 and 20 frames and loops to 0, although the first module
    // alone has its loop at frame 12.
    EXPECT_EQ(both->length, 24);
    EXPECT_EQ(both->loop_frame, 0);
    EXPECT_EQ(wide_to_utf8(both->name), "T");
    std::vector<test_support::ChipRegisters> chip0, chip1;
    // 40 frames run past the end of both modules, so the chips must also loop separately: chip 1
    // starts over after 20 frames, while chip 0 goes back to its frame 12 after 24.
    for (int f = 0; f < 40; ++f) {
        both->play_frame(*both);
        test_support::ChipRegisters r0{}, r1{};
        // Takes R0 to R13, the registers that the comparison with the modules played alone uses.
        std::copy(both->chips[0].registers, both->chips[0].registers + 14, r0.begin());
        std::copy(both->chips[1].registers, both->chips[1].registers + 14, r1.begin());
        chip0.push_back(r0);
        chip1.push_back(r1);
    }
    EXPECT_EQ(chip0, test_support::chip_registers(*alone_one, 0, 40));
    EXPECT_EQ(chip1, test_support::chip_registers(*alone_two, 0, 40));
}

TEST(TxtTwoModules, TheSearchForTheSecond) {
    TxtText one, two;
    // A single line makes this text 165 bytes, padded to exactly 256, the least that is accepted
    // from a mark to the end.
    two.lines = {line_a("E-4 1..C ....")};
    const std::string first = one.text(), second = two.text();
    struct Case {
        const char* what;
        std::string text;
        std::size_t modules;
        std::string second_title;
    };
    std::string broken_second = second;
    broken_second.replace(broken_second.find("Speed=3"), 7, "Speed=0");
    TxtText short_two = two;
    short_two.padded = false;
    const std::string unpadded_second = short_two.text();
    TxtText third = two;
    third.title = "Third";
    TxtText titled = two;
    titled.title = "Found";
    // The titles tell which mark was taken: "Found" as the second title shows that a broken mark
    // was skipped, or that the search stopped before "Third".
    const std::vector<Case> cases = {
        {"one module", first, 1, ""},
        {"two modules", first + second, 2, "T"},
        {"not at a line start", first + "junk" + second, 2, "T"},
        {"a mark that does not read as a module is passed over",
         first + "[Module]\nbroken\n\n" + titled.text(), 2, "Found"},
        {"a third module is not played", first + titled.text() + third.text(), 2, "Found"},
        {"fewer than 256 bytes from the mark", first + unpadded_second, 1, ""},
        {"a second module that breaks a rule", first + broken_second, 1, ""},
    };
    for (const Case& c : cases) {
        const auto parts = txt_read_song(ModuleBytes(bytes_of(c.text)));
        // Must stop the test on a mismatch, because parts[1] is read below.
        ASSERT_EQ(parts.size(), c.modules) << c.what;
        if (c.modules == 2) {
            EXPECT_EQ(parts[1].module.title, c.second_title) << c.what;
        }
    }
    // The first module's body ends at a line that starts no section; the second may not.
    TxtText unpadded_one = one;
    unpadded_one.padded = false;
    const std::string tail = unpadded_one.text() + "Some remark\n" + second;
    EXPECT_EQ(txt_read_song(ModuleBytes(bytes_of(tail))).size(), 2u);
}

// Every mark inside a header line starts a header that runs on to the next module:
// a few such marks are passed over, but so many that passing them over would cost
// the square of the text's size end the search.
TEST(TxtTwoModules, TheSearchIsBounded) {
    const std::string first = TxtText().text(), second = TxtText().text();
    const auto modules_with_marks = [&](int marks) {
        // The '=' makes the line valid inside a header, so reading from one mark goes on over all
        // the later ones. With 3000 lines of 11 bytes that would be about 3000 * 33000 / 2, or
        // some 50 million bytes.
        std::string text = first;
        for (int i = 0; i < marks; ++i) text += "x=[Module]\n";
        return txt_read_song(ModuleBytes(bytes_of(text + second))).size();
    };
    EXPECT_EQ(modules_with_marks(3), 2u);
    // The search gives up before the second module, but the first is still returned.
    EXPECT_EQ(modules_with_marks(3000), 1u);
}

TEST(TxtTwoModules, EachChipKeepsItsOwnVersion) {
    // Volume 2 at amplitude 5: 1 by the table of version 5 and up, 0 by that of version 4 and below.
    TxtText one;
    one.sample1 = "TnE +000_ +00_ 5_ L\n";
    one.lines = {line_a("C-4 1..2 ....")};
    // A copy of the first module, so the version line is all that differs between the chips.
    TxtText two = one;
    two.version = "Version=3.4\n";
    auto song = test_support::load_bytes(bytes_of(one.text() + two.text()));
    ASSERT_NE(song, nullptr);
    ASSERT_TRUE(song->two_chips);
    song->play_frame(*song);
    EXPECT_EQ(song->chips[0].registers[8], 1);
    EXPECT_EQ(song->chips[1].registers[8], 0);
    // Each chip has a player state of its own. The number is the digit after "3." in the module's
    // version line.
    EXPECT_EQ(player_state_as<Pt3Player>(*song)->version, 6);
    EXPECT_EQ(player_state2_as<Pt3Player>(*song)->version, 4);
}

TEST(TxtCorpus, CrazyImproviseMatchesItsReference) {
    QUIBEL_REQUIRE_CORPUS();
    auto song = test_support::load_corpus("C_IMPROV.txt");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->format_index, test_support::row_of(u".txt"));
    EXPECT_FALSE(song->two_chips);
    EXPECT_EQ(song->length, 3200);
    EXPECT_EQ(song->loop_frame, 640);
    EXPECT_EQ(wide_to_utf8(song->name), "'CRAZY IMPROVISE'(C)LEO/CA'97");
    const auto match = reference_dump::compare(*song, test_support::corpus_dir() / "C_IMPROV.txt.debugay");
    // Checked apart from the identical frames, so a shortened reference dump cannot pass for a
    // full match.
    EXPECT_EQ(match.reference_frames, 3200);
    EXPECT_EQ(match.identical_frames, 3200);
    // Printed even after a mismatch, since EXPECT does not end the test. The max keeps an empty
    // reference from dividing by zero.
    std::printf("C_IMPROV.txt: %d of %d frames match the reference (%.2f%%)\n", match.identical_frames,
                match.reference_frames, 100.0 * match.identical_frames / std::max(1, match.reference_frames));
}

}  // namespace
