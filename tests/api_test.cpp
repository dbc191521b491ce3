// The C API: what it opens and refuses, and that its PCM is the converter's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quibel/quibel.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using test_support::sanitized;



// Renders the whole song (or its first `limit` frames) through the API.
std::vector<int16_t> render_all(quibel_song* song, size_t limit, size_t block = 1500) {
    // The buffer size and every division by 2 here take two samples per frame for granted, so a
    // song opened as mono must not come through this helper.
    std::vector<int16_t> out;
    std::vector<int16_t> buffer(2 * block);
    while (out.size() / 2 < limit) {
        const long n = quibel_render(song, buffer.data(), block);
        EXPECT_GE(n, 0);
        // EXPECT_GE only records a failure and goes on, so a negative status has to leave the loop
        // here too: the insert below would otherwise get an end that lies before its start.
        if (n <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * n);
    }
    // The last block can run past the limit: 8000 frames in blocks of 1500 take six blocks, 9000
    // frames, cut back to 8000. The song itself stays at 9000, which matters to a caller that goes
    // on rendering it.
    if (out.size() / 2 > limit) out.resize(2 * limit);
    return out;
}

// One pair of values drives both sides: the converter gets it as -r and -os, the API as settings.
struct ConverterCase {
    uint32_t sample_rate;
    int32_t oversample;
};

class ApiCorpus : public ::testing::TestWithParam<std::string> {};

// The converter writes to a pipe while the API renders beside it; the blocks
// are compared as they come. The sanitizer build compares the first 20 seconds
// (closing the pipe stops the converter): the rest exercises nothing new.
TEST_P(ApiCorpus, PcmEqualsTheConverters) {
    QUIBEL_REQUIRE_CORPUS();
    const std::string name = GetParam();
    const fs::path input = test_support::corpus_dir() / name;
    for (const ConverterCase c : {ConverterCase{44100, 2}, ConverterCase{22050, 1}}) {
        quibel_settings settings{};
        // At 44100 and 2 the settings stay all zero, so that case also shows that the API's
        // defaults equal what the converter is told in full.
        if (c.sample_rate != 44100) settings.sample_rate = c.sample_rate, settings.oversample = c.oversample;
        const std::string command = "'" + (test_support::bin_dir() / "quibel_converter").string() + "' -r " +
                                    std::to_string(c.sample_rate) + " -os " + std::to_string(c.oversample) + " '" +
                                    input.string() + "' - 2>/dev/null";
        // Nothing is asserted about the status of the open below until the converter has been
        // heard, because a song refused by both sides is agreement, not a failure.
        std::FILE* converter = popen(command.c_str(), "r");
        ASSERT_NE(converter, nullptr);
        quibel_song* song = nullptr;
        const quibel_status status = quibel_open_file(input.c_str(), &settings, &song);
        // Twenty seconds at 44100 Hz are 882000 frames. The loop tests the limit between blocks of
        // 4096, so it stops after 216 blocks, at frame 884736. Without the sanitizer SIZE_MAX
        // means to the end.
        const size_t limit = sanitized ? size_t{c.sample_rate} * 20 : SIZE_MAX;
        std::vector<int16_t> api(2 * 4096), expected(2 * 4096);
        size_t frames = 0, mismatch = SIZE_MAX;
        bool converter_ended = false;
        while (frames < limit) {
            // A song that did not open counts as one that ends at once, which leads straight to
            // the check that the converter has nothing to say either.
            const long n = status == QUIBEL_OK ? quibel_render(song, api.data(), 4096) : 0;
            ASSERT_GE(n, 0);
            // A stereo frame is two 16-bit samples, 4 bytes.
            const size_t want = static_cast<size_t>(n) * 4;
            // At the API's end one more frame is asked of the pipe: getting 0 bytes shows that the
            // converter has ended as well, while anything else means that it had more to play.
            const size_t got = std::fread(expected.data(), 1, n > 0 ? want : 4, converter);
            if (n == 0) {
                converter_ended = got == 0;
                break;
            }
            ASSERT_EQ(got, want) << name << " at " << c.sample_rate << ": the converter ended first, after "
                                 << frames + got / 4 << " frames";
            // Only the first differing block is remembered, by its starting frame, and the loop
            // runs on, so a difference in samples does not hide a difference in length.
            if (mismatch == SIZE_MAX && std::memcmp(api.data(), expected.data(), want) != 0) mismatch = frames;
            frames += static_cast<size_t>(n);
        }
        pclose(converter);
        if (status != QUIBEL_OK) {
            // Refused by the API is fine only if the converter wrote nothing.
            EXPECT_TRUE(converter_ended) << name << " opens in the converter but not the API: " << quibel_last_error(song);
        } else if (frames < limit) {
            EXPECT_TRUE(converter_ended) << name << " at " << c.sample_rate << ": the API ended first, after " << frames;
            // The duration is what the render gave; Z80 songs' interrupts may come a little late.
            quibel_info info;
            ASSERT_EQ(quibel_get_info(song, &info), QUIBEL_OK);
            // Rounded down, as duration_ms is: 100000 frames at 44100 Hz are 2267 ms, not 2268.
            const auto rendered_ms = static_cast<int64_t>(frames * 1000 / c.sample_rate);
            if ((info.flags & QUIBEL_FLAG_Z80) == 0) {
                EXPECT_EQ(info.duration_ms, rendered_ms) << name << " at " << c.sample_rate;
            } else {
                EXPECT_LE(info.duration_ms, rendered_ms) << name;
                // The render may outlast the stated duration by 0.03% and 1 ms for rounding: at
                // 150000 ms rendered, the duration may be as low as 149954.
                EXPECT_GE(info.duration_ms, rendered_ms - rendered_ms * 3 / 10000 - 1) << name;
            }
        }
        EXPECT_EQ(mismatch, SIZE_MAX) << name << " at " << c.sample_rate << ": differs in the block from frame "
                                      << mismatch;
        quibel_close(song);
    }
}

