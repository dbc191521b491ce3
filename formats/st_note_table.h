#pragma once

#include <cstdint>

// Tone periods of notes 0..95 shared by the Sound Tracker players (STC, STP).
extern const uint16_t st_note_table[96];
