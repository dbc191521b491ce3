// The timer effects played: MFP timers kept in whole timer units, SID voices and
// digidrums overriding the volumes, the sync buzzer restarting the envelope; the
// frame's own mixer and volumes come back when an effect lets go.
#include "formats/streams/ym_effects.h"

#include <algorithm>

#include "chip/ay_chip.h"
#include "core/song.h"

namespace {

__extension__ typedef unsigned __int128 Wide;

// The smallest byte that sounds as each volume: nearest fixed level of the
// chip's table to byte x 257 on its 0..65535 scale, ties to the lower volume.
constexpr uint8_t ym_first_byte[16] = {0, 1, 2, 4, 5, 8, 11, 15, 21, 28, 39, 54, 74, 102, 140, 193};
constexpr uint8_t ay_first_byte[16] = {0, 2, 4, 6, 9, 13, 19, 28, 38, 53, 78, 103, 129, 163, 198, 235};

uint64_t timer_period(const Song& song, const YmEffectSlot& slot) {
    const uint64_t mfp_cycle = static_cast<uint64_t>(static_cast<uint32_t>(song.oversample)) * song.ay_clock;
    return static_cast<uint64_t>(ym_prescaler_divisors[slot.prescaler]) * slot.count * mfp_cycle;
}

// Whether the drum timer counts: a SID on the voice pauses it.
bool drum_counts(const YmVoiceEffects& voice) { return voice.drum_timer.running && !voice.sid_on; }

// Restarts the envelope as a write of `shape` to R13 would, leaving R13 stored.
void restart_envelope(AyChip& chip, uint8_t shape) {
    const uint8_t stored = chip.registers[13];
    chip.registers[13] = shape;
    ay_apply_register(chip, 13);
    chip.registers[13] = stored;
}

void advance_all(YmEffects& effects, const YmFile& file, AyChip& chip, uint64_t ticks) {
    for (YmVoiceEffects& voice : effects.voices) {
        if (voice.sid_timer.running && (voice.sid_timer.advance(ticks) & 1) != 0) voice.gate_open = !voice.gate_open;
        if (!drum_counts(voice)) continue;
        const uint64_t steps = voice.drum_timer.advance(ticks);
        if (steps == 0) continue;
        const std::vector<uint8_t>& samples = file.drums[voice.drum];
        if (voice.drum_position + steps >= samples.size()) {
            // Past the last byte: the drum holds that byte's level to the next frame.
            voice.drum_position = static_cast<uint32_t>(samples.size() - 1);
            voice.drum_timer.running = false;
        } else {
            voice.drum_position += static_cast<uint32_t>(steps);
        }
        voice.drum_level = ym_drum_level(samples[voice.drum_position], (file.attributes & ym_four_bit_drums) != 0,
                                         chip.level_table == chip.ym_levels);
    }
    // Restarts on one tick are all alike: one stands for them.
    if (effects.buzzer_timer.running && effects.buzzer_timer.advance(ticks) != 0)
        restart_envelope(chip, effects.buzzer_shape);
}

// The chip's mixer and volumes: the frame's own, with each voice's override.
void apply_overrides(const YmEffects& effects, AyChip& chip) {
    uint8_t mixer = effects.mixer;
    for (int v = 0; v < 3; ++v) {
        const YmVoiceEffects& voice = effects.voices[v];
        uint8_t volume = effects.volumes[v];
        if (voice.sid_on) {
            volume = voice.gate_open ? voice.sid_volume : 0;
        } else if (voice.drum_sounds) {
            volume = voice.drum_level;
            mixer = static_cast<uint8_t>(mixer | (1u << v) | (8u << v));  // tone and noise off
        }
        chip.registers[8 + v] = volume;
    }
    chip.registers[7] = mixer;
}

uint32_t next_countdown(YmEffects& effects) {
    uint64_t ticks = UINT32_MAX;
    for (const YmVoiceEffects& voice : effects.voices) {
        if (voice.sid_timer.running) ticks = std::min(ticks, voice.sid_timer.ticks_to_event());
        if (drum_counts(voice)) ticks = std::min(ticks, voice.drum_timer.ticks_to_event());
    }
    if (effects.buzzer_timer.running) ticks = std::min(ticks, effects.buzzer_timer.ticks_to_event());
    effects.countdown_set = static_cast<uint32_t>(ticks);
    return effects.countdown_set;
}

// Ticks since the countdown was last set, this one included.
uint64_t elapsed_ticks(const Song& song, const YmEffects& effects) {
    return effects.countdown_set - std::min(song.effect_countdown, effects.countdown_set);
}

void start_sid(YmVoiceEffects& voice, uint64_t period, uint8_t volume) {
    if (!voice.sid_timer.running) {
        voice.sid_timer.start(period);
        voice.gate_open = true;
    } else if (period != voice.sid_timer.period) {
        // The fraction of the period already run is kept.
        voice.sid_timer.accumulator =
            static_cast<uint64_t>(static_cast<Wide>(voice.sid_timer.accumulator) * period / voice.sid_timer.period);
        voice.sid_timer.period = period;
    }
    voice.sid_on = true;
    voice.sid_volume = volume;
}

void start_drum(YmVoiceEffects& voice, const YmFile& file, const AyChip& chip, uint64_t period, uint8_t drum) {
    if (drum >= file.drums.size() || file.drums[drum].empty()) return;  // a drum already playing goes on
    voice.drum = drum;
    voice.drum_position = 0;
    voice.drum_sounds = true;
    voice.drum_timer.start(period);
    voice.drum_level =
        ym_drum_level(file.drums[drum][0], (file.attributes & ym_four_bit_drums) != 0, chip.level_table == chip.ym_levels);
}

}  // namespace