// The song list is taken when the tests are registered, before a test body runs; each song becomes
// a test of its own, named by corpus_test_name.
INSTANTIATE_TEST_SUITE_P(Corpus, ApiCorpus, ::testing::ValuesIn(test_support::corpus_songs()),
                         test_support::corpus_test_name);

}  // namespace

namespace {

// A PSG stream of `frames` frames: channel A alone, a tone rising frame by frame.
std::vector<uint8_t> psg_song(int frames) {
    // Sixteen bytes of header come before the first frame.
    std::vector<uint8_t> bytes = {'P', 'S', 'G', 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int f = 0; f < frames; ++f) {
        // 0xFF starts a frame, then come pairs of register and value. Register 0 is the low byte
        // of channel A's period, 0x3E in register 7 leaves only tone A switched on, and 15 in
        // register 8 is its full fixed volume. The period changes with each frame so that a render
        // landing in the wrong frame shows. It is one byte: frame 215 writes 255 and frame 216
        // wraps to 0.
        const uint8_t writes[] = {0xFF, 0, static_cast<uint8_t>(40 + f), 7, 0x3E, 8, 15};
        bytes.insert(bytes.end(), std::begin(writes), std::end(writes));
    }
    // The end mark of the stream.
    bytes.push_back(0xFD);
    return bytes;
}

// The song is the caller's to close, whatever the status says: a refused open hands one out as
// well.
struct Opened {
    quibel_status status;
    quibel_song* song;
};

// The bytes may be a temporary, since the library copies them while opening.
Opened open_bytes(const std::vector<uint8_t>& bytes, const quibel_settings* settings = nullptr) {
    Opened o{QUIBEL_OK, nullptr};
    o.status = quibel_open_memory(bytes.data(), bytes.size(), settings, &o.song);
    return o;
}

TEST(Api, RefusesBadArgumentsWithTheirStatus) {
    const std::vector<uint8_t> song_bytes = psg_song(10);
    // A refused open still hands out a song that says why.
    quibel_song* song = reinterpret_cast<quibel_song*>(1);
    // The pointer starts as 1, neither null nor a song, so an open that left it untouched would
    // not go unnoticed: quibel_last_error below would be given that address.
    EXPECT_EQ(quibel_open_memory(nullptr, 10, nullptr, &song), QUIBEL_BAD_ARGUMENT);
    ASSERT_NE(song, nullptr);
    EXPECT_STRNE(quibel_last_error(song), "");
    quibel_close(song);
    // With nowhere to put a song, the status is all that the caller gets.
    EXPECT_EQ(quibel_open_memory(song_bytes.data(), song_bytes.size(), nullptr, nullptr), QUIBEL_BAD_ARGUMENT);
    song = reinterpret_cast<quibel_song*>(1);
    EXPECT_EQ(quibel_open_file(nullptr, nullptr, &song), QUIBEL_BAD_ARGUMENT);
    ASSERT_NE(song, nullptr);
    EXPECT_STRNE(quibel_last_error(song), "");
    quibel_close(song);
    EXPECT_EQ(quibel_open_file("x.pt3", nullptr, nullptr), QUIBEL_BAD_ARGUMENT);

    struct SettingsCase {
        const char* what;
        quibel_settings settings;
    };
    // The values stand in the order version, sample_rate, oversample, layout, track, repeat. Each
    // row leaves the defaults in one field, but the last sets rate and oversample together, since
    // its limit depends on both; 886725 is half the 1773450 Hz clock of a song from psg_song.
    // Track 1 is out of range because such a song has track 0 alone.
    const SettingsCase cases[] = {
        {"unknown version", {99, 0, 0, 0, 0, 0}},
        {"layout past mono", {0, 0, 0, 7, 0, 0}},
        {"negative layout", {0, 0, 0, -1, 0, 0}},
        {"negative track", {0, 0, 0, 0, -1, 0}},
        {"a track past the file's songs", {0, 0, 0, 0, 1, 0}},
        {"repeat below -1", {0, 0, 0, 0, 0, -2}},
        {"negative oversample", {0, 0, -1, 0, 0, 0}},
        {"oversample beyond 32 bits of ticks", {0, 0, 2500, 0, 0, 0}},
        {"oversample beyond what a frame's length can count", {0, 0, 1500, 0, 0, 0}},
        {"sample rate at twice the tick rate", {0, 886725, 2, 0, 0, 0}},
    };
    for (const SettingsCase& c : cases) {
        const Opened o = open_bytes(song_bytes, &c.settings);
        EXPECT_EQ(o.status, QUIBEL_BAD_ARGUMENT) << c.what;
        ASSERT_NE(o.song, nullptr) << c.what;
        EXPECT_STRNE(quibel_last_error(o.song), "") << c.what;
        quibel_info info;
        // A song that failed to open serves only quibel_last_error and quibel_close; calls that
        // need something to play answer with a bad argument rather than with made-up data.
        EXPECT_EQ(quibel_get_info(o.song, &info), QUIBEL_BAD_ARGUMENT) << c.what;
        int16_t out[4];
        // Render returns a count of frames, so its statuses come negated to keep them apart.
        EXPECT_EQ(quibel_render(o.song, out, 2), -QUIBEL_BAD_ARGUMENT) << c.what;
        quibel_close(o.song);
    }

    Opened o = open_bytes(song_bytes);
    ASSERT_EQ(o.status, QUIBEL_OK);
    int16_t out[4];
    quibel_info info;
    int64_t ms = 0;
    EXPECT_EQ(quibel_render(nullptr, out, 2), -QUIBEL_BAD_ARGUMENT);
    EXPECT_EQ(quibel_render(o.song, nullptr, 2), -QUIBEL_BAD_ARGUMENT);
    // Asking for 0 frames is an error and not a return of 0, because 0 is the sign that the song
    // has ended.
    EXPECT_EQ(quibel_render(o.song, out, 0), -QUIBEL_BAD_ARGUMENT);
    EXPECT_EQ(quibel_get_info(nullptr, &info), QUIBEL_BAD_ARGUMENT);
    EXPECT_EQ(quibel_get_info(o.song, nullptr), QUIBEL_BAD_ARGUMENT);
    EXPECT_EQ(quibel_seek_ms(nullptr, 0), QUIBEL_BAD_ARGUMENT);
    EXPECT_EQ(quibel_seek_ms(o.song, -1), QUIBEL_BAD_ARGUMENT);
    EXPECT_EQ(quibel_seek_frame(o.song, -1), QUIBEL_BAD_ARGUMENT);
    EXPECT_EQ(quibel_tell_ms(o.song, nullptr), QUIBEL_BAD_ARGUMENT);
    EXPECT_EQ(quibel_tell_ms(nullptr, &ms), QUIBEL_BAD_ARGUMENT);
    EXPECT_EQ(quibel_set_repeat(o.song, -2), QUIBEL_BAD_ARGUMENT);
    EXPECT_EQ(quibel_set_repeat(nullptr, 0), QUIBEL_BAD_ARGUMENT);
    // A null song gives an empty text, not a null pointer, so the result can be printed without a
    // check.
    EXPECT_STREQ(quibel_last_error(nullptr), "");
    quibel_close(nullptr);
    // The song still plays after the refused calls.
    EXPECT_EQ(quibel_render(o.song, out, 2), 2);
    quibel_close(o.song);
}

TEST(Api, TellsWhatIsNotASong) {
    const std::vector<uint8_t> text = {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'};
    const std::vector<uint8_t> empty;
    // The empty buffer needs a real address: data() of an empty vector may be null, and the case
    // would then be about a null pointer instead of a length of 0.
    const uint8_t byte = 0;
    // The length is spelled size_t{0} because the braced list needs both tuples to have the same
    // type.
    for (const auto& [what, bytes, size] :
         {std::tuple{"text", text.data(), text.size()}, std::tuple{"an empty buffer", &byte, size_t{0}}}) {
        quibel_song* song = nullptr;
        EXPECT_EQ(quibel_open_memory(bytes, size, nullptr, &song), QUIBEL_NOT_A_SONG) << what;
        EXPECT_STRNE(quibel_last_error(song), "") << what;
        quibel_close(song);
    }
    const fs::path dir = test_support::scratch_path("api_files");
    fs::create_directories(dir);
    std::ofstream(dir / "empty.pt3").close();
    // By extension alone a file plays as its row's format; this one names none.
    std::ofstream(dir / "text.txt") << "not a module";
    struct FileCase {
        fs::path path;
        quibel_status status;
    };
    // A missing file and a folder cannot be read, so they are I/O errors; the empty file and the
    // text file can be read, so the verdict is about their content.
    for (const FileCase& c : {FileCase{dir / "missing.pt3", QUIBEL_IO_ERROR}, FileCase{dir, QUIBEL_IO_ERROR},
                              FileCase{dir / "empty.pt3", QUIBEL_NOT_A_SONG},
                              FileCase{dir / "text.txt", QUIBEL_NOT_A_SONG}}) {
        quibel_song* song = nullptr;
        EXPECT_EQ(quibel_open_file(c.path.c_str(), nullptr, &song), c.status) << c.path;
        EXPECT_STRNE(quibel_last_error(song), "") << c.path;
        quibel_close(song);
    }
    fs::remove_all(dir);
}

// A known format in a variant that is not played: the player's reason.
TEST(Api, TellsWhatIsNotSupported) {
    std::vector<uint8_t> ym4 = {'Y', 'M', '4', '!', 'L', 'e', 'O', 'n', 'A', 'r', 'D', '!'};
    // The signature alone has to settle the case: the rest is zeros, and the answer must still be
    // "unsupported", not "not a song".
    ym4.resize(64, 0);
    quibel_song* song = nullptr;
    EXPECT_EQ(quibel_open_memory(ym4.data(), ym4.size(), nullptr, &song), QUIBEL_UNSUPPORTED);
    EXPECT_STREQ(quibel_last_error(song), "YM4! files are not supported");
    quibel_close(song);
}

// Every refused call on an open song says why in quibel_last_error, even
// after an earlier failure with another text.
TEST(Api, RefusedCallsSayWhy) {
    const std::vector<uint8_t> bytes = psg_song(10);
    Opened o = open_bytes(bytes);
    ASSERT_EQ(o.status, QUIBEL_OK);
    EXPECT_STREQ(quibel_last_error(o.song), "");
    int16_t out[4];
    int64_t ms = 0;
    // Each call is wrapped to return its status as an int, so one loop can hold them all; the
    // render calls are negated back into a plain status.
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"set_repeat -2", [&] { return static_cast<int>(quibel_set_repeat(o.song, -2)); }},
        {"get_info into null", [&] { return static_cast<int>(quibel_get_info(o.song, nullptr)); }},
        {"tell_ms into null", [&] { return static_cast<int>(quibel_tell_ms(o.song, nullptr)); }},
        {"seek_ms -1", [&] { return static_cast<int>(quibel_seek_ms(o.song, -1)); }},
        {"seek_frame -1", [&] { return static_cast<int>(quibel_seek_frame(o.song, -1)); }},
        {"render into null", [&] { return static_cast<int>(-quibel_render(o.song, nullptr, 2)); }},
        {"render of 0 frames", [&] { return static_cast<int>(-quibel_render(o.song, out, 0)); }},
    };
    for (const auto& [what, call] : calls) {
        // An earlier failure of another kind, then a call that works.
        const bool zero_frames = std::string(what) == "render of 0 frames";
        // The earlier failure is a render of 0 frames, except where that is the very call under
        // test; then it is a render into null. Otherwise both texts would rightly be equal and the
        // comparison below would fail.
        quibel_render(o.song, zero_frames ? nullptr : out, zero_frames ? 2 : 0);
        // Copied into a string, because the returned text is valid only until the next call on
        // this song that fails, and one follows.
        const std::string earlier = quibel_last_error(o.song);
        EXPECT_EQ(quibel_tell_ms(o.song, &ms), QUIBEL_OK);
        EXPECT_EQ(call(), QUIBEL_BAD_ARGUMENT) << what;
        const std::string text = quibel_last_error(o.song);
        EXPECT_NE(text, "") << what;
        EXPECT_NE(text, earlier) << what << ": the text of the earlier failure";
    }
    quibel_close(o.song);
}

