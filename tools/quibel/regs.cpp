#include <cstdio>

#include "tools/quibel/commands.h"

int run_regs(int, char**) {
    std::fputs("quibel regs: not available yet\n", stderr);
    return 1;
}
