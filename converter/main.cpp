// quibel_converter: one pass of a chip-music file to raw 16-bit stereo PCM.
// Uses the internal headers: its exact behaviour (the metafile's raw text bytes,
// the frame counter of the progress line) needs the Song the C API hides.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "chip/ay_chip.h"
#include "core/song.h"
#include "formats/format_table.h"

namespace {

constexpr const char* banner =
    "AY 891x file converter v. 0.0.24, quibel - free software under the MIT licence\n";

constexpr uint32_t default_ay_clock = 1773450;
constexpr float default_frame_rate = 50.0f;

bool finished = false;

uint8_t on_song_end(intptr_t) {
    finished = true;
    return 1;
}

int usage() {
    std::fputs("\tusage: quibel_converter [-s <metafile>] [ -r <sample_rate>] [-os <oversample_factor>] "
               "<input_file> <output_file>\n"
               "\t       if <input_file> = - then stdin is used.\n"
               "\t       if <output_file> = - then stdout is used.\n"
               "\t       default sample rate = 44100 Hz\n"
               "\t       default oversample factor = 2 Hz\n",
               stderr);
    return 1;
}

// Decimal like the C library's atoi (blanks, sign, digits up to the first other
// character, none giving 0), but saturating instead of overflowing.
int32_t to_int(const char* text) {
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// One byte per character, ending at the first character above 255 or after 511 bytes.
std::string text_bytes(const WideString& text) {
    std::string bytes;
    for (char16_t c : text) {
        if (c > 255 || bytes.size() >= 511) break;
        bytes.push_back(static_cast<char>(c));
    }
    // The line ends at the first zero byte, as a C string would.
    return bytes.substr(0, bytes.find('\0'));
}

// The factor times the AY clock, and a frame's length, must fit the counters, and
// the output rate must stay below twice the tick rate or the filter is unstable.
bool settings_valid(int32_t sample_rate, int32_t oversample, uint32_t ay_clock, float frame_rate) {
    const uint64_t largest_factor = static_cast<uint64_t>(std::max(highest_oversample(ay_clock, frame_rate), 0));
    if (oversample < 1 || static_cast<uint64_t>(oversample) > largest_factor) {
        std::fprintf(stderr, "Invalid oversample factor %d: it must be from 1 to %llu for a chip clock of %u Hz.\n",
                     oversample, static_cast<unsigned long long>(largest_factor), ay_clock);
        return false;
    }
    const uint64_t tick_rate_twice = static_cast<uint64_t>(oversample) * ay_clock / 4;
    if (sample_rate <= 0 || static_cast<uint64_t>(sample_rate) >= tick_rate_twice) {
        std::fprintf(stderr, "Invalid sample rate %d: it must be above 0 and below %llu Hz for a chip clock of %u Hz.\n",
                     sample_rate, static_cast<unsigned long long>(tick_rate_twice), ay_clock);
        return false;
    }
    return true;
}

// Said with the path: a cut output must not pass for a complete one.
int write_error(const char* where) {
    std::fprintf(stderr, "Can't write %s: %s\n", where, std::strerror(errno));
    return 1;
}

// Only a regular file is read by name: a FIFO or a device would block or never end.
bool readable_by_name(const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0 || S_ISREG(info.st_mode)) return true;  // a missing file fails to load as before
    std::fprintf(stderr, "%s is not a regular file\n", path);
    return false;
}

std::unique_ptr<Song> load_from_stdin(uint32_t sample_rate) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[8192];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return nullptr;
    return song_load_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), sample_rate);
}

}  // namespace

int main(int argc, char** argv) {
    std::fputs(banner, stderr);
    if (argc < 3) return usage();

    finished = false;
    std::FILE* metafile = nullptr;
    const char* meta_path = "";
    int32_t sample_rate = 44100;
    int32_t oversample = 2;

    int i = 1;
    while (i < argc) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-s") != 0 && std::strcmp(arg, "-r") != 0 && std::strcmp(arg, "-os") != 0) break;
        if (i == argc - 1) return usage();
        if (std::strcmp(arg, "-s") == 0) {
            // A repeated -s leaves the earlier file created and empty.
            if (metafile != nullptr) std::fclose(metafile);
            metafile = std::fopen(argv[i + 1], "wb");
            meta_path = argv[i + 1];
        } else if (std::strcmp(arg, "-r") == 0) {
            sample_rate = to_int(argv[i + 1]);
        } else {
            oversample = to_int(argv[i + 1]);
        }
        i += 2;
    }
    if (i + 1 >= argc) return usage();

    if (!settings_valid(sample_rate, oversample, default_ay_clock, default_frame_rate)) return 1;

    const char* input = argv[i];
    const char* output_path = argv[i + 1];
    const bool output_is_stdout = std::strcmp(output_path, "-") == 0;
    const char* output_name = output_is_stdout ? "standard output" : output_path;
    std::FILE* output = output_is_stdout ? stdout : std::fopen(output_path, "wb");
    if (output == nullptr) {
        std::fputs("Can't open output file!\n", stderr);
        return 1;
    }

    const bool input_is_stdin = std::strcmp(input, "-") == 0;
    std::unique_ptr<Song> song;
    if (input_is_stdin)
        song = load_from_stdin(static_cast<uint32_t>(sample_rate));
    else if (readable_by_name(input))
        song = song_load_file(widen_bytes(input), static_cast<uint32_t>(sample_rate));
    if (!song) {
        std::fputs("Can't open song!\n", stderr);
        return 1;
    }

    // A song may bring a chip clock of its own.
    if ((song->ay_clock != default_ay_clock || song->frame_rate != default_frame_rate) &&
        !settings_valid(sample_rate, oversample, song->ay_clock, song->frame_rate))
        return 1;

    if (metafile != nullptr) {
        const std::string name = text_bytes(song->name);
        const std::string author = text_bytes(song->author);
        std::fputs("Name: ", metafile);
        std::fwrite(name.data(), 1, name.size(), metafile);
        std::fputs("\nAuthor: ", metafile);
        std::fwrite(author.data(), 1, author.size(), metafile);
        std::fputs("\n", metafile);
        const bool failed = std::ferror(metafile) != 0;
        if (std::fclose(metafile) != 0 || failed) return write_error(meta_path);
    }

    song_set_oversample(*song, oversample);
    song->end_callback_arg = 0;
    song->end_callback = on_song_end;
    const int32_t length = song->length;

    static int16_t block[4096];  // 8192 bytes, reused for every block
    while (!finished) {
        const uint32_t n = song_render(*song, block, sizeof block);
        if (std::fwrite(block, 1, n, output) != n) return write_error(output_name);
        std::fprintf(stderr, "%d/%d\r", static_cast<int>(song->current_frame), length);
    }

    song.reset();  // destroys the song
    // Buffered bytes meet a full disk only here.
    if (std::fflush(output) != 0 || std::ferror(output) != 0) return write_error(output_name);
    if (!output_is_stdout && std::fclose(output) != 0) return write_error(output_name);
    return 0;
}
