// Sound Tracker 1 editor files: the grid of cells played with the Sound Tracker
// sample machinery; small files built here, then the corpus file.
#include <gtest/gtest.h>

#include <vector>

#include "formats/trackers/st1.h"
#include "formats/trackers/st_note_table.h"
#include "reference_dump.h"
#include "test_support.h"

namespace {

// 3585 bytes: sample 1 at volume 15 (noise off, no shift), every position naming
// pattern 1, the given tempo and rows; cells are set by the tests.
struct St1File {
    // 3009 bytes of samples, positions, ornaments and settings come first, then one pattern of 64
    // rows with three cells of three bytes: 3009 + 576 is 3585.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(3585, 0);

    St1File(uint8_t tempo, uint8_t rows) {
        for (int k = 0; k < 32; ++k) {
            bytes[k] = 15;
            bytes[32 + k] = 0x80;
        }
        // Positions are two bytes, the pattern number and its transposition. The unused ones are
        // filled in too, because recognition refuses pattern number 0 even past the last position.
        for (int p = 0; p < 256; ++p) bytes[1950 + 2 * p] = 1;
        bytes[3007] = tempo;
        bytes[3008] = rows;
    }
    // Sets one three-byte cell. The first byte is the note, code * 8 + octave, the second has the
    // sample in its high nibble and the command in its low one, and the third is the command's
    // parameter. The pattern counts from 0 here, while positions name patterns from 1.
    void cell(int row, int channel, uint8_t b0, uint8_t b1, uint8_t b2 = 0, int pattern = 0) {
        const std::size_t at = 3009 + 576 * pattern + 9 * row + 3 * channel;
        const std::size_t end = 3009 + 576 * static_cast<std::size_t>(pattern + 1);
        // Naming a later pattern makes the file grow by whole patterns, so the size always ends on
        // a pattern boundary.
        if (bytes.size() < end) bytes.resize(end, 0);
        bytes[at] = b0;
        bytes[at + 1] = b1;
        bytes[at + 2] = b2;
    }
};

std::unique_ptr<Song> load(const St1File& file) {
    auto song = test_support::load_bytes(file.bytes);
    if (song) {
        EXPECT_EQ(song->format_index, test_support::row_of(u".st1"));
    }
    return song;
}

int tone(const test_support::ChipRegisters& r) { return r[0] | (r[1] << 8); }

TEST(St1, NotesTimingRestsAndLength) {
    St1File file(3, 32);
    file.cell(0, 0, 0x34, 0x10);  // code 6 (C), octave 4: note 48
    file.cell(11, 0, 0x10, 0x10);  // code 2 (A), octave 0: note 9
    auto song = load(file);
    ASSERT_NE(song, nullptr);
    // One position of 32 rows at 3 frames each.
    EXPECT_EQ(song->length, 96);
    const auto frames = test_support::chip_registers(*song, 0, 36);
    EXPECT_EQ(tone(frames[0]), st_note_table[48]);
    EXPECT_EQ(frames[30][8], 15);
    // The sample doesn't repeat, so the note is silent from frame index 31 on. Row 11 begins at 11
    // * 3, index 33, where the second note is heard.
    EXPECT_EQ(frames[31][8], 0);
    EXPECT_EQ(tone(frames[33]), st_note_table[9]);
}

TEST(St1, RestSilencesAndAnEmptyCellChangesNothing) {
    St1File file(2, 32);
    file.cell(0, 0, 0x34, 0x10);
    // First byte 0x80 is a rest. At tempo 2, row 2 starts at frame index 4, and the empty row 1
    // before it lets the note sound on.
    file.cell(2, 0, 0x80, 0x00);
    auto song = load(file);
    ASSERT_NE(song, nullptr);
    std::vector<int> volumes;
    for (const auto& r : test_support::chip_registers(*song, 0, 8)) volumes.push_back(r[8]);
    EXPECT_EQ(volumes, (std::vector<int>{15, 15, 15, 15, 0, 0, 0, 0}));
}

// An envelope equal to the last one isn't written again, so row 1 leaves R13 alone. Command 15 in
// row 2 takes the channel off the envelope and clears that memory, so row 3 writes the same values
// again at frame index 6.
TEST(St1, RepeatedEnvelopeIsDroppedUntilForgotten) {
    St1File file(2, 32);
    file.cell(0, 0, 0x34, 0x1C, 0x40);
    file.cell(1, 0, 0x34, 0x1C, 0x40);
    file.cell(2, 0, 0x34, 0x1F, 0x00);
    file.cell(3, 0, 0x34, 0x1C, 0x40);
    auto song = load(file);
    ASSERT_NE(song, nullptr);
    std::vector<int> envelope_frames, volumes;
    for (int f = 0; f < 8; ++f) {
        song->chips[0].written_mask = 0;
        song->play_frame(*song);
        if (song->chips[0].written_mask & (1u << 13)) envelope_frames.push_back(f);
        volumes.push_back(song->chips[0].registers[8]);
    }
    EXPECT_EQ(envelope_frames, (std::vector<int>{0, 6}));
    EXPECT_EQ(song->chips[0].registers[13], 12);
    EXPECT_EQ(song->chips[0].registers[11], 0x40);
    // 0x1F is volume 15 with the envelope bit 0x10 added, and 0x0F is the same volume without it.
    EXPECT_EQ(volumes, (std::vector<int>{0x1F, 0x1F, 0x1F, 0x1F, 0x0F, 0x0F, 0x1F, 0x1F}));
}

// Note, transposition and ornament offset are added first and the sum is limited to 0 to 95 at the
// end: 48 + 60 is 108 and plays 95, 0 - 5 + 3 is -2 and plays 0.
TEST(St1, NoteSumIsClampedAndOddCodesGiveMinusOne) {
    struct Case {
        int8_t transposition;
        uint8_t b0;
        int ornament_offset;
        int expected_note;
    };
    const Case cases[] = {
        {60, 0x34, 0, 95},   // note 48 + 60
        {-5, 0x30, 3, 0},    // note 0 - 5 + 3
        {0, 0x08, 0, 0},     // code 1, octave 0: -1
    };
    for (const Case& c : cases) {
        St1File file(2, 32);
        file.bytes[1951] = static_cast<uint8_t>(c.transposition);
        // Fills ornament 2, which lies two 32-byte records into the ornament area. The cell's 0x1F
        // selects sample 1 and an ornament, with the number 2 in the third byte.
        for (int k = 0; k < 32; ++k) file.bytes[2463 + 32 * 2 + k] = static_cast<uint8_t>(c.ornament_offset);
        file.cell(0, 0, c.b0, 0x1F, 2);
        auto song = load(file);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(tone(test_support::chip_registers(*song, 0, 1)[0]), st_note_table[c.expected_note]) << int(c.b0);
    }
}

TEST(St1, AbsentPatternPlaysEmptyRows) {
    St1File file(2, 32);
    // The index of the last position, so two positions are played: 2 * 32 rows * 2 frames is 128.
    file.bytes[2462] = 1;
    file.bytes[1952] = 5;  // position 1 names pattern 5; the file holds one
    file.cell(0, 0, 0x34, 0x10);
    file.bytes[128] = 1;  // repeat the whole sample: the note holds
    file.bytes[129] = 31;
    auto song = load(file);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 128);
    const auto frames = test_support::chip_registers(*song, 0, 128);
    // The last frame belongs to the absent pattern. Its rows change nothing, so the looping note
    // from position 0 is still sounding.
    EXPECT_EQ(frames[127][8], 15);
    EXPECT_EQ(tone(frames[127]), st_note_table[48]);
}

