// Fast Tracker modules: row decoding with skips and tempos, note tables, volume
// scaling, portamento, rests, ornaments that run out, the loop, recognition, and
// the corpus file against its reference dump.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "core/song.h"
#include "formats/trackers/ftc.h"
#include "formats/trackers/pt_note_table.h"
#include "formats/trackers/st_note_table.h"
#include "reference_dump.h"
#include "test_support.h"
#include "two_chip_song.h"

namespace {

// Builds small modules byte by byte, loads them as raw bytes without a path and compares the chip
// registers, frame by frame, with worked values or note table entries. A playing test sets a few
// builder fields, adds patterns and calls load, whose result has to be checked before use. Playing
// moves the song forward, so registers describe the latest frame and the order of the reads
// matters. Recognition tests hand damaged bytes straight to the detector, and the last test
// compares a corpus file with its dump. The base address is added to the addresses of channel
// data, samples and ornaments, but not to the pattern table offset.
constexpr uint16_t base_address = 0x8000;

// A module laid out as the editor does: header, positions, pattern table ending in
// 0xFFFF, the channel data, samples, ornaments. Unlisted sample and ornament slots
// point at the first. Channels B and C default to one empty row that skips 31.
struct FtcBuilder {
    uint8_t tempo = 3;
    // An index into the positions. One past the list loops the song to frame 0, while 0xFF is
    // refused by recognition.
    uint8_t loop = 0;
    // Selects the note table: for note 23, ';' gives period 1021 and 0x01 gives 1008.
    uint8_t sign = ';';
    std::string title = "TEST TUNE";
    // Pattern number and the number of notes added to it: with 12, note 32 plays as note 44.
    std::vector<std::pair<uint8_t, int8_t>> positions{{0, 0}};
    std::vector<std::array<std::vector<uint8_t>, 3>> patterns;
    // Records: stored lines - 1, loop, last played line, then the lines.
    std::vector<std::vector<uint8_t>> samples{{0, 0, 0, 0x40, 0x00, 0x00, 0x0F, 0x00}};
    // After the three leading bytes each line is a flag byte and a note offset. This single line
    // loops on itself with offset 0, so notes keep their pitch.
    std::vector<std::vector<uint8_t>> ornaments{{0, 0, 0, 0x00, 0x00}};

    // Only A closes the pattern, with 0xFF; B and C carry no end mark. 0x5F is 0x40 + 31, so a
    // default channel covers 32 rows, more than the A data of these tests ever uses.
    void add_pattern(std::vector<uint8_t> a, std::vector<uint8_t> b = {0x5F}, std::vector<uint8_t> c = {0x5F}) {
        patterns.push_back({std::move(a), std::move(b), std::move(c)});
    }

    static void put_word(std::vector<uint8_t>& m, std::size_t at, uint32_t value) {
        m[at] = static_cast<uint8_t>(value & 0xFF);
        m[at + 1] = static_cast<uint8_t>(value >> 8);
    }

    // Appends the parts in file order and patches the header once each offset is known. At least
    // one sample and one ornament must exist, because spare slots fall back on the first record.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> m(212, 0);
        const std::string mark = "Module: ";
        std::copy(mark.begin(), mark.end(), m.begin());
        std::copy(title.begin(), title.end(), m.begin() + 8);
        m[50] = sign;
        m[69] = tempo;
        m[70] = loop;
        for (const auto& [pattern, transposition] : positions) {
            m.push_back(pattern);
            // A negative transposition is stored in two's complement, so -2 becomes 0xFE.
            m.push_back(static_cast<uint8_t>(transposition));
        }
        m.push_back(0xFF);
        m.push_back(0x00);
        const std::size_t table = m.size();
        put_word(m, 75, static_cast<uint32_t>(table));
        // The whole table is reserved before any channel data is appended, since each address is
        // the module's size at the moment its stream is added.
        m.resize(table + 6 * patterns.size() + 2, 0);
        put_word(m, table + 6 * patterns.size(), 0xFFFF);
        for (std::size_t p = 0; p < patterns.size(); ++p)
            for (int ch = 0; ch < 3; ++ch) {
                put_word(m, table + 6 * p + 2 * ch, static_cast<uint32_t>(base_address + m.size()));
                m.insert(m.end(), patterns[p][ch].begin(), patterns[p][ch].end());
            }
        // The structures must reach byte 256.
        std::size_t tail = 0;
        for (const auto& s : samples) tail += s.size();
        for (const auto& o : ornaments) tail += o.size();
        // The padding goes before the samples, so that the last ornament ends exactly at byte 256.
        // With 229 bytes so far and 13 bytes of records, the module grows to 243 first.
        if (m.size() + tail < 256) m.resize(256 - tail, 0);
        // The 32 sample slots fill bytes 82 to 145 and the 33 ornament slots bytes 146 to 211,
        // which ends right where the position list starts.
        put_records(m, 82, 32, samples);
        put_records(m, 146, 33, ornaments);
        return m;
    }

