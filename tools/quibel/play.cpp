// quibel play: one pass of a song (or endless with --loop) on the sound card,
// rendered with the converter's settings so that it sounds exactly like its output.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "chip/ay_chip.h"
#include "core/song.h"
#include "formats/format_table.h"
#include "tools/quibel/commands.h"

namespace {

std::atomic<bool> interrupted{false};
std::atomic<bool> pass_finished{false};

void on_interrupt(int) { interrupted.store(true); }
uint8_t stop_at_end(intptr_t) { return 1; }
void on_stopped(intptr_t) { pass_finished.store(true); }

std::string clock_text(double seconds) {
    const int whole = static_cast<int>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
    return text;
}

int usage() {
    std::fputs("usage: quibel play [--loop] [-r <sample_rate>] [-os <oversample_factor>] FILE\n", stderr);
    return 1;
}

}  // namespace

int run_play(int argc, char** argv) {
    bool loop = false;
    long sample_rate = 44100, oversample = 2;
    const char* path = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--loop") == 0) loop = true;
        else if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc) sample_rate = std::strtol(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "-os") == 0 && i + 1 < argc) oversample = std::strtol(argv[++i], nullptr, 10);
        else if (path == nullptr) path = argv[i];
        else return usage();
    }
    if (path == nullptr) return usage();
    if (oversample < 1 || oversample > 2421 || sample_rate <= 0 || sample_rate >= oversample * 1773450 / 4) {
        std::fputs("quibel play: sample rate or oversample factor out of range\n", stderr);
        return 1;
    }

    auto song = song_load_file(widen_bytes(path), static_cast<uint32_t>(sample_rate));
    if (!song) {
        std::fprintf(stderr, "quibel play: cannot open %s as a song\n", path);
        return 1;
    }
    if (!song->audio) {
        std::fputs("quibel play: no audio output available\n", stderr);
        return 1;
    }
    song_set_oversample(*song, static_cast<int32_t>(oversample));
    song->end_callback = loop ? nullptr : stop_at_end;
    song->stopped_callback = on_stopped;

    const std::string name = wide_to_utf8(song->name), author = wide_to_utf8(song->author);
    std::fprintf(stderr, "%s%s%s\n", name.empty() ? path : name.c_str(), author.empty() ? "" : " - ",
                 author.c_str());
    const double total = song->length / 50.0;

    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    if (!song->audio->start()) {
        std::fputs("quibel play: no audio device could be opened\n", stderr);
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    while (!pass_finished.load() && !interrupted.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "\r%s / %s%s", clock_text(elapsed).c_str(), clock_text(total).c_str(),
                     loop ? " (looping)" : "");
    }
    song->audio->stop();
    std::fputs("\n", stderr);
    return interrupted.load() ? 130 : 0;
}
