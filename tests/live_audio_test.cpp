// Live playback: refill arithmetic with a cursor moved by hand, and a whole pass
// through SDL's disk driver, compared byte for byte with the renderer's output.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/sdl_audio.h"
#include "chip/ay_chip.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// A recording of `frames` frames with a tone whose pitch changes every frame,
// so that a lost or doubled piece of output cannot go unnoticed.
std::vector<uint8_t> sweep(int frames) {
    std::vector<uint8_t> bytes(16, 0);
    bytes[0] = 'P', bytes[1] = 'S', bytes[2] = 'G', bytes[3] = 0x1A;
    for (uint8_t b : {0x07, 0x3E, 0x08, 0x0F}) bytes.push_back(b);
    for (int f = 0; f < frames; ++f) {
        bytes.push_back(0x00);
        bytes.push_back(static_cast<uint8_t>(40 + 3 * f));
        bytes.push_back(0xFF);
    }
    return bytes;
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

SdlAudio& live(Song& song) {
    auto* audio = dynamic_cast<SdlAudio*>(song.audio.get());
    EXPECT_NE(audio, nullptr);
    return *audio;
}

// Plays `bytes` of the buffer as a device would, moving the play cursor.
void play(SdlAudio& audio, uint32_t bytes) {
    std::vector<uint8_t> sink(bytes);
    audio.buffer().consume(sink.data(), bytes);
}

std::vector<uint8_t> rendered(Song& song, uint32_t bytes) {
    std::vector<uint8_t> out(bytes);
    song_render(song, reinterpret_cast<int16_t*>(out.data()), bytes);
    return out;
}

TEST(LiveAudio, BufferIsTwoHundredMillisecondsOfPairs) {
    for (const auto& [rate, bytes] : {std::pair{44100u, 35280u}, {22050u, 17640u}, {11025u, 8820u}, {8001u, 6400u}}) {
        auto song = test_support::load_bytes(sweep(5), rate);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(live(*song).buffer_bytes(), bytes) << rate;
        EXPECT_FALSE(song->audio->is_playing());  // nothing opened by loading
    }
}

TEST(LiveAudio, RefillRendersExactlyWhatThePlayCursorPassed) {
    auto song = test_support::load_bytes(sweep(200));
    auto reference = test_support::load_bytes(sweep(200));
    ASSERT_TRUE(song && reference);
    SdlAudio& audio = live(*song);
    const uint32_t size = audio.buffer_bytes();

    play(audio, 17640);
    audio.timer_tick();
    EXPECT_EQ(audio.write_position(), 17640u);
    std::vector<uint8_t> expected = rendered(*reference, 17640);
    EXPECT_EQ(std::memcmp(audio.buffer().lock(0, 17640).first, expected.data(), 17640), 0);

    // A cursor equal to the write position renders nothing.
    const uint32_t frame_before = song->current_frame;
    audio.timer_tick();
    EXPECT_EQ(audio.write_position(), 17640u);
    EXPECT_EQ(song->current_frame, frame_before);

    // A cursor that wrapped past the buffer's end: two regions, in order.
    play(audio, size - 17640 + 4000);
    audio.timer_tick();
    EXPECT_EQ(audio.write_position(), 4000u);
    expected = rendered(*reference, size - 17640 + 4000);
    const BufferRegions tail = audio.buffer().lock(17640, size - 17640 + 4000);
    ASSERT_NE(tail.second, nullptr);
    EXPECT_EQ(std::memcmp(tail.first, expected.data(), tail.first_bytes), 0);
    EXPECT_EQ(std::memcmp(tail.second, expected.data() + tail.first_bytes, tail.second_bytes), 0);
}

int stopped_calls = 0;
void count_stop(intptr_t) { ++stopped_calls; }
uint8_t end_now(intptr_t) { return 1; }

TEST(LiveAudio, SongEndStopsOnceAndAPlainLoopNeverStops) {
    auto song = test_support::load_bytes(sweep(3));
    ASSERT_NE(song, nullptr);
    SdlAudio& audio = live(*song);
    song->end_callback = end_now;
    song->stopped_callback = count_stop;
    stopped_calls = 0;
    int ticks = 0;
    for (; ticks < 20 && stopped_calls == 0; ++ticks) {
        play(audio, 8820);
        audio.timer_tick();
    }
    EXPECT_EQ(stopped_calls, 1);  // in the tick that rendered the end
    EXPECT_EQ(ticks, 2);          // 3 frames (60 ms) end in the second 50 ms tick
    EXPECT_EQ(song->stop_requested, 0);

    auto looping = test_support::load_bytes(sweep(3));
    looping->stopped_callback = count_stop;
    stopped_calls = 0;
    for (int tick = 0; tick < 200; ++tick) {
        play(live(*looping), 8820);
        live(*looping).timer_tick();
    }
    EXPECT_EQ(stopped_calls, 0);
    EXPECT_GT(looping->chips[0].frame_accumulator + looping->current_frame, 0u);
}

TEST(LiveAudio, DiskDriverReceivesTheWholeRenderAfterOneBufferOfSilence) {
    const fs::path dir = test_support::scratch_path("live_audio");
    fs::create_directories(dir);
    const std::vector<uint8_t> song_bytes = sweep(60);
    std::ofstream(dir / "sweep.psg", std::ios::binary)
        .write(reinterpret_cast<const char*>(song_bytes.data()), song_bytes.size());

    const std::string command = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + (dir / "out.raw").string() + "' '" +
                                (test_support::bin_dir() / "quibel").string() + "' play '" +
                                (dir / "sweep.psg").string() + "' 2>'" + (dir / "stderr.txt").string() + "'";
    const int status = std::system(command.c_str());
    const std::vector<uint8_t> console = read_file(dir / "stderr.txt");
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << std::string(console.begin(), console.end());

    // What the converter would write for the same song and settings.
    auto song = test_support::load_bytes(song_bytes);
    song_set_oversample(*song, 2);
    song->end_callback = end_now;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> block(8192);
    while (!song->stop_requested) {
        const uint32_t n = song_render(*song, reinterpret_cast<int16_t*>(block.data()), 8192);
        expected.insert(expected.end(), block.begin(), block.begin() + n);
    }

    const std::vector<uint8_t> heard = read_file(dir / "out.raw");
    // The device may have played a few chunks of its own silence before it was
    // unpaused; after that comes the cleared buffer, then the song.
    const auto first_sound = [](const std::vector<uint8_t>& bytes) {
        return static_cast<std::size_t>(
            std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; }) - bytes.begin());
    };
    const std::size_t song_silence = first_sound(expected), heard_silence = first_sound(heard);
    ASSERT_LT(song_silence, expected.size());
    ASSERT_LT(heard_silence, heard.size());
    EXPECT_GE(heard_silence, 35280 + song_silence);
    EXPECT_LE(heard_silence, 35280 + song_silence + 35280) << "more than a buffer of extra silence";
    const std::size_t played = std::min(heard.size() - heard_silence, expected.size() - song_silence);
    const auto mismatch = std::mismatch(heard.begin() + heard_silence, heard.begin() + heard_silence + played,
                                        expected.begin() + song_silence);
    EXPECT_EQ(mismatch.first, heard.begin() + heard_silence + played)
        << "first difference " << (mismatch.first - heard.begin() - heard_silence) << " bytes into the sound, of "
        << played;
    // Playback stops when the end has been rendered, at most a buffer and a tick
    // before it has been heard.
    EXPECT_GE(played + 35280 + 8820, expected.size() - song_silence);
    fs::remove_all(dir);
}

}  // namespace

namespace {

int run_play(const std::string& environment, const std::string& options) {
    const fs::path dir = test_support::scratch_path("live_audio_play");
    fs::create_directories(dir);
    const std::vector<uint8_t> song_bytes = sweep(400);
    std::ofstream(dir / "sweep.psg", std::ios::binary)
        .write(reinterpret_cast<const char*>(song_bytes.data()), song_bytes.size());
    const std::string command = environment + " '" + (test_support::bin_dir() / "quibel").string() + "' play " +
                                options + " '" + (dir / "sweep.psg").string() + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    fs::remove_all(dir);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LiveAudio, PlayToolInterruptAndMissingDevice) {
    // Endless looping ends cleanly on an interrupt.
    const std::string disk = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null timeout --preserve-status -s INT 1";
    EXPECT_EQ(run_play(disk, "--loop"), 130);
    EXPECT_EQ(run_play("SDL_AUDIODRIVER=no_such_driver", ""), 1);
    EXPECT_EQ(run_play("", "--no-such-option extra"), 1);
}

}  // namespace
