// The fast render against the plain tick-by-tick loop: the same PCM to the last
// bit, on every real song of the corpus and on small songs built to sit on the
// edges where skipping ahead could go wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "chip/ay_chip.h"
#include "reference_render.h"
#include "test_support.h"
#include "zxay/ayfile.h"

namespace {

namespace fs = std::filesystem;

struct Setting {
    uint32_t sample_rate;
    int32_t oversample;
};
constexpr Setting settings[] = {{44100, 2}, {22050, 1}, {48000, 3}};

std::string setting_name(const Setting& s) {
    return std::to_string(s.sample_rate) + "_x" + std::to_string(s.oversample);
}

// Under the sanitizers every song costs several times more; there the first
// half minute of each song is compared, which still crosses 1500 frames.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t compared_seconds = 30;
#else
constexpr uint32_t compared_seconds = 60 * 60;
#endif

uint8_t stop_at_end(intptr_t) { return 1; }

// Block sizes of the fast render: the converter's, and odd ones that end a
// call on any tick.
const std::vector<uint32_t> converter_blocks = {8192, 8192, 4, 8192, 1000, 6, 8192, 2052};
// One pair a call: every tick that emits ends a call, in the middle of any skip.
const std::vector<uint32_t> single_pairs = {4};

struct Comparison {
    uint64_t pairs = 0;
    uint64_t changes = 0;  // left samples that differ from the one before: the sound moved
    bool stopped = false;
};

// Renders both songs to their end (or the time limit) and compares every block.
Comparison expect_same_pcm(Song& fast, Song& plain, const std::string& what, reference::Probe* probe = nullptr,
                           const std::vector<uint32_t>& blocks = converter_blocks) {
    fast.end_callback = plain.end_callback = stop_at_end;
    std::vector<int16_t> a(4096), b(4096);
    Comparison result;
    int16_t previous_left = 0;
    const uint64_t limit = uint64_t{compared_seconds} * fast.sample_rate;
    for (std::size_t block = 0; result.pairs < limit; ++block) {
        const uint32_t size = blocks[block % blocks.size()];
        const uint32_t got_fast = song_render(fast, a.data(), size);
        const uint32_t got_plain = reference::render_probed(plain, b.data(), size, probe);
        EXPECT_EQ(got_fast, got_plain) << what << " block " << block;
        if (got_fast != got_plain || std::memcmp(a.data(), b.data(), got_fast) != 0) {
            std::size_t k = 0;
            while (k < got_fast / 2 && a[k] == b[k]) ++k;
            ADD_FAILURE() << what << ": first difference at pair " << result.pairs + k / 2;
            return result;
        }
        for (uint32_t k = 0; k < got_fast / 2; k += 2) result.changes += a[k] != previous_left, previous_left = a[k];
        result.pairs += got_fast / 4;
        if (fast.stop_requested || plain.stop_requested) break;
    }
    EXPECT_EQ(fast.stop_requested, plain.stop_requested) << what;
    EXPECT_EQ(fast.current_frame, plain.current_frame) << what;
    EXPECT_EQ(std::memcmp(&fast.chips[0].filter, &plain.chips[0].filter, sizeof(LowPassFilter)), 0) << what;
    result.stopped = fast.stop_requested != 0;
    return result;
}

// ---- Every song of the corpus, at three settings.

std::vector<std::string> corpus_songs() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(test_support::corpus_dir(), error)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && ext != ".debugay" && ext != ".md")
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) names.push_back("corpus_missing");
    return names;
}

class CorpusIdentity : public ::testing::TestWithParam<std::tuple<std::string, Setting>> {
protected:
    void SetUp() override { ayfile_set_fill_seed(4242); }
    void TearDown() override { ayfile_set_fill_seed(std::nullopt); }
};