uint64_t YmTimer::advance(uint64_t ticks) {
    accumulator += ticks * ym_timer_units_per_tick;
    if (accumulator < period) return 0;
    const uint64_t events = accumulator / period;
    accumulator %= period;
    return events;
}

uint8_t ym_drum_level(uint8_t sample, bool four_bit, bool ym_levels) {
    if (four_bit) return sample & 0x0F;
    const uint8_t* first = ym_levels ? ym_first_byte : ay_first_byte;
    uint8_t volume = 15;
    while (sample < first[volume]) --volume;
    return volume;
}

bool ym_has_played_effects(const YmFile& file) {
    constexpr uint32_t played = 1u << static_cast<uint32_t>(YmEffectType::sid) |
                                1u << static_cast<uint32_t>(YmEffectType::digidrum) |
                                1u << static_cast<uint32_t>(YmEffectType::sync_buzzer);
    return (ym_effects_used(file) & played) != 0;
}

void ym_effects_reset(Song& song, YmEffects& effects) {
    effects = YmEffects{};
    song.effect_countdown = effects.countdown_set;
}

void ym_effects_frame(Song& song, YmEffects& effects, const YmFile& file, uint32_t f) {
    AyChip& chip = song.chips[0];
    advance_all(effects, file, chip, elapsed_ticks(song, effects));
    for (YmVoiceEffects& voice : effects.voices) {
        if (voice.drum_sounds && !voice.drum_timer.running) voice.drum_sounds = false;  // ended: let go
        voice.sid_on = false;
    }
    effects.buzzer_timer.running = false;
    effects.mixer = chip.registers[7];
    for (int v = 0; v < 3; ++v) effects.volumes[v] = chip.registers[8 + v];

    YmEffectSlot slots[2];
    ym_effect_slots(file, f, slots);
    for (const YmEffectSlot& slot : slots) {
        if (!slot.active()) continue;
        YmVoiceEffects& voice = effects.voices[slot.voice - 1];
        const uint64_t period = timer_period(song, slot);
        if (period == 0) continue;  // an oversample factor of 0 stops every timer
        switch (slot.type) {
            case YmEffectType::sid: start_sid(voice, period, slot.parameter); break;
            case YmEffectType::digidrum: start_drum(voice, file, chip, period, slot.parameter); break;
            case YmEffectType::sync_buzzer:
                effects.buzzer_timer.start(period);
                effects.buzzer_shape = slot.parameter;
                restart_envelope(chip, slot.parameter);
                break;
            case YmEffectType::sinus_sid: break;  // decoded, not played: no waveform is known
        }
    }
    apply_overrides(effects, chip);
    song.effect_countdown = next_countdown(effects);
}

uint32_t ym_effects_event(Song& song, YmEffects& effects, const YmFile& file) {
    advance_all(effects, file, song.chips[0], elapsed_ticks(song, effects));
    apply_overrides(effects, song.chips[0]);
    return next_countdown(effects);
}
