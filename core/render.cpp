// The renderer: chip ticks, player frames or Z80 interrupts at their thresholds,
// the levels mixed to stereo, filtered and resampled to 16-bit PCM. Both sides
// are computed as pairs, rounded as the scalar expressions would be.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "chip/ay_chip.h"
#include "chip/ay_generators.h"
#include "core/bit_cast.h"
#include "core/frame_step.h"
#include "core/song.h"

namespace {

// Left and right side by side. Each lane is rounded exactly as its scalar
// double expression would be, so pairing the sides changes no bit.
using Pair = double __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));

inline Pair pair(double left, double right) { return Pair{left, right}; }
inline Pair pair(double both) { return Pair{both, both}; }
// Stores as float32 and reads back.
inline Pair as_float32(Pair x) { return __builtin_convertvector(__builtin_convertvector(x, FloatPair), Pair); }

// Four int32 lanes: the three tone channels side by side (the fourth idles).
using Lanes = int32_t __attribute__((vector_size(16)));
using ULanes = uint32_t __attribute__((vector_size(16)));
using Floats = float __attribute__((vector_size(16)));
// Whether any lane of a mask (each lane all ones or all zeros) is set.
inline bool any_lane(Lanes mask) {
#if defined(__x86_64__) || defined(__i386__)
    return _mm_movemask_epi8(portable::bit_cast<__m128i>(mask)) != 0;
#else
    const auto halves = portable::bit_cast<std::array<uint64_t, 2>>(mask);
    return (halves[0] | halves[1]) != 0;
#endif
}

// The generators of one chip, copied out of the AyChip so that the loop keeps
// them in registers, with the mixer and amplitude registers decoded once per
// change. Most ticks change no channel's level: only a toggle, noise event or
// envelope step that some audible channel can hear asks for the levels to be
// formed again (`advance` returns true then). The three tone counters count
// side by side, without a branch.
struct LiveChip {
    Lanes tone_counter, tone_period, tone_output;
    Lanes hears_tone;  // all ones where a toggle of that channel is audible
    int32_t noise_counter, noise_period, noise_output;
    uint32_t noise_lfsr;
    int32_t env_period, env_counter, env_step;
    uint8_t env_class;
    bool hears_noise, hears_envelope;
    const float* level_table;
    // Per channel, side by side as the tone counters (the fourth lane idles):
    Lanes tone_off, noise_off;  // 1 where the mixer turns it off
    Lanes envelope_mask;        // all ones where the channel follows the envelope
    Lanes fixed_level;          // float bits of a fixed volume's level, else 0

    void load(const AyChip& chip) {
        load_settings(chip);
        tone_counter = Lanes{chip.tone_counter[0], chip.tone_counter[1], chip.tone_counter[2], 0};
        tone_output = Lanes{chip.tone_output[0], chip.tone_output[1], chip.tone_output[2], 0};
        noise_counter = chip.noise_counter;
        noise_output = chip.noise_output;
        noise_lfsr = chip.noise_lfsr;
        env_counter = chip.env_counter;
        load_envelope(chip);
    }

    // What a register write sets: the periods and the decoded mixer and amplitudes.
    void load_settings(const AyChip& chip) {
        level_table = chip.level_table;
        const uint8_t mixer = chip.registers[7];
        hears_noise = hears_envelope = false;
        hears_tone = tone_off = noise_off = envelope_mask = fixed_level = Lanes{0, 0, 0, 0};
        for (int c = 0; c < 3; ++c) {
            tone_off[c] = (mixer >> c) & 1;
            noise_off[c] = (mixer >> (c + 3)) & 1;
            const uint8_t amplitude = chip.registers[8 + c];
            const bool follows = (amplitude & 0x10) != 0;
            envelope_mask[c] = follows ? -1 : 0;
            fixed_level[c] = follows ? 0 : portable::bit_cast<int32_t>(level_table[2 * (amplitude & 0x0F)]);
            const bool audible = follows || fixed_level[c] != 0;
            hears_tone[c] = audible && !tone_off[c] ? -1 : 0;
            hears_noise = hears_noise || (audible && !noise_off[c]);
            hears_envelope = hears_envelope || follows;
        }
        // The idle lane never reaches its period.
        tone_period = Lanes{chip.tone_period[0], chip.tone_period[1], chip.tone_period[2], INT32_MAX};
        noise_period = chip.noise_period;
        env_period = chip.env_period;
    }

