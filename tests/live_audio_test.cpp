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

#include "audio/live_song.h"
#include "audio/sdl_audio.h"
#include "chip/ay_chip.h"
#include "live_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using namespace live_support;

SdlAudio& live(LiveSong& song) {
    auto* audio = dynamic_cast<SdlAudio*>(song.audio.get());
    EXPECT_NE(audio, nullptr);
    return *audio;
}

// Plays `bytes` of the buffer as a device would, moving the play cursor.
void play(SdlAudio& audio, uint32_t bytes) {
    std::vector<uint8_t> sink(bytes);
    audio.buffer().consume(sink.data(), bytes);
}

LiveSong load_live(const std::vector<uint8_t>& module) {
    return live_song_load_memory(module.data(), static_cast<uint32_t>(module.size()), 44100);
}

std::vector<uint8_t> rendered(Song& song, uint32_t bytes) {
    std::vector<uint8_t> out(bytes);
    song_render(song, reinterpret_cast<int16_t*>(out.data()), bytes);
    return out;
}

TEST(LiveAudio, BufferIsTwoHundredMillisecondsOfPairs) {
    for (const auto& [rate, bytes] : {std::pair{44100u, 35280u}, {22050u, 17640u}, {11025u, 8820u}, {8001u, 6400u}}) {
        const std::vector<uint8_t> module = sweep(5);
        LiveSong song = live_song_load_memory(module.data(), static_cast<uint32_t>(module.size()), rate);
        ASSERT_NE(song.song, nullptr);
        EXPECT_EQ(live(song).buffer_bytes(), bytes) << rate;
        EXPECT_FALSE(song.audio->is_playing());  // nothing opened by loading
    }
}

TEST(LiveAudio, RefillKeepsTheBufferFullWithWhatThePlayCursorPassed) {
    LiveSong pair = load_live(sweep(200));
    auto& song = pair.song;
    auto reference = test_support::load_bytes(sweep(200));
    ASSERT_TRUE(song && reference);
    SdlAudio& audio = live(pair);
    const uint32_t size = audio.buffer_bytes();
    std::vector<uint8_t> heard;
    const auto device_plays = [&](uint32_t bytes) {
        const std::size_t before = heard.size();
        heard.resize(before + bytes);
        audio.buffer().consume(heard.data() + before, bytes);
    };

    // The first refill fills the whole buffer.
    audio.timer_tick();
    EXPECT_EQ(audio.write_position(), 0u);
    EXPECT_EQ(audio.buffer().fresh_bytes(), size);
    device_plays(17640);

    // Then each refill renders exactly what the device played since.
    audio.timer_tick();
    EXPECT_EQ(audio.write_position(), 17640u);
    EXPECT_EQ(audio.buffer().fresh_bytes(), size);
    const uint32_t frame_before = song->current_frame;
    audio.timer_tick();  // nothing played: nothing rendered
    EXPECT_EQ(song->current_frame, frame_before);

    // A cursor that wrapped past the buffer's end: two regions, in order.
    device_plays(size - 17640 + 4000);
    audio.timer_tick();
    EXPECT_EQ(audio.write_position(), 4000u);
    device_plays(size);
    EXPECT_EQ(heard.size(), 2 * size + 4000);
    EXPECT_EQ(heard, rendered(*reference, static_cast<uint32_t>(heard.size())));
    EXPECT_EQ(audio.buffer().underruns(), 0u);
}