    // Appends the records first and then fills every slot, so a slot without a record of its own
    // still holds a valid address.
    static void put_records(std::vector<uint8_t>& m, std::size_t table, std::size_t slots,
                            const std::vector<std::vector<uint8_t>>& records) {
        std::vector<std::size_t> starts;
        for (const auto& r : records) {
            starts.push_back(m.size());
            m.insert(m.end(), r.begin(), r.end());
        }
        for (std::size_t i = 0; i < slots; ++i)
            put_word(m, table + 2 * i, static_cast<uint32_t>(base_address + starts[i < starts.size() ? i : 0]));
    }
};

// Uses EXPECT because a fatal ASSERT needs a function that returns void. A refused module
// therefore comes back as null, and the caller must assert on it before playing.
std::unique_ptr<Song> load(const FtcBuilder& builder) {
    auto song = test_support::load_bytes(builder.bytes());
    EXPECT_NE(song, nullptr);
    if (song) {
        EXPECT_EQ(song->format_index, test_support::row_of(u".ftc"));
    }
    return song;
}

TEST(Ftc, VolumeScalesTheSampleLevel) {
    struct Case {
        uint8_t volume, level, amplitude;
    };
    // The amplitudes equal volume * level / 15 rounded down: 8 * 8 / 15 gives 4, and full volume
    // leaves the level unchanged.
    const Case cases[] = {{15, 15, 15}, {15, 9, 9}, {15, 1, 1}, {8, 15, 8}, {0, 15, 0}, {7, 15, 7}, {8, 8, 4}};
    for (const Case& c : cases) {
        FtcBuilder b;
        // Byte 6 is the fourth byte of the first line, after the three leading bytes of the
        // record.
        b.samples[0][6] = c.level;
        b.add_pattern({static_cast<uint8_t>(0x20 + c.volume), 0x00, 0x80, 0xFF});
        auto song = load(b);
        ASSERT_NE(song, nullptr);
        song->play_frame(*song);
        EXPECT_EQ(song->chips[0].registers[8], c.amplitude) << "volume " << int{c.volume} << ", level " << int{c.level};
    }
}

TEST(Ftc, TheNoteTableSignChoosesThePeriods) {
    struct Case {
        uint8_t sign;
        uint8_t note;
        int period;
    };
    // Note 32 is 600 in both tables, so only notes 23 and 46 tell ';' from 0x01. Sign 0x02 is told
    // apart by its 528.
    const Case cases[] = {{';', 32, 600}, {0x01, 32, 600}, {0x02, 32, 528}, {0x7F, 32, 600},
                          {';', 23, 1021}, {0x01, 23, 1008}, {';', 46, 266}, {0x01, 46, 267}};
    for (const Case& c : cases) {
        FtcBuilder b;
        b.sign = c.sign;
        b.add_pattern({0x00, static_cast<uint8_t>(0x60 + c.note), 0xFF});
        auto song = load(b);
        ASSERT_NE(song, nullptr);
        song->play_frame(*song);
        EXPECT_EQ(test_support::tone_a(*song), c.period) << "sign " << int{c.sign} << ", note " << int{c.note};
    }
    // Pins the tables themselves, so a changed entry can be told from a wrong choice of table.
    EXPECT_EQ(pt_note_table[23], 1021);
    EXPECT_EQ(st_note_table[23], 1008);
}

