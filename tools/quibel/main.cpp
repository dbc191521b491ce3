// quibel: small tools over the library; each command's file says at its top
// whether it uses the C API or the internal headers.
#include <cstdio>
#include <cstring>

#include "quibel/quibel.h"
#include "tools/quibel/commands.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* help;
};

const Command commands[] = {
    {"convert", run_convert, "convert [options] INPUT...   songs and folders of songs to FLAC, WAV, Ogg, Opus or MP3 files"},
    {"info", run_info, "info [--json] FILE...   format, texts, length, loop frame and songs of each file"},
    {"play", run_play, "play [OPTIONS] INPUT...   play files and folders on the sound card (keys: play --help)"},
    {"regs", run_regs, "regs [--chip N] [--track N] FILE [OUT]   register dump of one pass, one line per frame"},
};

void list_commands(std::FILE* out) {
    std::fputs("usage: quibel COMMAND [ARGS]   (quibel COMMAND --help for its options)\n", out);
    for (const Command& command : commands) std::fprintf(out, "  quibel %s\n", command.help);
    std::fputs("  quibel --version   the version\n", out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        list_commands(stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quibel %s\n", quibel_version());
        return 0;
    }
    for (const Command& command : commands)
        if (argc >= 2 && std::strcmp(argv[1], command.name) == 0) return command.run(argc - 2, argv + 2);
    if (argc >= 2) std::fprintf(stderr, "quibel: unknown command %s\n", argv[1]);
    list_commands(stderr);
    return 2;  // a bad command line, as every command says it
}
