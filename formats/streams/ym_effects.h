// The timer effects of YM5!/YM6! files, played to the chip tick: SID voices,
// digidrums and the sync buzzer. Each is an Atari MFP timer firing at
// 2457600 / (divisor x count) Hz, kept in whole timer units (1/19660800 tick)
// so every event lands on the first tick at or after its exact time.
//
// The YM player's renderer hook calls `ym_effects_event` on the tick
// `Song::effect_countdown` reaches 0, and `ym_effects_frame` after each frame's register
// writes. Overrides are written into the chip's R7 and R8-R10 (the frame's own
// values are kept here and restored when an effect lets go).
#pragma once

#include <cstdint>

#include "formats/streams/ym_file.h"

struct Song;

// Timer units per tick: 8 x 2457600, so one MFP cycle is oversample x clock units.
constexpr uint64_t ym_timer_units_per_tick = 19660800;

// The MFP prescaler's divisors by index; 0 = stopped.
constexpr uint32_t ym_prescaler_divisors[8] = {0, 4, 10, 16, 50, 64, 100, 200};

struct YmTimer {
    bool running = false;
    uint64_t accumulator = 0;  // timer units since the last event; always below `period`
    uint64_t period = 0;       // timer units between events

    void start(uint64_t new_period) { running = true, accumulator = 0, period = new_period; }
    // Ticks until the next event (at least 1).
    uint64_t ticks_to_event() const {
        return (period - accumulator + ym_timer_units_per_tick - 1) / ym_timer_units_per_tick;
    }
    // Adds `ticks`; returns the events that fall in them.
    uint64_t advance(uint64_t ticks);
};

struct YmVoiceEffects {
    // SID: the voice's timer runs on once started, its gate flipping unheard.
    YmTimer sid_timer;
    bool gate_open = false;
    bool sid_on = false;
    uint8_t sid_volume = 0;
    // Digidrum: playing while its timer runs, then holding its last level
    // until the next frame start.
    YmTimer drum_timer;
    bool drum_sounds = false;
    uint32_t drum = 0;           // index into the file's drums
    uint32_t drum_position = 0;  // byte sounding now
    uint8_t drum_level = 0;      // its 4-bit volume
};

struct YmEffects {
    YmVoiceEffects voices[3];
    YmTimer buzzer_timer;  // runs only while a frame carries a buzzer
    uint8_t buzzer_shape = 0;
    // The frame's own mixer and volume bytes, as written to the chip.
    uint8_t mixer = 0;
    uint8_t volumes[3] = {};
    // The countdown last handed to the renderer: ticks elapsed since are
    // this minus the countdown's value now.
    uint32_t countdown_set = UINT32_MAX;
};

// Whether the file's frames start any effect this player plays.
bool ym_has_played_effects(const YmFile& file);

// Clears every timer and override (a new song).
void ym_effects_reset(Song& song, YmEffects& effects);

// The frame effect procedure, on the frame-start tick after frame `f`'s writes.
void ym_effects_frame(Song& song, YmEffects& effects, const YmFile& file, uint32_t f);

// What the renderer's hook does: applies the events due on this tick; returns
// the ticks until the next one.
uint32_t ym_effects_event(Song& song, YmEffects& effects, const YmFile& file);

// The 4-bit volume a drum byte sounds as: the low nibble of 4-bit drums, else
// the volume whose fixed level is nearest byte / 255 of full scale (ties lower).
uint8_t ym_drum_level(uint8_t sample, bool four_bit, bool ym_levels);
