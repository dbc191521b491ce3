// The Z80 of an .ay song: all 64 KB are RAM (the song's `module`), every port reads
// 0xFF, and the Spectrum's sound ports drive the first chip.
#include "zxay/ayfile.h"

namespace {

Song& song_of(void* user_data) { return *static_cast<Song*>(user_data); }

Z80Constructor z80_constructor = z80ex_create;

}  // namespace

Z80EX_BYTE z80_memory_read(Z80EX_CONTEXT*, Z80EX_WORD address, int m1_state, void* user_data) {
    Song& song = song_of(user_data);
    const Z80EX_BYTE value = song.module[address];
    if (m1_state != 0 && value == 0x76) song.halt_fetched = true;
    return value;
}

void z80_memory_write(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void* user_data) {
    song_of(user_data).module[address] = value;
}

Z80EX_BYTE z80_port_read(Z80EX_CONTEXT*, Z80EX_WORD, void*) { return 0xFF; }

void z80_port_write(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void* user_data) {
    Song& song = song_of(user_data);
    AyChip& chip = song.chips[0];
    const uint8_t low = port & 0xFF;
    const uint8_t high_bits = (port >> 8) & 0xC0;
    if (low == 0xFD) {
        if (high_bits == 0xC0) {  // 0xFFFD: select a register
            song.ay_register_latch = value;
        } else if (high_bits == 0x80) {  // 0xBFFD: write the selected one
            const uint8_t reg = song.ay_register_latch & 15;
            chip.registers[reg] = value;
            chip.written_mask |= static_cast<uint16_t>(1u << reg);
            ++song.chip_writes;
            // A latch above 13 (255 before any select) only stores the byte.
            if (song.ay_register_latch <= 13) ay_apply_register(chip, reg);
        }
    } else if (low == 0xFE) {  // ULA: bit 4 is the beeper
        const uint8_t bit = (value >> 4) & 1;
        if (bit != chip.beeper_bit) {
            chip.beeper_bit = bit;
            chip.beeper_level = bit != 0 ? -15000.0f : 0.0f;
            ++song.chip_writes;
        }
    }
}

// The byte on the data bus during an interrupt acknowledge: nothing drives it.
Z80EX_BYTE z80_vector_read(Z80EX_CONTEXT*, void*) { return 0xFF; }

bool z80_machine_create(Song& song) {
    song.z80.reset();
    song.z80.reset(z80_constructor(z80_memory_read, &song, z80_memory_write, &song, z80_port_read, &song,
                                z80_port_write, &song, z80_vector_read, nullptr));
    if (!song.z80) return false;
    z80ex_reset(song.z80.get());
    song.ay_register_latch = 255;
    return true;
}

void z80_machine_set_constructor(Z80Constructor constructor) {
    z80_constructor = constructor != nullptr ? constructor : z80ex_create;
}
