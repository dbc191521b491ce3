// YM files: the container, every version's header and frames, refusals, and the
// corpus files against their reference dumps.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "chip/ay_chip.h"
#include "formats/format_table.h"
#include "core/song.h"
#include "formats/streams/ym.h"
#include "formats/streams/ym_file.h"
#include "quibel/quibel.h"
#include "reference_dump.h"
#include "test_support.h"
#include "ym_builder.h"

namespace {

using namespace ym_builder;

// Rows are appended as formats arrive; the YM row is found by its extension.
const int32_t ym_row = [] {
    // Matches the extension exactly, dot and lower case included; -1 when no row has it. YmCorpus
    // also uses the index as a count: the first ym_row rows are the formats ahead of YM.
    for (std::size_t i = 0; i < format_count; ++i)
        if (std::u16string_view(format_table[i].extension) == u".ym") return static_cast<int32_t>(i);
    return -1;
}();

// Plays one frame; returns the registers written (bit r = register r).
uint16_t play(Song& song) {
    // Cleared first, so that the mask returned holds this frame's writes and nothing left from an
    // earlier call.
    song.chips[0].written_mask = 0;
    song.play_frame(song);
    return song.chips[0].written_mask;
}

// The argument of frame() comes back as R0, so the tests can tell from a tone of 10, 11 or 12
// which frame was played.
std::vector<Registers> three_frames() { return {frame(10), frame(11), frame(12)}; }

// Labels for SCOPED_TRACE, named after the LHA methods; whatever is neither bare nor stored reads
// as lh5.
const char* packing_name(Packing p) { return p == Packing::bare ? "bare" : p == Packing::stored ? "lh0" : "lh5"; }

// Loads each version bare, stored and packed, and expects the same song from all three, so the
// container must leave no trace in the header values or the frames.
TEST(YmFile, EveryVersionBareOrPackedLoadsWithItsHeader) {
    Ym5 ym5;
    ym5.signature = "YM5!";
    ym5.frames = three_frames();
    // Clock, rate and loop differ from the 2000000 Hz, 50 Hz and 0 expected of the old versions,
    // so a reader that fell back on those defaults here would fail.
    ym5.clock = 1773400;
    ym5.rate = 60;
    ym5.loop = 2;
    Ym5 ym6 = ym5;
    ym6.signature = "YM6!";
    ym6.attributes = 0;  // frame by frame
    const struct {
        const char* what;
        Bytes file;
        uint32_t clock, rate;
        int32_t loop;
        WideString name;
    } cases[] = {
        {"YM2!", old_version("YM2!", three_frames()), 2000000, 50, 0, u""},
        {"YM3!", old_version("YM3!", three_frames()), 2000000, 50, 0, u""},
        {"YM3b", old_version("YM3b", three_frames(), 1), 2000000, 50, 1, u""},
        {"YM5!", ym5.bytes(), 1773400, 60, 2, u"Name"},
        {"YM6!", ym6.bytes(), 1773400, 60, 2, u"Name"},
    };
    for (const auto& c : cases) {
        for (Packing packing : {Packing::bare, Packing::stored, Packing::lh5}) {
            SCOPED_TRACE(std::string(c.what) + " " + packing_name(packing));
            auto song = test_support::load_bytes(packed(c.file, packing));
            ASSERT_TRUE(song);
            EXPECT_EQ(song->format_index, ym_row);
            EXPECT_EQ(song->chip_type, 1);
            EXPECT_EQ(song->ay_clock, c.clock);
            EXPECT_EQ(song->frame_rate, static_cast<float>(c.rate));
            EXPECT_EQ(song->length, 3);
            EXPECT_EQ(song->loop_frame, c.loop);
            EXPECT_EQ(song->name, c.name);
            std::vector<uint8_t> tones;
            for (int f = 0; f < 5; ++f) {
                play(*song);
                tones.push_back(song->chips[0].registers[0]);
            }
            // Five plays of a three-frame song show where it goes after its last frame: loop 0
            // starts over (10, 11), loop 1 goes back to the second frame (11, 12), and loop 2
            // stays on the last (12, 12).
            const std::vector<uint8_t> expected =
                c.loop == 0 ? std::vector<uint8_t>{10, 11, 12, 10, 11} : c.loop == 1 ? std::vector<uint8_t>{10, 11, 12, 11, 12}
                                                                                    : std::vector<uint8_t>{10, 11, 12, 12, 12};
            EXPECT_EQ(tones, expected);
        }
    }
}

TEST(YmFile, TextsAndTheFrameClockFollowTheFile) {
    Ym5 ym;
    ym.frames = three_frames();
    // The byte 0xC0 on its own is not UTF-8; it must come back as the one character U+00C0, each
    // byte read as the code point of the same number.
    ym.name = "Tune \xC0";
    ym.author = "Me";
    ym.comment = "Said";
    ym.rate = 60;
    // With extra bytes in the file too, the texts must still be found in their right places.
    ym.extra = {1, 2, 3};
    auto song = test_support::load_bytes(ym.bytes());
    ASSERT_TRUE(song);
    EXPECT_EQ(song->name, u"Tune \u00C0");
    EXPECT_EQ(song->author, u"Me");
    EXPECT_EQ(song->comment, u"Said");
    // 2 MHz at oversample 1: 250000 ticks a second, 60 frames of 4166.67 ticks.
    EXPECT_EQ(song->chips[0].frame_period, 3333333u);
    song_set_oversample(*song, 2);
    // 500000 / 60 * 800 = 6666666.7 rounds up to 6666667. Doubling the earlier period would give
    // 6666666, so the change of oversample must work it out again from the clock.
    EXPECT_EQ(song->chips[0].frame_period, 6666667u);
}

// Plays two frames of each version and checks both the values that reach the chip and, through the
// mask from play(), which registers were written at all.
TEST(YmFile, FramesWriteTheRegistersTheirVersionSays) {
    Registers r;
    // The high nibble is all ones, so a bit the chip lacks shows up if it is not masked away, and
    // the low nibble is the register's number, so a swapped register shows too. R6 is 0xF6 and
    // keeps five bits: 0x16.
    for (int i = 0; i < 16; ++i) r[i] = static_cast<uint8_t>(0xF0 | i);
    Registers keep_envelope = r;
    // 0xFF in R13 says that the frame leaves the envelope shape alone. Writing R13 restarts the
    // envelope even with the same value, so the reader must skip the write and not just repeat it.
    keep_envelope[13] = 0xFF;
    Ym5 ym6;
    ym6.frames = {r, keep_envelope};
    // Each register keeps the bits the chip has; effect bits are dropped.
    const uint8_t masked[14] = {0xF0, 0x01, 0xF2, 0x03, 0xF4, 0x05, 0x16, 0xF7, 0x18, 0x19, 0x1A, 0xFB, 0xFC, 0x0D};
    const struct {
        const char* what;
        Bytes file;
        // Bit r stands for register r: 0x3FFF is R0 to R13, 0x1FFF the same without R13, and
        // 0x07FF R0 to R10.
        uint16_t first_written, second_written;
        uint8_t r11, r12, r13;
    } cases[] = {
        {"YM3!", old_version("YM3!", {r, keep_envelope}), 0x3FFF, 0x1FFF, 0xFB, 0xFC, 0x0D},
        {"YM6!", ym6.bytes(), 0x3FFF, 0x1FFF, 0xFB, 0xFC, 0x0D},
        // R0-R10, and the envelope only with a shape: R11 from the file, R12 0, shape 10.
        {"YM2!", old_version("YM2!", {r, keep_envelope}), 0x3FFF, 0x07FF, 0xFB, 0x00, 0x0A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto song = test_support::load_bytes(c.file);
        ASSERT_TRUE(song);
        EXPECT_EQ(play(*song), c.first_written);
        for (int reg = 0; reg < 11; ++reg) EXPECT_EQ(song->chips[0].registers[reg], masked[reg]) << "R" << reg;
        EXPECT_EQ(song->chips[0].registers[11], c.r11);
        EXPECT_EQ(song->chips[0].registers[12], c.r12);
        EXPECT_EQ(song->chips[0].registers[13], c.r13);
        // Apart from R13 the second frame repeats the first one's bytes, yet its bits must be set:
        // the mask tells of writes, not of changed values.
        EXPECT_EQ(play(*song), c.second_written);
        EXPECT_EQ(song->chips[0].registers[14], 0xFF);  // never written
    }
}

// Loads bytes the way the loader does and returns the YM reading of them.
YmFile read(const Bytes& bytes) {
    // A buffer of exactly the file's size: a read past it is the sanitizer's to see.
    const Bytes exact(bytes);
    return ym_read_file(exact.data(), static_cast<uint32_t>(exact.size()));
}

// Most cases take a good file and spoil one thing in it, so that the exact refusal text shows
// which check caught it. Every case must still be detected as YM, hold no frames after the
// refusal, and give the same reason through the C API.
TEST(YmFile, VariantsAndDamageAreRefusedWithAReason) {
    Ym5 good;
    good.frames = three_frames();
    // One real drum, so that the case with a false drum size has a size field to falsify.
    good.drums = {{1, 2, 3}};

    Ym5 short_interleaved = good;
    // Interleaved data holds one register for all frames, then the next, so with a wrong count no
    // register's bytes can be located. That is why this is refused, while frame by frame data
    // keeps its whole frames (WholeFramesThatAreThereStillPlay).
    short_interleaved.stated_frames = 4;
    Ym5 huge_count = good;
    // At 16 bytes a frame this count needs 0xFFFFFFFF0 bytes, which no longer fits 32 bits; the
    // size must be compared without that product wrapping.
    huge_count.stated_frames = 0xFFFFFFFF;
    Ym5 long_drum = good;
    // Close to the top of 32 bits: added to a position of 16 or more it wraps round to a small
    // number, so a check done by 32-bit addition would let it through.
    long_drum.stated_drum_size = 0xFFFFFFF0;
    // With no frames, an empty comment and no end mark, the last byte of the file is the comment's
    // terminator. Taking it off cuts the texts; the uncut file serves as the "no frames" case.
    Ym5 no_texts_end = good;
    no_texts_end.frames.clear();
    no_texts_end.comment.clear();
    no_texts_end.end_mark = false;
    Bytes cut_texts = no_texts_end.bytes();
    cut_texts.pop_back();  // the comment's terminator
    Ym5 zero_clock = good;
    zero_clock.clock = 0;
    Ym5 one_hertz = good;
    one_hertz.clock = 1;
    Ym5 two_gigahertz = good;
    two_gigahertz.clock = 2000000000;
    // 600 MHz is within the limit at 50 frames a second. At 25 each frame has twice the ticks, so
    // the limit halves from 1073741623 to 536870811 and the clock is refused.
    Ym5 slow_frames = good;  // fewer frames a second: more ticks in each
    slow_frames.clock = 600000000;
    slow_frames.rate = 25;
    Ym5 no_mark = good;
    Bytes no_mark_bytes = no_mark.bytes();
    // The mark follows the 4-byte signature, so byte 7 is its fourth letter, the 'n'.
    no_mark_bytes[7] = 'x';

    Bytes cut_header = good.bytes();
    // 30 bytes reach past the signature and the mark but end inside the 34-byte fixed header.
    cut_header.resize(30);
    Bytes damaged = lh5_stream::lha_archive(good.bytes(), true);
    // Flips four bits near the end. The expected refusal is the checksum's, so the stream still
    // has to unpack to its full size, with wrong contents.
    damaged[damaged.size() - 10] ^= 0x55;
    Bytes oversized = lh5_stream::lha_archive(good.bytes(), true);
    // Bytes 11 to 14 of an LHA header are the unpacked size, low byte first; here it becomes
    // 0xFFFFFFFF, which must be refused before anything of that size is allocated.
    oversized[11] = oversized[12] = oversized[13] = oversized[14] = 0xFF;
    Bytes cut_stored = lh5_stream::lha_archive(good.bytes(), false);
    // A stored member's size is known from the header, so the missing 20 bytes are noticed as
    // truncation; the packed one below is only found short when its stream runs out.
    cut_stored.resize(cut_stored.size() - 20);
    Bytes cut_packed = lh5_stream::lha_archive(good.bytes(), true);
    cut_packed.resize(cut_packed.size() - 20);
    // A few dozen bytes stating 64 MiB: the stream ends long before.
    Bytes overstated = lh5_stream::lha_archive(old_version("YM3!", three_frames()), true);
    // Low byte first this is 0x04000000, exactly 64 MiB. The cap refuses only sizes over that, so
    // the refusal has to come from the stream ending early.
    overstated[11] = overstated[12] = overstated[13] = 0, overstated[14] = 4;

    const struct {
        const char* what;
        Bytes file;
        std::string refusal;
    } cases[] = {
        {"YM4!", Bytes{'Y', 'M', '4', '!', 0, 0, 0, 0}, "YM4! files are not supported"},
        {"YMT1", Bytes{'Y', 'M', 'T', '1'}, "YMT1 files (tracker songs) are not supported"},
        {"YMT2", lh5_stream::lha_archive({'Y', 'M', 'T', '2', 0}, true), "YMT2 files (tracker songs) are not supported"},
        {"MIX1", Bytes{'M', 'I', 'X', '1', 1, 2}, "MIX1 files (sample mixes) are not supported"},
        {"header cut", cut_header, "YM file header truncated"},
        {"no LeOnArD!", no_mark_bytes, "YM file header damaged (no LeOnArD! mark)"},
        {"interleaved frames missing", short_interleaved.bytes(), "YM file holds fewer frames than it states (4)"},
        {"frame count overflows", huge_count.bytes(), "YM file holds fewer frames than it states (4294967295)"},
        {"drum longer than the file", long_drum.bytes(), "YM file digidrum 0 is longer than the file"},
        {"texts cut", cut_texts, "YM file truncated in its texts"},
        {"no frames", no_texts_end.bytes(), "YM file holds no frames"},
        {"clock 0", zero_clock.bytes(), "YM file states a chip clock of 0 Hz"},
        {"clock 1 Hz", one_hertz.bytes(),
         "YM file states a chip clock of 1 Hz, outside the 10000 to 1073741623 Hz that can be played"},
        {"clock 2 GHz", two_gigahertz.bytes(),
         "YM file states a chip clock of 2000000000 Hz, outside the 10000 to 1073741623 Hz that can be played"},
        {"clock 600 MHz at 25 frames a second", slow_frames.bytes(),
         "YM file states a chip clock of 600000000 Hz, outside the 10000 to 536870811 Hz that can be played"},
        {"YM3! without frames", Bytes{'Y', 'M', '3', '!', 1, 2, 3}, "YM file holds no frames"},
        {"YM3b without its loop", Bytes{'Y', 'M', '3', 'b', 1}, "YM3b file too short for its loop frame"},
        {"damaged LH5", damaged, "YM archive damaged (checksum mismatch)"},
        {"unpacked size over the cap", oversized, "YM archive states an unpacked size over 64 MiB"},
        {"stored member cut", cut_stored, "YM archive truncated"},
        {"packed member cut", cut_packed, "YM archive damaged (its packed data ends before its unpacked size)"},
        {"unpacked size beyond the stream", overstated,
         "YM archive damaged (its packed data ends before its unpacked size)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Detection must say yes even to files that will be refused; otherwise they would count as
        // unknown files and the reason would never reach the caller.
        EXPECT_TRUE(ym_detect(c.file.data(), static_cast<uint32_t>(c.file.size())));
        const YmFile file = read(c.file);
        EXPECT_EQ(file.refusal, c.refusal);
        EXPECT_EQ(file.frame_count, 0u);
        EXPECT_TRUE(file.frames.empty());
        // Refused as a known format: the loaders give no song, the C API the reason.
        EXPECT_EQ(test_support::load_bytes(c.file), nullptr);
        // A refused file still yields a handle: it carries the reason for quibel_last_error and
        // has to be closed like that of an opened song.
        quibel_song* handle = nullptr;
        EXPECT_EQ(quibel_open_memory(c.file.data(), c.file.size(), nullptr, &handle), QUIBEL_UNSUPPORTED);
        EXPECT_EQ(std::string(quibel_last_error(handle)), c.refusal);
        quibel_close(handle);
    }
}

TEST(YmFile, TheFastestPlayableClockStillRendersEveryFrame) {
    // Each frame's ticks, counted in 800ths, just fit the frame clock's count.
    ASSERT_EQ(highest_chip_clock(usual_oversample, 50.0f), 1073741623u);
    for (const uint32_t clock : {2000000u, 1073741623u}) {
        Ym5 ym;
        ym.frames = three_frames();
        ym.clock = clock;
        auto song = test_support::load_bytes(ym.bytes());
        ASSERT_TRUE(song) << clock;
        song_set_oversample(*song, usual_oversample);
        // Returning 1 at the song's end asks the song to stop; without it the song would loop and
        // the render loop below would not end.
        song->end_callback = [](intptr_t) -> uint8_t { return 1; };
        std::vector<int16_t> block(4096);
        uint64_t pairs = 0;
        while (!song->stop_requested) pairs += song_render(*song, block.data(), 4 * 2048) / 4;
        // A frame lasts 44100 / 50 = 882 sample pairs, so three give 2646, with one pair of leeway
        // for rounding. A frame clock that overflowed at the high clock would give another length.
        EXPECT_NEAR(static_cast<double>(pairs), 3 * 882, 1) << clock;
    }
}

TEST(YmFile, WholeFramesThatAreThereStillPlay) {
    // Frame by frame, a count beyond the data keeps the whole frames; End! is not needed.
    Ym5 ym;
    ym.attributes = 0;
    ym.frames = three_frames();
    ym.stated_frames = 1000;
    // Without End! the frame data comes last, so the 5 bytes cut below come off the third frame:
    // 48 - 5 = 43 bytes hold two whole frames of 16 and a part that is dropped.
    ym.end_mark = false;
    Bytes bytes = ym.bytes();
    bytes.resize(bytes.size() - 5);  // half of the last frame
    const YmFile file = read(bytes);
    EXPECT_EQ(file.refusal, "");
    EXPECT_EQ(file.frame_count, 2u);

    // A loop frame the file does not have loops to the start.
    ym.stated_frames.reset();
    // Frames count from 0, so 3 is the first number past the end of a three-frame song.
    ym.loop = 3;
    auto song = test_support::load_bytes(ym.bytes());
    ASSERT_TRUE(song);
    EXPECT_EQ(song->length, 3);
    EXPECT_EQ(song->loop_frame, 0);
}

// Tries every length from 0 up to one byte short, for a bare, a packed, a stored and an old file.
// What counts is that no read passes the end of the exact buffer; a prefix may be refused or
// accepted.
TEST(YmFile, NoPrefixOfAFileIsReadPastItsEnd) {
    Ym5 ym;
    ym.frames = three_frames();
    ym.drums = {{1, 2, 3, 4}};
    for (const Bytes& whole : {ym.bytes(), lh5_stream::lha_archive(ym.bytes(), true),
                               lh5_stream::lha_archive(ym.bytes(), false), old_version("YM3b", three_frames())}) {
        for (std::size_t size = 0; size < whole.size(); ++size) {
            const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            ym_detect(prefix.data(), static_cast<uint32_t>(prefix.size()));
            const YmFile file = read(prefix);
            if (file.refusal.empty()) {
                // A prefix that is accepted must have its frame count and frame data agree, since
                // playing indexes the data by that count.
                EXPECT_EQ(file.frames.size(), file.frame_count * ym_frame_bytes);
            }
        }
    }
}

TEST(YmDetect, OtherBytesAreNotYm) {
    const std::vector<Bytes> others = {
        {},
        {'Y', 'M', '7', '!'},
        {'Y', 'M', '3'},
        // An LHA archive of something else.
        lh5_stream::lha_archive({'P', 'S', 'G', 0x1A, 0, 0}, true),
        // An LHA header with another method.
        [] {
            // The method name "-lh0-" takes up bytes 2 to 6, so byte 5 is its digit and the header
            // now says "-lh1-". The contents are still YM3!, so the method alone must decide.
            Bytes b = lh5_stream::lha_archive({'Y', 'M', '3', '!'}, false);
            b[5] = '1';
            return b;
        }(),
    };
    // The empty case passes size 0 with a data() that may be null, so the size has to be looked at
    // before any byte.
    for (const Bytes& b : others) EXPECT_FALSE(ym_detect(b.data(), static_cast<uint32_t>(b.size())));
}

// Builds frames with one timer effect each and checks the names that ym_song_effects gathers over
// the whole song, joined by commas.
TEST(YmInfo, SaysWhichEffectsTheFramesUse) {
    // YM6! slot 1: code in R1 bits 7-4 (type, voice), prescaler R6 bits 7-5, count R14.
    auto with_slot = [](uint8_t code, uint8_t prescaler, uint8_t count, uint8_t volume = 0) {
        Registers r = frame(1);
        // The code's upper two bits are the type and its lower two the voice, 0 meaning none: 0x1
        // is a SID on voice 1, 0x5 a drum, 0x9 a sinus SID, 0xD a sync buzzer, and 0xC a buzzer on
        // no voice.
        r[1] = static_cast<uint8_t>(code << 4);
        r[6] = static_cast<uint8_t>(prescaler << 5);
        r[14] = count;
        // For a drum on voice A, R8 gives the drum's number instead of a volume. The files below
        // hold one drum, so 0 exists and 1 does not, and a drum that is not there is no effect.
        r[8] = volume;
        return r;
    };
    const struct {
        const char* what;
        std::string signature;
        std::vector<Registers> frames;
        std::string effects;
    } cases[] = {
        {"none", "YM6!", {frame(1)}, ""},
        {"SID", "YM6!", {with_slot(0x1, 1, 90)}, "SID voice"},
        {"drum", "YM6!", {with_slot(0x5, 1, 90)}, "digidrums"},
        {"sinus SID and buzzer", "YM6!", {with_slot(0x9, 1, 90), with_slot(0xD, 2, 3)}, "sinus SID, sync buzzer"},
        {"voice 0", "YM6!", {with_slot(0xC, 1, 90)}, ""},
        {"stopped timer", "YM6!", {with_slot(0x1, 0, 90), with_slot(0x1, 1, 0)}, ""},
        {"drum the file lacks", "YM6!", {with_slot(0x5, 1, 90, 1)}, ""},
        // YM5!: R1 names the SID voice whatever its bits 7-6 say.
        {"YM5! SID", "YM5!", {with_slot(0x5, 1, 90)}, "SID voice"},
        {"YM5! type bits, voice 0", "YM5!", {with_slot(0x4, 1, 90)}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ym5 ym;
        ym.signature = c.signature;
        ym.frames = c.frames;
        ym.drums = {{1, 2}};
        auto song = test_support::load_bytes(ym.bytes());
        ASSERT_TRUE(song);
        EXPECT_EQ(ym_song_effects(*song), c.effects);
    }
    Registers drum = frame(1);
    // In YM2! the top bit of R10 starts one of the player's own drums, the low bits are its number
    // (0x85 is drum 5), and R12 is the timer count, which must not be 0.
    drum[10] = 0x85;
    drum[12] = 9;
    auto song = test_support::load_bytes(old_version("YM2!", {frame(1), drum}));
    ASSERT_TRUE(song);
    EXPECT_EQ(ym_song_effects(*song), "built-in drums");
}

// Everything a command prints, standard error included, and its exit status.
std::pair<int, std::string> output_of(const std::string& command) {
    std::string text;
    // popen runs the command through the shell, which is why the callers put paths in single
    // quotes.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, text};
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    // Called only after everything has been read: a command still writing to a closed pipe would
    // be killed by SIGPIPE, and its status would be wrong.
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(YmTools, InfoNamesTheEffectsAndTheReasonForARefusal) {
    Ym5 ym;
    Registers sid = frame(1);
    // The same bits as with_slot(0x1, 1, 90) above: type and voice in R1, prescaler 1 in R6 bits
    // 7-5, count 90 in R14.
    sid[1] = 0x10, sid[6] = 0x20, sid[14] = 90;  // a SID on A
    ym.frames = {sid};
    ym.name = "Tune";
    const std::filesystem::path with_sid = test_support::scratch_path("sid.ym");
    const std::filesystem::path refused = test_support::scratch_path("old.ym");
    // Packed, so the refusal has to come through the archive: the signature is only seen after
    // unpacking.
    const Bytes ym4_file = lh5_stream::lha_archive(Bytes{'Y', 'M', '4', '!', 0, 0}, true);
    for (const auto& [path, bytes] : {std::pair{with_sid, ym.bytes()}, std::pair{refused, ym4_file}})
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string quibel = "'" + (test_support::bin_dir() / "quibel").string() + "' ";

    auto [status, text] = output_of(quibel + "info '" + with_sid.string() + "'");
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("  effects: SID voice\n"), std::string::npos) << text;
    std::tie(status, text) = output_of(quibel + "info --json '" + with_sid.string() + "'");
    EXPECT_NE(text.find("\"effects\": \"SID voice\""), std::string::npos) << text;
    std::tie(status, text) = output_of(quibel + "info '" + refused.string() + "'");
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find(": YM4! files are not supported\n"), std::string::npos) << text;
    // The converter keeps its one message for every song it cannot open.
    std::tie(status, text) = output_of("'" + (test_support::bin_dir() / "quibel_converter").string() + "' '" +
                                       refused.string() + "' /dev/null");
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("Can't open song!"), std::string::npos) << text;
    std::filesystem::remove(with_sid);
    std::filesystem::remove(refused);
}

// ---- The corpus ------------------------------------------------------------------

std::vector<std::filesystem::path> corpus_files() {
    std::vector<std::filesystem::path> files;
    // Takes the folder's own files, not those in subfolders, in no fixed order, and leaves out the
    // reference dumps and notes. Other formats' files stay in.
    for (const auto& entry : std::filesystem::directory_iterator(test_support::corpus_dir())) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && ext != ".debugay" && ext != ".md") files.push_back(entry.path());
    }
    return files;
}

