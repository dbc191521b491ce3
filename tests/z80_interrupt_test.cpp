// The T-states the render and the seek count for the frame interrupt: those of
// the Z80 itself in every interrupt mode, whichever way z80ex was built.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "core/z80_interrupt.h"

namespace {

struct Memory {
    std::array<uint8_t, 65536> bytes{};
};

Z80EX_BYTE read(Z80EX_CONTEXT*, Z80EX_WORD address, int, void* memory) {
    return static_cast<Memory*>(memory)->bytes[address];
}
void write(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void* memory) {
    static_cast<Memory*>(memory)->bytes[address] = value;
}
Z80EX_BYTE port_read(Z80EX_CONTEXT*, Z80EX_WORD, void*) { return 0xFF; }
void port_write(Z80EX_CONTEXT*, Z80EX_WORD, Z80EX_BYTE, void*) {}
Z80EX_BYTE idle_bus(Z80EX_CONTEXT*, void*) { return 0xFF; }

TEST(Z80Interrupt, TakesTheZ80sOwnTStatesInEveryMode) {
    struct Case {
        int mode;
        bool halted;
        int32_t t_states;  // IM 0 runs RST 38h off the idle bus: as IM 1
    };
    const Case cases[] = {{0, false, 13}, {1, false, 13}, {2, false, 19},
                          {0, true, 13},  {1, true, 13},  {2, true, 19}};
    for (const Case& c : cases) {
        Memory memory;
        memory.bytes[0x8000] = c.halted ? 0x76 : 0x00;  // HALT or NOP
        memory.bytes[0x3BFF] = 0x00, memory.bytes[0x3C00] = 0x90;  // the IM 2 vector at I = 0x3B
        Z80EX_CONTEXT* z80 = z80ex_create(read, &memory, write, &memory, port_read, nullptr, port_write, nullptr,
                                          idle_bus, nullptr);
        ASSERT_NE(z80, nullptr);
        z80ex_set_reg(z80, regPC, 0x8000);
        z80ex_set_reg(z80, regSP, 0xF000);
        z80ex_set_reg(z80, regI, 0x3B);
        z80ex_set_reg(z80, regIM, static_cast<Z80EX_WORD>(c.mode));
        z80ex_set_reg(z80, regIFF1, 1);
        z80ex_set_reg(z80, regIFF2, 1);
        EXPECT_EQ(z80ex_step(z80), 4);
        EXPECT_EQ(z80ex_doing_halt(z80) != 0, c.halted);
        EXPECT_EQ(z80_accept_interrupt(z80), c.t_states) << "IM " << c.mode << (c.halted ? ", halted" : "");
        EXPECT_EQ(z80ex_get_reg(z80, regPC), c.mode == 2 ? 0x9000 : 0x0038);
        EXPECT_EQ(z80ex_get_reg(z80, regSP), 0xEFFE);
        // Interrupts are off now: the next one is not taken and costs nothing.
        EXPECT_EQ(z80_accept_interrupt(z80), 0);
        z80ex_destroy(z80);
    }
}

}  // namespace