// A buffer played by hand: a device call that finds too little fresh audio plays
// silence for the rest, never the old bytes, and counts an underrun; pause and
// drop keep and forget the fresh audio.
TEST(LiveAudio, DevicePlaysOnlyFreshAudio) {
    LoopBuffer buffer;
    buffer.allocate(64);
    auto write = [&](uint8_t value, uint32_t bytes) {
        const BufferRegions regions = buffer.lock(bytes);
        if (regions.first) std::memset(regions.first, value, regions.first_bytes);
        if (regions.second) std::memset(regions.second, value, regions.second_bytes);
        buffer.unlock(regions, regions.bytes());
        return regions.bytes();
    };
    auto play_bytes = [&](uint32_t bytes) {
        std::vector<uint8_t> out(bytes, 0xEE);
        buffer.consume(out.data(), bytes);
        return out;
    };
    const auto run = [](uint8_t value, std::size_t count) { return std::vector<uint8_t>(count, value); };

    EXPECT_EQ(write(1, 100), 64u);  // no more than the free space
    EXPECT_EQ(write(2, 8), 0u);
    EXPECT_EQ(play_bytes(48), run(1, 48));
    EXPECT_EQ(write(2, 32), 32u);  // after the 1s still to play, from the start again
    EXPECT_EQ(buffer.write_position(), 32u);
    std::vector<uint8_t> expected = run(1, 16);
    for (uint8_t b : run(2, 32)) expected.push_back(b);
    for (uint8_t b : run(0, 16)) expected.push_back(b);
    EXPECT_EQ(play_bytes(64), expected);  // 48 fresh, then silence where 1s still lie
    EXPECT_EQ(buffer.underruns(), 1u);
    EXPECT_EQ(buffer.underrun_bytes(), 16u);
    EXPECT_EQ(buffer.played_bytes(), 96u);

    write(3, 32);
    buffer.set_paused(true);
    EXPECT_EQ(play_bytes(16), run(0, 16));
    EXPECT_EQ(buffer.fresh_bytes(), 32u);
    buffer.set_paused(false);
    EXPECT_EQ(play_bytes(8), run(3, 8));
    buffer.drop();  // a seek: the rest is never heard
    EXPECT_EQ(buffer.fresh_bytes(), 0u);
    write(4, 8);
    EXPECT_EQ(play_bytes(8), run(4, 8));

    buffer.set_draining(true);  // the end: running dry is expected
    EXPECT_EQ(play_bytes(8), run(0, 8));
    EXPECT_EQ(buffer.underruns(), 1u);
    EXPECT_EQ(buffer.played_bytes(), 112u);
}

int stopped_calls = 0;
void count_stop(intptr_t) { ++stopped_calls; }
TEST(LiveAudio, SongEndStopsOnceTheDeviceHasPlayedTheLastSample) {
    LiveSong pair = load_live(sweep(3));
    auto& song = pair.song;
    auto reference = test_support::load_bytes(sweep(3));
    ASSERT_TRUE(song && reference);
    SdlAudio& audio = live(pair);
    song->end_callback = end_now;
    song->stopped_callback = count_stop;
    stopped_calls = 0;
    const std::vector<uint8_t> whole = one_pass(*reference);
    const std::size_t song_bytes = whole.size();
    ASSERT_NEAR(static_cast<double>(song_bytes), 44100 * 4 * 0.06, 8);

    audio.timer_tick();
    std::vector<uint8_t> heard;
    for (int call = 0; call < 20 && stopped_calls == 0; ++call) {
        std::vector<uint8_t> chunk(4096);
        audio.buffer().consume(chunk.data(), 4096);
        heard.insert(heard.end(), chunk.begin(), chunk.end());
        audio.timer_tick();
    }
    EXPECT_EQ(stopped_calls, 1);
    EXPECT_EQ(song->stop_requested, 0);
    // Every sample of the song was played before the stop.
    ASSERT_GE(heard.size(), song_bytes);
    EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + static_cast<long>(song_bytes), whole.begin()));
    EXPECT_LE(heard.size(), song_bytes + 3 * 4096) << "stopped late";
    for (int tick = 0; tick < 5; ++tick) audio.timer_tick();
    EXPECT_EQ(stopped_calls, 1);

    LiveSong looping_pair = load_live(sweep(3));
    auto& looping = looping_pair.song;
    looping->stopped_callback = count_stop;
    stopped_calls = 0;
    for (int tick = 0; tick < 200; ++tick) {
        live(looping_pair).timer_tick();
        play(live(looping_pair), 8820);
    }
    EXPECT_EQ(stopped_calls, 0);
    EXPECT_EQ(live(looping_pair).buffer().underruns(), 0u);
}

TEST(LiveAudio, DiskDriverReceivesEverySampleOfTheSong) {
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

    // What the converter writes for the same song and settings, after its own
    // leading silence; the device adds some of its own before it starts.
    std::vector<uint8_t> expected = converted(song_bytes);
    const std::size_t song_silence = leading_silence(expected);
    ASSERT_LT(song_silence, expected.size());
    expected.erase(expected.begin(), expected.begin() + static_cast<long>(song_silence));
    const std::vector<uint8_t> heard = read_file(dir / "out.raw");
    const std::size_t heard_silence = leading_silence(heard);
    ASSERT_LT(heard_silence, heard.size());
    const Match match = match_with_silence(heard, heard_silence, expected);
    EXPECT_GE(match.inserted_frames, 0) << "first difference " << match.first_difference << " bytes into the sound, of "
                                        << expected.size();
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
    EXPECT_EQ(run_play("", "--no-such-option extra"), 2);  // a bad command line, as quibel convert has it
}

}  // namespace
