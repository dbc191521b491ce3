#pragma once

#include <cstdint>

// Tone periods of notes 0..95 shared by the Pro Tracker players.
extern const uint16_t pt_note_table[96];
