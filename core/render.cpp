#include <bit>
#include <cmath>
#include <cstring>

#include "chip/ay_chip.h"
#include "chip/ay_generators.h"
#include "core/song.h"

namespace {

// A Z80 interrupt attempted right after a prefix byte is refused; let it wait
// this many steps at most for the prefixed instruction to complete.
constexpr int32_t max_prefix_wait = 4;

// Left and right side by side. Each lane is rounded exactly as its scalar
// double expression would be, so pairing the sides changes no bit.
using Pair = double __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));

inline Pair pair(double left, double right) { return Pair{left, right}; }
inline Pair pair(double both) { return Pair{both, both}; }
// Stores as float32 and reads back.
inline Pair as_float32(Pair x) { return __builtin_convertvector(__builtin_convertvector(x, FloatPair), Pair); }

// The generators of one chip, copied out of the AyChip so that the loop keeps
// them in registers, with the mixer and amplitude registers decoded once per
// change. Most ticks change no channel's level: only a toggle, noise event or
// envelope step that some audible channel can hear asks for the levels to be
// formed again (`advance` returns true then).
struct LiveChip {
    int32_t tone_counter_a, tone_counter_b, tone_counter_c;
    int32_t tone_period_a, tone_period_b, tone_period_c;
    int32_t tone_output_a, tone_output_b, tone_output_c;
    int32_t noise_counter, noise_period, noise_output;
    uint32_t noise_lfsr;
    int32_t env_period, env_counter, env_step;
    uint8_t env_class;
    bool hears_tone_a, hears_tone_b, hears_tone_c, hears_noise, hears_envelope;
    const float* level_table;
    int32_t tone_off[3], noise_off[3];
    uint32_t envelope_mask[3];  // all ones where the channel follows the envelope
    uint32_t fixed_level[3];    // float bits of a fixed volume's level, else 0

    void load(const AyChip& chip) {
        level_table = chip.level_table;
        const uint8_t mixer = chip.registers[7];
        bool hears_tone[3];
        hears_noise = hears_envelope = false;
        for (int c = 0; c < 3; ++c) {
            tone_off[c] = (mixer >> c) & 1;
            noise_off[c] = (mixer >> (c + 3)) & 1;
            const uint8_t amplitude = chip.registers[8 + c];
            const bool follows = (amplitude & 0x10) != 0;
            envelope_mask[c] = follows ? ~0u : 0u;
            fixed_level[c] = follows ? 0u : std::bit_cast<uint32_t>(level_table[2 * (amplitude & 0x0F)]);
            const bool audible = follows || fixed_level[c] != 0;
            hears_tone[c] = audible && !tone_off[c];
            hears_noise = hears_noise || (audible && !noise_off[c]);
            hears_envelope = hears_envelope || follows;
        }
        hears_tone_a = hears_tone[0], hears_tone_b = hears_tone[1], hears_tone_c = hears_tone[2];
        tone_counter_a = chip.tone_counter[0], tone_counter_b = chip.tone_counter[1];
        tone_counter_c = chip.tone_counter[2];
        tone_period_a = chip.tone_period[0], tone_period_b = chip.tone_period[1], tone_period_c = chip.tone_period[2];
        tone_output_a = chip.tone_output[0], tone_output_b = chip.tone_output[1], tone_output_c = chip.tone_output[2];
        noise_counter = chip.noise_counter;
        noise_period = chip.noise_period;
        noise_output = chip.noise_output;
        noise_lfsr = chip.noise_lfsr;
        env_period = chip.env_period;
        env_counter = chip.env_counter;
        env_step = chip.env_step;
        env_class = chip.env_class;
    }

    void store(AyChip& chip) const {
        chip.tone_counter[0] = tone_counter_a, chip.tone_counter[1] = tone_counter_b;
        chip.tone_counter[2] = tone_counter_c;
        chip.tone_output[0] = tone_output_a, chip.tone_output[1] = tone_output_b, chip.tone_output[2] = tone_output_c;
        chip.noise_counter = noise_counter;
        chip.noise_output = noise_output;
        chip.noise_lfsr = noise_lfsr;
        chip.env_counter = env_counter;
        chip.env_step = env_step;
        chip.env_class = env_class;
    }

