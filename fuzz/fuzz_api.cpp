// libFuzzer target through the C API: open any bytes with settings taken from
// the last bytes, ask for the info, render a few thousand frames, seek forward
// and back, render again, close.
#include <cstddef>
#include <cstdint>

#include "quibel/quibel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    const uint8_t pick = data[size - 1], when = data[size - 2];
    quibel_settings settings{};
    settings.sample_rate = (pick & 1) ? 22050 : 0;
    settings.oversample = (pick & 2) ? 1 : 0;
    settings.layout = (pick >> 2) % 7;
    settings.repeat = static_cast<int32_t>((pick >> 5) % 3) - 1;
    settings.track = (pick & 0x80) ? (when & 3) : 0;
    quibel_song* song = nullptr;
    if (quibel_open_memory(data, size, &settings, &song) != QUIBEL_OK) {
        quibel_close(song);
        return 0;
    }
    quibel_info info;
    quibel_get_info(song, &info);
    // A file may state an absurd chip clock, which makes every frame cost
    // millions of ticks: keep the work bounded in ticks.
    const double clock = info.chip_clock > 1773450 ? static_cast<double>(info.chip_clock) : 1773450.0;
    const double scale = 1773450.0 / clock;
    static int16_t out[2 * 1024];
    const auto render = [&](double frames) {
        for (long left = static_cast<long>(frames) + 16; left > 0;) {
            const long n = quibel_render(song, out, static_cast<size_t>(left < 1024 ? left : 1024));
            if (n <= 0) break;
            left -= n;
        }
    };
    render(3000 * scale);
    quibel_seek_ms(song, static_cast<int64_t>(when * 16 * scale));
    render(1000 * scale);
    quibel_seek_ms(song, static_cast<int64_t>((when & 15) * 4 * scale));
    int64_t at = 0;
    quibel_tell_ms(song, &at);
    render(1000 * scale);
    quibel_close(song);
    return 0;
}
