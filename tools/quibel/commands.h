// Subcommands of the `quibel` tool; each returns the process exit status.
#pragma once

int run_info(int argc, char** argv);
int run_regs(int argc, char** argv);
int run_play(int argc, char** argv);
int run_convert(int argc, char** argv);
