// .ay files: the music player of a Spectrum program as Z80 code. The file's blocks
// are laid out in a 64 KB address space (the song's `module`) behind a small
// driver at address 0, and the Z80's sound-port writes reach the first chip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <z80ex/z80ex.h>

#include "core/song.h"

// One entry of the song list, positions resolved to file offsets. Positions may
// lie outside the file: bytes there read as zero.
struct AyFileSong {
    int64_t name_position = 0;
    int64_t data_position = 0;
    int64_t points_position = 0;
    int64_t blocks_position = 0;
    uint16_t length = 0;
    uint16_t fade_length = 0;
};

// Frames played when a song's length field is 0 (three minutes).
constexpr int32_t ayfile_default_length = 9000;

// One song of the list as the tools show it.
struct AyFileTrack {
    int32_t index = 0;
    WideString name;
    int32_t length = 0;  // frames, ayfile_default_length for a length field of 0
};

// Every song of the file's list, read without building a machine; empty without the signature.
std::vector<AyFileTrack> ayfile_tracks(const uint8_t* bytes, uint32_t size);

// Row 0 of the format table. There is no play_frame: the renderer steps the Z80.
// The song played is the Song's `track`; read_info sets `track_count`.
bool ayfile_detect(const uint8_t* bytes, uint32_t size);
void ayfile_init_player(Song& song);
// Why bytes of an .ay file of another kind than EMUL (such as ZXAYAMAD, whose
// songs are no Z80 programs) are not played; empty for any other bytes.
std::string ayfile_kind_refusal(const uint8_t* bytes, uint32_t size);
void ayfile_read_info(Song& song);
void ayfile_cleanup_player(Song& song);

// Lays out the address space and the start registers for one song.
void ayfile_load_memory(Song& song, const AyFileSong& chosen);

// The fill of 0x0100-0x3FFF is seeded from the clock unless a seed is fixed here
// (tests fix it so that every run is repeatable); nullopt returns to the clock.
void ayfile_set_fill_seed(std::optional<uint32_t> seed);

// Replaces the song's Z80 by a fresh, reset one; false when it cannot be made.
bool z80_machine_create(Song& song);

// What z80_machine_create makes the Z80 with: z80ex's constructor unless one
// that takes its place is given here (tests make it fail); nullptr restores it.
using Z80Constructor = decltype(&z80ex_create);
void z80_machine_set_constructor(Z80Constructor constructor);

// The Z80's view of the machine. `user_data` is the Song (none for the vector).
Z80EX_BYTE z80_memory_read(Z80EX_CONTEXT* cpu, Z80EX_WORD address, int m1_state, void* user_data);
void z80_memory_write(Z80EX_CONTEXT* cpu, Z80EX_WORD address, Z80EX_BYTE value, void* user_data);
Z80EX_BYTE z80_port_read(Z80EX_CONTEXT* cpu, Z80EX_WORD port, void* user_data);
void z80_port_write(Z80EX_CONTEXT* cpu, Z80EX_WORD port, Z80EX_BYTE value, void* user_data);
Z80EX_BYTE z80_vector_read(Z80EX_CONTEXT* cpu, void* user_data);