    // What an envelope restart sets.
    void load_envelope(const AyChip& chip) {
        env_step = chip.env_step;
        env_class = chip.env_class;
    }

    void store(AyChip& chip) const {
        for (int c = 0; c < 3; ++c) chip.tone_counter[c] = tone_counter[c], chip.tone_output[c] = tone_output[c];
        chip.noise_counter = noise_counter;
        chip.noise_output = noise_output;
        chip.noise_lfsr = noise_lfsr;
        chip.env_counter = env_counter;
        chip.env_step = env_step;
        chip.env_class = env_class;
    }

    // The counting half of ay_chip_tick. A tone counter counts up (wrapping),
    // and on reaching its period drops by it and toggles the output.
    bool advance() {
        // The idle lane counts by nothing.
        tone_counter = portable::bit_cast<Lanes>(portable::bit_cast<ULanes>(tone_counter) + ULanes{1, 1, 1, 0});
        const Lanes toggles = tone_counter >= tone_period;
        tone_counter -= tone_period & toggles;
        tone_output ^= toggles & 1;
        bool changed = any_lane(toggles & hears_tone);
        if (noise_advance(noise_counter, noise_period, noise_lfsr, noise_output)) [[unlikely]]
            changed |= hears_noise;
        if (envelope_advance(env_counter, env_period, env_step, env_class)) [[unlikely]]
            changed |= hears_envelope;
        return changed;
    }

    // The level half of ay_chip_tick, selecting on the float bits: the three
    // channels' levels in the first three lanes.
    Lanes levels() const {
        const int32_t envelope_level = portable::bit_cast<int32_t>(level_table[env_step]);
        const Lanes sounds = (tone_off | tone_output) & (noise_off | noise_output);
        const Lanes amplitude = (envelope_level & envelope_mask) | fixed_level;
        return amplitude & -sounds;
    }
};

template <bool kTwoChips>
struct LiveChips {
    LiveChip first;
    LiveChip second;

    void load(const Song& song) {
        first.load(song.chips[0]);
        if constexpr (kTwoChips) second.load(song.chips[1]);
    }
    void store(Song& song) const {
        first.store(song.chips[0]);
        if constexpr (kTwoChips) second.store(song.chips[1]);
    }
    bool advance() {
        bool changed = first.advance();
        if constexpr (kTwoChips) changed |= second.advance();
        return changed;
    }
    // Each channel's level as a pair of doubles, the same for both sides; two
    // chips are averaged, the sum in double.
    void levels(Pair& a, Pair& b, Pair& c) const {
        const auto widen = [](Lanes levels, Pair& low, Pair& high) {
            const auto f = portable::bit_cast<Floats>(levels);
            low = __builtin_convertvector(__builtin_shufflevector(f, f, 0, 1), Pair);
            high = __builtin_convertvector(__builtin_shufflevector(f, f, 2, 3), Pair);
        };
        Pair low, high;
        widen(first.levels(), low, high);
        if constexpr (kTwoChips) {
            Pair second_low, second_high;
            widen(second.levels(), second_low, second_high);
            low = as_float32((low + second_low) * 0.5);
            high = as_float32((high + second_high) * 0.5);
        }
        a = __builtin_shufflevector(low, low, 0, 0);
        b = __builtin_shufflevector(low, low, 1, 1);
        c = __builtin_shufflevector(high, high, 0, 0);
    }
};

// Truncates toward zero; values beyond 16 bits saturate.
int16_t to_sample(double y) {
    if (y >= 32767.0) return 32767;
    if (y <= -32768.0) return -32768;
    if (std::isnan(y)) return 0;
    return static_cast<int16_t>(y);
}

