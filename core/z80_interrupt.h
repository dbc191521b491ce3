// The maskable interrupt as the Z80 takes it, whichever way z80ex was built.
#pragma once

#include <cstdint>

#include <z80ex/z80ex.h>

// Lets the CPU take the maskable interrupt if it can: its T-states, 0 when not
// taken. z80ex built to count each instruction's T-states at once sets the count
// outright where the exact build adds to it, so it drops the acknowledge's two
// wait states in IM 0 and IM 1 (IM 0 runs the one-byte instruction on the bus,
// always 0xFF here); IM 2 has none to drop. They are put back.
inline int32_t z80_accept_interrupt(Z80EX_CONTEXT* z80) {
#ifdef QUIBEL_Z80EX_FAST_STEP
    constexpr int32_t acknowledge_waits = 2;
    const bool waits_dropped = z80ex_get_reg(z80, regIM) != 2;
    const int32_t t = z80ex_int(z80);
    return t != 0 && waits_dropped ? t + acknowledge_waits : t;
#else
    return z80ex_int(z80);
#endif
}
