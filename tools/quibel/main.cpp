// quibel: small tools over the library; each command's file says at its top
// whether it uses the C API or the internal headers.
#include <cstdio>
#include <cstring>

#include "tools/quibel/commands.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* help;
};

const Command commands[] = {
    {"info", run_info, "info [--json] FILE...   format, texts, length, loop frame and songs of each file"},
    {"play", run_play, "play [OPTIONS] INPUT...   play files and folders on the sound card (keys: play --help)"},
    {"regs", run_regs, "regs [--chip N] [--track N] FILE [OUT]   register dump of one pass, one line per frame"},
};

int usage() {
    std::fputs("usage: quibel COMMAND [ARGS]\n", stderr);
    for (const Command& command : commands) std::fprintf(stderr, "  quibel %s\n", command.help);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    for (const Command& command : commands)
        if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 2, argv + 2);
    return usage();
}
