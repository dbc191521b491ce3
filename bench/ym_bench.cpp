// YM songs at the converter's settings, with and without timer effects, in
// emulated seconds per CPU second: the effects' own render path against the
// plain one (the floor benchmark, where built, gives the fractions).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "chip/ay_chip.h"
#include "core/song.h"
#include "formats/format_table.h"

namespace {

void render_ym(benchmark::State& state, const char* name) {
    const std::string path = std::string(QUIBEL_CORPUS_DIR) + "/" + name;
    auto song = std::filesystem::exists(path) ? song_load_file(WideString(path.begin(), path.end()), 44100) : nullptr;
    if (!song) {
        state.SkipWithError((std::string("corpus file ") + path + " missing or not loaded").c_str());
        return;
    }
    song_set_oversample(*song, 2);
    std::vector<int16_t> block(4096);
    uint64_t pairs = 0;
    for (auto _ : state) {
        pairs += song_render(*song, block.data(), 8192) / 4;
        benchmark::DoNotOptimize(block.data());
    }
    const double ticks_per_second = song->oversample * static_cast<double>(song->ay_clock) / 8;
    const double ticks = static_cast<double>(pairs) * song->chips[0].sample_threshold / 800;
    state.counters["x_realtime"] = benchmark::Counter(ticks / ticks_per_second, benchmark::Counter::kIsRate);
    state.counters["effects"] = song->effect_event != nullptr ? 1 : 0;
}

// No effects (the plain path), a SID on every frame, a SID with the sync buzzer.
BENCHMARK_CAPTURE(render_ym, ym_Kurztech, "Kurztech.ym")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_ym, ym_sid_VirtualEscape1, "VirtualEscape1.YM")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_ym, ym_sid_buzzer_NDLoader, "ND-Loader.ym")->Unit(benchmark::kMicrosecond);

}  // namespace
