// The render loop: frame clock, Z80 stepping, mixing, filter and decimation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "chip/ay_chip.h"
#include "core/song.h"
#include "reference_render.h"

namespace {

// ---- Songs built in code.

// Writes changing tone, noise, mixer, amplitude and envelope registers every
// frame, on both chips, so every generator path is crossed often.
void busy_play_frame(Song& song) {
    const uint32_t f = song.current_frame;
    for (uint8_t chip = 0; chip < (song.two_chips ? 2 : 1); ++chip) {
        const uint32_t k = f * 7 + chip * 3;
        write_ay_register(song, chip, 0, static_cast<uint8_t>(k * 37));
        write_ay_register(song, chip, 1, static_cast<uint8_t>(k % 5 == 0 ? 0 : k / 3));
        write_ay_register(song, chip, 2, static_cast<uint8_t>(k % 11 < 2 ? k % 2 : 40 + k));
        write_ay_register(song, chip, 3, 0);
        write_ay_register(song, chip, 4, static_cast<uint8_t>(200 - k));
        write_ay_register(song, chip, 5, static_cast<uint8_t>(k >> 4));
        write_ay_register(song, chip, 6, static_cast<uint8_t>(k));
        write_ay_register(song, chip, 7, static_cast<uint8_t>((k * 13) & 0x3F));
        write_ay_register(song, chip, 8, static_cast<uint8_t>(k % 3 == 0 ? 0x10 : k & 15));
        write_ay_register(song, chip, 9, static_cast<uint8_t>(15 - (k & 15)));
        write_ay_register(song, chip, 10, static_cast<uint8_t>(k % 4 == 1 ? 0x1F : 12));
        write_ay_register(song, chip, 11, static_cast<uint8_t>(k * 3));
        write_ay_register(song, chip, 12, static_cast<uint8_t>(k % 7 == 0 ? 1 : 0));
        if (k % 3 != 2) write_ay_register(song, chip, 13, static_cast<uint8_t>(k / 2));
    }
    if (f % 9 == 4) song.chips[0].beeper_level = song.chips[0].beeper_level == 0.0f ? -15000.0f : 0.0f;
}

std::unique_ptr<Song> player_song(void (*play)(Song&), int32_t length, uint8_t two_chips = 0,
                                  uint32_t sample_rate = 44100) {
    auto song = song_create();
    song->sample_rate = sample_rate;
    song->oversample = 2;
    song->play_frame = play;
    song->length = length;
    song->two_chips = two_chips;
    song_configure_chips(*song);
    return song;
}

// A 64 KB Z80 machine whose ports reach the first chip as a Spectrum's do:
// FFFD latches a register number, BFFD writes the latched register (a number
// above 13 only stores the byte), port FE's bit 4 is the beeper.
struct Machine {
    uint8_t memory[65536] = {};
    Song* song = nullptr;
    uint8_t latch = 255;
    int handler_entries = 0;
};

Z80EX_BYTE machine_read(Z80EX_CONTEXT*, Z80EX_WORD addr, int m1_state, void* data) {
    auto& m = *static_cast<Machine*>(data);
    if (addr == 0x38 && m1_state) ++m.handler_entries;
    if (m1_state && m.memory[addr] == 0x76) m.song->halt_fetched = true;  // as the .ay machine tells the renderer
    return m.memory[addr];
}
void machine_write(Z80EX_CONTEXT*, Z80EX_WORD addr, Z80EX_BYTE value, void* data) {
    static_cast<Machine*>(data)->memory[addr] = value;
}
Z80EX_BYTE machine_port_read(Z80EX_CONTEXT*, Z80EX_WORD, void*) { return 0xFF; }
void machine_port_write(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void* data) {
    auto& m = *static_cast<Machine*>(data);
    AyChip& chip = m.song->chips[0];
    if (port == 0xFFFD) {
        m.latch = value;
    } else if (port == 0xBFFD) {
        ++m.song->chip_writes;
        chip.registers[m.latch & 15] = value;
        chip.written_mask |= static_cast<uint16_t>(1u << (m.latch & 15));
        if (m.latch <= 13) ay_apply_register(chip, m.latch);
    } else if ((port & 0xFF) == 0xFE) {
        ++m.song->chip_writes;
        chip.beeper_bit = (value >> 4) & 1;
        chip.beeper_level = chip.beeper_bit ? -15000.0f : 0.0f;
    }
}
Z80EX_BYTE machine_int_vector(Z80EX_CONTEXT*, void*) { return 0xFF; }

void attach_machine(Song& song, Machine& m) {
    m.song = &song;
    song.is_z80 = 1;
    song.z80.reset(z80ex_create(machine_read, &m, machine_write, &m, machine_port_read, &m,
                                machine_port_write, &m, machine_int_vector, &m));
    ay_chip_configure(&song, song.chips[0]);
}

void place(Machine& m, uint16_t at, std::initializer_list<uint8_t> code) {
    for (uint8_t b : code) m.memory[at++] = b;
}

// The interrupt handler writes R0-R13 from a counter that changes every frame
// and sets the beeper; between frames the main loop (prefixed instructions,
// so interrupts also fall after prefixes) now and then stores R8 through a
// latch above 13, rewrites R13 with the same value and moves the beeper.
void load_busy_program(Machine& m) {
    place(m, 0x0000, {0xF3, 0xED, 0x56, 0x31, 0x00, 0xF0, 0xFB,  // DI; IM 1; LD SP,F000; EI
                      0xC3, 0x00, 0x01});                        // JP 0100
    place(m, 0x0100, {0xDD, 0x21, 0x34, 0x12,                    // LD IX,1234
                      0xFD, 0x23,                                // INC IY
                      0x3A, 0x01, 0x80, 0x3C, 0x32, 0x01, 0x80,  // loop counter at 8001 += 1
                      0xE6, 0x3F, 0x20, 0x1F,                    // every 64th pass only:
                      0x01, 0xFD, 0xFF, 0x3E, 0x18, 0xED, 0x79,  // latch 24
                      0x06, 0xBF, 0x3A, 0x00, 0x80, 0xED, 0x79,  // store the frame counter (R8)
                      0x06, 0xFF, 0x3E, 0x0D, 0xED, 0x79,        // latch R13
                      0x06, 0xBF, 0x3E, 0x0E, 0xED, 0x79,        // R13 = 0E
                      0x3A, 0x00, 0x80, 0xD3, 0xFE,              // beeper from the frame counter
                      0x18, 0xCE});                              // 0130: JR 0100
    place(m, 0x0038, {0xF5, 0xC5, 0xD5,                          // PUSH AF, BC, DE
                      0x3A, 0x00, 0x80, 0x3C, 0x32, 0x00, 0x80,  // frame counter at 8000 += 1
                      0x16, 0x00, 0x01, 0xFD, 0xFF,              // LD D,0; LD BC,FFFD
                      0xED, 0x51, 0x06, 0xBF, 0xED, 0x79,        // 0047: select D; write A
                      0x82, 0x07, 0x06, 0xFF, 0x14,              // ADD A,D; RLCA; B=FF; INC D
                      0x5F, 0x7A, 0xFE, 0x0E, 0x7B, 0x20, 0xEE,  // loop while D != 14
                      0xD3, 0xFE,                                // OUT (FE),A: beeper bit 4
                      0xD1, 0xC1, 0xF1, 0xFB, 0xC9});            // POP; EI; RET
}

std::unique_ptr<Song> z80_song(Machine& m, int32_t length) {
    auto song = song_create();
    song->oversample = 2;
    song->length = length;
    ay_chip_configure(song.get(), song->chips[1]);
    attach_machine(*song, m);
    return song;
}

// Renders exactly `pairs` pairs (unless the song stops) in blocks of the given sizes.
std::vector<int16_t> render_all(Song& song, uint32_t (*render)(Song&, int16_t*, uint32_t), uint32_t pairs,
                                std::initializer_list<uint32_t> block_bytes) {
    std::vector<int16_t> out;
    std::vector<int16_t> block(4096);
    auto size = block_bytes.begin();
    while (out.size() < pairs * 2 && !song.stop_requested) {
        const uint32_t left = static_cast<uint32_t>((pairs * 2 - out.size()) * 2);
        const uint32_t got = render(song, block.data(), std::min(*size, left));
        out.insert(out.end(), block.begin(), block.begin() + got / 2);
        if (++size == block_bytes.end()) size = block_bytes.begin();
    }
    return out;
}

// ---- Bit-exactness against the plain loop.

TEST(Render, MatchesThePlainLoopBitForBit) {
    struct Case {
        uint8_t two_chips;
        uint32_t sample_rate;
    };
    for (const Case c : {Case{0, 44100}, Case{1, 44100}, Case{0, 22050}, Case{1, 96000}}) {
        auto fast = player_song(busy_play_frame, 1000000, c.two_chips, c.sample_rate);
        auto plain = player_song(busy_play_frame, 1000000, c.two_chips, c.sample_rate);
        const uint32_t pairs = c.sample_rate * 4;  // four seconds
        const auto a = render_all(*fast, song_render, pairs, {8192, 4, 1000, 6});
        const auto b = render_all(*plain, reference::render, pairs, {8192});
        ASSERT_EQ(a.size(), b.size());
        ASSERT_TRUE(a == b) << "two chips " << int(c.two_chips) << " rate " << c.sample_rate;
        EXPECT_EQ(fast->current_frame, plain->current_frame);
        EXPECT_EQ(std::memcmp(&fast->chips[0].filter, &plain->chips[0].filter, sizeof(LowPassFilter)), 0);
        EXPECT_EQ(fast->chips[1].noise_lfsr, plain->chips[1].noise_lfsr);
        // The sound actually moved.
        int distinct = 0;
        for (std::size_t i = 1; i < a.size(); ++i) distinct += a[i] != a[i - 1];
        EXPECT_GT(distinct, static_cast<int>(pairs));
    }
}

TEST(Render, Z80SongMatchesThePlainLoopBitForBit) {
    auto m1 = std::make_unique<Machine>();
    auto m2 = std::make_unique<Machine>();
    load_busy_program(*m1);
    load_busy_program(*m2);
    auto fast = z80_song(*m1, 1000000);
    auto plain = z80_song(*m2, 1000000);
    const auto a = render_all(*fast, song_render, 44100 * 3, {8192, 4, 1000});
    const auto b = render_all(*plain, reference::render, 44100 * 3, {8192});
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
    EXPECT_EQ(fast->current_frame, plain->current_frame);
    EXPECT_GE(m1->handler_entries, 140);
    EXPECT_EQ(m1->handler_entries, m2->handler_entries);
    int distinct = 0;
    for (std::size_t i = 1; i < a.size(); ++i) distinct += a[i] != a[i - 1];
    EXPECT_GT(distinct, 1000);
}

// ---- Edge cases of the loop.

int frames_played = 0;
void count_play(Song&) { ++frames_played; }

TEST(Render, TooSmallBuffersRunNoTick) {
    auto song = player_song(count_play, 100);
    frames_played = 0;
    int16_t buffer[2] = {111, 222};
    for (uint32_t bytes : {0u, 1u, 2u, 3u}) EXPECT_EQ(song_render(*song, buffer, bytes), 0u) << bytes;
    EXPECT_EQ(song->chips[0].frame_accumulator, 0u);
    EXPECT_EQ(buffer[0], 111);
    EXPECT_EQ(buffer[1], 222);
    EXPECT_EQ(frames_played, 0);
}

TEST(Render, FirstPairComesFromTheFirstTick) {
    auto song = player_song(count_play, 100);
    int16_t buffer[2];
    EXPECT_EQ(song_render(*song, buffer, 4), 4u);
    EXPECT_EQ(song->chips[0].frame_accumulator, 800u);
    EXPECT_EQ(song->chips[0].sample_accumulator, 800u + 800u);
    // After that a pair every 8042 / 800 ticks: the second one on tick 11.
    EXPECT_EQ(song_render(*song, buffer, 4), 4u);
    EXPECT_EQ(song->chips[0].frame_accumulator, 800u * 11);
}

TEST(Render, FramesAndPairsPerEmulatedSecond) {
    // 50 frames a second, and 44104.7 pairs: the 44105th pair still comes
    // before the 50th frame, the 44106th after it.
    frames_played = 0;
    auto song = player_song(count_play, 1000000);
    std::vector<int16_t> block(2 * 44105);
    EXPECT_EQ(song_render(*song, block.data(), 44105 * 4), 44105u * 4);
    EXPECT_EQ(frames_played, 49);
    EXPECT_EQ(song_render(*song, block.data(), 4), 4u);
    EXPECT_EQ(frames_played, 50);
}

uint8_t stop_now(intptr_t) { return 1; }
uint8_t keep_going(intptr_t argument) {
    ++*reinterpret_cast<int*>(argument);
    return 0;
}

void loud_a(Song& song) {
    write_ay_register(song, 0, 7, 0x3F);
    write_ay_register(song, 0, 8, song.current_frame == 0 ? 15 : 12);
}

TEST(Render, ShortSongStopsOnItsLastFrame) {
    frames_played = 0;
    auto song = player_song([](Song& s) { ++frames_played, loud_a(s); }, 3);
    song->end_callback = stop_now;
    std::vector<int16_t> out(2 * 4000);
    const uint32_t bytes = song_render(*song, out.data(), static_cast<uint32_t>(out.size() * 2));
    EXPECT_EQ(frames_played, 3);
    EXPECT_EQ(song->stop_requested, 1);
    EXPECT_EQ(song->current_frame, 0u);
    // Three frame periods less the last tick: 26601 ticks, one pair per 10.0525.
    const uint32_t pairs = bytes / 4;
    EXPECT_EQ(pairs, 2647u);
    // One frame period of silence, then the first two frames' sound.
    for (uint32_t p = 0; p < 882; ++p) ASSERT_EQ(out[2 * p], 0) << p;
    EXPECT_GT(out[2 * 1000], 10000);
    EXPECT_GT(out[2 * (pairs - 1)], 5000);
    EXPECT_LT(out[2 * (pairs - 1)], 10000);

    // Stopped for good: each later call runs one more tick and writes nothing.
    const AyChip& chip = song->chips[0];
    const uint32_t frame_acc = chip.frame_accumulator;
    const int32_t tone_counter = chip.tone_counter[1];
    EXPECT_EQ(song_render(*song, out.data(), 8192), 0u);
    EXPECT_EQ(chip.frame_accumulator, frame_acc + 800);
    EXPECT_EQ(chip.tone_counter[1], tone_counter + 1);
    EXPECT_EQ(frames_played, 3);
}

TEST(Render, CallbackThatAnswersFalseLoops) {
    frames_played = 0;
    auto song = player_song(count_play, 5);
    song->loop_frame = 2;
    int calls = 0;
    song->end_callback = keep_going;
    song->end_callback_arg = reinterpret_cast<intptr_t>(&calls);
    std::vector<int16_t> out(2 * 10000);
    EXPECT_EQ(song_render(*song, out.data(), 40000), 40000u);
    // 100531 ticks: 11 frames; frames 0-4, then 2-4 twice.
    EXPECT_EQ(frames_played, 11);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(song->current_frame, 2u);
    EXPECT_EQ(song->stop_requested, 0);
}

TEST(Render, MixUsesTheLayoutGainsAndTwoChipsAverage) {
    auto song = player_song(nullptr, 1000000);
    write_ay_register(*song, 0, 7, 0x3F);
    write_ay_register(*song, 0, 8, 15);
    int16_t out[2];
    song_render(*song, out, 4);
    EXPECT_EQ(song->chips[0].filter.input_left, 10922.5f);
    EXPECT_EQ(song->chips[0].filter.input_right, 3604.425f);
    EXPECT_EQ(song->chips[0].filter.input_right, static_cast<float>(10922.5 * double(0.33f)));

    song->two_chips = 1;
    song_render(*song, out, 4);
    EXPECT_EQ(song->chips[0].filter.input_left, 5461.25f);

    write_ay_register(*song, 1, 7, 0x3F);
    write_ay_register(*song, 1, 9, 15);  // second chip's B: centre, 0.67 both sides
    song_render(*song, out, 4);
    EXPECT_EQ(song->chips[0].filter.input_left, static_cast<float>(5461.25 + 5461.25 * double(0.67f)));
}

TEST(Render, BeeperAloneSettlesAtItsLevel) {
    for (const int32_t os : {1, 2}) {
        auto song = player_song(nullptr, 1000000);
        song->oversample = os;
        ay_chip_configure(song.get(), song->chips[0]);
        song->chips[0].beeper_level = -15000.0f;
        std::vector<int16_t> out(2 * 4410);
        song_render(*song, out.data(), static_cast<uint32_t>(out.size() * 2));
        EXPECT_LT(out[0], 0);  // the first pair already carries the first tick
        const LowPassFilter& f = song->chips[0].filter;
        EXPECT_NEAR(f.y_left_1, -15000.0f, 0.15f);
        EXPECT_EQ(f.y_left_1, f.y_right_1);
        // The filter's DC gain is a hair off 1 in float32; at factor 2 it settles
        // just inside -15000 and truncation toward zero gives -14999.
        const int16_t settled = os == 1 ? -15000 : -14999;
        for (std::size_t p = 2000; p < 4410; ++p) {
            ASSERT_EQ(out[2 * p], settled) << p;
            ASSERT_EQ(out[2 * p + 1], settled) << p;
        }
    }
}

TEST(Render, FilteredValuesBeyondSixteenBitsSaturate) {
    for (const float level : {100000.0f, -100000.0f}) {
        auto song = player_song(nullptr, 1000000);
        song->chips[0].beeper_level = level;
        std::vector<int16_t> out(2 * 2000);
        song_render(*song, out.data(), static_cast<uint32_t>(out.size() * 2));
        const int16_t expected = level > 0 ? 32767 : -32768;
        for (std::size_t p = 1000; p < 2000; ++p) ASSERT_EQ(out[2 * p], expected) << p;
    }
}

// ---- The frame hook.

struct HookLog {
    std::vector<uint16_t> masks;
    std::vector<uint8_t> r8;
    uint32_t frame_at_last_hook = 0;
    int callbacks_seen_before_hook = 0;
};
int callbacks = 0;
uint8_t count_callback(intptr_t) {
    ++callbacks;
    return 0;
}

void record_hook(Song& song, void* argument) {
    auto& log = *static_cast<HookLog*>(argument);
    log.masks.push_back(song.chips[0].written_mask);
    log.r8.push_back(song.chips[0].registers[8]);
    log.frame_at_last_hook = song.current_frame;
    log.callbacks_seen_before_hook = callbacks;
    song.chips[0].written_mask = song.chips[1].written_mask = 0;
}

TEST(Render, FrameHookSeesEachFrameRightAfterItsWrites) {
    callbacks = 0;
    auto song = player_song(loud_a, 4);
    song->end_callback = count_callback;
    HookLog log;
    song->frame_hook = record_hook;
    song->frame_hook_arg = &log;
    song->chips[0].written_mask = 0;
    std::vector<int16_t> out(2 * 3600);
    song_render(*song, out.data(), static_cast<uint32_t>(out.size() * 2));
    ASSERT_EQ(log.masks.size(), 4u);
    for (uint16_t mask : log.masks) EXPECT_EQ(mask, (1u << 7) | (1u << 8));
    EXPECT_EQ(log.r8, (std::vector<uint8_t>{15, 12, 12, 12}));
    EXPECT_EQ(log.frame_at_last_hook, 3u);  // before the counter moved on and wrapped
    EXPECT_EQ(log.callbacks_seen_before_hook, 0);
    EXPECT_EQ(callbacks, 1);
}

// ---- The Z80 branch.

TEST(Render, Z80InterruptsWaitForPrefixedInstructionsToComplete) {
    // Every instruction of the main loop is prefixed; without the wait some
    // interrupts would land between a prefix and its opcode and be refused.
    auto m = std::make_unique<Machine>();
    place(*m, 0x0000, {0xED, 0x56, 0x31, 0x00, 0xF0, 0xFB,  // IM 1; LD SP,F000; EI
                       0xDD, 0x21, 0x34, 0x12,              // 0006: LD IX,1234
                       0xFD, 0x23,                          // INC IY
                       0xCB, 0x07,                          // RLC A
                       0xED, 0x44,                          // NEG
                       0xDD, 0xE9});                        // JP (IX) -> 1234
    place(*m, 0x1234, {0xC3, 0x06, 0x00});                  // JP 0006
    place(*m, 0x0038, {0xFB, 0xC9});                        // EI; RET
    auto song = z80_song(*m, 1000000);
    HookLog log;
    song->frame_hook = record_hook;
    song->frame_hook_arg = &log;
    // A frame is a few T-states over 70938 (the count restarts from the
    // acceptance's own T-states), so 100 frames take a little over two seconds.
    std::vector<int16_t> out(2 * 88641);
    song_render(*song, out.data(), static_cast<uint32_t>(out.size() * 2));
    EXPECT_EQ(song->current_frame, 100u);
    EXPECT_EQ(log.masks.size(), 100u);
    EXPECT_EQ(m->handler_entries, 100);
}

TEST(Render, EndlessPrefixesCannotHoldTheFrameClockBack) {
    auto m = std::make_unique<Machine>();
    std::memset(m->memory, 0xDD, sizeof m->memory);
    place(*m, 0x0000, {0xED, 0x56, 0xFB});  // IM 1; EI; then DD for ever
    auto song = z80_song(*m, 1000000);
    std::vector<int16_t> out(2 * 88641);
    song_render(*song, out.data(), static_cast<uint32_t>(out.size() * 2));
    EXPECT_EQ(song->current_frame, 100u);
}

TEST(Render, Z80StepsSpendTheBudgetAndCarryTheExcess) {
    // NOPs only: 4 T-states each, 8 per tick at factor 2, so two NOPs a tick.
    auto m = std::make_unique<Machine>();
    auto song = z80_song(*m, 1000000);
    int16_t out[2];
    song_render(*song, out, 4);
    EXPECT_EQ(z80ex_get_reg(song->z80.get(), regPC), 2);
    EXPECT_EQ(song->chips[0].z80_step_accumulator, 0);
    song_render(*song, out, 4);  // ticks 2 to 11, up to the next pair
    EXPECT_EQ(z80ex_get_reg(song->z80.get(), regPC), 22);
}

TEST(Render, Z80SongWithoutMachineIsSilentAndStillEnds) {
    auto song = song_create();
    song->oversample = 2;
    song->is_z80 = 1;
    song->length = 2;
    song->end_callback = stop_now;
    ay_chip_configure(song.get(), song->chips[0]);
    std::vector<int16_t> out(2 * 4000);
    const uint32_t bytes = song_render(*song, out.data(), static_cast<uint32_t>(out.size() * 2));
    EXPECT_EQ(song->stop_requested, 1);
    EXPECT_EQ(bytes / 4, 1765u);  // two frame periods less the stopping tick
    for (uint32_t p = 0; p < bytes / 2; ++p) ASSERT_EQ(out[p], 0);
}

}  // namespace
