// One chip's registers, tone, noise and envelope generators and level lookup.
#include <gtest/gtest.h>

#include <vector>

#include "chip/ay_chip.h"
#include "core/song.h"

namespace {

// Checks one chip from outside by writing registers, ticking it a known number of times and
// comparing counters, outputs and levels with values worked out by hand. Apart from the level
// table test, each test or case gets its own song, so no chip state leaks between them. The
// oversample factor is set before the chip is configured, and derived periods are multiples of it.
// Chip references point into the song, so the song pointer has to stay in scope while they are
// used. Some cases set counters or outputs directly to start from an exact state.
std::unique_ptr<Song> song_with_oversample(int32_t os) {
    auto song = song_create();
    song->oversample = os;
    ay_chip_configure(song.get(), song->chips[0]);
    return song;
}

// Inclusive run of values from `from` to `to`, either direction.
std::vector<int> run(int from, int to) {
    std::vector<int> v;
    // The exit test sits after the push, so both ends are included and run(5, 5) gives the single
    // value 5.
    for (int x = from;; x += from <= to ? 1 : -1) {
        v.push_back(x);
        if (x == to) break;
    }
    return v;
}

// Repeated values at a seam are kept: run(1, 31) followed by run(31, 0) holds 31 twice, which the
// triangle envelopes rely on.
std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// The round brackets matter: repeat(0, 14) is fourteen zeros, while braces would build the
// two-element list 14, 0.
std::vector<int> repeat(int value, int count) { return std::vector<int>(count, value); }

TEST(AyChip, ResetLeavesSilenceAndHighPortRegisters) {
    auto song = song_with_oversample(2);
    AyChip& chip = song->chips[0];
    // Dirty every register and then tick, so the reset has changed registers and running counters
    // to undo.
    for (int r = 0; r < 16; ++r) write_ay_register(*song, 0, static_cast<uint8_t>(r), 0x5A);
    for (int i = 0; i < 100; ++i) ay_chip_tick(chip);
    ay_chip_reset(chip);

    for (int r = 0; r < 14; ++r) EXPECT_EQ(chip.registers[r], 0) << "R" << r;
    EXPECT_EQ(chip.registers[14], 0xFF);
    EXPECT_EQ(chip.registers[15], 0xFF);
    EXPECT_EQ(chip.env_class, 0);
    EXPECT_EQ(chip.env_step, 31);
    EXPECT_EQ(chip.noise_lfsr, 1u);
    EXPECT_EQ(chip.beeper_level, 0.0f);
    // With all registers at 0 the mixer lets tone and noise through, and period 0 keeps tone
    // toggling, so it is the zero amplitudes that keep the output silent.
    for (int i = 0; i < 1000; ++i) {
        const ChannelLevels l = ay_chip_tick(chip);
        ASSERT_EQ(l.a, 0.0f);
        ASSERT_EQ(l.b, 0.0f);
        ASSERT_EQ(l.c, 0.0f);
    }
}

TEST(AyChip, PeriodWritesScaleByOversampleAndKeepTheRawByte) {
    auto song = song_with_oversample(2);
    AyChip& chip = song->chips[0];
    // Only the low four bits of the high byte count: 0xFF and 0x34 give 0xF34, or 3892, doubled to
    // 7784. The high byte goes first here, so the low write must combine with the stored one.
    write_ay_register(*song, 0, 1, 0xFF);
    write_ay_register(*song, 0, 0, 0x34);
    EXPECT_EQ(chip.tone_period[0], 0xF34 * 2);
    EXPECT_EQ(chip.registers[1], 0xFF);

    write_ay_register(*song, 0, 5, 0x01);
    write_ay_register(*song, 0, 2, 0x10);
    EXPECT_EQ(chip.tone_period[2], 0x100 * 2);
    EXPECT_EQ(chip.tone_period[1], 0x10 * 2);

    write_ay_register(*song, 0, 6, 0xFF);
    // Noise keeps five bits, so 0xFF becomes 31, and it carries an extra factor of 2 beside the
    // oversampling: 31 * 2 * 2 = 124 ticks.
    EXPECT_EQ(chip.noise_period, 31 * 2 * 2);

    write_ay_register(*song, 0, 11, 0x02);
    write_ay_register(*song, 0, 12, 0x81);
    // 0x8102 is 33026, and doubled it is 66052, so the scaled period needs more than 16 bits.
    EXPECT_EQ(chip.env_period, 0x8102 * 2);

    // R14, R15 and numbers above 15 only store a byte.
    const AyChip before = chip;
    write_ay_register(*song, 0, 14, 0x12);
    write_ay_register(*song, 0, 31, 0x34);  // lands on R15
    EXPECT_EQ(chip.registers[14], 0x12);
    EXPECT_EQ(chip.registers[15], 0x34);
    EXPECT_EQ(chip.tone_period[0], before.tone_period[0]);
    EXPECT_EQ(chip.env_step, before.env_step);
    EXPECT_EQ(chip.env_class, before.env_class);

    // The same store through ay_apply_register, as the Z80 port handler does it.
    chip.registers[0] = 0x01;
    // The period is rebuilt from the stored bytes. R1 still holds 0xFF, so the new low byte 0x01
    // gives 0xF01.
    ay_apply_register(chip, 0);
    EXPECT_EQ(chip.tone_period[0], 0xF01 * 2);
}

TEST(AyChip, ToneCounterIsReducedByThePeriodNotCleared) {
    auto song = song_with_oversample(1);
    AyChip& chip = song->chips[0];
    // Period 0 toggles every tick while the counter keeps growing.
    std::vector<int> outputs;
    // The comma operator finishes the tick before the output is read, so each entry is the state
    // after its tick.
    for (int i = 0; i < 10; ++i) outputs.push_back((ay_chip_tick(chip), chip.tone_output[0]));
    EXPECT_EQ(outputs, join({{1, 0, 1, 0, 1, 0, 1, 0, 1, 0}}));
    EXPECT_EQ(chip.tone_counter[0], 10);

    // A new period counts on from 10: 11 and 7 each exceed it, then 5 ticks apart.
    write_ay_register(*song, 0, 0, 5);
    EXPECT_EQ(chip.tone_counter[0], 10);
    std::vector<int> toggles;
    int last = chip.tone_output[0];
    for (int tick = 1; tick <= 16; ++tick) {
        ay_chip_tick(chip);
        if (chip.tone_output[0] != last) toggles.push_back(tick);
        last = chip.tone_output[0];
    }
    // At most one reduction happens per tick: 10 counts to 11 and drops to 6, then to 7 and drops
    // to 2. Tick 5 reaches exactly 5 and toggles, so the comparison includes equality.
    EXPECT_EQ(toggles, (std::vector<int>{1, 2, 5, 10, 15}));
}

// With period 1 and factor 1 every call is a full envelope period. The starting step is not
// recorded, so a falling shape begins at 30 and a rising one at 1.
std::vector<int> envelope_steps(uint8_t shape, int count) {
    auto song = song_with_oversample(1);
    write_ay_register(*song, 0, 11, 1);
    write_ay_register(*song, 0, 13, shape);
    std::vector<int> steps;
    for (int i = 0; i < count; ++i) {
        ay_envelope_step(song->chips[0]);
        steps.push_back(song->chips[0].env_step);
    }
    return steps;
}

TEST(AyChip, EnvelopeShapesStepOncePerPeriod) {
    struct Case {
        uint8_t shape;
        std::vector<int> expected;
    };
    // Triangles (10, 14) hold each turning point for two periods, while sawtooths (8, 12) jump
    // straight to the other end. Shapes 16 and 0x80 are not reduced to four bits: 16 would
    // otherwise fall from 31 like shape 0.
    const Case cases[] = {
        {14, join({run(1, 31), run(31, 0), run(0, 31), run(31, 0)})},
        {10, join({run(30, 0), run(0, 31), run(31, 0), run(0, 5)})},
        {9, join({run(30, 0), repeat(0, 40)})},
        {0, join({run(30, 0), repeat(0, 40)})},
        {3, join({run(30, 0), repeat(0, 40)})},
        {11, join({run(30, 0), repeat(31, 40)})},
        {13, join({run(1, 31), repeat(31, 40)})},
        {15, join({run(1, 31), repeat(0, 40)})},
        {4, join({run(1, 31), repeat(0, 40)})},
        {7, join({run(1, 31), repeat(0, 40)})},
        {8, join({run(30, 0), run(31, 0), run(31, 20)})},
        {12, join({run(1, 31), run(0, 31), run(0, 10)})},
        {16, repeat(0, 70)},
        {0x80, repeat(0, 70)},
    };
    for (const Case& c : cases) {
        // The expected length decides how many steps are run. The shape is cast to int because a
        // uint8_t would print as a character.
        EXPECT_EQ(envelope_steps(c.shape, static_cast<int>(c.expected.size())), c.expected)
            << "shape " << int(c.shape);
    }
}

TEST(AyChip, EnvelopePeriodCountsTicksAndRewritingR13Restarts) {
    auto song = song_with_oversample(2);
    AyChip& chip = song->chips[0];
    write_ay_register(*song, 0, 11, 3);  // 6 ticks at factor 2
    write_ay_register(*song, 0, 13, 8);
    // Five calls stay short of the 6-tick period, so the step holds at 31 until the sixth.
    for (int i = 0; i < 5; ++i) ay_envelope_step(chip);
    EXPECT_EQ(chip.env_step, 31);
    ay_envelope_step(chip);
    EXPECT_EQ(chip.env_step, 30);
    for (int i = 0; i < 4; ++i) ay_envelope_step(chip);
    EXPECT_EQ(chip.env_counter, 4);

    // Writing the same shape again still restarts the step, but leaves the period counter at 4.
    write_ay_register(*song, 0, 13, 8);
    EXPECT_EQ(chip.env_step, 31);
    EXPECT_EQ(chip.env_counter, 4);
    ay_envelope_step(chip);
    ay_envelope_step(chip);
    EXPECT_EQ(chip.env_step, 30);  // the kept count finishes the period early

    // Shape 0x80: held at step 0, so an envelope channel is silent.
    write_ay_register(*song, 0, 7, 0x3F);
    // Tone and noise are off, so channel A shows the envelope level alone. The first tick falls
    // before a period ends, so the step must already be 0 from the R13 write.
    write_ay_register(*song, 0, 8, 0x10);
    write_ay_register(*song, 0, 13, 0x80);
    EXPECT_EQ(chip.env_class, 8);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(ay_chip_tick(chip).a, 0.0f);
}

TEST(AyChip, NoiseRegisterSequenceAndPeriod) {
    auto song = song_with_oversample(1);
    AyChip& chip = song->chips[0];
    ASSERT_EQ(chip.noise_period, 0);  // an event every tick
    std::vector<int> outputs;
    for (int i = 0; i < 20; ++i) {
        ay_chip_tick(chip);
        outputs.push_back(chip.noise_output);
    }
    // From the reset value 1 the output stays low for 14 events and first rises on the 15th.
    EXPECT_EQ(outputs, join({repeat(0, 14), {1, 0, 1, 0, 0, 0}}));

    // Starts at 20 to include the ticks above, so the total is the full distance back to the
    // starting value. The 200000 limit ends the loop if that value never returns.
    int events = 20;
    while (chip.noise_lfsr != 1 && events < 200000) {
        ay_chip_tick(chip);
        ++events;
    }
    EXPECT_EQ(events, 114681);
}

TEST(AyChip, NoiseEventsFollowThePeriodAndResetTheCounter) {
    auto song = song_with_oversample(2);
    AyChip& chip = song->chips[0];
    write_ay_register(*song, 0, 6, 3);  // 12 ticks
    // Starting from zero puts the first event exactly on tick 12 and the tenth on tick 120.
    chip.noise_counter = 0;
    int events = 0;
    for (int tick = 1; tick <= 120; ++tick) {
        const uint32_t before = chip.noise_lfsr;
        ay_chip_tick(chip);
        // The shift register is watched rather than the output, because the output can keep its
        // value across several events.
        if (chip.noise_lfsr != before) {
            ++events;
            EXPECT_EQ(tick % 12, 0) << "tick " << tick;
            EXPECT_EQ(chip.noise_counter, 0);
        }
    }
    EXPECT_EQ(events, 10);
}

TEST(AyChip, ChannelLevelsFollowMixerAndAmplitude) {
    struct Case {
        uint8_t chip_type, mixer, amplitude;
        int tone_output, noise_output;
        float expected;
    };
    const float ay15 = 65535 / 6.0f;
    // Mixer bits switch a source on when clear: 0x3E enables tone A, 0x37 noise A and 0x36 both.
    // Amplitude bit 0x10 selects the envelope, so 0xEF still means fixed volume 15. The YM
    // envelope case tells the two apart, since fixed 15 would give 9582 instead of 10922.5.
    const Case cases[] = {
        {0, 0x3F, 15, 0, 0, ay15},                 // tone and noise off: constant level
        {0, 0x3F, 14, 0, 0, float(55195 / 6.0)},   // fixed volume v reads entry 2v
        {1, 0x3F, 15, 0, 0, 9582.0f},              // YM fixed 15 is entry 30
        {1, 0x3F, 7, 0, 0, float(4407 / 6.0)},     // YM fixed 7 is entry 14
        {0, 0x3F, 0, 1, 1, 0.0f},                  // volume 0
        {0, 0x3E, 15, 0, 1, 0.0f},                 // tone on, low
        {0, 0x3E, 15, 1, 0, ay15},                 // tone on, high; noise off
        {0, 0x37, 15, 0, 0, 0.0f},                 // noise on, low
        {0, 0x37, 15, 1, 1, ay15},                 // noise on, high
        {0, 0x36, 15, 1, 0, 0.0f},                 // both on: needs both high
        {0, 0x36, 15, 0, 1, 0.0f},
        {0, 0x36, 15, 1, 1, ay15},
        {0, 0x3F, 0x10, 0, 0, ay15},               // envelope, step 31
        {1, 0x3F, 0x1F, 0, 0, ay15},               // envelope wins over the low bits
        {0, 0xC0 | 0x3F, 0xEF, 0, 0, ay15},        // unused high bits are ignored
    };
    for (const Case& c : cases) {
        auto song = song_with_oversample(1);
        song_set_chip_type(*song, c.chip_type);
        AyChip& chip = song->chips[0];
        write_ay_register(*song, 0, 0, 0xFF);  // long periods: nothing toggles in one tick
        write_ay_register(*song, 0, 1, 0x0F);
        write_ay_register(*song, 0, 6, 0x1F);
        write_ay_register(*song, 0, 12, 0xFF);
        chip.env_step = 31;  // envelope held at its top
        // Class 8 is what shape 0x80 selects, and its step does not move, so the 31 set above
        // survives the tick.
        chip.env_class = 8;
        chip.noise_counter = 0;
        write_ay_register(*song, 0, 7, c.mixer);
        write_ay_register(*song, 0, 8, c.amplitude);
        // Outputs are set last, after the register writes, so the single tick below mixes exactly
        // these values.
        chip.tone_output[0] = c.tone_output;
        chip.noise_output = c.noise_output;
        EXPECT_EQ(ay_chip_tick(chip).a, c.expected)
            << "type " << int(c.chip_type) << " mixer " << int(c.mixer) << " amp " << int(c.amplitude)
            << " tone " << c.tone_output << " noise " << c.noise_output;
    }
}

TEST(AyChip, LevelTables) {
    // A bare chip outside any song: init alone must fill both tables, whatever chip type is later
    // chosen.
    AyChip chip;
    ay_chip_init(chip);
    EXPECT_EQ(chip.song, nullptr);
    EXPECT_EQ(chip.ay_levels[31], 10922.5f);
    EXPECT_EQ(chip.ay_levels[30], 10922.5f);
    EXPECT_EQ(chip.ay_levels[0], 0.0f);
    EXPECT_EQ(chip.ay_levels[2], float(836 / 6.0));
    // AY levels come in equal pairs, 2 with 3 and 30 with 31, whereas the YM table has separate
    // values at 30 and 31.
    EXPECT_EQ(chip.ay_levels[3], float(836 / 6.0));
    EXPECT_EQ(chip.ym_levels[31], 10922.5f);
    EXPECT_EQ(chip.ym_levels[30], 9582.0f);
    EXPECT_EQ(chip.ym_levels[1], 0.0f);
    EXPECT_EQ(chip.ym_levels[2], float(248 / 6.0));
    for (int i = 1; i < 32; ++i) {
        // Not strictly greater, because the paired AY entries and the two zeros at the start of
        // the YM table are equal.
        EXPECT_GE(chip.ay_levels[i], chip.ay_levels[i - 1]);
        EXPECT_GE(chip.ym_levels[i], chip.ym_levels[i - 1]);
    }
    EXPECT_EQ(chip.filter.design_rate, 0.0f);
}

}  // namespace