// Ticks from now until `pairs` more pairs have gone out, the last one's tick
// included. A pair goes out on a tick whose accumulator is above the threshold;
// while the accumulator stays in its running range (800 to threshold + 800,
// where every configuration and every tick leaves it), the first T ticks emit
// (acc + 800 (T - 1) - 1) / threshold pairs, which gives T directly.
uint64_t ticks_to_fill(uint32_t accumulator, uint32_t threshold, uint32_t pairs) {
    const uint64_t acc = accumulator, thr = threshold;
    if (thr >= 800 && acc >= 800 && acc <= thr + 800) {
        const uint64_t need = pairs * thr + 1;
        return need <= acc ? 1 : 1 + (need - acc + 799) / 800;
    }
    uint64_t ticks = 0, a = acc;
    for (uint32_t left = pairs; left > 0; ++ticks) {
        if (a > thr) a -= thr, --left;
        a += 800;
    }
    return ticks;
}

// Everything the loop touches per tick, held in locals; `store` hands it back
// to the Song before anything outside the loop runs, `load` picks up what that
// changed (registers, periods, the beeper, a new configuration). The filter
// values are kept as doubles, each holding a float32 exactly.
template <bool kTwoChips>
struct LoopState {
    LiveChips<kTwoChips> chips;
    Pair x1, x2, y1, y2;
    Pair b0, b1, b2, a1, a2;  // normalised coefficients
    Pair gain_a, gain_b, gain_c, beeper;
    Pair input;
    bool levels_changed;  // form the levels and the mix again on this tick
    bool settled;         // the filter sits at a fixed point of the current input
    // Z80 writes to the first chip as last seen, and its envelope restarts.
    uint32_t chip_writes, envelope_restarts;
    uint32_t frame_accumulator, frame_period, sample_accumulator, sample_threshold;
    bool stop;

    void load(const Song& song) {
        const AyChip& chip = song.chips[0];
        const LowPassFilter& f = chip.filter;
        chips.load(song);
        note_first_chip(song);
        x1 = pair(f.x_left_1, f.x_right_1), x2 = pair(f.x_left_2, f.x_right_2);
        y1 = pair(f.y_left_1, f.y_right_1), y2 = pair(f.y_left_2, f.y_right_2);
        b0 = pair(f.b0_a0), b1 = pair(f.b1_a0), b2 = pair(f.b2_a0), a1 = pair(f.a1_a0), a2 = pair(f.a2_a0);
        const float* g = chip.stereo_gains;
        gain_a = pair(g[0], g[1]), gain_b = pair(g[2], g[3]), gain_c = pair(g[4], g[5]);
        input = pair(f.input_left, f.input_right);
        settled = false;
        frame_accumulator = chip.frame_accumulator, frame_period = chip.frame_period;
        sample_accumulator = chip.sample_accumulator, sample_threshold = chip.sample_threshold;
        stop = song.stop_requested != 0;
    }

    void note_first_chip(const Song& song) {
        const AyChip& chip = song.chips[0];
        beeper = pair(chip.beeper_level);
        levels_changed = true;
        chip_writes = song.chip_writes;
        envelope_restarts = chip.envelope_restarts;
    }

    // Whether Z80 code wrote to the first chip since it was last seen.
    bool first_chip_written(const Song& song) const { return song.chip_writes != chip_writes; }

    // Takes in what the writes changed; the counters running in the copy are
    // ahead of the chip's and stay.
    void take_writes(const Song& song) {
        const AyChip& chip = song.chips[0];
        chips.first.load_settings(chip);
        if (chip.envelope_restarts != envelope_restarts) chips.first.load_envelope(chip);
        note_first_chip(song);
    }