TEST(St1, RecognitionRefusesDamage) {
    St1File base(2, 32);
    base.cell(0, 0, 0x34, 0x10);
    // The undamaged file has to pass first, or the refusals below would prove nothing.
    ASSERT_TRUE(st1_detect(base.bytes.data(), static_cast<uint32_t>(base.bytes.size())));
    struct Case {
        const char* what;
        std::size_t at;
        uint8_t value;
    };
    // One byte is put out of range in each case. The last one places a note in row 40 of a pattern
    // whose length is 32 rows, where cells have to be empty.
    const Case cases[] = {
        {"volume 16", 5, 16},       {"noise bit 5", 32 + 5, 0xA0}, {"shift high byte 0x20", 64 + 11, 0x20},
        {"pattern 0", 1950 + 8, 0}, {"pattern 33", 1950 + 8, 33},  {"tempo 1", 3007, 1},
        {"rows 31", 3008, 31},      {"a cell in row 40", 3009 + 9 * 40, 0x34},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = base.bytes;
        bytes[c.at] = c.value;
        EXPECT_FALSE(st1_detect(bytes.data(), static_cast<uint32_t>(bytes.size()))) << c.what;
    }
}

TEST(St1Corpus, MatchesItsReferenceDump) {
    QUIBEL_REQUIRE_CORPUS();
    auto song = test_support::load_corpus("EPILOG.st1");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->format_index, test_support::row_of(u".st1"));
    EXPECT_EQ(song->length, 13888);
    EXPECT_EQ(song->loop_frame, 0);
    const auto match = reference_dump::compare(*song, test_support::corpus_dir() / "EPILOG.st1.debugay");
    EXPECT_EQ(match.reference_frames, 13888);
    // Requiring as many identical frames as the dump has means that not a single frame may differ.
    EXPECT_EQ(match.identical_frames, 13888);
}

}  // namespace
