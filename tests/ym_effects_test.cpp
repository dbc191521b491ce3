// YM5!/YM6! timer effects, checked at the chip tick on files of a few frames:
// SID voices, digidrums, the sync buzzer, and their decoding and damage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "chip/ay_chip.h"
#include "core/song.h"
#include "formats/streams/ym.h"
#include "formats/streams/ym_effects.h"
#include "reference_render.h"
#include "test_support.h"
#include "ym_builder.h"

namespace {

using namespace ym_builder;

constexpr int frame_ticks = 10000;  // 2 MHz at oversample 2, 50 frames a second

// Frames with every voice's tone and noise off, so a channel's level is its
// volume (or its override) alone.
Registers quiet_frame() {
    Registers r{};
    r[7] = 0x3F;
    r[13] = 0xFF;
    return r;
}

// YM6! slot `s` (0 or 1): code (type << 2 | voice), prescaler index, count.
void set_slot(Registers& r, int s, uint8_t type, uint8_t voice, uint8_t prescaler, uint8_t count) {
    const uint8_t code = static_cast<uint8_t>(type << 2 | voice);
    r[s == 0 ? 1 : 3] = static_cast<uint8_t>((r[s == 0 ? 1 : 3] & 0x0F) | code << 4);
    r[s == 0 ? 6 : 8] = static_cast<uint8_t>((r[s == 0 ? 6 : 8] & 0x1F) | prescaler << 5);
    r[14 + s] = count;
}
constexpr uint8_t sid = 0, drum = 1, sinus = 2, buzzer = 3;

// Plays a file tick by tick as the renderer orders a tick: the effect events
// due, then the frame (every `frame_ticks`, the first on tick 0), then the chip.
struct Ticker {
    std::unique_ptr<Song> song;
    long tick = 0;