bool is_ym(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // The cast to unsigned char is needed because tolower is undefined for negative values; ".YM"
    // and ".ym" both count.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".ym";
}

TEST(YmCorpus, FormatChoiceKeepsEveryEarlierRowsFiles) {
    QUIBEL_REQUIRE_CORPUS();
    int ym_files = 0;
    for (const auto& path : corpus_files()) {
        SCOPED_TRACE(path.filename().string());
        Song song;
        song.path = widen_bytes(path.string());
        ASSERT_TRUE(load_song_file(song));
        // The last argument is how many rows to try. The first call stops just before YM and the
        // second includes it, so the two differ only by what the YM row claims.
        const int32_t before = select_format_in(song, format_table, ym_row);
        const int32_t with_ym = select_format_in(song, format_table, ym_row + 1);
        if (is_ym(path)) {
            ++ym_files;
            // No earlier format may claim a YM file, or the YM row would never get to see it.
            EXPECT_EQ(before, -1);
            EXPECT_EQ(with_ym, ym_row);
        } else {
            EXPECT_EQ(with_ym, before);
        }
    }
    // Keeps the test from passing on a corpus without YM files; the six are those listed in the
    // next test.
    EXPECT_EQ(ym_files, 6);
}

TEST(YmCorpus, EveryFileLoadsWithItsHeader) {
    QUIBEL_REQUIRE_CORPUS();
    const struct {
        const char* file;
        uint32_t clock, rate;
        int32_t length, loop;
        std::string effects;
    } cases[] = {
        {"Kurztech.ym", 1789772, 50, 11984, 0, ""},
        {"Qjeta_AlwaysOnMyMind.ym", 2000000, 50, 9486, 0, ""},
        {"ANCOOL1.YM", 2000000, 50, 4600, 0, ""},
        {"Scout.ym", 2000000, 50, 12287, 0, ""},
        {"ND-Loader.ym", 2000000, 50, 515, 3, "SID voice, sync buzzer"},
        {"VirtualEscape1.YM", 2000000, 50, 2650, 0, "SID voice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto song = test_support::load_corpus(c.file);
        ASSERT_TRUE(song);
        EXPECT_EQ(song->format_index, ym_row);
        EXPECT_EQ(song->ay_clock, c.clock);
        EXPECT_EQ(song->frame_rate, static_cast<float>(c.rate));
        EXPECT_EQ(song->length, c.length);
        EXPECT_EQ(song->loop_frame, c.loop);
        // The four files with no effects here are the ones whose PCM is fixed in
        // FilesWithoutEffectsRenderToFixedPcm.
        EXPECT_EQ(ym_song_effects(*song), c.effects);
    }
}

TEST(YmCorpus, RegisterFramesMatchTheReferenceDumps) {
    QUIBEL_REQUIRE_CORPUS();
    for (const char* name : {"Kurztech.ym", "Qjeta_AlwaysOnMyMind.ym"}) {
        SCOPED_TRACE(name);
        auto song = test_support::load_corpus(name);
        ASSERT_TRUE(song);
        const auto match = reference_dump::compare(*song, test_support::corpus_dir() / (std::string(name) + ".debugay"));
        // Ties the dump's length to the song first: with an empty dump, the next line would be
        // satisfied by 0 of 0.
        EXPECT_EQ(match.reference_frames, song->length);
        EXPECT_EQ(match.identical_frames, match.reference_frames);
    }
}

uint8_t stop_at_end(intptr_t) { return 1; }

TEST(YmCorpus, FilesWithoutEffectsRenderToFixedPcm) {
    // The converter's whole pass of each, as first played (before the timer
    // effects existed): their playing path must not move by a byte.
    QUIBEL_REQUIRE_CORPUS();
    const struct {
        const char* file;
        std::size_t bytes;
        uint64_t checksum;  // FNV-1a over the PCM bytes
    } cases[] = {
        {"Kurztech.ym", 42284136, 0x2f2ba5ec50f61f8bull},
        {"Qjeta_AlwaysOnMyMind.ym", 33467696, 0x3d1e723c9bb4a569ull},
        {"ANCOOL1.YM", 16229328, 0xf7e8b30e8c92e86full},
        {"Scout.ym", 43349948, 0x8da2a74ab154bf7bull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto song = test_support::load_corpus(c.file);
        ASSERT_TRUE(song);
        // Without an effect handler the song takes the plain playing path, the one these checksums
        // hold still.
        EXPECT_EQ(song->effect_event, nullptr);
        song_set_oversample(*song, 2);
        song->end_callback = stop_at_end;
        // The FNV-1a starting value for 64 bits. Each byte is XORed in and the result multiplied
        // modulo 2^64, so the order of bytes matters but not how they were split into blocks.
        uint64_t checksum = 0xCBF29CE484222325ull;
        std::size_t bytes = 0;
        std::vector<int16_t> block(4096);
        while (!song->stop_requested) {
            const uint32_t n = song_render(*song, block.data(), 8192);
            // The samples are hashed as they lie in memory, so the expected values hold for a
            // little-endian machine. Both n and the 8192 asked for are bytes: 4096 samples of two.
            const auto* b = reinterpret_cast<const uint8_t*>(block.data());
            for (uint32_t i = 0; i < n; ++i) checksum = (checksum ^ b[i]) * 0x100000001B3ull;
            bytes += n;
        }
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(checksum, c.checksum);
    }
}

}  // namespace
