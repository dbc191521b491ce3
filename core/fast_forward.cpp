// Playing on without sound, for seeking: the frames, the Z80 and the chip
// generators move exactly as song_render moves them, but nothing is mixed,
// filtered or written. The generators are brought up to date only where
// something can change them (a frame, a register write by Z80 code), many
// ticks at once, and a halted Z80 waits for its interrupt in one step.
#include "core/fast_forward.h"

#include <algorithm>

#include "chip/ay_chip.h"
#include "core/frame_step.h"

namespace {

// The T-states of one step of a halted Z80, in accumulator units.
constexpr int64_t halt_step = z80_halted_step;

// The output frames `ticks` ticks emit, and the sample accumulator after them.
uint64_t advance_sample_clock(AyChip& chip, uint64_t ticks) {
    const uint64_t threshold = chip.sample_threshold;
    uint64_t a = chip.sample_accumulator;
    uint64_t emitted = 0;
    if (ticks == 0) return 0;
    if (threshold >= 800 && a >= 1 && a <= threshold + 800) {
        // At most one pair is pending, so the count follows from the units added.
        emitted = sample_pairs_in_ticks(chip.sample_accumulator, chip.sample_threshold, ticks);
        a = a + 800 * ticks - emitted * threshold;
    } else {
        for (uint64_t t = 0; t < ticks; ++t) {
            if (a > threshold) a -= threshold, ++emitted;
            a += 800;
        }
    }
    chip.sample_accumulator = static_cast<uint32_t>(a);
    return emitted;
}

// What the generators are known to be at: `done` ticks advanced.
struct Generators {
    Song& song;
    uint64_t done = 0;

    void skip_to(uint64_t tick) {
        if (tick <= done) return;
        ay_chip_skip(song.chips[0], tick - done);
        if (song.two_chips) ay_chip_skip(song.chips[1], tick - done);
        done = tick;
    }
};

// The settings of the first chip's generators that register writes change.
struct WrittenSettings {
    int32_t tone_period[3];
    int32_t noise_period, env_period, env_step;
    uint8_t env_class;

