// song_render on a busy song at the converter's settings (44100 Hz, factor 2),
// in emulated seconds of music per CPU second.
#include <benchmark/benchmark.h>

#include <vector>

#include "chip/ay_chip.h"
#include "core/song.h"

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

void render_busy_song(benchmark::State& state) {
    auto song = song_create();
    song->play_frame = busy_frame;
    song->length = 1 << 30;
    song->two_chips = static_cast<uint8_t>(state.range(0) == 2);
    song->oversample = 2;
    ay_chip_configure(song.get(), song->chips[0]);
    ay_chip_configure(song.get(), song->chips[1]);

    std::vector<int16_t> block(4096);
    uint64_t pairs = 0;
    for (auto _ : state) {
        pairs += song_render(*song, block.data(), 8192) / 4;
        benchmark::DoNotOptimize(block.data());
    }
    // One pair every sample_threshold / 800 ticks.
    const double ticks_per_second = song->oversample * static_cast<double>(song->ay_clock) / 8;
    const double ticks = static_cast<double>(pairs) * song->chips[0].sample_threshold / 800;
    state.counters["emulated_s_per_s"] = benchmark::Counter(ticks / ticks_per_second, benchmark::Counter::kIsRate);
}
BENCHMARK(render_busy_song)->Arg(1)->Arg(2)->ArgName("chips")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