TEST(Ftc, EmptyRowsSkipAndTheLengthCountsThem) {
    FtcBuilder b;
    b.tempo = 4;
    // Note 32; an empty row that skips two more; note 33; end.
    b.add_pattern({0x00, 0x80, 0x42, 0x81, 0xFF});
    auto song = load(b);
    ASSERT_NE(song, nullptr);
    // 0x42 stands for row 1 and skips rows 2 and 3, which puts note 33 in row 4 and makes five
    // rows of 4 frames.
    EXPECT_EQ(song->length, 5 * 4);
    const auto tones = test_support::tones_a(*song, 5 * 4);
    for (int f = 0; f < 16; ++f) EXPECT_EQ(tones[f], pt_note_table[32]) << "frame " << f;
    for (int f = 16; f < 20; ++f) EXPECT_EQ(tones[f], pt_note_table[33]) << "frame " << f;
}

TEST(Ftc, TempoCommandsChangeTheRowLengthFromTheirRow) {
    FtcBuilder b;
    b.tempo = 3;
    // Rows 0 and 1 last 3 frames. The command 0xF0 0x05 belongs to row 2, so that row starts at
    // frame 6 and already lasts 5 frames, and row 3 starts at frame 11.
    b.add_pattern({0x00, 0x80, 0x81, 0xF0, 0x05, 0x82, 0x83, 0xFF});
    auto song = load(b);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 3 + 3 + 5 + 5);
    const auto tones = test_support::tones_a(*song, 16);
    EXPECT_EQ(tones[5], pt_note_table[33]);
    EXPECT_EQ(tones[6], pt_note_table[34]);
    EXPECT_EQ(tones[10], pt_note_table[34]);
    EXPECT_EQ(tones[11], pt_note_table[35]);

    // In channel B 0xFF is a tempo command too, its parameter consumed.
    FtcBuilder in_b;
    in_b.add_pattern({0x00, 0x80, 0x81, 0xFF}, {0xFF, 0x06, 0x00, 0x30, 0x30});
    auto song_b = load(in_b);
    ASSERT_NE(song_b, nullptr);
    // A's two rows last 6 frames each, so B's command in row 0 sets the tempo for the whole song,
    // not just for its own channel.
    EXPECT_EQ(song_b->length, 2 * 6);

    FtcBuilder too_fast;
    too_fast.add_pattern({0x00, 0xF0, 0x02, 0x80, 0xFF});
    const auto bytes = too_fast.bytes();
    EXPECT_FALSE(ftc_detect(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

TEST(Ftc, PortamentoSlidesFromTheOldNoteToItsTarget) {
    FtcBuilder b;
    // Leaves the slide room to finish within its row: note 32 has period 600, so at 16 a frame any
    // distance is covered in at most 38 frames.
    b.tempo = 50;
    // Note 32, then in the next row a portamento of step 16 to note 0x2C.
    b.add_pattern({0x00, 0x80, 0xEE, 0x10, 0x8C, 0xFF});
    auto song = load(b);
    ASSERT_NE(song, nullptr);
    const auto tones = test_support::tones_a(*song, 100);
    const int distance = pt_note_table[32] - pt_note_table[0x2C];
    // The loop below counts a positive distance down to zero; with a negative one it would clamp
    // at once and check almost nothing.
    ASSERT_GT(distance, 0);
    for (int f = 0; f < 50; ++f) ASSERT_EQ(tones[f], pt_note_table[32]);
    int slide = distance;
    for (int f = 50; f < 100; ++f) {
        // The step is taken before the first frame of the row is written, so frame 50 is already
        // 16 closer to the target.
        slide -= 16;
        if (slide < 0) slide = 0;
        EXPECT_EQ(tones[f], pt_note_table[0x2C] + slide) << "frame " << f;
        if (slide == 0) break;
    }
}

TEST(Ftc, ARestSilencesTheChannelButKeepsWritingItsTone) {
    FtcBuilder b;
    b.samples[0] = {0, 0, 0, 0x00, 0x00, 0x00, 0x0F, 0x00};  // tone and noise on
    b.add_pattern({0x00, 0x2F, 0x80, 0x30, 0xFF});
    auto song = load(b);
    ASSERT_NE(song, nullptr);
    for (int f = 0; f < 3; ++f) song->play_frame(*song);
    EXPECT_EQ(song->chips[0].registers[8], 15);
    // In the mixer a set bit switches a source off; 0x09 covers tone and noise of channel A.
    EXPECT_EQ(song->chips[0].registers[7] & 0x09, 0);
    // Cleared so that the mask shows only what the rest's own frame writes, not the three note
    // frames before it.
    song->chips[0].written_mask = 0;
    song->play_frame(*song);
    EXPECT_EQ(song->chips[0].registers[8], 0);
    EXPECT_EQ(song->chips[0].registers[7] & 0x09, 0x09);
    EXPECT_EQ(song->chips[0].written_mask & 0x3, 0x3) << "R0 and R1 are written";
    EXPECT_EQ(test_support::tone_a(*song), pt_note_table[32]);
}

TEST(Ftc, AnOrnamentThatHasRunOutGivesItsAccumulator) {
    for (const bool accumulate : {false, true}) {
        FtcBuilder b;
        b.tempo = 6;
        // One line, no loop (loop = last line + 1): +12 once.
        b.ornaments.push_back({0, 1, 0, static_cast<uint8_t>(accumulate ? 0x40 : 0x00), 12});
        // 0xCD selects ornament 1, the one added above. Six frames a row keep all five checked
        // frames on the same note.
        b.add_pattern({0x00, 0xCD, 0x80, 0xFF});
        auto song = load(b);
        ASSERT_NE(song, nullptr);
        const auto tones = test_support::tones_a(*song, 5);
        EXPECT_EQ(tones[0], pt_note_table[44]);
        // The loop points behind the only line, so from frame 1 no line is left to read: the
        // accumulated +12 stays, while a plain offset falls back to 0.
        for (int f = 1; f < 5; ++f)
            EXPECT_EQ(tones[f], pt_note_table[accumulate ? 44 : 32]) << "frame " << f << ", accumulate " << accumulate;
    }
}

TEST(Ftc, SampleAccumulationAndTheNoiseCommand) {
    FtcBuilder b;
    b.tempo = 8;
    // Two lines that loop: noise +3 accumulated, tone +2 accumulated, envelope offset +1.
    b.samples[0] = {1, 0, 1, 0x83, 0x02, 0x80, 0xCF, 0x01, 0x83, 0x02, 0x80, 0xCF, 0x01};
    b.add_pattern({0x00, 0x3A, 0x00, 0x01, 0xEF, 0x04, 0x80, 0xFF});
    auto song = load(b);
    ASSERT_NE(song, nullptr);
    // Frames 3 and 4 are the second pass through the two lines, so the sums must survive the
    // sample's loop. Frame 4 expects tone 600 + 8 and noise 4 + 12.
    for (int f = 1; f <= 4; ++f) {
        song->play_frame(*song);
        EXPECT_EQ(test_support::tone_a(*song), pt_note_table[32] + 2 * f) << "frame " << f;
        EXPECT_EQ(song->chips[0].registers[6], (4 + 3 * f) & 31) << "frame " << f;
        // The sample's +1 shortens the envelope period set by the row: frame 1 has 0x0FF, which
        // also clears the high byte in R12.
        const int envelope = 0x100 - f;
        EXPECT_EQ(song->chips[0].registers[11], envelope & 0xFF) << "frame " << f;
        EXPECT_EQ(song->chips[0].registers[12], envelope >> 8) << "frame " << f;
        EXPECT_EQ(song->chips[0].registers[8], 0x1F) << "frame " << f;
    }
    EXPECT_EQ(song->chips[0].registers[13], 10);
}

TEST(Ftc, TransposedPositionsAndALoopPastTheListLoopToTheStart) {
    FtcBuilder b;
    b.loop = 5;
    b.positions = {{0, 0}, {0, 12}};
    b.add_pattern({0x00, 0x80, 0xFF});
    auto song = load(b);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 6);
    EXPECT_EQ(song->loop_frame, 0);
    EXPECT_EQ(song->name, u"TEST TUNE");
    // Nine frames run past the length of 6, so frame 6 is the first one after the loop.
    const auto tones = test_support::tones_a(*song, 9);
    EXPECT_EQ(tones[0], pt_note_table[32]);
    EXPECT_EQ(tones[3], pt_note_table[44]);
    EXPECT_EQ(tones[6], pt_note_table[32]);

    b.loop = 1;
    auto looping = load(b);
    ASSERT_NE(looping, nullptr);
    EXPECT_EQ(looping->loop_frame, 3);
}

TEST(Ftc, RecognitionRefusesDamagedModules) {
    FtcBuilder good;
    good.add_pattern({0x00, 0x80, 0xFF});
    const auto valid = good.bytes();
    ASSERT_TRUE(ftc_detect(valid.data(), static_cast<uint32_t>(valid.size())));
    struct Case {
        const char* what;
        std::size_t offset;
        uint8_t value;
    };
    // Each case changes one byte of a module known to be accepted, so the refusal comes from that
    // byte alone.
    const Case cases[] = {
        {"tempo 2", 69, 2},
        {"loop 0xFF", 70, 0xFF},
        {"pattern table past 0x300", 76, 3},
        {"sample address high byte 0x40", 83, 0x40},
        {"ornament address high byte 0x04", 147, 0x04},
        {"pattern number 32", 212, 32},
    };
    for (const Case& c : cases) {
        auto bytes = valid;
        bytes[c.offset] = c.value;
        EXPECT_FALSE(ftc_detect(bytes.data(), static_cast<uint32_t>(bytes.size()))) << c.what;
    }
    auto cut = valid;
    // The valid module is exactly 256 bytes long, so this removes only its last byte.
    cut.resize(255);
    EXPECT_FALSE(ftc_detect(cut.data(), static_cast<uint32_t>(cut.size()))) << "255 bytes";

    FtcBuilder silent;
    silent.samples[0] = {0, 0, 0, 0, 0, 0, 0, 0};
    silent.add_pattern({0x00, 0x80, 0xFF});
    const auto empty = silent.bytes();
    EXPECT_FALSE(ftc_detect(empty.data(), static_cast<uint32_t>(empty.size()))) << "no sample sounds";

    FtcBuilder long_sample;
    // A loop of 1 would still be accepted as a record that runs out, as the ornament test uses it.
    long_sample.samples[0] = {0, 2, 0, 0x40, 0, 0, 0x0F, 0};  // loop past the last line + 1
    long_sample.add_pattern({0x00, 0x80, 0xFF});
    const auto bad_loop = long_sample.bytes();
    EXPECT_FALSE(ftc_detect(bad_loop.data(), static_cast<uint32_t>(bad_loop.size()))) << "sample loop 2 of 1 line";
}

TEST(Ftc, PlaysOnEitherChipOfATurboSoundContainer) {
    // The modules differ in tempo, sample, transposition and length: this one lasts 12 frames, the
    // other 30 with its loop at frame 15.
    FtcBuilder one;
    one.tempo = 4;
    one.add_pattern({0x00, 0x2C, 0x80, 0xEE, 0x08, 0x90, 0x84, 0xFF});
    FtcBuilder two;
    two.positions = {{0, 5}, {0, -2}};
    two.loop = 1;
    two.samples[0] = {1, 0, 1, 0x83, 0x02, 0x80, 0xCF, 0x01, 0x81, 0x01, 0x80, 0xC9, 0x02};
    two.add_pattern({0x00, 0x3A, 0x00, 0x02, 0xEF, 0x04, 0x90, 0x42, 0x91, 0xFF});
    two_chip_song::expect_each_chip_plays_its_module(one.bytes(), two.bytes(), "FTC!", "FTC!", 60);
}

TEST(FtcCorpus, NostalgyMatchesItsReference) {
    QUIBEL_REQUIRE_CORPUS();
    auto song = test_support::load_corpus("Nostalgy.ftc");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->format_index, test_support::row_of(u".ftc"));
    EXPECT_EQ(song->length, 5648);
    EXPECT_EQ(song->loop_frame, 30);
    // The title takes all 42 bytes before the sign byte, and its spaces are kept.
    EXPECT_EQ(song->name, u"      NOSTALGY/TUNE BY JOE/DR/AUT.96      ");
    const auto match = reference_dump::compare(*song, test_support::corpus_dir() / "Nostalgy.ftc.debugay");
    EXPECT_EQ(match.reference_frames, 5648);
    // Both counts equal the song length, so the dump covers every frame and each of them matches.
    EXPECT_EQ(match.identical_frames, 5648);
}

}  // namespace