    static WrittenSettings of(const AyChip& chip) {
        return {{chip.tone_period[0], chip.tone_period[1], chip.tone_period[2]},
                chip.noise_period, chip.env_period, chip.env_step, chip.env_class};
    }
    bool same_periods(const WrittenSettings& o) const {
        return tone_period[0] == o.tone_period[0] && tone_period[1] == o.tone_period[1] &&
               tone_period[2] == o.tone_period[2] && noise_period == o.noise_period && env_period == o.env_period;
    }
    void put(AyChip& chip) const {
        for (int c = 0; c < 3; ++c) chip.tone_period[c] = tone_period[c];
        chip.noise_period = noise_period;
        chip.env_period = env_period;
        chip.env_step = env_step;
        chip.env_class = env_class;
    }
};

FastForward player_forward(Song& song, uint64_t ticks) {
    AyChip& chip = song.chips[0];
    Generators generators{song};
    // As in the renderer: timer effects act for a one-chip player song only.
    const bool effects = song.effect_event != nullptr && !song.two_chips;
    uint64_t tick = 0;  // the next tick whose effect and frame source have not run
    while (tick < ticks) {
        const uint64_t accumulator = chip.frame_accumulator, period = chip.frame_period;
        const uint64_t frame_at = tick + (accumulator + 800 > period ? 0 : (period - accumulator) / 800);
        // The countdown is decremented first on every tick; from 0 it wraps.
        const uint64_t countdown = song.effect_countdown == 0 ? uint64_t{1} << 32 : song.effect_countdown;
        const uint64_t at = std::min(frame_at, effects ? tick + countdown - 1 : frame_at);
        if (at >= ticks) {
            chip.frame_accumulator = static_cast<uint32_t>(accumulator + 800 * (ticks - tick));
            if (effects) song.effect_countdown -= static_cast<uint32_t>(ticks - tick);
            break;
        }
        // Ticks up to `at` pass without an event; on `at` the effect comes
        // before the frame source, and both before the generators' step.
        generators.skip_to(at);
        uint64_t frame_accumulator = accumulator + 800 * (at - tick + 1);
        if (effects) {
            song.effect_countdown -= static_cast<uint32_t>(at - tick + 1);
            if (song.effect_countdown == 0) song.effect_countdown = song.effect_event(song);
        }
        const bool frame = frame_accumulator > period;
        if (frame) frame_accumulator -= period;
        chip.frame_accumulator = static_cast<uint32_t>(frame_accumulator);
        tick = at + 1;
        if (!frame) continue;
        if (song.play_frame != nullptr) song.play_frame(song);
        count_frame(song);
        if (song.stop_requested) {
            // The stopping tick still moves the generators, but emits nothing.
            generators.skip_to(tick);
            return {tick, advance_sample_clock(chip, at), true};
        }
    }
    generators.skip_to(ticks);
    return {ticks, advance_sample_clock(chip, ticks), false};
}

FastForward z80_forward(Song& song, uint64_t ticks) {
    AyChip& chip = song.chips[0];
    Z80EX_CONTEXT* z80 = song.z80.get();
    Generators generators{song};
    // Register writes show in apply_count and written_mask; the mask is kept
    // for whoever reads it, and cleared here to tell an envelope restart.
    uint16_t written = chip.written_mask;
    chip.written_mask = 0;
    uint32_t applies = chip.apply_count;
    WrittenSettings before = WrittenSettings::of(chip);

    // Writes made during `tick` take effect before that tick's generator step.
    const auto take_writes = [&](uint64_t tick) {
        if (chip.apply_count == applies) return;
        const WrittenSettings after = WrittenSettings::of(chip);
        const bool restarted = (chip.written_mask & (1u << 13)) != 0;
        written |= chip.written_mask;
        chip.written_mask = 0;
        applies = chip.apply_count;
        // Volumes and the mixer do not move the generators (a sampled drum
        // writes little else): nothing to bring up to date.
        if (!restarted && after.same_periods(before)) return;
        before.put(chip);
        generators.skip_to(tick);
        const WrittenSettings now = {{after.tone_period[0], after.tone_period[1], after.tone_period[2]},
                                     after.noise_period, after.env_period,
                                     restarted ? after.env_step : chip.env_step,
                                     restarted ? after.env_class : chip.env_class};
        now.put(chip);
        before = now;
    };

    const int64_t budget = chip.z80_step_budget;
    uint64_t tick = 0;
    while (tick < ticks) {
        if (chip.z80_step_accumulator >= budget) {
            chip.z80_step_accumulator -= chip.z80_step_budget;
            ++tick;
            continue;
        }
        while (chip.z80_step_accumulator < budget) {
            if (z80ex_doing_halt(z80) && chip.z80_int_accumulator <= chip.z80_int_period) {
                // Halted until the interrupt: steps of 4 T-states, the k-th of
                // which falls in the tick its accumulated T-states reach.
                take_writes(tick);
                const int64_t s = chip.z80_step_accumulator;
                const int64_t k = (static_cast<int64_t>(chip.z80_int_period) - chip.z80_int_accumulator) / halt_step + 1;
                const auto later = static_cast<uint64_t>((s + (k - 1) * halt_step) / budget);
                int64_t steps = k;
                if (tick + later >= ticks) {
                    // The interrupt lies beyond the span: only the steps before its end.
                    steps = (static_cast<int64_t>(ticks - tick) * budget - 1 - s) / halt_step + 1;
                    chip.z80_step_accumulator = static_cast<int32_t>(s + steps * halt_step - static_cast<int64_t>(ticks - tick) * budget);
                    chip.z80_int_accumulator += static_cast<int32_t>(steps * halt_step);
                    z80ex_set_reg(z80, regR, static_cast<Z80EX_WORD>(z80ex_get_reg(z80, regR) + steps));
                    tick = ticks;
                    break;
                }
                chip.z80_step_accumulator = static_cast<int32_t>(s + k * halt_step - static_cast<int64_t>(later) * budget);
                chip.z80_int_accumulator += static_cast<int32_t>(k * halt_step);
                // The refresh register counts every step of the halt.
                z80ex_set_reg(z80, regR, static_cast<Z80EX_WORD>(z80ex_get_reg(z80, regR) + k));
                tick += later;
            } else {
                z80_step(z80, chip.z80_step_accumulator, chip.z80_int_accumulator);
            }
            if (chip.z80_int_accumulator > chip.z80_int_period) {
                if (z80_frame_interrupt(z80, chip.z80_step_accumulator, chip.z80_int_accumulator, chip.z80_int_wait) < 0)
                    continue;
                take_writes(tick);
                chip.written_mask = written;
                count_frame(song);
                written = chip.written_mask;
                chip.written_mask = 0;
            }
        }
        if (tick >= ticks) break;
        chip.z80_step_accumulator -= chip.z80_step_budget;
        take_writes(tick);
        ++tick;
        if (song.stop_requested) {
            generators.skip_to(tick);
            chip.written_mask = written;
            return {tick, advance_sample_clock(chip, tick - 1), true};
        }
    }
    take_writes(ticks);
    generators.skip_to(ticks);
    chip.written_mask = written;
    return {ticks, advance_sample_clock(chip, ticks), false};
}

}  // namespace

uint64_t sample_pairs_in_ticks(uint32_t sample_accumulator, uint32_t threshold, uint64_t ticks) {
    if (ticks == 0) return 0;
    // A pair goes out on each tick that finds the accumulator above the
    // threshold, at most one a tick; below a tick's units every tick finds it so.
    if (threshold < accumulator_units_per_tick) return sample_accumulator > threshold ? ticks : ticks - 1;
    return (sample_accumulator + accumulator_units_per_tick * (ticks - 1) - 1) / threshold;
}

FastForward song_fast_forward(Song& song, uint64_t ticks) {
    if (song.stop_requested) return {0, 0, true};
    // As in song_render: a Z80 song without its machine plays on the frame clock.
    const FastForward run = song.is_z80 && song.z80 ? z80_forward(song, ticks) : player_forward(song, ticks);
    song.output_frames += run.samples;
    return run;
}
