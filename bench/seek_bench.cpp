// Seeking against rendering, through the C API: the time a seek 30 s into a
// corpus song takes, and the time rendering those 30 s takes, at the
// converter's settings. Uses only the C API.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <vector>

#include "quibel/quibel.h"

namespace {

const char* const songs[] = {"DncDick.pt3", "vt_Kroshka.pt3", "AYMD39.ay", "SongInLines5.ay", "Kurztech.ym",
                             "Illusion.psg", "tsd.sqt"};
constexpr int64_t span_ms = 30000;

quibel_song* open_song(const std::string& name) {
    quibel_song* song = nullptr;
    const std::string path = std::string(QUIBEL_CORPUS_DIR) + "/" + name;
    if (quibel_open_file(path.c_str(), nullptr, &song) != QUIBEL_OK) {
        quibel_close(song);
        return nullptr;
    }
    return song;
}

void seek_against_render(benchmark::State& state) {
    const std::string name = songs[state.range(0)];
    state.SetLabel(name);
    std::vector<int16_t> block(2 * 2048);
    double render_s = 0, seek_s = 0;
    for (auto _ : state) {
        quibel_song* rendered = open_song(name);
        quibel_song* sought = open_song(name);
        if (rendered == nullptr || sought == nullptr) {
            quibel_close(rendered);
            quibel_close(sought);
            state.SkipWithError(("cannot open " + name).c_str());
            return;
        }
        // Processor time, so that other work on the machine does not count.
        const std::clock_t t0 = std::clock();
        int64_t at = 0;
        while (at < span_ms && quibel_render(rendered, block.data(), 2048) > 0) quibel_tell_ms(rendered, &at);
        const std::clock_t t1 = std::clock();
        benchmark::DoNotOptimize(quibel_seek_ms(sought, span_ms));
        const std::clock_t t2 = std::clock();
        render_s += static_cast<double>(t1 - t0) / CLOCKS_PER_SEC;
        seek_s += static_cast<double>(t2 - t1) / CLOCKS_PER_SEC;
        quibel_close(rendered);
        quibel_close(sought);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["render_ms"] = 1000 * render_s / n;
    state.counters["seek_ms"] = 1000 * seek_s / n;
    state.counters["seek_per_render"] = seek_s / render_s;
}
BENCHMARK(seek_against_render)->DenseRange(0, sizeof songs / sizeof songs[0] - 1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
