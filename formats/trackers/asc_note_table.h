#pragma once

#include <cstdint>

// Tone periods of notes 0..85 shared by the ASC Sound Master and Pro Sound Creator players.
constexpr int asc_note_count = 86;
extern const uint16_t asc_note_table[asc_note_count];