// A file's own fault is never the caller's argument: a VTX file stating a chip
// clock that cannot be played is unsupported, the settings that the caller
// gave stay a bad argument.
TEST(Api, AFilesClockIsNotTheCallersArgument) {
    const auto vtx_with_clock = [](uint32_t clock) {
        std::vector<uint8_t> bytes = {'a', 'y', 0, 0, 0};
        // The clock goes in lowest byte first: 1773400 is 0x1B0F58, written as 58 0F 1B 00.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(clock >> (8 * i)));
        bytes.push_back(50);
        bytes.resize(40, 0);
        return bytes;
    };
    struct ClockCase {
        uint32_t clock;
        quibel_settings settings;
        quibel_status status;
    };
    // The first three rows put the fault in the file and leave the settings at their defaults. The
    // last has a playable clock and an oversample that the caller chose badly, so the blame moves
    // to the caller.
    const ClockCase cases[] = {
        {0, {}, QUIBEL_UNSUPPORTED},
        {1, {}, QUIBEL_UNSUPPORTED},
        {4000000000u, {}, QUIBEL_UNSUPPORTED},
        {1773400, {0, 0, 2500, 0, 0, 0}, QUIBEL_BAD_ARGUMENT},
    };
    for (const ClockCase& c : cases) {
        const Opened o = open_bytes(vtx_with_clock(c.clock), &c.settings);
        EXPECT_EQ(o.status, c.status) << c.clock;
        ASSERT_NE(o.song, nullptr);
        if (c.status == QUIBEL_UNSUPPORTED) {
            // The text must name the clock as the file states it, so that a user can tell what was
            // refused.
            EXPECT_NE(std::string(quibel_last_error(o.song)).find(std::to_string(c.clock) + " Hz"), std::string::npos)
                << quibel_last_error(o.song);
        }
        quibel_close(o.song);
    }
}