    // The counting half of ay_chip_tick.
    bool advance() {
        bool changed = false;
        if (tone_advance(tone_counter_a, tone_period_a, tone_output_a)) [[unlikely]] changed |= hears_tone_a;
        if (tone_advance(tone_counter_b, tone_period_b, tone_output_b)) [[unlikely]] changed |= hears_tone_b;
        if (tone_advance(tone_counter_c, tone_period_c, tone_output_c)) [[unlikely]] changed |= hears_tone_c;
        if (noise_advance(noise_counter, noise_period, noise_lfsr, noise_output)) [[unlikely]]
            changed |= hears_noise;
        if (envelope_advance(env_counter, env_period, env_step, env_class)) [[unlikely]]
            changed |= hears_envelope;
        return changed;
    }

    // The level half of ay_chip_tick, selecting on the float bits.
    void levels(float level[3]) const {
        const uint32_t envelope_level = std::bit_cast<uint32_t>(level_table[env_step]);
        const int32_t tone_output[3] = {tone_output_a, tone_output_b, tone_output_c};
        for (int c = 0; c < 3; ++c) {
            const uint32_t sounds =
                static_cast<uint32_t>((tone_off[c] | tone_output[c]) & (noise_off[c] | noise_output));
            const uint32_t amplitude = (envelope_level & envelope_mask[c]) | fixed_level[c];
            level[c] = std::bit_cast<float>(amplitude & (0u - sounds));
        }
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
    void levels(float level[3]) const {
        first.levels(level);
        if constexpr (kTwoChips) {
            float level2[3];
            second.levels(level2);
            for (int c = 0; c < 3; ++c)
                level[c] = static_cast<float>((static_cast<double>(level[c]) + level2[c]) * 0.5);
        }
    }
};

void count_frame(Song& song) {
    if (song.frame_hook != nullptr) song.frame_hook(song, song.frame_hook_arg);
    if (++song.current_frame >= static_cast<uint32_t>(song.length)) {
        song.current_frame = static_cast<uint32_t>(song.loop_frame);
        if (song.end_callback != nullptr) song.stop_requested = song.end_callback(song.end_callback_arg);
    }
}

// Whole instructions until this tick's share of T-states is spent; the excess
// is carried into the next tick. Returns whether a frame was counted.
template <class BeforeFrame>
bool run_z80_for_one_tick(Song& song, AyChip& chip, BeforeFrame before_frame) {
    bool frame = false;
    Z80EX_CONTEXT* z80 = song.z80.get();
    while (chip.z80_step_accumulator < chip.z80_step_budget) {
        const int32_t t = z80ex_step(z80) * 800;
        chip.z80_step_accumulator += t;
        chip.z80_int_accumulator += t;
        if (chip.z80_int_accumulator > chip.z80_int_period) {
            if (z80ex_last_op_type(z80) != 0 && chip.z80_int_wait < max_prefix_wait) {
                ++chip.z80_int_wait;
                continue;
            }
            chip.z80_int_wait = 0;
            const int32_t u = z80ex_int(z80) * 800;
            chip.z80_step_accumulator += u;
            chip.z80_int_accumulator = u;
            before_frame();
            count_frame(song);
            frame = true;
        }
    }
    chip.z80_step_accumulator -= chip.z80_step_budget;
    return frame;
}

// Truncates toward zero; values beyond 16 bits saturate.
int16_t to_sample(double y) {
    if (y >= 32767.0) return 32767;
    if (y <= -32768.0) return -32768;
    if (std::isnan(y)) return 0;
    return static_cast<int16_t>(y);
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
    // What Z80 code can change in the first chip, as last loaded.
    uint8_t registers[16];
    uint32_t apply_count;
    float beeper_level;
    uint32_t frame_accumulator, frame_period, sample_accumulator, sample_threshold;
    bool stop;

    void load(const Song& song) {
        const AyChip& chip = song.chips[0];
        const LowPassFilter& f = chip.filter;
        load_generators(song);
        x1 = pair(f.x_left_1, f.x_right_1), x2 = pair(f.x_left_2, f.x_right_2);
        y1 = pair(f.y_left_1, f.y_right_1), y2 = pair(f.y_left_2, f.y_right_2);
        b0 = pair(f.b0_a0), b1 = pair(f.b1_a0), b2 = pair(f.b2_a0), a1 = pair(f.a1_a0), a2 = pair(f.a2_a0);
        const float* g = chip.stereo_gains;
        gain_a = pair(g[0], g[1]), gain_b = pair(g[2], g[3]), gain_c = pair(g[4], g[5]);
        input = pair(f.input_left, f.input_right);
        frame_accumulator = chip.frame_accumulator, frame_period = chip.frame_period;
        sample_accumulator = chip.sample_accumulator, sample_threshold = chip.sample_threshold;
        stop = song.stop_requested != 0;
    }

    // What a register write or the beeper can change.
    void load_generators(const Song& song) {
        const AyChip& chip = song.chips[0];
        chips.load(song);
        beeper = pair(chip.beeper_level);
        levels_changed = true;
        std::memcpy(registers, chip.registers, sizeof registers);
        apply_count = chip.apply_count;
        beeper_level = chip.beeper_level;
    }

    bool chip_changed_outside(const Song& song) const {
        const AyChip& chip = song.chips[0];
        return chip.apply_count != apply_count || chip.beeper_level != beeper_level ||
               std::memcmp(registers, chip.registers, sizeof registers) != 0;
    }

    void store(Song& song) const {
        chips.store(song);
        store_filter_and_clocks(song);
    }

    void store_filter_and_clocks(Song& song) const {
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

// kEffects: the song's timer effects act between frames, on their own ticks.
template <bool kZ80, bool kTwoChips, bool kEffects = false>
uint32_t render_ticks(Song& song, int16_t* buffer, uint32_t n) {
    LoopState<kTwoChips> s;
    s.load(song);
    uint32_t i = 0;
    do {
        if constexpr (kEffects) {
            if (--song.effect_countdown == 0) [[unlikely]] {
                s.store(song);
                song.effect_countdown = song.effect_event(song);
                s.load_generators(song);
            }
        }
        if constexpr (kZ80) {
            // Most ticks' instructions leave the chip alone; reload only when
            // they wrote to it or a frame's hook and callback have run.
            AyChip& chip = song.chips[0];
            if (chip.z80_step_accumulator < chip.z80_step_budget) {
                s.chips.store(song);
                if (run_z80_for_one_tick(song, chip, [&] { s.store_filter_and_clocks(song); })) s.load(song);
                else if (s.chip_changed_outside(song)) s.load_generators(song);
            } else {
                chip.z80_step_accumulator -= chip.z80_step_budget;
            }
        } else {
            s.frame_accumulator += 800;
            if (s.frame_accumulator > s.frame_period) [[unlikely]] {
                s.frame_accumulator -= s.frame_period;
                s.store(song);
                if (song.play_frame != nullptr) song.play_frame(song);
                count_frame(song);
                s.load(song);
            }
        }
        s.levels_changed |= s.chips.advance();
        if (s.stop) [[unlikely]] break;

        // Mix, then the filter; products and sums in double, results in float32.
        if (s.levels_changed) [[unlikely]] {
            float level[3];
            s.chips.levels(level);
            s.input = as_float32(pair(level[0]) * s.gain_a + pair(level[1]) * s.gain_b +
                                 pair(level[2]) * s.gain_c + s.beeper);
            s.levels_changed = false;
        }
        const Pair y = as_float32(s.b0 * s.input + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2);
        s.x2 = s.x1, s.x1 = s.input, s.y2 = s.y1, s.y1 = y;

        if (s.sample_accumulator > s.sample_threshold) {
            s.sample_accumulator -= s.sample_threshold;
            buffer[i] = to_sample(y[0]);
            buffer[i + 1] = to_sample(y[1]);
            i += 2;
        }
        s.sample_accumulator += 800;
    } while (i < n);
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
    if (song.effect_event != nullptr && !z80 && !two) return render_ticks<false, false, true>(song, buffer, n);
    if (z80) return two ? render_ticks<true, true>(song, buffer, n) : render_ticks<true, false>(song, buffer, n);
    return two ? render_ticks<false, true>(song, buffer, n) : render_ticks<false, false>(song, buffer, n);
}