    void store(Song& song) const {
        chips.store(song);
        AyChip& chip = song.chips[0];
        LowPassFilter& f = chip.filter;
        f.x_left_1 = static_cast<float>(x1[0]), f.x_right_1 = static_cast<float>(x1[1]);
        f.x_left_2 = static_cast<float>(x2[0]), f.x_right_2 = static_cast<float>(x2[1]);
        f.y_left_1 = static_cast<float>(y1[0]), f.y_right_1 = static_cast<float>(y1[1]);
        f.y_left_2 = static_cast<float>(y2[0]), f.y_right_2 = static_cast<float>(y2[1]);
        f.input_left = static_cast<float>(input[0]), f.input_right = static_cast<float>(input[1]);
        chip.frame_accumulator = frame_accumulator;
        chip.sample_accumulator = sample_accumulator;
    }
};

using Bits = int64_t __attribute__((vector_size(16)));
inline bool same_bits(const Pair& a, const Pair& b) {
    const Bits equal = portable::bit_cast<Bits>(a) == portable::bit_cast<Bits>(b);
    return (equal[0] & equal[1]) != 0;
}

// The filter, ((((b0 x + b1 x1) + b2 x2) - a1 y1) - a2 y2) per side, as written.
namespace plain {
inline Pair round_to_float32(Pair x) { return as_float32(x); }
inline Pair filter_step(const Pair& b0, const Pair& b1, const Pair& b2, const Pair& a1, const Pair& a2,
                        const Pair& input, const Pair& x1, const Pair& x2, const Pair& y1, const Pair& y2) {
    return as_float32(b0 * input + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2);
}
#include "core/tick_loop.inc"
}  // namespace plain

// (The fused variant is compiled by GCC, whose target pragma it relies on;
// other compilers build the plain loop alone.)
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
// The same sums with fused multiply-adds. Every product of two float32 values
// is exact in double, so a fused step rounds exactly as the product and the
// sum would; and the chain each tick waits on, from y1 to y, becomes one fused
// step and one subtraction (a2 y2 is formed off the chain). Compiled for
// processors that have it and chosen at run time, so the build stays portable.
#pragma GCC push_options
#pragma GCC target("fma")
namespace fused {
inline Pair round_to_float32(Pair x) { return (Pair)_mm_cvtps_pd(_mm_cvtpd_ps((__m128d)x)); }
inline Pair filter_step(const Pair& b0, const Pair& b1, const Pair& b2, const Pair& a1, const Pair& a2,
                        const Pair& input, const Pair& x1, const Pair& x2, const Pair& y1, const Pair& y2) {
    __m128d last = _mm_mul_pd((__m128d)a2, (__m128d)y2);
    // Kept a product of its own: fused into the last subtraction it would put
    // a second fused step on the chain instead of a plain one.
    asm("" : "+x"(last));
    __m128d sum = _mm_mul_pd((__m128d)b0, (__m128d)input);
    sum = _mm_fmadd_pd((__m128d)b1, (__m128d)x1, sum);
    sum = _mm_fmadd_pd((__m128d)b2, (__m128d)x2, sum);
    sum = _mm_fnmadd_pd((__m128d)a1, (__m128d)y1, sum);
    return round_to_float32((Pair)_mm_sub_pd(sum, last));
}
#include "core/tick_loop.inc"
}  // namespace fused
#pragma GCC pop_options

const bool cpu_has_fma = __builtin_cpu_supports("fma");

template <bool kTwoChips>
void run_ticks(LoopState<kTwoChips>& s, uint64_t count, int16_t* buffer, uint32_t& i) {
    if (count == 0) return;
    if (cpu_has_fma) fused::run_ticks(s, count, buffer, i);
    else plain::run_ticks(s, count, buffer, i);
}
#else
template <bool kTwoChips>
void run_ticks(LoopState<kTwoChips>& s, uint64_t count, int16_t* buffer, uint32_t& i) {
    plain::run_ticks(s, count, buffer, i);
}
#endif

