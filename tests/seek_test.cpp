// Seeking: after a seek the output joins a straight render's, byte for byte,
// from 10 ms after the target on; the chips were moved on without sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fast_forward.h"
#include "formats/format_table.h"
#include "quibel/quibel.h"
#include "test_support.h"
#include "zxay/ayfile.h"

namespace fs = std::filesystem;

namespace {

using test_support::sanitized;

// Pairs (or mono values) of a straight render, up to `frames`.
std::vector<int16_t> straight(quibel_song* song, size_t frames, int channels) {
    std::vector<int16_t> out, block(4096 * channels);
    while (out.size() < frames * channels) {
        const long n = quibel_render(song, block.data(), std::min<size_t>(frames - out.size() / channels, 4096));
        if (n <= 0) break;
        out.insert(out.end(), block.begin(), block.begin() + n * channels);
    }
    return out;
}

struct SeekCheck {
    std::string what;
    quibel_settings settings;
};

// Seeks a second copy of the song to each target in turn (a later one first,
// so that the earlier ones restart it) and checks the 150 ms that follow the
// first 10 ms against the straight render. The first output frame after a
// seek is the first one a straight render emits at the target tick or later;
// its index is found by matching, within a few frames of the nominal one.
void check_seeks(const std::string& label, const quibel_settings& settings,
                 quibel_status (*open)(const quibel_settings*, quibel_song**), const std::vector<int64_t>& targets_ms) {
    ayfile_set_fill_seed(1234);
    quibel_song* reference = nullptr;
    ASSERT_EQ(open(&settings, &reference), QUIBEL_OK) << label;
    quibel_info info;
    ASSERT_EQ(quibel_get_info(reference, &info), QUIBEL_OK);
    const int channels = settings.layout == QUIBEL_LAYOUT_MONO ? 1 : 2;
    const uint32_t rate = settings.sample_rate == 0 ? 44100 : settings.sample_rate;
    const int64_t last_ms = std::min(*std::max_element(targets_ms.begin(), targets_ms.end()), info.duration_ms + 500);
    const std::vector<int16_t> pcm = straight(reference, static_cast<size_t>((last_ms + 400) * rate / 1000), channels);
    quibel_close(reference);
    const size_t total = pcm.size() / channels;

    quibel_song* song = nullptr;
    ASSERT_EQ(open(&settings, &song), QUIBEL_OK);
    const size_t settled = rate / 100, window = rate * 15 / 100;
    for (const int64_t target : targets_ms) {
        const size_t nominal = static_cast<size_t>(target * rate / 1000);
        const quibel_status status = quibel_seek_ms(song, target);
        if (nominal + settled + window + 8 > total) {
            // Past the end of what the reference played: the song has ended.
            if (total + rate / 10 < nominal) {
                EXPECT_EQ(status, QUIBEL_END) << label << " at " << target << " ms";
            }
            if (status == QUIBEL_END) {
                int16_t out[2];
                EXPECT_EQ(quibel_render(song, out, 1), 0) << label;
            }
            continue;
        }
        ASSERT_EQ(status, QUIBEL_OK) << label << " at " << target << " ms";
        int64_t told = -1;
        ASSERT_EQ(quibel_tell_ms(song, &told), QUIBEL_OK);
        EXPECT_NEAR(static_cast<double>(told), static_cast<double>(target), 1.0) << label;
        const std::vector<int16_t> after = straight(song, settled + window, channels);
        ASSERT_EQ(after.size(), (settled + window) * channels) << label;
        bool matched = false;
        // The emitted rate is slightly above the nominal one: a frame per 441 at most.
        for (size_t start = nominal >= 4 ? nominal - 4 : 0; start <= nominal + nominal / 400 + 4 && !matched; ++start)
            matched = std::memcmp(after.data() + settled * channels, pcm.data() + (start + settled) * channels,
                                  window * channels * sizeof(int16_t)) == 0;
        EXPECT_TRUE(matched) << label << ": output 10 ms after a seek to " << target
                             << " ms differs from the straight render";
    }
    quibel_close(song);
}

std::vector<int64_t> corpus_targets() {
    // Later first, then back (a restart), then on again; the ASan build, some
    // ten times slower, keeps to the first seconds.
    if (sanitized) return {1900, 35, 4300};
    return {27100, 0, 3, 1500, 9700, 4200, 100000000};
}

class SeekCorpus : public ::testing::TestWithParam<std::string> {};

const std::string* current_path = nullptr;
quibel_status open_current(const quibel_settings* settings, quibel_song** song) {
    return quibel_open_file(current_path->c_str(), settings, song);
}

TEST_P(SeekCorpus, JoinsTheStraightRender) {
    QUIBEL_REQUIRE_CORPUS();
    const std::string path = (test_support::corpus_dir() / GetParam()).string();
    current_path = &path;
    quibel_song* probe = nullptr;
    const quibel_status status = quibel_open_file(path.c_str(), nullptr, &probe);
    quibel_close(probe);
    if (status != QUIBEL_OK) GTEST_SKIP() << GetParam() << " does not open: " << quibel_status_string(status);
    check_seeks(GetParam(), quibel_settings{}, open_current, corpus_targets());
    if (!sanitized) {
        quibel_settings low{};
        low.sample_rate = 22050;
        low.oversample = 1;
        low.layout = QUIBEL_LAYOUT_MONO;
        check_seeks(GetParam() + " at 22050 Hz mono", low, open_current, {7300, 800});
    }
}


INSTANTIATE_TEST_SUITE_P(Corpus, SeekCorpus, ::testing::ValuesIn(test_support::corpus_songs()),
                         test_support::corpus_test_name);

TEST(Seek, EverySongOfAManySongFile) {
    QUIBEL_REQUIRE_CORPUS();
    const std::string path = (test_support::corpus_dir() / "SongInLines5.ay").string();
    current_path = &path;
    quibel_song* probe = nullptr;
    ASSERT_EQ(quibel_open_file(path.c_str(), nullptr, &probe), QUIBEL_OK);
    quibel_info info;
    ASSERT_EQ(quibel_get_info(probe, &info), QUIBEL_OK);
    quibel_close(probe);
    EXPECT_GT(info.track_count, 1);
    for (int32_t track = 0; track < info.track_count; ++track) {
        quibel_settings settings{};
        settings.track = track;
        check_seeks("SongInLines5.ay track " + std::to_string(track), settings, open_current,
                    sanitized ? std::vector<int64_t>{2100, 700} : std::vector<int64_t>{23000, 2100, 700, 14100});
    }
}

// One clock for seek, tell and duration: a millisecond is a thousandth of a
// second of output. A seek to T lands on the first output frame at or after T
// (so that tell gives T back), tell after N frames is N / rate rounded down,
// and the duration is what a render to the end gives.
TEST(Seek, OneClockForSeekTellAndDuration) {
    QUIBEL_REQUIRE_CORPUS();
    struct ClockCase {
        uint32_t sample_rate;
        int32_t oversample;
    };
    const ClockCase settings_cases[] = {{44100, 2}, {48000, 3}, {22050, 1}};
    // A long tracker song and a 2 MHz YM song with timer effects.
    for (const char* name : {"Speccy2.pt3", "ND-Loader.ym"}) {
        const std::string path = (test_support::corpus_dir() / name).string();
        for (const ClockCase& c : settings_cases) {
            if (sanitized && c.sample_rate != 22050) continue;
            const std::string label = std::string(name) + " at " + std::to_string(c.sample_rate) + "/" +
                                      std::to_string(c.oversample);
            quibel_settings settings{};
            settings.sample_rate = c.sample_rate;
            settings.oversample = c.oversample;
            quibel_song* reference = nullptr;
            ASSERT_EQ(quibel_open_file(path.c_str(), &settings, &reference), QUIBEL_OK) << label;
            quibel_info info;
            ASSERT_EQ(quibel_get_info(reference, &info), QUIBEL_OK);
            std::vector<int16_t> pcm, block(2 * 3001);
            for (long n; (n = quibel_render(reference, block.data(), 3001)) > 0;) {
                pcm.insert(pcm.end(), block.begin(), block.begin() + 2 * n);
                const uint64_t frames = pcm.size() / 2;
                int64_t told = -1;
                ASSERT_EQ(quibel_tell_ms(reference, &told), QUIBEL_OK);
                ASSERT_EQ(told, static_cast<int64_t>(frames * 1000 / c.sample_rate)) << label << " after " << frames;
            }
            quibel_close(reference);
            const uint64_t total = pcm.size() / 2;
            EXPECT_EQ(info.duration_ms, static_cast<int64_t>(total * 1000 / c.sample_rate)) << label;

            quibel_song* song = nullptr;
            ASSERT_EQ(quibel_open_file(path.c_str(), &settings, &song), QUIBEL_OK);
            const uint64_t settled = c.sample_rate / 100, window = c.sample_rate / 10;
            const int64_t end_ms = info.duration_ms;
            for (const int64_t target : {int64_t{1230}, end_ms / 2, int64_t{3}, end_ms - 300, int64_t{100000},
                                         int64_t{200000}, end_ms + 1}) {
                const uint64_t landing = (static_cast<uint64_t>(target) * c.sample_rate + 999) / 1000;
                const quibel_status status = quibel_seek_ms(song, target);
                if (landing >= total) {
                    EXPECT_EQ(status, QUIBEL_END) << label << " at " << target;
                    continue;
                }
                ASSERT_EQ(status, QUIBEL_OK) << label << " at " << target;
                int64_t told = -1;
                ASSERT_EQ(quibel_tell_ms(song, &told), QUIBEL_OK);
                EXPECT_EQ(told, target) << label;
                // Near the end, all that is left: exactly the straight render's rest.
                const bool to_end = target == end_ms - 300;
                const std::vector<int16_t> after = straight(song, to_end ? total - landing + 1 : settled + window, 2);
                ASSERT_EQ(after.size() / 2, std::min(to_end ? total - landing + 1 : settled + window, total - landing))
                    << label << ": what is left after a seek to " << target;
                const size_t compared = std::min<uint64_t>(window, total - landing - settled);
                EXPECT_EQ(std::memcmp(after.data() + 2 * settled, pcm.data() + 2 * (landing + settled),
                                      compared * 2 * sizeof(int16_t)),
                          0)
                    << label << ": 10 ms after a seek to " << target << " ms, frame " << landing;
            }
            quibel_close(song);
        }
    }
}

}  // namespace

