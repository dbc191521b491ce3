// song_render on a busy song at the converter's settings (44100 Hz, factor 2),
// in emulated seconds of music per CPU second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "chip/ay_chip.h"
#include "core/song.h"
#include "formats/format_table.h"

namespace {

// Every frame moves the tone, noise and envelope periods, the mixer and the
// amplitudes, and restarts the envelope now and then.
void busy_frame(Song& song) {
    const uint32_t f = song.current_frame;
    for (uint8_t c = 0; c < (song.two_chips ? 2 : 1); ++c) {
        const uint32_t k = f + 17u * c;
        write_ay_register(song, c, 7, static_cast<uint8_t>(k % 8 == 0 ? 0x38 : (k * 5) & 0x3F));
        for (uint8_t ch = 0; ch < 3; ++ch) {
            const uint32_t period = 60 + ((k * (ch + 3) * 29) % 900);
            write_ay_register(song, c, static_cast<uint8_t>(2 * ch), static_cast<uint8_t>(period));
            write_ay_register(song, c, static_cast<uint8_t>(2 * ch + 1), static_cast<uint8_t>(period >> 8));
            write_ay_register(song, c, static_cast<uint8_t>(8 + ch), static_cast<uint8_t>((k + ch) % 5 == 0 ? 0x10 : 8 + (k + ch) % 8));
        }
        write_ay_register(song, c, 6, static_cast<uint8_t>(k % 32));
        write_ay_register(song, c, 11, static_cast<uint8_t>(20 + k % 200));
        write_ay_register(song, c, 12, 0);
        if (k % 4 == 0) write_ay_register(song, c, 13, static_cast<uint8_t>(8 + (k / 4) % 8));
    }
}

// Renders the converter's 8192-byte blocks and reports emulated seconds per CPU second.
void render_converter_blocks(benchmark::State& state, Song& song) {
    std::vector<int16_t> block(4096);
    uint64_t pairs = 0;
    for (auto _ : state) {
        pairs += song_render(song, block.data(), 8192) / 4;
        benchmark::DoNotOptimize(block.data());
    }
    // One pair every sample_threshold / 800 ticks.
    const double ticks_per_second = song.oversample * static_cast<double>(song.ay_clock) / 8;
    const double ticks = static_cast<double>(pairs) * song.chips[0].sample_threshold / 800;
    state.counters["emulated_s_per_s"] = benchmark::Counter(ticks / ticks_per_second, benchmark::Counter::kIsRate);
}

void render_busy_song(benchmark::State& state) {
    auto song = song_create();
    song->play_frame = busy_frame;
    song->length = 1 << 30;
    song->two_chips = static_cast<uint8_t>(state.range(0) == 2);
    song_set_oversample(*song, 2);
    render_converter_blocks(state, *song);
}
BENCHMARK(render_busy_song)->Arg(1)->Arg(2)->ArgName("chips")->Unit(benchmark::kMicrosecond);

// An .ay song from the corpus: the Z80 runs the song's own player code.
void render_ay_song(benchmark::State& state) {
    const std::string path = std::string(QUIBEL_CORPUS_DIR) + "/AYMD39.ay";
    auto song = song_load_file(WideString(path.begin(), path.end()), 44100);
    if (!song || !song->is_z80) {
        state.SkipWithError("corpus file AYMD39.ay not found");
        return;
    }
    song_set_oversample(*song, 2);
    render_converter_blocks(state, *song);
}
BENCHMARK(render_ay_song)->Unit(benchmark::kMicrosecond);

// Yardstick for the figures above on a loaded machine: the two output filters
// and the decimation alone, fed a changing input, no chip and no frame clock.
void filter_and_decimate_only(benchmark::State& state) {
    auto song = song_create();
    song->oversample = 2;
    ay_chip_configure(song.get(), song->chips[0]);
    const AyChip& chip = song->chips[0];
    LowPassFilter f = chip.filter;
    std::vector<int16_t> block(4096);
    uint32_t sample_accumulator = chip.sample_accumulator;
    const uint32_t threshold = chip.sample_threshold;
    uint64_t pairs = 0;
    float left = 1000.0f, right = 3000.0f;
    for (auto _ : state) {
        for (uint32_t i = 0; i < block.size();) {
            const float yl = static_cast<float>(double(f.b0_a0) * left + double(f.b1_a0) * f.x_left_1 +
                                                double(f.b2_a0) * f.x_left_2 - double(f.a1_a0) * f.y_left_1 -
                                                double(f.a2_a0) * f.y_left_2);
            f.x_left_2 = f.x_left_1, f.x_left_1 = left, f.y_left_2 = f.y_left_1, f.y_left_1 = yl;
            const float yr = static_cast<float>(double(f.b0_a0) * right + double(f.b1_a0) * f.x_right_1 +
                                                double(f.b2_a0) * f.x_right_2 - double(f.a1_a0) * f.y_right_1 -
                                                double(f.a2_a0) * f.y_right_2);
            f.x_right_2 = f.x_right_1, f.x_right_1 = right, f.y_right_2 = f.y_right_1, f.y_right_1 = yr;
            if (sample_accumulator > threshold) {
                sample_accumulator -= threshold;
                block[i] = static_cast<int16_t>(yl);
                block[i + 1] = static_cast<int16_t>(yr);
                i += 2;
            }
            sample_accumulator += 800;
            if ((sample_accumulator & 0x3F00) == 0) left = -left;
        }
        pairs += block.size() / 2;
        benchmark::DoNotOptimize(block.data());
    }
    const double ticks_per_second = song->oversample * static_cast<double>(song->ay_clock) / 8;
    const double ticks = static_cast<double>(pairs) * threshold / 800;
    state.counters["emulated_s_per_s"] = benchmark::Counter(ticks / ticks_per_second, benchmark::Counter::kIsRate);
}
BENCHMARK(filter_and_decimate_only)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