    explicit Ticker(const Bytes& file, uint32_t clock_check = 0) : song(test_support::load_bytes(file)) {
        EXPECT_TRUE(song);
        song_set_oversample(*song, 2);
        if (clock_check != 0) {
            EXPECT_EQ(song->ay_clock, clock_check);
        }
    }
    ChannelLevels step() {
        Song& s = *song;
        if (s.effect_event != nullptr && --s.effect_countdown == 0) s.effect_countdown = s.effect_event(s);
        if (tick % frame_ticks == 0) s.play_frame(s);
        ++tick;
        return ay_chip_tick(s.chips[0]);
    }
    // Channel `c`'s level on each of the next `count` ticks.
    std::vector<float> levels(int c, long count) {
        std::vector<float> out;
        for (long i = 0; i < count; ++i) {
            const ChannelLevels l = step();
            out.push_back(c == 0 ? l.a : c == 1 ? l.b : l.c);
        }
        return out;
    }
    float fixed(int volume) const { return song->chips[0].level_table[2 * volume]; }
};

// The ticks (from 0) on which `levels` changes, and the level it changes to.
std::vector<std::pair<long, float>> changes(const std::vector<float>& levels) {
    std::vector<std::pair<long, float>> out;
    for (std::size_t t = 1; t < levels.size(); ++t)
        if (levels[t] != levels[t - 1]) out.push_back({static_cast<long>(t), levels[t]});
    return out;
}

Bytes ym6(const std::vector<Registers>& frames, std::vector<Bytes> drums = {}, uint32_t attributes = 0,
          uint32_t clock = 2000000) {
    Ym5 ym;
    ym.frames = frames;
    ym.drums = std::move(drums);
    ym.attributes = attributes;
    ym.clock = clock;
    return ym.bytes();
}

// ---- Timer ------------------------------------------------------------------------

TEST(YmEffectTimer, EventsFallOnTheFirstTickAtOrAfterTheirExactTime) {
    // A SID on A at volume 15 in every frame: the gate starts open on tick 0 and
    // flips at event k on ceil(k P / 19660800), across frames without drift;
    // several events on one tick all count (two flips cancel).
    const struct {
        uint32_t clock;
        uint8_t prescaler, count;
        long ticks;
    } cases[] = {
        {2000000, 1, 90, 40000},  {2000000, 7, 185, 2000000}, {1773450, 3, 17, 40000},
        {1773450, 5, 201, 400000}, {1000000, 1, 1, 3000},       {1773450, 1, 2, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.clock) + " Hz, index " + std::to_string(c.prescaler) + ", count " +
                     std::to_string(c.count));
        Registers r = quiet_frame();
        r[8] = 0x1F;  // bit 4 (envelope) is read as 0 under the SID
        set_slot(r, 0, sid, 1, c.prescaler, c.count);
        Ticker t(ym6({r}, {}, 0, c.clock), c.clock);
        const std::vector<float> a = t.levels(0, c.ticks);
        const uint64_t period = static_cast<uint64_t>(ym_prescaler_divisors[c.prescaler]) * c.count * 2 * c.clock;
        long wrong = 0;
        for (long tick = 0; tick < c.ticks; ++tick) {
            const uint64_t events = static_cast<uint64_t>(tick) * ym_timer_units_per_tick / period;
            const float expected = events % 2 == 0 ? t.fixed(15) : 0.0f;
            if (a[tick] != expected && ++wrong < 4) ADD_FAILURE() << "tick " << tick;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(YmEffectTimer, WorkedExampleEventTicks) {
    // Index 1, count 90 at 2 MHz, oversample 2: 73.2421875 ticks, events 74, 147, 220, 293 after the start.
    Registers r = quiet_frame();
    r[8] = 9;
    set_slot(r, 0, sid, 1, 1, 90);
    Ticker t(ym6({r}));
    const auto c = changes(t.levels(0, 300));
    ASSERT_GE(c.size(), 4u);
    EXPECT_EQ(c[0], std::make_pair(74L, 0.0f));
    EXPECT_EQ(c[1], std::make_pair(147L, t.fixed(9)));
    EXPECT_EQ(c[2].first, 220);
    EXPECT_EQ(c[3].first, 293);
}

TEST(YmEffectTimer, SeveralDrumBytesOnOneTickAreAllTaken) {
    // Index 1, count 1 at 1 MHz, oversample 2: 2.4576 events a tick, so the
    // drum skips bytes; the byte sounding on tick t is floor(t x 19660800 / P).
    Bytes samples(200);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i % 16);
    Registers r = quiet_frame();
    r[8] = 0;
    set_slot(r, 0, drum, 1, 1, 1);
    Ticker t(ym6({r}, {samples}, ym_four_bit_drums, 1000000), 1000000);
    const std::vector<float> a = t.levels(0, 100);
    const uint64_t period = 4 * 1 * 2 * 1000000;
    for (long tick = 0; tick < 100; ++tick) {
        const uint64_t byte = std::min<uint64_t>(tick * ym_timer_units_per_tick / period, samples.size() - 1);
        ASSERT_EQ(a[tick], t.fixed(static_cast<int>(byte % 16))) << tick;
    }
}

// ---- SID voice ---------------------------------------------------------------------

TEST(YmSid, RescaledPeriodKeepsThePhaseAsInTheWorkedExample) {
    // Frame 0: index 7, count 185 (7527.669 ticks): open on tick 0, closed at 7528.
    // Frame 1 on tick 10000, count 183 (7446.289): 2472.331 ticks run of the
    // second period, 0.32843 of it; the gate opens 5001 ticks after frame 1.
    Registers first = quiet_frame(), second = quiet_frame();
    first[8] = second[8] = 15;
    set_slot(first, 0, sid, 1, 7, 185);
    set_slot(second, 0, sid, 1, 7, 183);
    Ticker t(ym6({first, second}));
    const auto c = changes(t.levels(0, 20000));
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[0], std::make_pair(7528L, 0.0f));
    EXPECT_EQ(c[1], std::make_pair(15001L, t.fixed(15)));
}

TEST(YmSid, AGapRemovesTheOverrideWhileTheGateRunsOn) {
    // SID (index 1, count 90), a frame without it (volume 6 heard), SID again: the
    // gate is where the timer that ran through the gap puts it.
    Registers with = quiet_frame(), without = quiet_frame();
    with[8] = 12;
    without[8] = 6;
    set_slot(with, 0, sid, 1, 1, 90);
    Ticker t(ym6({with, without, with}));
    const std::vector<float> a = t.levels(0, 3 * frame_ticks);
    const double period = 4.0 * 90 * 2 * 2000000 / 19660800.0;
    for (long tick = 0; tick < 3 * frame_ticks; ++tick) {
        const long events = static_cast<long>(std::floor(tick / period + 1e-12));
        const float sid_level = events % 2 == 0 ? t.fixed(12) : 0.0f;
        const bool gap = tick >= frame_ticks && tick < 2 * frame_ticks;
        ASSERT_EQ(a[tick], gap ? t.fixed(6) : sid_level) << "tick " << tick;
    }
}

TEST(YmSid, GateMultipliesTheToneAsTheMixerSays) {
    // Tone on for A (period 5 at oversample 2: a toggle every 10 ticks), SID
    // with a slow gate: the channel sounds when both tone output and gate are up.
    Registers r = quiet_frame();
    r[0] = 5;
    r[7] = 0x3E;
    r[8] = 15;
    set_slot(r, 0, sid, 1, 7, 185);
    Ticker t(ym6({r}));
    const std::vector<float> a = t.levels(0, 9000);
    for (long tick = 0; tick < 9000; ++tick) {
        const bool tone_up = ((tick + 1) / 10) % 2 == 1;
        const bool gate = tick < 7528;
        ASSERT_EQ(a[tick], tone_up && gate ? t.fixed(15) : 0.0f) << "tick " << tick;
    }
}

// ---- Digidrums -------------------------------------------------------------------

TEST(YmDrum, BytesSoundOnTheEventTicksAtTheirLevels) {
    // Index 1, count 90: bytes on ticks 0, 74, 147, 220; tone and noise gated
    // off even with the mixer letting them through.
    const struct {
        const char* what;
        Bytes samples;
        uint32_t attributes;
        std::vector<int> volumes;
    } cases[] = {
        {"4-bit", {0xF0, 0x08, 0x7F, 0x35}, ym_four_bit_drums, {0, 8, 15, 5}},
        {"8-bit", {0, 192, 193, 255}, 0, {0, 14, 15, 15}},
        {"8-bit boundaries", {1, 140, 139, 20}, 0, {1, 14, 13, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Registers r = quiet_frame();
        r[7] = 0;  // tone and noise on: the drum gates them off
        r[0] = 3;
        r[9] = 2;  // drum 2 on B
        set_slot(r, 1, drum, 2, 1, 90);
        Ticker t(ym6({r}, {{1}, {1}, c.samples}, c.attributes));
        const std::vector<float> b = t.levels(1, 300);
        const long starts[] = {0, 74, 147, 220};
        for (int k = 0; k < 4; ++k)
            for (long tick = starts[k]; tick < (k < 3 ? starts[k + 1] : 300); ++tick)
                ASSERT_EQ(b[tick], t.fixed(c.volumes[k])) << "byte " << k << " tick " << tick;
    }
}

TEST(YmDrum, NearestLevelRuleAgainstTheChipsTables) {
    const int ym[16] = {0, 248, 670, 1010, 1552, 2314, 3131, 4407, 5968, 8415, 11421, 15957, 21759, 30523, 41434, 57492};
    const int ay[16] = {0, 836, 1212, 1773, 2619, 3875, 5397, 8823, 10392, 16706, 23339, 29292, 36969, 46421, 55195, 65535};
    for (const int* table : {ym, ay}) {
        for (int byte = 0; byte < 256; ++byte) {
            int best = 0;
            for (int v = 1; v < 16; ++v)
                if (std::abs(table[v] - byte * 257) < std::abs(table[best] - byte * 257)) best = v;
            EXPECT_EQ(ym_drum_level(static_cast<uint8_t>(byte), false, table == ym), best) << byte;
        }
    }
    EXPECT_EQ(ym_drum_level(0xA7, true, true), 7);
}

TEST(YmDrum, EndsHoldRestartsAndCarriesOver) {
    const Bytes samples = {5, 6, 7};
    Registers start = quiet_frame(), plain = quiet_frame();
    start[8] = plain[8] = 0;  // drum 0; after it the register's volume 0
    plain[8] = 3;
    set_slot(start, 0, drum, 1, 1, 90);
    // Long drum (index 7, count 255: 10375.98 ticks a byte) carried over frames without a drum code.
    Registers slow = start;
    set_slot(slow, 0, drum, 1, 7, 255);
    const struct {
        const char* what;
        std::vector<Registers> frames;
        std::vector<std::pair<long, int>> expected;  // (tick, volume) from then on
        long ticks;
    } cases[] = {
        // Bytes on 0, 74, 147; the event at 220 passes the end: byte 2 holds to the next frame.
        {"end held to the frame start", {start, plain}, {{0, 5}, {74, 6}, {147, 7}, {10000, 3}}, 20000},
        {"carried across frames", {slow, plain, plain}, {{0, 5}, {10376, 6}, {20752, 7}}, 30000},
        {"a restart cuts to byte 0", {slow, start}, {{0, 5}, {10000, 5}, {10074, 6}, {10147, 7}, {20000, 5}}, 30000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ticker t(ym6(c.frames, {samples}, ym_four_bit_drums));
        const long ticks = c.ticks;
        const std::vector<float> a = t.levels(0, ticks);
        for (std::size_t k = 0; k < c.expected.size(); ++k) {
            const long end = k + 1 < c.expected.size() ? c.expected[k + 1].first : ticks;
            for (long tick = c.expected[k].first; tick < end && tick < ticks; ++tick)
                ASSERT_EQ(a[tick], t.fixed(c.expected[k].second)) << "tick " << tick;
        }
    }
}

TEST(YmDrum, VoicesRunApartAndASidPausesTheDrum) {
    // Drums on B (slot 1) and C (slot 2) at once, each at its own rate.
    Registers both = quiet_frame();
    both[9] = 0;
    both[10] = 1;
    set_slot(both, 0, drum, 2, 1, 90);
    set_slot(both, 1, drum, 3, 1, 45);
    Ticker t(ym6({both}, {{1, 2, 3}, {9, 10, 11}}, ym_four_bit_drums));
    std::vector<ChannelLevels> l;
    for (int i = 0; i < 120; ++i) l.push_back(t.step());
    EXPECT_EQ(l[0].b, t.fixed(1));
    EXPECT_EQ(l[73].b, t.fixed(1));
    EXPECT_EQ(l[74].b, t.fixed(2));
    EXPECT_EQ(l[36].c, t.fixed(9));
    EXPECT_EQ(l[37].c, t.fixed(10));
    EXPECT_EQ(l[74].c, t.fixed(11));

    // A drum on A (index 1, count 90), then a frame with a SID on A (V 4, slow
    // gate): the drum pauses inaudibly, then goes on from where it stopped.
    Registers drum_frame = quiet_frame(), sid_frame = quiet_frame(), none = quiet_frame();
    set_slot(drum_frame, 0, drum, 1, 1, 90);
    drum_frame[8] = 0;
    sid_frame[8] = 4;
    set_slot(sid_frame, 0, sid, 1, 7, 255);
    none[8] = 0;
    // Bytes every 73.24 ticks: the drum is long enough to outlast two frames.
    Bytes samples(300);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i % 16);
    Ticker p(ym6({drum_frame, sid_frame, none}, {samples}, ym_four_bit_drums));
    const std::vector<float> a = p.levels(0, 3 * frame_ticks);
    // By frame 1 the drum has run 10000 ticks: events at ceil(k x 73.2421875).
    const double period = 73.2421875;
    const long byte_at_pause = static_cast<long>(std::floor(10000 / period));
    EXPECT_EQ(a[frame_ticks - 1], p.fixed(static_cast<int>(byte_at_pause % 16)));
    for (long tick = frame_ticks; tick < 2 * frame_ticks; ++tick) ASSERT_EQ(a[tick], p.fixed(4)) << tick;
    // Resumed with its accumulator: the next byte comes when the remaining part of the period has run.
    const double ran = 10000 - byte_at_pause * period;
    const long next = 2 * frame_ticks + static_cast<long>(std::ceil(period - ran - 1e-9));
    EXPECT_EQ(a[2 * frame_ticks], p.fixed(static_cast<int>(byte_at_pause % 16)));
    EXPECT_EQ(a[next - 1], p.fixed(static_cast<int>(byte_at_pause % 16)));
    EXPECT_EQ(a[next], p.fixed(static_cast<int>((byte_at_pause + 1) % 16)));
}

// ---- Sync buzzer -----------------------------------------------------------------

// Ticks on which the envelope restarted. With period 0 it steps every tick, and
// shape 13 rises from 0 and holds at 31: step 1 is seen only on a restart's tick.
std::vector<long> restarts(Ticker& t, long ticks) {
    std::vector<long> out;
    for (long i = 0; i < ticks; ++i) {
        t.step();
        if (t.song->chips[0].env_step == 1) out.push_back(i);
    }
    return out;
}

TEST(YmBuzzer, RestartsOnTheFrameTickAndEachEventKeepingR13) {
    // Index 1, count 100 (81.380 ticks): restarts at 0, 82, 163, 245, 326;
    // shape 13 from the volume byte of the slot's voice; the frame's R13
    // (shape 8, written first) stays stored.
    Registers r = quiet_frame();
    r[8] = 0x10 | 13;
    r[13] = 8;
    set_slot(r, 0, buzzer, 1, 1, 100);
    Registers again = r;
    again[13] = 0xFF;
    Ticker t(ym6({r, again}));
    const std::vector<long> hits = restarts(t, 12000);
    const std::vector<long> expected = {0, 82, 163, 245, 326};
    ASSERT_GE(hits.size(), 5u);
    EXPECT_EQ(std::vector<long>(hits.begin(), hits.begin() + 5), expected);
    EXPECT_EQ(t.song->chips[0].registers[13], 8);
    // The grid starts again at frame 1 (tick 10000), not where frame 0's left off.
    EXPECT_NE(std::find(hits.begin(), hits.end(), 10000L), hits.end());
    EXPECT_NE(std::find(hits.begin(), hits.end(), 10082L), hits.end());
}

TEST(YmBuzzer, SecondBuzzerOfAFrameWins) {
    Registers r = quiet_frame();
    r[8] = 0x10 | 8;   // slot 1's shape (falling sawtooth)
    r[9] = 0x10 | 13;  // slot 2's shape
    set_slot(r, 0, buzzer, 1, 1, 100);
    set_slot(r, 1, buzzer, 2, 1, 50);
    Ticker t(ym6({r}));
    const std::vector<long> hits = restarts(t, 200);
    // Index 1, count 50: 40.69 ticks: 41, 82, 123, 163.
    const std::vector<long> expected = {0, 41, 82, 123, 163};
    ASSERT_GE(hits.size(), 5u);
    EXPECT_EQ(std::vector<long>(hits.begin(), hits.begin() + 5), expected);
}

TEST(YmBuzzer, StopsWithTheFramesThatCarryIt) {
    Registers r = quiet_frame(), none = quiet_frame();
    r[8] = none[8] = 0x10 | 13;
    set_slot(r, 0, buzzer, 1, 1, 100);
    Ticker t(ym6({r, none, none}));
    const std::vector<long> hits = restarts(t, 30000);
    ASSERT_FALSE(hits.empty());
    EXPECT_LT(hits.back(), frame_ticks);
    EXPECT_EQ(t.song->chips[0].registers[13], 0);  // never written
    EXPECT_EQ(t.song->chips[0].env_step, 31);        // the shape the buzzer left runs on
}

// ---- Decoding ---------------------------------------------------------------------

TEST(YmEffectSlots, EachTypeInEachSlotOnEachVoice) {
    for (uint8_t version : {5, 6}) {
        for (int s = 0; s < 2; ++s) {
            for (uint8_t voice = 0; voice < 4; ++voice) {
                for (uint8_t type = 0; type < 4; ++type) {
                    Ym5 ym;
                    ym.signature = version == 5 ? "YM5!" : "YM6!";
                    Registers r = quiet_frame();
                    r[8] = 0x0B, r[9] = 0x1C, r[10] = 0x0D;
                    set_slot(r, s, type, voice, static_cast<uint8_t>(3 + s), static_cast<uint8_t>(40 + s));
                    ym.frames = {r};
                    const YmFile file = ym_read_file(ym.bytes().data(), static_cast<uint32_t>(ym.bytes().size()));
                    YmEffectSlot slots[2];
                    ym_effect_slots(file, 0, slots);
                    const YmEffectSlot& slot = slots[s];
                    SCOPED_TRACE("YM" + std::to_string(version) + " slot " + std::to_string(s) + " voice " +
                                 std::to_string(voice) + " type " + std::to_string(type));
                    EXPECT_EQ(slot.voice, voice);
                    EXPECT_EQ(slot.prescaler, 3 + s);  // from R6 or R8, whatever the voice
                    EXPECT_EQ(slot.count, 40 + s);
                    const YmEffectType expected_type =
                        version == 6 ? static_cast<YmEffectType>(type)
                                     : (s == 0 ? YmEffectType::sid : YmEffectType::digidrum);
                    EXPECT_EQ(slot.type, expected_type);
                    EXPECT_EQ(slot.active(), voice != 0);
                    EXPECT_FALSE(slots[1 - s].active());
                    if (voice != 0) {
                        const uint8_t byte = r[8 + voice - 1];
                        EXPECT_EQ(slot.parameter, expected_type == YmEffectType::digidrum ? byte & 0x1F : byte & 0x0F);
                    }
                }
            }
        }
    }
}

// The whole PCM of `file` at the converter's settings, `frames` frames long.
std::vector<int16_t> pcm(const Bytes& file, int frames) {
    auto song = test_support::load_bytes(file);
    EXPECT_TRUE(song);
    song_set_oversample(*song, 2);
    std::vector<int16_t> out(static_cast<std::size_t>(frames) * 882 * 2);
    song_render(*song, out.data(), static_cast<uint32_t>(out.size() * 2));
    return out;
}

// The frame with every effect bit cleared.
Registers without_effects(Registers r) {
    r[1] &= 0x0F, r[3] &= 0x0F, r[6] &= 0x1F, r[8] &= 0x1F, r[14] = r[15] = 0;
    return r;
}

TEST(YmEffectSlots, InactiveSlotsChangeNothing) {
    // Effect bits with voice 0, a stopped prescaler or a count of 0, a drum the
    // file lacks or of size 0: the same sound as the frame without them.
    Registers clean = quiet_frame();
    clean[0] = 0x40, clean[2] = 0x41, clean[4] = 0x42, clean[6] = 0x11;
    clean[7] = 0x30;
    clean[8] = 15, clean[9] = 0x1E, clean[10] = 3;
    std::vector<std::pair<const char*, Registers>> damaged;
    for (uint8_t type = 0; type < 4; ++type) {
        Registers r = clean;
        set_slot(r, 0, type, 0, 7, 255);
        set_slot(r, 1, type, 0, 7, 255);
        damaged.push_back({"voice 0", r});
        Registers stopped = clean;
        set_slot(stopped, 0, type, 1, 0, 255);
        set_slot(stopped, 1, type, 2, 5, 0);
        damaged.push_back({"stopped", stopped});
    }
    Registers missing = clean;
    missing[10] = 7;  // drum 7 of 2
    set_slot(missing, 0, drum, 3, 1, 9);
    damaged.push_back({"no such drum", missing});
    Registers empty = clean;
    empty[10] = 1;  // drum 1 has no bytes
    set_slot(empty, 0, drum, 3, 1, 9);
    damaged.push_back({"empty drum", empty});

    for (const auto& [what, r] : damaged) {
        SCOPED_TRACE(what);
        const Registers plain = without_effects(r);
        EXPECT_EQ(pcm(ym6({r, r}, {{1, 2}, {}}), 2), pcm(ym6({plain, plain}, {{1, 2}, {}}), 2));
    }
}

TEST(YmEffectSlots, InactiveSlotsLeaveARunningDrumAlone) {
    Registers start = quiet_frame();
    start[8] = 0;
    set_slot(start, 0, drum, 1, 7, 255);  // a byte every 10375.98 ticks
    Registers bad = quiet_frame();
    bad[8] = 9;  // drum 9 of 1
    set_slot(bad, 0, drum, 1, 1, 10);
    Registers stopped = quiet_frame();
    stopped[8] = 0;
    set_slot(stopped, 0, drum, 1, 1, 0);
    Ticker t(ym6({start, bad, stopped}, {{4, 7}}, ym_four_bit_drums));
    const std::vector<float> a = t.levels(0, 25000);
    for (long tick = 0; tick < 10376; ++tick) ASSERT_EQ(a[tick], t.fixed(4)) << tick;
    for (long tick = 10376; tick < 25000; ++tick) ASSERT_EQ(a[tick], t.fixed(7)) << tick;
}

TEST(YmEffectSlots, SinusSidIsDecodedButNotPlayed) {
    Registers r = quiet_frame();
    r[8] = 11;
    set_slot(r, 0, sinus, 1, 1, 9);
    Ticker t(ym6({r}));
    EXPECT_EQ(t.song->effect_event, nullptr);
    for (float level : t.levels(0, 2000)) ASSERT_EQ(level, t.fixed(11));
}

TEST(YmEffects, TheRendersEffectPathEqualsThePlainLoop) {
    // SID, drums on two voices, a buzzer, a sinus SID, a drum restart and a SID
    // over a drum, at three settings, in blocks that end on odd ticks.
    Registers f0 = quiet_frame(), f1 = quiet_frame(), f2 = quiet_frame(), f3 = quiet_frame();
    f0[7] = 0x30, f0[0] = 7, f0[8] = 0x0C, f0[9] = 0;
    set_slot(f0, 0, sid, 1, 1, 90);
    set_slot(f0, 1, drum, 2, 1, 30);
    f1[7] = 0x08, f1[2] = 50, f1[8] = 0x1D, f1[9] = 0x10, f1[11] = 3, f1[13] = 10;
    set_slot(f1, 0, buzzer, 1, 2, 77);
    set_slot(f1, 1, sinus, 2, 3, 9);
    f2[9] = 1, f2[10] = 0, f2[6] = 5;
    set_slot(f2, 0, drum, 2, 6, 3);
    set_slot(f2, 1, drum, 3, 1, 1);
    f3[9] = 7;
    set_slot(f3, 0, sid, 2, 1, 1);
    set_slot(f3, 1, buzzer, 3, 4, 200);
    f3[10] = 0x1C;
    for (uint32_t attributes : {0u, static_cast<uint32_t>(ym_four_bit_drums)}) {
        const Bytes file = ym6({f0, f1, f2, f3, f3}, {{0, 40, 90, 200, 255, 7}, {3, 9, 250, 1, 0, 13, 14, 15}}, attributes);
        const struct {
            uint32_t sample_rate;
            int32_t oversample;
        } settings[] = {{44100, 2}, {22050, 1}, {48000, 3}};
        for (const auto& setting : settings) {
            SCOPED_TRACE(std::to_string(setting.sample_rate) + " Hz x" + std::to_string(setting.oversample));
            auto fast = test_support::load_bytes(file, setting.sample_rate);
            auto plain = test_support::load_bytes(file, setting.sample_rate);
            ASSERT_NE(fast->effect_event, nullptr);
            song_set_oversample(*fast, setting.oversample);
            song_set_oversample(*plain, setting.oversample);
            std::vector<int16_t> a(4096), b(4096);
            for (uint32_t block : {8192u, 4u, 1000u, 8192u, 6u, 8192u, 2052u, 8192u, 8192u, 8192u}) {
                ASSERT_EQ(song_render(*fast, a.data(), block), reference::render(*plain, b.data(), block));
                ASSERT_EQ(std::memcmp(a.data(), b.data(), block), 0);
            }
            EXPECT_EQ(fast->effect_countdown, plain->effect_countdown);
        }
    }
}

TEST(YmEffects, FilesWithoutPlayedEffectsTakeThePlainRenderPath) {
    Registers r = quiet_frame();
    set_slot(r, 0, sid, 1, 1, 9);
    EXPECT_NE(test_support::load_bytes(ym6({r}))->effect_event, nullptr);
    EXPECT_EQ(test_support::load_bytes(ym6({quiet_frame()}))->effect_event, nullptr);
}

}  // namespace

namespace {

TEST(YmEffectsCorpus, VirtualEscapeGatesItsSidAsTheWorkedExampleSays) {
    // Frame 0: a SID on A, index 7, count 185; frame 1 on tick 10000: count 183.
    QUIBEL_REQUIRE_CORPUS();
    std::ifstream in(test_support::corpus_dir() / "VirtualEscape1.YM", std::ios::binary);
    Ticker t(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    const YmPlayer* player = player_state_as<YmPlayer>(*t.song);
    ASSERT_NE(player, nullptr);
    std::vector<long> flips;
    bool gate = true;
    for (long tick = 0; tick < 16000; ++tick) {
        t.step();
        if (player->effects.voices[0].gate_open != gate) flips.push_back(tick), gate = !gate;
    }
    EXPECT_TRUE(player->effects.voices[0].sid_on);
    EXPECT_EQ(flips, (std::vector<long>{7528, 15001}));
}

TEST(YmEffectsCorpus, NdLoaderGatesItsSidAndRestartsItsBuzzerOnTheirTicks) {
    // From frame 2 on: a SID on C (index 5, count 219: 2851.5625 ticks) and a
    // sync buzzer on A (index 7, count 140: 5696.61 ticks), both in every frame.
    QUIBEL_REQUIRE_CORPUS();
    std::ifstream in(test_support::corpus_dir() / "ND-Loader.ym", std::ios::binary);
    Ticker t(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    const YmPlayer* player = player_state_as<YmPlayer>(*t.song);
    ASSERT_NE(player, nullptr);
    std::vector<long> flips, restarts_between_frames;
    bool gate = false;
    for (long tick = 0; tick < 6 * frame_ticks; ++tick) {
        const uint32_t applied = t.song->chips[0].apply_count;
        t.step();
        if (player->effects.voices[2].gate_open != gate) flips.push_back(tick), gate = !gate;
        // Between frames only the buzzer applies a register (the envelope restart).
        if (tick % frame_ticks != 0 && t.song->chips[0].apply_count != applied)
            restarts_between_frames.push_back(tick);
    }
    // Opens on its first frame, flips at event k on ceil(k P / 19660800) after it.
    const uint64_t sid_period = 64ull * 219 * 2 * 2000000;
    const auto flip = [&](uint64_t k) {
        return 2 * frame_ticks + static_cast<long>((k * sid_period + ym_timer_units_per_tick - 1) / ym_timer_units_per_tick);
    };
    std::vector<long> expected_flips;
    for (uint64_t k = 0; flip(k) < 6 * frame_ticks; ++k) expected_flips.push_back(flip(k));
    EXPECT_EQ(flips, expected_flips);
    EXPECT_EQ(restarts_between_frames, (std::vector<long>{25697, 35697, 45697, 55697}));
}

}  // namespace