// An .ay file of a kind other than EMUL holds no Z80 program: refused alike
// from a file and from memory, with the kind named.
TEST(Api, OtherAyKindsAreUnsupported) {
    std::vector<uint8_t> bytes = {'Z', 'X', 'A', 'Y', 'A', 'M', 'A', 'D'};
    // Filler after the eight bytes that name the kind; no valid AY structure follows, so the
    // refusal has to come from the kind alone.
    bytes.resize(200, 0x11);
    const fs::path path = test_support::scratch_path("amad.ay");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    quibel_song* from_file = nullptr;
    EXPECT_EQ(quibel_open_file(path.c_str(), nullptr, &from_file), QUIBEL_UNSUPPORTED);
    const Opened from_memory = open_bytes(bytes);
    EXPECT_EQ(from_memory.status, QUIBEL_UNSUPPORTED);
    EXPECT_NE(std::string(quibel_last_error(from_file)).find("ZXAYAMAD"), std::string::npos)
        << quibel_last_error(from_file);
    // Equal texts also mean that the file's path is no part of the reason.
    EXPECT_STREQ(quibel_last_error(from_file), quibel_last_error(from_memory.song));
    quibel_close(from_file);
    quibel_close(from_memory.song);
    fs::remove(path);
}

// Only regular files are read: a FIFO is refused at once instead of waiting
// for a writer.
TEST(Api, AFifoIsNotOpened) {
    const fs::path path = test_support::scratch_path("song_fifo.pt3");
    // A FIFO left by an interrupted run would make mkfifo fail, as it does not replace an existing
    // path.
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    quibel_song* song = nullptr;
    EXPECT_EQ(quibel_open_file(path.c_str(), nullptr, &song), QUIBEL_IO_ERROR);
    EXPECT_STRNE(quibel_last_error(song), "");
    quibel_close(song);
    fs::remove(path);
}