namespace {

// Every frame moves both chips' tone, noise and envelope periods, the mixer
// and the volumes, and restarts the envelope now and then.
void busy_frame(Song& song) {
    const uint32_t f = song.current_frame;
    for (uint8_t chip = 0; chip < 2; ++chip) {
        const uint32_t k = f * (chip + 1) + 7u * chip;
        write_ay_register(song, chip, 7, static_cast<uint8_t>((k * 5) & 0x3F));
        for (uint8_t c = 0; c < 3; ++c) {
            const uint32_t period = (k * (c + 3) * 29) % 700;  // now and then 0
            write_ay_register(song, chip, static_cast<uint8_t>(2 * c), static_cast<uint8_t>(period));
            write_ay_register(song, chip, static_cast<uint8_t>(2 * c + 1), static_cast<uint8_t>(period >> 8));
            write_ay_register(song, chip, static_cast<uint8_t>(8 + c), static_cast<uint8_t>((k + c) % 4 == 0 ? 0x10 : 9 + c));
        }
        write_ay_register(song, chip, 6, static_cast<uint8_t>(k % 32));
        write_ay_register(song, chip, 11, static_cast<uint8_t>(k % 3 == 0 ? 0 : 30 + k % 90));
        write_ay_register(song, chip, 12, 0);
        if (k % 3 == 0) write_ay_register(song, chip, 13, static_cast<uint8_t>(k / 3 % 16));
    }
}

std::unique_ptr<Song> busy_song(bool two_chips) {
    auto song = song_create();
    song->play_frame = busy_frame;
    song->length = 1 << 30;
    song->two_chips = two_chips;
    song_set_oversample(*song, 2);
    return song;
}

// Played on without sound, then rendered from a filter at rest: from 10 ms on,
// the samples are the straight render's, on one chip and on two.
TEST(FastForward, JoinsTheStraightRender) {
    for (const bool two_chips : {false, true}) {
        auto straight = busy_song(two_chips);
        std::vector<int16_t> pcm(2 * 44100 * 4);
        ASSERT_EQ(song_render(*straight, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)), pcm.size() * 2);
        for (const uint64_t ticks : {uint64_t{1}, uint64_t{8867}, uint64_t{443362}, uint64_t{1000003}}) {
            auto sought = busy_song(two_chips);
            const FastForward run = song_fast_forward(*sought, ticks);
            EXPECT_EQ(run.ticks, ticks);
            EXPECT_FALSE(run.stopped);
            EXPECT_EQ(sought->current_frame, static_cast<uint32_t>((ticks * 800 - 1) / 7093800)) << ticks;
            LowPassFilter& f = sought->chips[0].filter;
            f.x_left_1 = f.x_left_2 = f.x_right_1 = f.x_right_2 = 0.0f;
            f.y_left_1 = f.y_left_2 = f.y_right_1 = f.y_right_2 = 0.0f;
            std::vector<int16_t> after(2 * 4410);
            song_render(*sought, after.data(), static_cast<uint32_t>(after.size() * 2));
            const size_t from = 2 * (run.samples + 441);
            EXPECT_EQ(std::vector<int16_t>(after.begin() + 2 * 441, after.end()),
                      std::vector<int16_t>(pcm.begin() + from, pcm.begin() + from + after.size() - 2 * 441))
                << (two_chips ? "two chips, " : "one chip, ") << ticks << " ticks";
        }
    }
}

// The end callback's stop comes on the tick it would come on when rendering.
TEST(FastForward, StopsWhereTheRenderStops) {
    const auto stop = [](intptr_t) -> uint8_t { return 1; };
    auto rendered = busy_song(false);
    rendered->length = 30;
    rendered->end_callback = stop;
    std::vector<int16_t> pcm(2 * 44100);
    const uint32_t pairs = song_render(*rendered, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)) / 4;
    auto sought = busy_song(false);
    sought->length = 30;
    sought->end_callback = stop;
    const FastForward run = song_fast_forward(*sought, 44100 * 20);
    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(run.samples, pairs);
    EXPECT_EQ(run.ticks, (30ull * 7093800) / 800 + 1);
    EXPECT_EQ(std::memcmp(sought->chips[0].registers, rendered->chips[0].registers, 16), 0);
    EXPECT_EQ(sought->chips[0].tone_counter[1], rendered->chips[0].tone_counter[1]);
    EXPECT_EQ(sought->chips[0].env_step, rendered->chips[0].env_step);
}

}  // namespace