// Player songs: the ticks between two frames (and, with kEffects, the song's
// timer effects between frames, each on its own tick before that tick's frame)
// run in one stretch.
template <bool kTwoChips, bool kEffects>
uint32_t render_player(Song& song, int16_t* buffer, uint32_t n) {
    LoopState<kTwoChips> s;
    s.load(song);
    uint32_t i = 0;
    // What happens on a tick before its chips advance: an effect, then the frame.
    auto events = [&] {
        if constexpr (kEffects) {
            if (--song.effect_countdown == 0) {
                s.store(song);
                song.effect_countdown = song.effect_event(song);
                s.load(song);
            }
        }
        s.frame_accumulator += 800;
        if (s.frame_accumulator > s.frame_period) {
            s.frame_accumulator -= s.frame_period;
            s.store(song);
            if (song.play_frame != nullptr) song.play_frame(song);
            count_frame(song);
            s.load(song);
        }
    };
    if (s.stop) {  // stopped for good: the frame clock and the chips move one tick
        events();
        s.chips.advance();
        s.store(song);
        return 0;
    }
    uint64_t left = ticks_to_fill(s.sample_accumulator, s.sample_threshold, n / 2);
    while (left > 0) {
        // Ticks before the next one with an effect or a frame.
        uint64_t quiet = s.frame_accumulator <= s.frame_period ? (s.frame_period - s.frame_accumulator) / 800 : 0;
        if constexpr (kEffects) quiet = std::min<uint64_t>(quiet, song.effect_countdown - 1u);
        const uint64_t run = std::min(quiet, left);
        run_ticks(s, run, buffer, i);
        s.frame_accumulator += static_cast<uint32_t>(800 * run);
        if constexpr (kEffects) song.effect_countdown -= static_cast<uint32_t>(run);
        left -= run;
        if (left == 0) break;
        events();
        --left;
        if (s.stop) {
            s.chips.advance();
            break;
        }
        run_ticks(s, 1, buffer, i);
    }
    s.store(song);
    return i * 2;
}

// Whole instructions until this tick's share of T-states is spent; the excess
// is carried into the next tick. The stepping of a stopped song, tick by tick.
void run_z80_for_one_tick(Song& song, AyChip& chip) {
    Z80EX_CONTEXT* z80 = song.z80.get();
    while (chip.z80_step_accumulator < chip.z80_step_budget) {
        z80_step(z80, chip.z80_step_accumulator, chip.z80_int_accumulator);
        if (chip.z80_int_accumulator > chip.z80_int_period) {
            if (z80_frame_interrupt(z80, chip.z80_step_accumulator, chip.z80_int_accumulator, chip.z80_int_wait) < 0)
                continue;
            count_frame(song);
        }
    }
    chip.z80_step_accumulator -= chip.z80_step_budget;
}