TEST(Api, StatusStringsAreDistinct) {
    std::vector<std::string> texts;
    // The loop relies on the statuses being numbered without gaps from QUIBEL_OK to QUIBEL_END; a
    // new status after QUIBEL_END needs this bound moved.
    for (int s = QUIBEL_OK; s <= QUIBEL_END; ++s) {
        const std::string text = quibel_status_string(static_cast<quibel_status>(s));
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
        texts.push_back(text);
    }
    // A value outside the enum still gets some text.
    EXPECT_STRNE(quibel_status_string(static_cast<quibel_status>(99)), "");
    EXPECT_STREQ(quibel_version(), "1.0.0");
}

TEST(Api, FormatsComeFromTheTable) {
    std::vector<std::string> extensions;
    const quibel_format* f = quibel_formats();
    for (; f->name != nullptr; ++f) {
        ASSERT_NE(f->extension, nullptr);
        EXPECT_EQ(f->extension[0], '.');
        std::string upper;
        for (const char* c = f->extension + 1; *c != 0; ++c) upper.push_back(static_cast<char>(std::toupper(*c)));
        // Names and extensions are tied: ".pt3" without its dot, in capitals, must be "PT3".
        EXPECT_EQ(upper, f->name);
        extensions.push_back(f->extension);
    }
    // The closing row has both fields null, not just the name that ends the loop.
    EXPECT_EQ(f->extension, nullptr);
    std::vector<std::string> rows;
    // Rows of the library's own table without a detect function are left out, so the public list
    // must hold exactly the formats with a content check, in table order.
    for (const FormatHandler& row : format_table)
        if (row.detect != nullptr) rows.push_back(wide_to_utf8(row.extension));
    EXPECT_EQ(extensions, rows);
    // By now f stands on the closing row, as many steps from the start as there are extensions.
    // Stepping back must give the pointer of a second call, so repeated calls return the same
    // list.
    EXPECT_EQ(quibel_formats(), f - extensions.size());
}