TEST_P(CorpusIdentity, FastRenderEqualsThePlainLoop) {
    QUIBEL_REQUIRE_CORPUS();
    const auto& [name, setting] = GetParam();
    auto fast = test_support::load_corpus(name, setting.sample_rate);
    auto plain = test_support::load_corpus(name, setting.sample_rate);
    if (!fast || !plain) GTEST_SKIP() << "no player loads " << name << " yet";
    song_set_oversample(*fast, setting.oversample);
    song_set_oversample(*plain, setting.oversample);
    const Comparison c = expect_same_pcm(*fast, *plain, name + " at " + setting_name(setting));
    EXPECT_GT(c.pairs, 0u);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusIdentity,
                         ::testing::Combine(::testing::ValuesIn(corpus_songs()), ::testing::ValuesIn(settings)),
                         [](const auto& test) {
                             std::string name = std::get<0>(test.param) + "_" + setting_name(std::get<1>(test.param));
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// ---- .ay songs built in code.

// A one-song .ay file: `code` is loaded at 0x8000; init and interrupt are
// addresses in it (interrupt 0 selects the driver for songs with their own
// handler). The song lasts `frames` frames.
std::vector<uint8_t> ay_file(const std::vector<uint8_t>& code, uint16_t init, uint16_t interrupt, uint16_t frames) {
    std::vector<uint8_t> f(64, 0);
    auto word = [&](std::size_t at, uint16_t v) { f[at] = static_cast<uint8_t>(v >> 8), f[at + 1] = v & 0xFF; };
    auto pointer = [&](std::size_t at, std::size_t target) { word(at, static_cast<uint16_t>(target - at)); };
    std::memcpy(f.data(), "ZXAYEMUL", 8);
    pointer(12, 60);  // author: empty text
    pointer(18, 20);  // song list
    pointer(20, 61);  // name: empty text
    pointer(22, 24);  // song data
    word(28, frames);
    pointer(34, 38);  // points
    pointer(36, 44);  // blocks
    word(38, 0xF000), word(40, init), word(42, interrupt);
    word(44, 0x8000), word(46, static_cast<uint16_t>(code.size()));
    pointer(48, 64);
    f.insert(f.end(), code.begin(), code.end());
    return f;
}

// Out to the AY: select register r, then write A (BC is left at BFFD).
std::vector<uint8_t> ay_write(uint8_t reg, uint8_t value) {
    return {0x01, 0xFD, 0xFF, 0x3E, reg, 0xED, 0x79, 0x06, 0xBF, 0x3E, value, 0xED, 0x79};
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Interrupt routine: tone A's period from the refresh register R, so any slip
// in how far R ran while the CPU sat halted changes the pitch; a restarted
// falling envelope on B; then RET.
std::vector<uint8_t> halted_player() {
    return concat({ay_write(7, 0x3C), ay_write(8, 15), ay_write(9, 0x10), ay_write(11, 40), ay_write(12, 0),
                   ay_write(13, 9),
                   {0xED, 0x5F,                    // LD A,R
                    0x01, 0xFD, 0xFF, 0x16, 0x00,  // LD BC,FFFD; LD D,0
                    0xED, 0x51,                    // OUT (C),D: select R0
                    0x06, 0xBF, 0xED, 0x79,        // R0 = R
                    0xC9}});
}

// Init that never returns: a loop writing R0 twice, 12 T-states apart, and the
// beeper, 51 T-states a pass, so over the frames its writes fall on every
// T-state relative to the ticks and the interrupts, two in one tick where a
// tick is long enough.
std::vector<uint8_t> writing_loop() {
    return concat({ay_write(7, 0x3E), ay_write(8, 15),
                   {0x01, 0xFD, 0xFF, 0x3E, 0x00, 0xED, 0x79, 0x06, 0xBF,  // select R0, B = BF
                    0xED, 0x56, 0xFB,                                      // IM 1; EI
                    0xED, 0x79,                                            // loop: OUT (C),A
                    0xED, 0x79,                                            // OUT (C),A
                    0xD3, 0xFE,                                            // OUT (FE),A
                    0x3C,                                                  // INC A
                    0x18, 0xF7}});                                         // JR loop
}

// The same file loaded twice at one setting: one song for each renderer.
struct SongPair {
    std::unique_ptr<Song> fast, plain;
};
SongPair load_twice(const std::vector<uint8_t>& file, const Setting& s) {
    SongPair songs{test_support::load_bytes(file, s.sample_rate), test_support::load_bytes(file, s.sample_rate)};
    if (songs.fast && songs.plain) {
        song_set_oversample(*songs.fast, s.oversample);
        song_set_oversample(*songs.plain, s.oversample);
    }
    return songs;
}

class BuiltAySong : public ::testing::Test {
protected:
    void SetUp() override { ayfile_set_fill_seed(77); }
    void TearDown() override { ayfile_set_fill_seed(std::nullopt); }
};

TEST_F(BuiltAySong, InterruptsWhileHaltedAndRAfterTheHalt) {
    for (const Setting& s : settings) {
        for (const auto* blocks : {&converter_blocks, &single_pairs}) {
            // Init is one of the RETs the loader puts below 0x0100.
            const auto file = ay_file(halted_player(), 0x0040, 0x8000, 300);
            auto [fast, plain] = load_twice(file, s);
            ASSERT_TRUE(fast && plain && fast->is_z80);
            reference::Probe probe;
            const Comparison c =
                expect_same_pcm(*fast, *plain, std::string("halted player at ") + setting_name(s), &probe, *blocks);
            EXPECT_TRUE(c.stopped);
            EXPECT_GT(c.changes, c.pairs / 10);
            EXPECT_GE(probe.interrupts_while_halted, 299u);
            EXPECT_EQ(plain->chips[0].registers[13], 9);
        }
    }
}

TEST_F(BuiltAySong, WritesOnEveryTStateAroundTicksAndInterrupts) {
    for (const Setting& s : settings) {
        const auto file = ay_file(writing_loop(), 0x8000, 0x8000, 120);
        auto [fast, plain] = load_twice(file, s);
        ASSERT_TRUE(fast && plain && fast->is_z80);
        reference::Probe probe;
        const Comparison c = expect_same_pcm(*fast, *plain, std::string("writing loop at ") + setting_name(s), &probe);
        EXPECT_TRUE(c.stopped);
        EXPECT_GT(c.changes, c.pairs / 10);
        // The edges were crossed: a write by the very instruction after which
        // an interrupt came, and (where a tick spans 16 T-states) two in a tick.
        EXPECT_GT(probe.writes_at_interrupt, 0u) << setting_name(s);
        if (s.oversample == 1) {
            EXPECT_GT(probe.ticks_with_two_writes, 0u);
        }
    }
}

TEST_F(BuiltAySong, HaltAtTheFirstInstructionNeverWakes) {
    // No signature: the raw bytes run from address 0 with interrupts off; the
    // frames still count at every refused interrupt, and the song ends after
    // its first frame, in the middle of a block.
    for (const Setting& s : settings) {
        const std::vector<uint8_t> bytes = {0x76};
        auto fast = test_support::bind_to_player(0, bytes);
        auto plain = test_support::bind_to_player(0, bytes);
        for (Song* song : {fast.get(), plain.get()}) {
            song->sample_rate = s.sample_rate;
            song->length = 3;
            song_set_oversample(*song, s.oversample);
        }
        const Comparison c = expect_same_pcm(*fast, *plain, std::string("halt at 0 at ") + setting_name(s));
        EXPECT_TRUE(c.stopped);
        // R as code reads it: the seven bits that count (z80ex keeps more).
        EXPECT_EQ(z80ex_get_reg(fast->z80.get(), regR) & 0x7F, z80ex_get_reg(plain->z80.get(), regR) & 0x7F);
        EXPECT_EQ(z80ex_get_reg(fast->z80.get(), regPC), z80ex_get_reg(plain->z80.get(), regPC));
    }
}

// ---- Player songs built in code.

// A held envelope that falls to 0 within the frame, restarted by every frame:
// the filter settles between restarts, so each restart lands on a settled tick.
void restarting_envelope(Song& song) {
    write_ay_register(song, 0, 7, 0x3F);
    write_ay_register(song, 0, 8, 0x10);
    write_ay_register(song, 0, 11, static_cast<uint8_t>(20 + song.current_frame % 7));
    write_ay_register(song, 0, 12, 0);
    write_ay_register(song, 0, 13, song.current_frame % 3 == 0 ? 13 : 9);
}

// Long held notes: steady tones with rests between, noise now and then.
void held_notes(Song& song) {
    const uint32_t f = song.current_frame;
    write_ay_register(song, 0, 7, f % 10 < 6 ? 0x38 : (f % 10 < 8 ? 0x3F : 0x30));
    write_ay_register(song, 0, 0, static_cast<uint8_t>(f / 10 * 37));
    write_ay_register(song, 0, 1, static_cast<uint8_t>(1 + f / 10 % 3));
    write_ay_register(song, 0, 6, 3);
    write_ay_register(song, 0, 8, f % 10 < 8 ? 14 : 0);
}

TEST(BuiltPlayerSong, FastRenderEqualsThePlainLoop) {
    struct Case {
        const char* name;
        void (*play)(Song&);
        int32_t length;
        uint8_t two_chips;
    };
    const Case cases[] = {
        {"restarting envelope", restarting_envelope, 150, 0},
        {"held notes", held_notes, 200, 0},
        {"held notes on two chips", held_notes, 200, 1},
        {"short song ending mid-block", held_notes, 3, 0},
    };
    for (const Case& c : cases) {
        for (const Setting& s : settings) {
            std::unique_ptr<Song> songs[2];
            for (auto& song : songs) {
                song = song_create();
                song->sample_rate = s.sample_rate;
                song->play_frame = c.play;
                song->length = c.length;
                song->two_chips = c.two_chips;
                song_set_oversample(*song, s.oversample);
            }
            const Comparison r = expect_same_pcm(*songs[0], *songs[1], std::string(c.name) + " at " + setting_name(s));
            EXPECT_TRUE(r.stopped) << c.name;
            EXPECT_GT(r.changes, r.pairs / 20) << c.name;
        }
    }
}

}  // namespace