// Z80 songs. The Z80 runs ahead of the chips; the ticks whose instructions
// have all run wait (`pending`) until a write to the chip, an interrupt or the
// end of the call, and then run in one stretch on the chip state that held
// before the write. So each write reaches the chip on the very tick whose
// instructions made it, as when the chip follows the Z80 tick by tick.
//
// One count of T-states runs from the start of the first pending tick; the
// interrupt's due point and the end of the call's ticks are points on it, so a
// step adds once and compares once, and the ticks an instruction began in are
// worked out only at a write or an interrupt.
template <bool kTwoChips>
uint32_t render_z80(Song& song, int16_t* buffer, uint32_t n) {
    AyChip& chip = song.chips[0];
    LoopState<kTwoChips> s;
    s.load(song);
    uint32_t i = 0;
    if (s.stop) {  // stopped for good: the Z80 and the chips move one tick
        run_z80_for_one_tick(song, chip);
        s.load(song);
        s.chips.advance();
        s.store(song);
        return 0;
    }
    Z80EX_CONTEXT* z80 = song.z80.get();
    int32_t wait = chip.z80_int_wait;
    const int64_t budget = chip.z80_step_budget;
    // T-states times 800: now, at the start of the last instruction, and where
    // the interrupt accumulator stood at 0.
    int64_t acc = chip.z80_step_accumulator, step_start = acc;
    int64_t int_origin = acc - chip.z80_int_accumulator;
    // Ticks this call may still start (the one that fills the buffer is the
    // last); where the next of them would begin, where the interrupt falls due
    // (past its period), and the nearer of the two.
    uint64_t room = ticks_to_fill(s.sample_accumulator, s.sample_threshold, n / 2);
    int64_t limit = static_cast<int64_t>(room) * budget;
    int64_t int_due = int_origin + chip.z80_int_period + 1;
    int64_t next = std::min(limit, int_due);
    // Runs the ticks before the one the last instruction began in.
    auto catch_up = [&] {
        const int64_t ticks = step_start / budget;
        run_ticks(s, static_cast<uint64_t>(ticks), buffer, i);
        room -= static_cast<uint64_t>(ticks);
        const int64_t passed = ticks * budget;
        acc -= passed, step_start -= passed, int_origin -= passed, limit -= passed, int_due -= passed, next -= passed;
    };
    auto save_z80 = [&] {
        chip.z80_step_accumulator = static_cast<int32_t>(acc);
        chip.z80_int_accumulator = static_cast<int32_t>(acc - int_origin);
        chip.z80_int_wait = wait;
    };
    for (;;) {
        if (acc >= next) [[unlikely]] {
            if (acc >= int_due) {
                int32_t int_acc = static_cast<int32_t>(acc - int_origin);
                const int32_t taken = z80_frame_interrupt(z80, acc, int_acc, wait);
                if (taken >= 0) {
                    if (taken != 0) song.halt_fetched = false;  // a halted CPU is awake again
                    int_origin = acc - int_acc;
                    int_due = int_origin + chip.z80_int_period + 1;
                    catch_up();
                    save_z80();
                    s.store(song);
                    count_frame(song);
                    s.load(song);
                    // A stopping frame's tick is the last this call starts.
                    if (s.stop) [[unlikely]] limit = std::min(limit, budget);
                    next = std::min(limit, int_due);
                }
            }
            if (acc >= limit) {  // the last tick's instructions are done
                if (s.stop) {    // the tick the stopping frame fell in goes by silent
                    acc -= budget;
                    s.chips.advance();
                } else {
                    step_start = limit;
                    catch_up();
                }
                break;
            }
        }
        step_start = acc;
        const int32_t t = z80_step(z80, acc);
        if (s.first_chip_written(song)) [[unlikely]] {
            catch_up();
            s.take_writes(song);
        } else if (t == z80_halted_step && song.halt_fetched && !s.stop && z80ex_doing_halt(z80)) [[unlikely]] {
            // The halted CPU repeats a 4-T-state NOP, each one counting R up,
            // until the interrupt: jump to the step before the one that lets it
            // in, or to the last tick this call may start.
            const int64_t steps_to_interrupt = (int_due - 1 - acc) / z80_halted_step;
            const int64_t time_in_room = limit - acc;
            const int64_t steps_in_room = time_in_room > 0 ? (time_in_room - 1) / z80_halted_step + 1 : 0;
            const int64_t skip = std::min(steps_to_interrupt, steps_in_room);
            if (skip > 0) {
                z80ex_set_reg(z80, regR, static_cast<Z80EX_WORD>(z80ex_get_reg(z80, regR) + skip));
                acc += skip * z80_halted_step;
            }
        }
    }
    save_z80();
    s.store(song);
    return i * 2;
}

}  // namespace

uint32_t song_render(Song& song, int16_t* buffer, uint32_t byte_count) {
    // Whole pairs only, so a buffer of odd size is never overrun.
    const uint32_t n = byte_count / 4 * 2;
    if (n == 0) return 0;
    // A Z80 song whose machine is missing plays silence on the frame clock.
    const bool z80 = song.is_z80 && song.z80;
    const bool two = song.two_chips != 0;
    uint32_t bytes = 0;
    if (song.effect_event != nullptr && !z80 && !two) bytes = render_player<false, true>(song, buffer, n);
    else if (z80) bytes = two ? render_z80<true>(song, buffer, n) : render_z80<false>(song, buffer, n);
    else bytes = two ? render_player<true, false>(song, buffer, n) : render_player<false, false>(song, buffer, n);
    song.output_frames += bytes / 4;
    return bytes;
}