TEST(Api, InfoAndDurationFollowTheRepeatCount) {
    const std::vector<uint8_t> bytes = psg_song(50);
    for (const int32_t repeat : {0, 1, 3, -1}) {
        quibel_settings settings{};
        settings.repeat = repeat;
        const Opened o = open_bytes(bytes, &settings);
        ASSERT_EQ(o.status, QUIBEL_OK);
        quibel_info info;
        ASSERT_EQ(quibel_get_info(o.song, &info), QUIBEL_OK);
        EXPECT_STREQ(info.format, "PSG");
        EXPECT_STREQ(info.title, "");
        EXPECT_GE(info.frames, 50);  // the stream's frames, as the PSG player counts them
        EXPECT_EQ(info.loop_frame, 0);
        EXPECT_EQ(info.frame_rate, 50.0);
        EXPECT_EQ(info.chip_clock, 1773450u);
        EXPECT_EQ(info.chip_type, 0);
        EXPECT_EQ(info.chip_count, 1);
        EXPECT_EQ(info.track_count, 1);
        EXPECT_EQ(info.flags, 0u);
        // At 50 frames per second a frame lasts 20 ms, and repeat counts the passes after the
        // first: 50 frames with a repeat of 3 would be 20 x 50 x 4 = 4000 ms.
        EXPECT_EQ(info.duration_ms, repeat < 0 ? -1 : 20 * info.frames * (1 + repeat));
        // A repeat of -1 has no end, and rendering it with this limit would not return.
        if (repeat >= 0) {
            // The output lasts as long as the duration says, to within a frame.
            const std::vector<int16_t> pcm = render_all(o.song, SIZE_MAX / 4);
            EXPECT_NEAR(pcm.size() / 2 / 44.1, static_cast<double>(info.duration_ms), 20.0) << repeat;
            int16_t out[2];
            // Once ended, a song keeps answering 0.
            EXPECT_EQ(quibel_render(o.song, out, 1), 0);
        }
        quibel_close(o.song);
    }
}

// The duration is what a render to the end gives, and tell at the end says
// it too: at rates that divide the chip's ticks unevenly, at one above the
// tick rate (a pair every tick), and for each repeat count.
TEST(Api, DurationIsWhatARenderGives) {
    const std::vector<uint8_t> bytes = psg_song(37);
    struct RateCase {
        uint32_t sample_rate;
        int32_t oversample;
    };
    for (const RateCase c : {RateCase{44100, 2}, RateCase{48000, 3}, RateCase{22050, 1}, RateCase{8000, 1},
                             RateCase{300000, 1}}) {
        for (const int32_t repeat : {0, 2}) {
            quibel_settings settings{};
            settings.sample_rate = c.sample_rate;
            settings.oversample = c.oversample;
            settings.repeat = repeat;
            const Opened o = open_bytes(bytes, &settings);
            ASSERT_EQ(o.status, QUIBEL_OK) << c.sample_rate;
            quibel_info info;
            ASSERT_EQ(quibel_get_info(o.song, &info), QUIBEL_OK);
            // SIZE_MAX / 4 stands for "to the end"; doubling it in render_all still fits a size_t.
            const size_t frames = render_all(o.song, SIZE_MAX / 4).size() / 2;
            EXPECT_EQ(info.duration_ms, static_cast<int64_t>(frames * 1000 / c.sample_rate))
                << c.sample_rate << "/" << c.oversample << " repeat " << repeat;
            int64_t told = -1;
            ASSERT_EQ(quibel_tell_ms(o.song, &told), QUIBEL_OK);
            EXPECT_EQ(told, info.duration_ms) << c.sample_rate;
            quibel_close(o.song);
        }
    }
}

