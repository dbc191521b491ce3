// Timing counts, level table, stereo gains and the output filter's design.
#include <gtest/gtest.h>

#include <cstring>

#include "chip/ay_chip.h"
#include "core/song.h"

namespace {

// Sets the factor and the Z80 flag before song_configure_chips, because the counts below are
// derived from them at that call; changing a field later has no effect until a chip is configured
// again.
std::unique_ptr<Song> configured_song(int32_t os, uint8_t is_z80) {
    auto song = song_create();
    song->oversample = os;
    song->is_z80 = is_z80;
    song_configure_chips(*song);
    return song;
}

TEST(Configure, DefaultClocksGiveTheWorkedCounts) {
    struct Case {
        int32_t os;
        double ticks_per_sample;
        uint32_t sample_threshold, frame_period;
        int32_t z80_step_budget, z80_int_period;
        float filter_rate;
    };
    // Worked for factor 1: 1773450 / 44100 / 8 is 5.0268 ticks a sample, and times 800 that is
    // 4021.4, kept as 4021. At 50 frames a second a frame is 4433.625 ticks, times 800 gives
    // 3546900. The filter rate is 1773450 / 8 with its fraction dropped. Factor 2 doubles these
    // and halves the Z80 step budget, while the interrupt period stays.
    const Case cases[] = {
        {1, 1773450.0 / 44100 / 8, 4021, 3546900, 12800, 56750400, 221681.0f},
        {2, 1773450.0 * 2 / 44100 / 8, 8042, 7093800, 6400, 56750400, 443362.0f},
    };
    for (const Case& c : cases) {
        auto song = configured_song(c.os, 1);
        for (const AyChip& chip : song->chips) {
            SCOPED_TRACE(c.os);
            EXPECT_DOUBLE_EQ(chip.ticks_per_sample, c.ticks_per_sample);
            EXPECT_EQ(chip.sample_threshold, c.sample_threshold);
            EXPECT_EQ(chip.frame_period, c.frame_period);
            EXPECT_EQ(chip.z80_step_budget, c.z80_step_budget);
            EXPECT_EQ(chip.z80_int_period, c.z80_int_period);
            EXPECT_EQ(chip.filter.design_rate, c.filter_rate);
            EXPECT_EQ(chip.filter.design_cutoff, 11025.0f);
            EXPECT_EQ(chip.filter.design_q, 1.0f);
            // The accumulator starts 800 beyond the threshold, so at 4821 for factor 1 and 8842
            // for factor 2.
            EXPECT_EQ(chip.sample_accumulator, c.sample_threshold + 800);
            EXPECT_EQ(chip.level_table, chip.ay_levels);
        }
    }
}

TEST(Configure, AnotherAyClock) {
    // With factor 2 the new clock gives 2000000 * 2 / 8 = 500000 ticks a second, which is the
    // filter's rate; over 50 frames and times 800 that is the frame period of 8000000.
    auto song = configured_song(2, 0);
    song_set_ay_clock(*song, 2000000);
    for (const AyChip& chip : song->chips) {
        EXPECT_NEAR(chip.ticks_per_sample, 11.3378, 1e-4);
        EXPECT_EQ(chip.sample_threshold, 9070u);
        EXPECT_EQ(chip.frame_period, 8000000u);
        EXPECT_EQ(chip.filter.design_rate, 500000.0f);
    }
}

// A play_frame callback that writes no registers and borrows song.length as its counter, so the
// test must zero that field first.
void count_frame(Song& song) { ++song.length; }

// A clock so high that a frame's count would not fit 32 bits: frames and samples
// still come, rather than an accumulator never reaching its threshold.
TEST(Configure, AbsurdClockStillGivesFramesAndSamples) {
    auto song = configured_song(1, 0);
    song->play_frame = count_frame;
    song->length = 0;
    song->loop_frame = 0;
    // Unbounded, the period would be 4000000000 / 8 / 50 * 800 = 8000000000, almost twice what 32
    // bits hold. The limit checked below also leaves room for one more step of 800 without a wrap.
    song_set_ay_clock(*song, 4000000000u);
    const AyChip& chip = song->chips[0];
    EXPECT_LE(chip.frame_period, 0xFFFFFFFFu - 800);
    EXPECT_GT(chip.sample_accumulator, chip.sample_threshold);  // no wrap
    int16_t pair[2];
    int32_t calls = 0;
    // Renders one stereo pair (4 bytes) a call until the first frame is played; the cap of 1000
    // turns a frame that never comes into a failure instead of an endless loop.
    while (song->length == 0 && calls < 1000) {
        EXPECT_EQ(song_render(*song, pair, sizeof pair), 4u);
        ++calls;
    }
    EXPECT_EQ(song->length, 1) << "no frame after " << calls << " pairs";
}

TEST(Configure, PlayerSongsKeepTheirZ80Counts) {
    auto song = configured_song(1, 0);
    // 17 and 19 are values no calculation here yields, so they show whether configuring touched
    // the counts of a song with is_z80 off.
    song->chips[0].z80_step_budget = 17;
    song->chips[0].z80_int_period = 19;
    song->oversample = 2;
    // A null song means the one the chip was configured with before: the factor just changed in it
    // is picked up, and the threshold goes from 4021 to 8042.
    ay_chip_configure(nullptr, song->chips[0]);
    EXPECT_EQ(song->chips[0].z80_step_budget, 17);
    EXPECT_EQ(song->chips[0].z80_int_period, 19);
    EXPECT_EQ(song->chips[0].sample_threshold, 8042u);
}

TEST(Configure, ZeroSampleOrFrameRateChangesNothing) {
    for (int which = 0; which < 2; ++which) {
        auto song = configured_song(2, 1);
        AyChip& chip = song->chips[0];
        // Marks in the running state, so that a partial reset would show up in the byte comparison
        // as well as changed settings would.
        chip.sample_accumulator = 12345;
        chip.filter.y_left_1 = 7.0f;
        AyChip before;
        std::memcpy(&before, &chip, sizeof chip);
        // Both rates are divisors, the sample rate for ticks per sample and the frame rate for the
        // frame period. The call has to give up before its first write.
        if (which == 0) song->sample_rate = 0;
        else song->frame_rate = 0.0f;
        // Each of these three would alter the chip if configuring went ahead: the threshold, the
        // level table and the gains.
        song->oversample = 1;
        song->chip_type = 1;
        song->stereo_layout = 3;
        ay_chip_configure(song.get(), chip);
        EXPECT_EQ(std::memcmp(&before, &chip, sizeof chip), 0) << which;
    }
}

TEST(Configure, UnconfiguredChipWaitsForASong) {
    AyChip chip;
    // Without an earlier song a null one leaves nothing to configure from, so the counts stay at
    // the zeros set by the init.
    ay_chip_init(chip);
    ay_chip_configure(nullptr, chip);
    EXPECT_EQ(chip.frame_period, 0u);
    EXPECT_EQ(chip.sample_threshold, 0u);
    EXPECT_EQ(chip.filter.design_rate, 0.0f);
}

TEST(Configure, FilterHistorySurvivesTheSameDesignOnly) {
    auto song = configured_song(2, 0);
    LowPassFilter& f = song->chips[0].filter;
    // The eight marks add up to 36, so one sum tells whether the history is intact (36) or cleared
    // (0).
    const auto mark = [&] {
        f.x_left_1 = 1.0f, f.x_left_2 = 2.0f, f.x_right_1 = 3.0f, f.x_right_2 = 4.0f;
        f.y_left_1 = 5.0f, f.y_left_2 = 6.0f, f.y_right_1 = 7.0f, f.y_right_2 = 8.0f;
    };
    const auto history_sum = [&] {
        return f.x_left_1 + f.x_left_2 + f.x_right_1 + f.x_right_2 + f.y_left_1 + f.y_left_2 + f.y_right_1 +
               f.y_right_2;
    };
    mark();
    ay_chip_configure(song.get(), song->chips[0]);
    // A new chip type and a chip reset leave the filter's design as it was, so neither may clear
    // the history, which would be heard as a click.
    song_set_chip_type(*song, 1);
    ay_chip_reset(song->chips[0]);
    EXPECT_EQ(history_sum(), 36.0f);

    // The rate, the clock and the factor each change the design, and old history does not fit new
    // coefficients. Marks are set again before each step because the step before cleared them.
    song->sample_rate = 48000;
    ay_chip_configure(song.get(), song->chips[0]);
    EXPECT_EQ(history_sum(), 0.0f);

    mark();
    song_set_ay_clock(*song, 2000000);
    EXPECT_EQ(history_sum(), 0.0f);

    mark();
    song->oversample = 3;
    ay_chip_configure(song.get(), song->chips[0]);
    EXPECT_EQ(history_sum(), 0.0f);
}

TEST(Configure, FilterIsAUnityGainLowPass) {
    auto song = configured_song(2, 0);
    const LowPassFilter& f = song->chips[0].filter;
    // Feed-forward terms in the ratio 1:2:1 put a double zero at half the filter's rate, as a
    // second-order low-pass needs.
    EXPECT_EQ(f.b2, f.b0);
    EXPECT_EQ(f.b1, 2.0f * f.b0);
    // The response at 0 Hz: the sum of the normalized feed-forward terms over one plus the
    // feedback terms.
    const double dc_gain = (double(f.b0_a0) + f.b1_a0 + f.b2_a0) / (1.0 + f.a1_a0 + f.a2_a0);
    EXPECT_NEAR(dc_gain, 1.0, 1e-5);
    EXPECT_GT(f.a0, 1.0f);
    // At a quarter of the output rate against the tick rate the poles sit well inside.
    EXPECT_LT(f.a2_a0, 1.0f);
    // The designed values at 44100 Hz and factor 2, every step rounded to float32.
    EXPECT_EQ(f.b0, 0x1.8f268p-8f);
    // Hex literals pin the exact float32 bits, so even a reordered calculation fails. a0 and a2
    // are 1 + alpha and 1 - alpha, with alpha = sin(w) / 2q, about 0.0778 for w = 2 pi * 11025 /
    // 443362.
    EXPECT_EQ(f.a0, 0x1.13eaf6p+0f);
    EXPECT_EQ(f.a1, -0x1.f9c366p+0f);
    EXPECT_EQ(f.a2, 0x1.d82a16p-1f);
    EXPECT_EQ(f.b0_a0, 0x1.725634p-8f);
    EXPECT_EQ(f.b1_a0, 0x1.725634p-7f);
    EXPECT_EQ(f.a1_a0, -0x1.d540e4p+0f);
    EXPECT_EQ(f.a2_a0, 0x1.b6147ep-1f);

    FilterDesign design;
    design.rate = 443362.0f;
    design.cutoff = 11025.0f;
    design.q = 1.0f;
    LowPassFilter again;
    // Designing directly from the same three numbers must give the same bytes, including the
    // history, which is still clear because nothing was rendered.
    filter_design(design, again);
    EXPECT_EQ(std::memcmp(&again, &f, sizeof f), 0);
}

TEST(Configure, ChipTypeSwitchesBothTablesAndKeepsTheRegisters) {
    auto song = configured_song(2, 0);
    write_ay_register(*song, 0, 0, 0x55);
    write_ay_register(*song, 1, 6, 0x11);
    song_set_chip_type(*song, 1);
    EXPECT_EQ(song->chips[0].level_table, song->chips[0].ym_levels);
    EXPECT_EQ(song->chips[1].level_table, song->chips[1].ym_levels);
    EXPECT_EQ(song->chips[0].registers[0], 0x55);
    // Periods are held scaled, here with factor 2: 0x55 (85) is kept as 170, and the noise value
    // 0x11 (17) as 68. Switching the type must not lose them.
    EXPECT_EQ(song->chips[0].tone_period[0], 0x55 * 2);
    EXPECT_EQ(song->chips[1].noise_period, 0x11 * 4);
    song_set_chip_type(*song, 0);
    EXPECT_EQ(song->chips[1].level_table, song->chips[1].ay_levels);
}

TEST(Configure, StereoLayoutsPlaceTheChannels) {
    // Each row holds three pairs, one per channel. A pair is 1.0/0.33, 0.67/0.67 or 0.33/1.0, and
    // the six rows are the six ways to deal these three out.
    const float expected[6][6] = {
        {1.0f, 0.33f, 0.67f, 0.67f, 0.33f, 1.0f}, {1.0f, 0.33f, 0.33f, 1.0f, 0.67f, 0.67f},
        {0.67f, 0.67f, 1.0f, 0.33f, 0.33f, 1.0f}, {0.33f, 1.0f, 1.0f, 0.33f, 0.67f, 0.67f},
        {0.67f, 0.67f, 0.33f, 1.0f, 1.0f, 0.33f}, {0.33f, 1.0f, 0.67f, 0.67f, 1.0f, 0.33f},
    };
    auto song = configured_song(2, 0);
    for (int layout = 0; layout < 6; ++layout) {
        song->stereo_layout = layout;
        ay_chip_configure(song.get(), song->chips[0]);
        for (int g = 0; g < 6; ++g) EXPECT_EQ(song->chips[0].stereo_gains[g], expected[layout][g]);
    }
}

}  // namespace
