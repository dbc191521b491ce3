// quibel regs: the chip registers of one pass of a song, one text line per frame,
// in the plain-text dump format the reference dumps use.
// Uses the internal headers: the frame hook that sees every register write is not
// part of the C API.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chip/ay_chip.h"
#include "core/song.h"
#include "formats/format_table.h"
#include "tools/quibel/commands.h"
#include "tools/quibel/song_list.h"

namespace {

// The bits of each register that the chip reads.
constexpr uint8_t register_masks[14] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                        0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};

struct Dump {
    std::FILE* out = nullptr;
    int chip = 0;
    int32_t frames_left = 0;
    uint8_t previous[14] = {};
};

void dump_frame(Song& song, void* argument) {
    auto& dump = *static_cast<Dump*>(argument);
    AyChip& chip = song.chips[dump.chip];
    const uint16_t written = chip.written_mask;
    song.chips[0].written_mask = 0;
    song.chips[1].written_mask = 0;
    if (dump.frames_left <= 0) return;
    --dump.frames_left;

    char line[29];
    std::memset(line, ' ', 28);
    line[28] = '\0';
    bool changed = false;
    for (int r = 0; r < 14; ++r) {
        const uint8_t value = chip.registers[r] & register_masks[r];
        // The envelope shape counts as changed whenever written: a write restarts it.
        if (value != dump.previous[r] || (r == 13 && (written & (1u << 13)))) {
            std::snprintf(line + 2 * r, 3, "%02X", value);
            line[2 * r + 2] = ' ';
            changed = true;
        }
        dump.previous[r] = value;
    }
    line[28] = '\0';
    std::fprintf(dump.out, "%s\n", changed ? line : "=");
}

uint8_t stop_at_end(intptr_t) { return 1; }

const char help_text[] = "usage: quibel regs [--chip N] [--track N] FILE [OUT]\n"
                        "  --chip 0|1  the chip to dump: 1 is the second chip of a two-chip song (default 0)\n"
                        "  --track N   dump song N (from 0) of a many-song file\n"
                        "Exit status: 0 dumped, 1 the file could not be, 2 a bad command line.\n";

int usage() {
    std::fputs(help_text, stderr);
    return 2;
}

// A song number: digits only, from 0.
bool parse_track(const char* text, int32_t& track) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || value > 0xFFFF) return false;
    track = static_cast<int32_t>(value);
    return true;
}

}  // namespace

int run_regs(int argc, char** argv) {
    Dump dump;
    int32_t track = 0;
    std::vector<const char*> positional;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(help_text, stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--chip") == 0) {
            // Only 0 or 1: any other text named no chip, and was once taken as 0.
            if (i + 1 >= argc || (std::strcmp(argv[i + 1], "0") != 0 && std::strcmp(argv[i + 1], "1") != 0)) {
                std::fprintf(stderr, "quibel regs: --chip takes 0 or 1\n");
                return usage();
            }
            dump.chip = argv[++i][0] - '0';
        } else if (std::strcmp(argv[i], "--track") == 0) {
            if (i + 1 >= argc || !parse_track(argv[++i], track)) return usage();
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.empty() || positional.size() > 2) return usage();

    std::string unreadable;
    if (!readable_regular_file(positional[0], unreadable)) {
        std::fprintf(stderr, "quibel regs: %s\n", about(positional[0], unreadable).c_str());
        return 1;
    }
    const WideString path = widen_bytes(positional[0]);
    auto song = song_load_file(path, 44100, track);
    if (!song) {
        // Tell a song number past the list from a file that is no song at all.
        const auto first = track > 0 ? song_load_file(path, 44100) : nullptr;
        if (first)
            std::fprintf(stderr, "quibel regs: %s holds %d song%s (0 to %d): there is no song %d\n", positional[0],
                         first->track_count, first->track_count == 1 ? "" : "s", first->track_count - 1, track);
        else
            std::fprintf(stderr, "quibel regs: cannot open %s as a song\n", positional[0]);
        return 1;
    }
    if (dump.chip == 1 && !song->two_chips) {
        std::fprintf(stderr, "quibel regs: %s plays on one chip only\n", positional[0]);
        return 1;
    }
    dump.out = positional.size() == 2 ? std::fopen(positional[1], "w") : stdout;
    if (dump.out == nullptr) {
        std::fprintf(stderr, "quibel regs: cannot write %s\n", positional[1]);
        return 1;
    }

    // The converter's settings, so the dump shows what a conversion plays.
    song_set_oversample(*song, 2);
    dump.frames_left = song->length;
    song->chips[0].written_mask = song->chips[1].written_mask = 0;
    song->frame_hook = dump_frame;
    song->frame_hook_arg = &dump;
    song->end_callback = stop_at_end;

    std::fputs("000102030405060708090a0b0c0d\n", dump.out);
    static int16_t block[4096];
    while (!song->stop_requested) song_render(*song, block, sizeof block);

    if (dump.out != stdout) std::fclose(dump.out);
    return 0;
}