// A seek by song frames is a seek to frame / frame_rate seconds on the same
// clock: it tells that time back, and joins the straight render there.
TEST(Api, SeekFrameIsOnTheSameClock) {
    const std::vector<uint8_t> bytes = psg_song(300);
    for (const uint32_t rate : {44100u, 22050u}) {
        quibel_settings settings{};
        settings.sample_rate = rate;
        const Opened straight = open_bytes(bytes, &settings);
        const std::vector<int16_t> pcm = render_all(straight.song, SIZE_MAX / 4);
        quibel_close(straight.song);
        const Opened o = open_bytes(bytes, &settings);
        // The order matters: 77 is a seek forward from the start, 3 one back, which starts the
        // song again, and 250 one forward from where the last render stopped.
        for (const int64_t frame : {int64_t{77}, int64_t{3}, int64_t{250}}) {
            ASSERT_EQ(quibel_seek_frame(o.song, frame), QUIBEL_OK);
            int64_t told = -1;
            ASSERT_EQ(quibel_tell_ms(o.song, &told), QUIBEL_OK);
            EXPECT_EQ(told, frame * 20) << rate;
            // For frame 77 at 44100 Hz the landing is 77 x 44100 / 50 = 67914. The samples are
            // promised to match only from 10 ms after it, hence the 441 frames that are skipped.
            const size_t landing = static_cast<size_t>(frame) * rate / 50, settled = rate / 100;
            const std::vector<int16_t> after = render_all(o.song, settled + rate / 20);
            // std::equal is given no end for the straight render, so this makes sure that the
            // compared stretch lies within it.
            ASSERT_LE(2 * (landing + settled) + after.size() - 2 * settled, pcm.size());
            EXPECT_TRUE(std::equal(after.begin() + 2 * settled, after.end(), pcm.begin() + 2 * (landing + settled)))
                << rate << ", frame " << frame;
        }
        quibel_close(o.song);
    }
}

TEST(Api, RepeatChangesWhilePlaying) {
    const std::vector<uint8_t> bytes = psg_song(10);
    quibel_settings settings{};
    settings.repeat = -1;
    const Opened o = open_bytes(bytes, &settings);
    ASSERT_EQ(o.status, QUIBEL_OK);
    // Five passes of looping, then the end of the pass playing.
    const std::vector<int16_t> looped = render_all(o.song, 44100);
    EXPECT_EQ(looped.size(), 2u * 44100);
    ASSERT_EQ(quibel_set_repeat(o.song, 0), QUIBEL_OK);
    // render_all has taken 30 whole blocks, so the song stands at frame 45000, not 44100. Ten song
    // frames last 200 ms, 8820 output frames, so what is left can be no more than about one pass;
    // 8830 allows a little over that.
    const std::vector<int16_t> rest = render_all(o.song, SIZE_MAX / 4);
    EXPECT_GT(rest.size(), 0u);
    EXPECT_LE(rest.size() / 2, 8830u);
    quibel_close(o.song);
}

