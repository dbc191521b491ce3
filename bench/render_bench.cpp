// song_render at the converter's settings (44100 Hz, factor 2), in emulated
// seconds of music per CPU second (= multiples of real time), and each as a
// fraction of the floor: the bare filter-and-decimate loop measured first in the
// same run. Absolute speeds move with the machine; the fractions hardly do.
// Uses the internal headers: it times song_render itself, below the C API.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "chip/ay_chip.h"
#include "core/song.h"
#include "formats/format_table.h"
#include "zxay/ayfile.h"

namespace {

constexpr const char* floor_name = "floor_filter_and_decimate";
constexpr const char* speed_counter = "x_realtime";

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

void report_speed(benchmark::State& state, const Song& song, uint64_t pairs) {
    // One pair every sample_threshold / 800 ticks.
    const double ticks_per_second = song.oversample * static_cast<double>(song.ay_clock) / 8;
    const double ticks = static_cast<double>(pairs) * song.chips[0].sample_threshold / 800;
    state.counters[speed_counter] = benchmark::Counter(ticks / ticks_per_second, benchmark::Counter::kIsRate);
}

// Renders the converter's 8192-byte blocks; the song loops instead of ending.
void render_converter_blocks(benchmark::State& state, Song& song) {
    std::vector<int16_t> block(4096);
    uint64_t pairs = 0;
    for (auto _ : state) {
        pairs += song_render(song, block.data(), 8192) / 4;
        benchmark::DoNotOptimize(block.data());
    }
    report_speed(state, song, pairs);
}

// The floor: the two output filters (products and sums in double, results in
// float32, no fused multiply-add) and the decimation alone, on a changing input.
void floor_filter_and_decimate(benchmark::State& state) {
    auto song = song_create();
    song_set_oversample(*song, 2);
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
    report_speed(state, *song, pairs);
}
BENCHMARK(floor_filter_and_decimate)->Unit(benchmark::kMicrosecond);

void render_busy_song(benchmark::State& state) {
    auto song = song_create();
    song->play_frame = busy_frame;
    song->length = 1 << 30;
    song->two_chips = static_cast<uint8_t>(state.range(0) == 2);
    song_set_oversample(*song, 2);
    render_converter_blocks(state, *song);
}
BENCHMARK(render_busy_song)->Arg(1)->Arg(2)->ArgName("chips")->Unit(benchmark::kMicrosecond);

// A song of the corpus, skipped with the reason when the file is not there.
void render_corpus_song(benchmark::State& state, const char* name) {
    const std::string path = std::string(QUIBEL_CORPUS_DIR) + "/" + name;
    if (!std::filesystem::exists(path)) {
        state.SkipWithError((std::string("corpus file ") + path + " missing").c_str());
        return;
    }
    ayfile_set_fill_seed(1);  // the same .ay memory image on every run
    auto song = song_load_file(WideString(path.begin(), path.end()), 44100);
    ayfile_set_fill_seed(std::nullopt);
    if (!song) {
        state.SkipWithError((std::string("no player loads ") + name).c_str());
        return;
    }
    song_set_oversample(*song, 2);
    render_converter_blocks(state, *song);
}

// One chip, one per tracker family; two chips; .ay songs that keep the Z80
// busy, one that sits halted most of each frame, and a beeper song.
#define QUIBEL_CORPUS_BENCH(id, file) \
    BENCHMARK_CAPTURE(render_corpus_song, id, file)->Unit(benchmark::kMicrosecond)
QUIBEL_CORPUS_BENCH(pt3_Speccy2, "Speccy2.pt3");
QUIBEL_CORPUS_BENCH(stc_TOXIC2, "TOXIC2.stc");
QUIBEL_CORPUS_BENCH(sqt_tsd, "tsd.sqt");
QUIBEL_CORPUS_BENCH(asc_BLUEBIRD, "BLUEBIRD.asc");
QUIBEL_CORPUS_BENCH(psg_Illusion, "Illusion.psg");
QUIBEL_CORPUS_BENCH(vtx_Enlight3, "Enlight3.vtx");
QUIBEL_CORPUS_BENCH(two_chips_DncDick, "DncDick.pt3");
QUIBEL_CORPUS_BENCH(ay_AYMD39, "AYMD39.ay");
QUIBEL_CORPUS_BENCH(ay_SongInLines5, "SongInLines5.ay");
QUIBEL_CORPUS_BENCH(ay_1bit_mod, "1bit_mod.ay");

// The console table with one more column: each render's speed over the floor's
// (a median over the floor's median, and so on, with repetitions).
class FloorReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        std::vector<Run> runs = reports;
        for (Run& run : runs) {
            const auto speed = run.counters.find(speed_counter);
            if (run.error_occurred || speed == run.counters.end()) continue;
            const std::string kind = run.run_type == Run::RT_Aggregate ? run.aggregate_name : "";
            if (kind == "stddev" || kind == "cv") continue;
            if (run.benchmark_name().rfind(floor_name, 0) == 0) {
                floor_speed_[kind] = speed->second.value;
            } else if (floor_speed_.count(kind) != 0) {
                run.counters["of_floor"] = benchmark::Counter(speed->second.value / floor_speed_[kind]);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::map<std::string, double> floor_speed_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FloorReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