// Channel A alone: where each layout places it.
TEST(Api, LayoutsPlaceTheChannels) {
    const std::vector<uint8_t> bytes = psg_song(20);
    // This returns the samples themselves; the adding up is done by sides below.
    const auto energy = [&](int32_t layout) {
        quibel_settings settings{};
        settings.layout = layout;
        const Opened o = open_bytes(bytes, &settings);
        EXPECT_EQ(o.status, QUIBEL_OK);
        const std::vector<int16_t> pcm = render_all(o.song, 8000);
        quibel_close(o.song);
        return pcm;
    };
    const std::vector<int16_t> abc = energy(QUIBEL_LAYOUT_ABC);
    const auto sides = [](const std::vector<int16_t>& pcm) {
        double left = 0, right = 0;
        for (size_t i = 0; i + 1 < pcm.size(); i += 2) left += std::abs(pcm[i]), right += std::abs(pcm[i + 1]);
        return std::pair{left, right};
    };
    struct LayoutCase {
        int32_t layout;
        int a_side;  // -1 left, 0 centre, 1 right
    };
    // The letters of a layout name left, centre and right in turn, so the place of A in the name
    // gives its side: second in BAC, therefore the centre.
    for (const LayoutCase c : {LayoutCase{QUIBEL_LAYOUT_ABC, -1}, LayoutCase{QUIBEL_LAYOUT_ACB, -1},
                               LayoutCase{QUIBEL_LAYOUT_BAC, 0}, LayoutCase{QUIBEL_LAYOUT_CAB, 0},
                               LayoutCase{QUIBEL_LAYOUT_BCA, 1}, LayoutCase{QUIBEL_LAYOUT_CBA, 1}}) {
        const auto [left, right] = sides(energy(c.layout));
        // The near side is divided by the far one, so a louder near side gives a ratio above 1.
        // For a centred A it is set to 1.0, which passes the next check by itself; the real test
        // there is that both sides agree within 0.1%.
        const double a_side = c.a_side < 0 ? left / right : c.a_side > 0 ? right / left : 1.0;
        EXPECT_GT(a_side, c.a_side == 0 ? 0.999 : 2.5) << c.layout;
        if (c.a_side == 0) {
            EXPECT_NEAR(left, right, left * 1e-3) << c.layout;
        }
    }
    // Mono: one value per frame, the mean of the ABC sides truncated toward zero.
    quibel_settings settings{};
    settings.layout = QUIBEL_LAYOUT_MONO;
    const Opened o = open_bytes(bytes, &settings);
    ASSERT_EQ(o.status, QUIBEL_OK);
    // One sample per frame here, so 8000 samples are 8000 frames, the same stretch that abc holds.
    // render_all would count them as half as many.
    std::vector<int16_t> mono(8000);
    ASSERT_EQ(quibel_render(o.song, mono.data(), mono.size()), 8000);
    // The sum is made in int and cannot overflow, and C++ division truncates toward zero: sides of
    // -3 and 0 give -1, not -2.
    for (size_t i = 0; i < mono.size(); ++i) ASSERT_EQ(mono[i], (abc[2 * i] + abc[2 * i + 1]) / 2) << i;
    quibel_close(o.song);
}

}  // namespace

namespace {

// What the info says of songs of different kinds.
TEST(Api, InfoOfCorpusSongs) {
    QUIBEL_REQUIRE_CORPUS();
    struct InfoCase {
        const char* file;
        const char* format;
        uint32_t flags;
        int32_t track_count;
        int32_t chip_type;
        uint32_t chip_clock;
        const char* title;
    };
    const InfoCase cases[] = {
        {"SongInLines5.ay", "AY", QUIBEL_FLAG_Z80, 11, 0, 1773450, "Song In Lines Tune 1"},
        {"ND-Loader.ym", "YM", QUIBEL_FLAG_EFFECTS, 1, 1, 2000000, "Nostalgic-O-Demo Loader Song"},
        {"vt_Kroshka.pt3", "PT3", 0, 1, 0, 1773450, "'S novim godom, kroshka' (MT)"},
        {"Enlight3.vtx", "VTX", 0, 1, 0, 1773400, "BY ROMANOV VITALY/ATL/VB"},
    };
    for (const InfoCase& c : cases) {
        quibel_song* song = nullptr;
        // Null settings choose track 0, so for the file of 11 songs the expected title is that of
        // its first.
        ASSERT_EQ(quibel_open_file((test_support::corpus_dir() / c.file).c_str(), nullptr, &song), QUIBEL_OK) << c.file;
        quibel_info info;
        ASSERT_EQ(quibel_get_info(song, &info), QUIBEL_OK);
        EXPECT_STREQ(info.format, c.format) << c.file;
        EXPECT_EQ(info.flags, c.flags) << c.file;
        EXPECT_EQ(info.track_count, c.track_count) << c.file;
        EXPECT_EQ(info.chip_type, c.chip_type) << c.file;
        EXPECT_EQ(info.chip_clock, c.chip_clock) << c.file;
        EXPECT_STREQ(info.title, c.title) << c.file;
        // The frames at the frame rate, on the clock of the output, which runs
        // some 0.01% slower than the emulated one at the defaults.
        const double nominal_ms = info.frames * 1000.0 / info.frame_rate;
        // A nominal 150000 ms is expected as 150015, give or take 16: the 0.01% itself, plus 1 ms
        // for rounding down.
        EXPECT_NEAR(static_cast<double>(info.duration_ms), nominal_ms * 1.0001, nominal_ms * 1e-4 + 1) << c.file;
        quibel_close(song);
    }
    // A track past the file's songs is a bad argument, with the reason.
    quibel_settings settings{};
    // Tracks count from 0, so 10 is the last of the 11 songs and 11 the first value past them.
    settings.track = 11;
    quibel_song* song = nullptr;
    EXPECT_EQ(quibel_open_file((test_support::corpus_dir() / "SongInLines5.ay").c_str(), &settings, &song),
              QUIBEL_BAD_ARGUMENT);
    EXPECT_NE(std::string(quibel_last_error(song)).find("11 songs"), std::string::npos) << quibel_last_error(song);
    quibel_close(song);
}

}  // namespace
