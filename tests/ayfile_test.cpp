// .ay files: parsing, the memory image and driver stubs, the start registers, the
// sound ports, and the Z80 run by the renderer. Files are built here from a few
// hand-assembled instructions.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "core/song.h"
#include "tests/reference_dump.h"
#include "tests/test_support.h"
#include "zxay/ayfile.h"

namespace {

// When set, the next Z80 contexts cannot be created (see failing_z80_create).
bool fail_z80_create = false;

// Takes z80ex's constructor's place so that a test can make it fail; otherwise
// it hands over to the real one.
Z80EX_CONTEXT* failing_z80_create(z80ex_mread_cb mrcb_fn, void* mrcb_data, z80ex_mwrite_cb mwcb_fn, void* mwcb_data,
                                  z80ex_pread_cb prcb_fn, void* prcb_data, z80ex_pwrite_cb pwcb_fn, void* pwcb_data,
                                  z80ex_intread_cb ircb_fn, void* ircb_data) {
    if (fail_z80_create) return nullptr;
    return z80ex_create(mrcb_fn, mrcb_data, mwcb_fn, mwcb_data, prcb_fn, prcb_data, pwcb_fn, pwcb_data, ircb_fn,
                        ircb_data);
}

}  // namespace

namespace {

struct Block {
    uint16_t address;
    std::vector<uint8_t> bytes;
    int length_field = -1;  // -1: the number of bytes
};

struct SongSpec {
    std::string name = "Tune";
    uint16_t length = 100;
    uint8_t hi_reg = 0x12, lo_reg = 0x34;
    uint16_t stack = 0xF000, init = 0x8000, interrupt = 0x8100;
    std::vector<Block> blocks;
};

// Lays a file out the usual way: header, author, song list, then per song its name,
// data, points, block records and block bytes, all reached by relative pointers.
std::vector<uint8_t> make_ay(const std::vector<SongSpec>& songs, const std::string& author = "Composer",
                             uint8_t first_song = 0) {
    std::vector<uint8_t> out;
    auto byte = [&](unsigned v) { out.push_back(static_cast<uint8_t>(v)); };
    auto word = [&](unsigned v) { byte(v >> 8); byte(v & 0xFF); };
    auto field = [&] { const std::size_t at = out.size(); word(0); return at; };
    auto point = [&](std::size_t at, std::size_t target) {
        const auto rel = static_cast<uint16_t>(static_cast<int>(target) - static_cast<int>(at));
        out[at] = rel >> 8;
        out[at + 1] = rel & 0xFF;
    };
    auto text = [&](const std::string& s) {
        const std::size_t at = out.size();
        for (char c : s) byte(static_cast<uint8_t>(c));
        byte(0);
        return at;
    };

    for (char c : std::string("ZXAYEMUL")) byte(static_cast<uint8_t>(c));
    byte(0), byte(0);
    field();  // special player
    const std::size_t author_field = field();
    field();  // miscellaneous
    byte(songs.size() - 1);
    byte(first_song);
    const std::size_t list_field = field();
    point(author_field, text(author));
    point(list_field, out.size());
    std::vector<std::size_t> entries;
    for (std::size_t i = 0; i < songs.size(); ++i) entries.push_back(field()), field();
    for (std::size_t i = 0; i < songs.size(); ++i) {
        const SongSpec& s = songs[i];
        point(entries[i], text(s.name));
        point(entries[i] + 2, out.size());
        byte(0), byte(1), byte(2), byte(3);
        word(s.length);
        word(0);
        byte(s.hi_reg), byte(s.lo_reg);
        const std::size_t points_field = field();
        const std::size_t blocks_field = field();
        point(points_field, out.size());
        word(s.stack), word(s.init), word(s.interrupt);
        point(blocks_field, out.size());
        std::vector<std::size_t> data_fields;
        for (const Block& b : s.blocks) {
            word(b.address);
            word(b.length_field >= 0 ? b.length_field : b.bytes.size());
            data_fields.push_back(field());
        }
        word(0);
        for (std::size_t b = 0; b < s.blocks.size(); ++b) {
            point(data_fields[b], out.size());
            out.insert(out.end(), s.blocks[b].bytes.begin(), s.blocks[b].bytes.end());
        }
    }
    return out;
}

std::vector<uint8_t> one_song(const std::vector<Block>& blocks, uint16_t init = 0x8000, uint16_t interrupt = 0x8100) {
    SongSpec s;
    s.init = init;
    s.interrupt = interrupt;
    s.blocks = blocks;
    return make_ay({s});
}

// Z80 code used by several tests.
const std::vector<uint8_t> just_ret = {0xC9};

class AyFile : public ::testing::Test {
protected:
    void SetUp() override {
        ayfile_set_fill_seed(1234);
        z80_machine_set_constructor(failing_z80_create);
    }
    void TearDown() override {
        ayfile_set_fill_seed(std::nullopt);
        z80_machine_set_constructor(nullptr);
        fail_z80_create = false;
    }

    static std::unique_ptr<Song> load(const std::vector<uint8_t>& bytes) {
        auto song = test_support::load_bytes(bytes);
        if (song) {
            EXPECT_EQ(song->format_index, 0);
            EXPECT_TRUE(song->is_z80);
        }
        return song;
    }

    // Steps the song's Z80 until it halts; false if it never does.
    static bool run_to_halt(Song& song, int max_steps = 10000) {
        for (int i = 0; i < max_steps; ++i) {
            if (z80ex_doing_halt(song.z80.get())) return true;
            z80ex_step(song.z80.get());
        }
        return false;
    }
    static uint16_t pc(Song& song) { return z80ex_get_reg(song.z80.get(), regPC); }
};

TEST_F(AyFile, DetectNeedsTheWholeSignature) {
    const std::string good = "ZXAYEMUL";
    EXPECT_TRUE(ayfile_detect(reinterpret_cast<const uint8_t*>(good.data()), 8));
    EXPECT_FALSE(ayfile_detect(reinterpret_cast<const uint8_t*>(good.data()), 7));
    const std::string bad = "ZXAYEMUX";
    EXPECT_FALSE(ayfile_detect(reinterpret_cast<const uint8_t*>(bad.data()), 8));
}

TEST_F(AyFile, DescribesTheFirstSongOnlyWhateverTheFirstSongByteSays) {
    SongSpec first, second, third;
    first.name = "One";
    first.length = 321;
    first.blocks = {{0x8000, {0xAA}}};
    second.name = "Two";
    second.length = 5;
    second.hi_reg = 0x55;
    second.blocks = {{0x9000, {0xBB}}};
    third = second;
    third.name = "Three";
    auto song = load(make_ay({first, second, third}, "Someone  ", 2));
    ASSERT_TRUE(song);
    EXPECT_EQ(song->name, u"One");
    EXPECT_EQ(song->author, u"Someone  ");
    EXPECT_EQ(song->length, 321);
    EXPECT_EQ(song->loop_frame, 0);
    EXPECT_EQ(song->module[0x8000], 0xAA);
    EXPECT_EQ(song->module[0x9000], 0x00);
    EXPECT_EQ(z80ex_get_reg(song->z80.get(), regHL), 0x1234);
}

TEST_F(AyFile, LengthZeroMeansNineThousandFrames) {
    SongSpec s;
    s.length = 0;
    auto song = load(make_ay({s}));
    ASSERT_TRUE(song);
    EXPECT_EQ(song->length, 9000);
}

TEST_F(AyFile, MemoryImageWithTheInterruptModeOneDriver) {
    const std::vector<uint8_t> file = one_song({{0x8000, just_ret}, {0x8100, just_ret}}, 0x8000, 0x8123);
    auto song = load(file);
    ASSERT_TRUE(song);
    const std::vector<uint8_t> driver = {0xF3, 0xCD, 0x00, 0x80, 0xED, 0x56, 0xFB,
                                         0x76, 0xCD, 0x23, 0x81, 0x18, 0xF7};
    EXPECT_TRUE(std::equal(driver.begin(), driver.end(), song->module.begin()));
    for (std::size_t a = driver.size(); a < 0x0100; ++a)
        ASSERT_EQ(song->module[a], a == 0x0038 ? 0xFB : 0xC9) << "address " << a;
    for (std::size_t a = 0x4000; a < 0x10000; ++a) {
        if (a != 0x8000 && a != 0x8100) {
            ASSERT_EQ(song->module[a], 0) << "address " << a;
        }
    }

    Z80EX_CONTEXT* cpu = song->z80.get();
    for (Z80_REG_T reg : {regAF, regBC, regDE, regHL, regAF_, regBC_, regDE_, regHL_, regIX, regIY})
        EXPECT_EQ(z80ex_get_reg(cpu, reg), 0x1234) << "register " << reg;
    EXPECT_EQ(z80ex_get_reg(cpu, regSP), 0xF000);
    EXPECT_EQ(z80ex_get_reg(cpu, regI), 0);
    EXPECT_EQ(z80ex_get_reg(cpu, regPC), 0);
    EXPECT_EQ(z80ex_get_reg(cpu, regIFF1), 0);
    EXPECT_EQ(song->ay_register_latch, 255);

    // The driver calls init, halts; the interrupt runs EI; RET at 0x38, then the
    // driver calls the interrupt routine.
    ASSERT_TRUE(run_to_halt(*song));
    EXPECT_EQ(z80ex_get_reg(cpu, regIM), 1);
    EXPECT_GT(z80ex_int(cpu), 0);
    EXPECT_EQ(pc(*song), 0x0038);
    z80ex_step(cpu);  // EI
    z80ex_step(cpu);  // RET
    EXPECT_EQ(pc(*song), 0x0008);
    z80ex_step(cpu);  // CALL interrupt
    EXPECT_EQ(pc(*song), 0x8123);
}

TEST_F(AyFile, RandomFillIsRepeatableWithAFixedSeed) {
    const std::vector<uint8_t> file = one_song({{0x8000, just_ret}});
    auto a = load(file);
    auto b = load(file);
    ayfile_set_fill_seed(99);
    auto c = load(file);
    ASSERT_TRUE(a && b && c);
    const auto fill = [](const Song& s) { return std::vector<uint8_t>(s.module.begin() + 0x100, s.module.begin() + 0x4000); };
    EXPECT_EQ(fill(*a), fill(*b));
    EXPECT_NE(fill(*a), fill(*c));
    const std::vector<uint8_t> fa = fill(*a);
    EXPECT_GT(std::count(fa.begin(), fa.end(), fa[0]), 0);
    EXPECT_LT(std::count(fa.begin(), fa.end(), fa[0]), 200);  // not one repeated value
}

TEST_F(AyFile, InterruptPointZeroGetsTheModeTwoDriverAndVectorsThroughTheFill) {
    auto song = load(one_song({{0x8000, just_ret}}, 0x8000, 0));
    ASSERT_TRUE(song);
    const std::vector<uint8_t> driver = {0xF3, 0xCD, 0x00, 0x80, 0xED, 0x5E, 0xFB, 0x76, 0x18, 0xFA};
    EXPECT_TRUE(std::equal(driver.begin(), driver.end(), song->module.begin()));
    EXPECT_EQ(song->module[0x000A], 0xC9);

    // I = 0 and a bus byte of 0xFF: the vector is read from 0x00FF (RET) and 0x0100.
    Z80EX_CONTEXT* cpu = song->z80.get();
    ASSERT_TRUE(run_to_halt(*song));
    EXPECT_EQ(z80ex_get_reg(cpu, regIM), 2);
    EXPECT_GT(z80ex_int(cpu), 0);
    EXPECT_EQ(pc(*song), song->module[0x0100] * 256 + 0xC9);
}

TEST_F(AyFile, InitPointZeroCallsTheFirstBlock) {
    auto song = load(one_song({{0x9876, just_ret}, {0x8000, just_ret}}, 0, 0x8000));
    ASSERT_TRUE(song);
    EXPECT_EQ(song->module[2], 0x76);
    EXPECT_EQ(song->module[3], 0x98);
}

TEST_F(AyFile, BlocksAreCutToTheFileAndToTheTopOfMemory) {
    std::vector<uint8_t> top(0x20);
    for (std::size_t i = 0; i < top.size(); ++i) top[i] = static_cast<uint8_t>(0x40 + i);
    std::vector<uint8_t> file = one_song({
        {0xFFF0, top},                                     // 16 of its 32 bytes fit
        {0x9000, {1, 2, 3, 4}},
        {0x9002, {7}},                                     // later blocks overwrite earlier ones
        {0xA000, {5, 6}, 0x1000},                          // runs past the end of the file
    });
    auto song = load(file);
    ASSERT_TRUE(song);
    ASSERT_EQ(song->module.size(), 65536u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(song->module[0xFFF0 + i], 0x40 + i);
    EXPECT_EQ((std::vector<uint8_t>(song->module.begin() + 0x9000, song->module.begin() + 0x9004)),
              (std::vector<uint8_t>{1, 2, 7, 4}));
    // The last block takes its two bytes and nothing after the end of the file.
    EXPECT_EQ(song->module[0xA000], 5);
    EXPECT_EQ(song->module[0xA001], 6);
    EXPECT_EQ(song->module[0xA002], 0);
}

TEST_F(AyFile, BlocksWhoseDataLiesOutsideTheFileAreSkipped) {
    std::vector<uint8_t> file = one_song({{0x8000, {0x11}}, {0x8001, {0x22}}, {0x8002, {0x33}}});
    // Records follow the points; aim the second record's data past the end and the
    // third's before the start.
    const std::size_t records = file.size() - 3 - 2 - 3 * 6;
    const auto aim = [&](std::size_t record, long target) {
        const std::size_t at = records + 6 * record + 4;
        const auto rel = static_cast<uint16_t>(target - static_cast<long>(at));
        file[at] = rel >> 8;
        file[at + 1] = rel & 0xFF;
    };
    aim(1, static_cast<long>(file.size()));
    aim(2, -3);
    auto song = load(file);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->module[0x8000], 0x11);
    EXPECT_EQ(song->module[0x8001], 0x00);
    EXPECT_EQ(song->module[0x8002], 0x00);
}

TEST_F(AyFile, ALargeFileLeavesNothingAboveTheAddressSpace) {
    std::vector<uint8_t> file = one_song({{0x8000, just_ret}});
    file.resize(70000, 0x5A);
    auto song = load(file);
    ASSERT_TRUE(song);
    ASSERT_EQ(song->module.size(), 70000u);
    EXPECT_TRUE(std::all_of(song->module.begin() + 0x10000, song->module.end(), [](uint8_t b) { return b == 0; }));
}

// Damaged files: no read leaves the file, and what is missing reads as zero.
TEST_F(AyFile, TruncatedFilesAndStrayPointersReadZeroBeyondTheFile) {
    const std::vector<uint8_t> file = one_song({{0x8000, {0x3E, 0x07, 0xC9}}});
    for (std::size_t size = 8; size <= file.size(); ++size) {
        auto song = load(std::vector<uint8_t>(file.begin(), file.begin() + size));
        ASSERT_TRUE(song) << "size " << size;
        EXPECT_GT(song->length, 0);
    }

    // Only the signature: the song list, its data and the texts all read as zero.
    auto bare = load(std::vector<uint8_t>(file.begin(), file.begin() + 8));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->length, 9000);
    EXPECT_TRUE(bare->name.empty());
    EXPECT_TRUE(bare->author.empty());
    EXPECT_EQ(bare->module[0], 0xF3);
    EXPECT_EQ(bare->module[5], 0x5E);  // interrupt point reads 0

    // Pointers far past the end and far before the start.
    for (uint16_t rel : {0x7FFF, 0x8000, 0xFFF0}) {
        std::vector<uint8_t> bent = file;
        for (std::size_t at : {12u, 18u}) bent[at] = rel >> 8, bent[at + 1] = rel & 0xFF;
        auto song = load(bent);
        ASSERT_TRUE(song);
        EXPECT_EQ(song->length, 9000);
        EXPECT_TRUE(song->author.empty());
    }

    // A text running into the end of the file ends there.
    std::vector<uint8_t> open_text = file;
    open_text.insert(open_text.end(), {'a', 'b'});
    open_text[12] = 0;
    open_text[13] = static_cast<uint8_t>(open_text.size() - 2 - 12);
    auto song = load(open_text);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->author, u"ab");
}

TEST_F(AyFile, WithoutTheSignatureOnlyTheExtensionChoosesItAndTheRawBytesRun) {
    const std::vector<uint8_t> raw = {0x3E, 0x10, 0xD3, 0xFE, 0x76};  // LD A,0x10; OUT (0xFE),A; HALT
    EXPECT_FALSE(test_support::load_bytes(raw));
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("quibel_ay_" + std::to_string(::getpid()) + ".AY");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), raw.size());
    auto song = song_load_file(widen_bytes(path.string()), 44100);
    std::filesystem::remove(path);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->format_index, 0);
    EXPECT_EQ(song->length, 0);
    EXPECT_TRUE(song->name.empty());
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), song->module.begin()));
    ASSERT_TRUE(run_to_halt(*song));
    EXPECT_EQ(song->chips[0].beeper_level, -15000.0f);
}

TEST_F(AyFile, ASongWithoutAZ80FailsToLoad) {
    fail_z80_create = true;
    EXPECT_FALSE(load(one_song({{0x8000, just_ret}})));
    fail_z80_create = false;
    auto song = load(one_song({{0x8000, just_ret}}));
    ASSERT_TRUE(song);
    EXPECT_TRUE(song->z80);
    ayfile_cleanup_player(*song);
    EXPECT_FALSE(song->z80);
}

TEST_F(AyFile, SoundPorts) {
    auto song = load(one_song({{0x8000, just_ret}}));
    ASSERT_TRUE(song);
    AyChip& chip = song->chips[0];
    const auto out = [&](uint16_t port, uint8_t value) { z80_port_write(song->z80.get(), port, value, song.get()); };

    // Before any select the latch is 255: register 15 takes the byte.
    out(0xBFFD, 0x5A);
    EXPECT_EQ(chip.registers[15], 0x5A);
    EXPECT_EQ(song->ay_register_latch, 255);

    chip.written_mask = 0;
    out(0xFFFD, 7);
    out(0xBFFD, 0x38);
    EXPECT_EQ(chip.registers[7], 0x38);
    EXPECT_EQ(chip.written_mask, 1u << 7);
    // The written register takes effect as if a player had written it.
    song->oversample = 2;
    out(0xFFFD, 1);
    out(0xBFFD, 0xFF);
    out(0xFFFD, 0);
    out(0xBFFD, 0x34);
    EXPECT_EQ(chip.tone_period[0], 0xF34 * 2);
    EXPECT_EQ(chip.registers[1], 0xFF);
    // A latch above 13 stores into its low four bits without the side effect.
    out(0xFFFD, 16);
    out(0xBFFD, 0x01);
    EXPECT_EQ(chip.registers[0], 0x01);
    EXPECT_EQ(chip.tone_period[0], 0xF34 * 2);

    // Any high byte with the top bits 11 selects, 10 writes; 01 and 00 are not the AY.
    out(0xC0FD, 8);
    out(0x80FD, 0x0F);
    EXPECT_EQ(chip.registers[8], 0x0F);
    out(0x7FFD, 0x11);
    out(0x3FFD, 0x22);
    EXPECT_EQ(song->ay_register_latch, 8);
    EXPECT_EQ(chip.registers[8], 0x0F);
    EXPECT_EQ(song->chips[1].registers[8], 0);

    // The beeper: bit 4 of any write to an even port ending in 0xFE.
    const struct { uint16_t port; uint8_t value; float level; } beeper[] = {
        {0x00FE, 0x10, -15000.0f}, {0x00FE, 0x10, -15000.0f}, {0x00FE, 0x00, 0.0f},
        {0x7FFE, 0xFF, -15000.0f}, {0x00FE, 0xEF, 0.0f},      {0x00FF, 0x10, 0.0f},
    };
    for (const auto& b : beeper) {
        out(b.port, b.value);
        EXPECT_EQ(chip.beeper_level, b.level) << std::hex << b.port << " " << int(b.value);
    }

    for (uint16_t port : {0xFFFD, 0xBFFD, 0x00FE, 0x001F, 0x7FFD})
        EXPECT_EQ(z80_port_read(song->z80.get(), port, song.get()), 0xFF);
    EXPECT_EQ(z80_vector_read(song->z80.get(), nullptr), 0xFF);
}

TEST_F(AyFile, TheZ80ReachesTheChipThroughItsPorts) {
    const std::vector<uint8_t> init = {
        0x01, 0xFD, 0xFF,  // LD BC,0xFFFD
        0x3E, 0x07,        // LD A,7
        0xED, 0x79,        // OUT (C),A
        0x06, 0xBF,        // LD B,0xBF
        0x3E, 0x38,        // LD A,0x38
        0xED, 0x79,        // OUT (C),A
        0x3E, 0x10,        // LD A,0x10
        0xD3, 0xFE,        // OUT (0xFE),A
        0x06, 0xFF,        // LD B,0xFF
        0xED, 0x78,        // IN A,(C)
        0x32, 0x00, 0x90,  // LD (0x9000),A
        0xC9,              // RET
    };
    auto song = load(one_song({{0x8000, init}}));
    ASSERT_TRUE(song);
    ASSERT_TRUE(run_to_halt(*song));
    EXPECT_EQ(song->chips[0].registers[7], 0x38);
    EXPECT_EQ(song->chips[0].beeper_level, -15000.0f);
    EXPECT_EQ(song->module[0x9000], 0xFF);
    EXPECT_EQ(song->ay_register_latch, 7);
}

// ---- Played by the renderer.

struct RenderCount {
    int frames = 0;
    int endings = 0;
    uint32_t pairs = 0;
    int16_t lowest = 0, highest = 0;
};

uint8_t stop_and_count(intptr_t argument) {
    ++reinterpret_cast<RenderCount*>(argument)->endings;
    return 1;
}

void count_frame(Song&, void* argument) { ++static_cast<RenderCount*>(argument)->frames; }

// Renders until the end callback stops the song, giving up after `max_blocks`.
void render_to_end(Song& song, RenderCount& count, int max_blocks = 20000) {
    song.end_callback = stop_and_count;
    song.end_callback_arg = reinterpret_cast<intptr_t>(&count);
    song.frame_hook = count_frame;
    song.frame_hook_arg = &count;
    static int16_t block[2048];
    for (int i = 0; i < max_blocks && !song.stop_requested; ++i) {
        const uint32_t bytes = song_render(song, block, sizeof block);
        count.pairs += bytes / 4;
        for (uint32_t v = 0; v < bytes / 2; ++v) {
            count.lowest = std::min(count.lowest, block[v]);
            count.highest = std::max(count.highest, block[v]);
        }
    }
    song.frame_hook = nullptr;
    song.end_callback = nullptr;
}

// Whatever the Z80 does, the frame clock counts `length` interrupt attempts and
// the song ends: about 882 pairs per frame at 44100 Hz.
TEST_F(AyFile, EveryZ80ProgramPlaysExactlyItsLength) {
    std::vector<uint8_t> prefixes(0x8000, 0xDD);
    const struct {
        const char* what;
        std::vector<uint8_t> init;
        uint16_t interrupt;
    } programs[] = {
        {"loops with interrupts off", {0xF3, 0x18, 0xFE}, 0x8000},  // DI; JR $
        {"halts with interrupts off", {0xF3, 0x76}, 0x8000},        // DI; HALT
        {"loops with interrupts on", {0xFB, 0x18, 0xFE}, 0x8000},   // EI; JR $
        {"returns at once (mode 2)", just_ret, 0},
        {"nothing but DD prefixes", prefixes, 0x8000},
    };
    for (const auto& p : programs) {
        SongSpec s;
        s.length = 7;
        s.interrupt = p.interrupt;
        s.blocks = {{0x8000, p.init}};
        auto song = load(make_ay({s}));
        ASSERT_TRUE(song) << p.what;
        song->oversample = 2;
        ay_chip_configure(song.get(), song->chips[0]);
        RenderCount count;
        render_to_end(*song, count);
        EXPECT_TRUE(song->stop_requested) << p.what;
        EXPECT_EQ(count.frames, 7) << p.what;
        EXPECT_EQ(count.endings, 1) << p.what;
        EXPECT_NEAR(count.pairs, 7 * 882.1, 3.0) << p.what;
    }
}

TEST_F(AyFile, TheInterruptRoutineRunsOncePerFrameInBothModes) {
    const std::vector<uint8_t> count_in_9000 = {0x21, 0x00, 0x90, 0x34, 0xC9};  // LD HL,0x9000; INC (HL); RET
    // Mode 2: init points I at a table of 0xA0A0 vectors and the handler at 0xA0A0
    // counts, then returns with EI; RET.
    const std::vector<uint8_t> set_table = {0x3E, 0xA0, 0xED, 0x47, 0xC9};  // LD A,0xA0; LD I,A; RET
    std::vector<uint8_t> table(257, 0xA0);
    const std::vector<uint8_t> mode2_handler = {0x21, 0x00, 0x90, 0x34, 0xFB, 0xC9};
    for (bool mode2 : {false, true}) {
        SongSpec s;
        s.length = 20;
        if (mode2) {
            s.interrupt = 0;
            s.blocks = {{0x8000, set_table}, {0xA000, table}, {0xA0A0, mode2_handler}};
        } else {
            s.interrupt = 0x8100;
            s.blocks = {{0x8000, just_ret}, {0x8100, count_in_9000}};
        }
        auto song = load(make_ay({s}));
        ASSERT_TRUE(song);
        RenderCount count;
        render_to_end(*song, count);
        EXPECT_EQ(count.frames, 20);
        // The song ends at its last interrupt, before that frame's routine has run.
        EXPECT_EQ(song->module[0x9000], 19) << (mode2 ? "mode 2" : "mode 1");
    }
}

// The register dump of an .ay song holds one line per interrupt, showing what
// the routines before it wrote.
TEST_F(AyFile, RegisterDumpTakesTheChipAtEachInterrupt) {
    const std::vector<uint8_t> init = {0x3E, 0x07, 0x01, 0xFD, 0xFF, 0xED, 0x79,   // select R7
                                       0x3E, 0x3F, 0x06, 0xBF, 0xED, 0x79, 0xC9};  // R7 = 0x3F
    const std::vector<uint8_t> interrupt = {
        0x21, 0x00, 0x90, 0x34,                          // INC (0x9000)
        0x3E, 0x08, 0x01, 0xFD, 0xFF, 0xED, 0x79,        // select R8
        0x7E, 0x06, 0xBF, 0xED, 0x79, 0xC9,              // R8 = the count
    };
    SongSpec s;
    s.length = 5;
    s.blocks = {{0x8000, init}, {0x8100, interrupt}};
    const std::vector<uint8_t> file = make_ay({s});
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string tag = std::to_string(::getpid());
    const std::filesystem::path song_path = dir / ("quibel_ay_regs_" + tag + ".ay");
    const std::filesystem::path dump_path = dir / ("quibel_ay_regs_" + tag + ".txt");
    std::ofstream(song_path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    const std::string command = "'" + (test_support::bin_dir() / "quibel").string() + "' regs '" +
                                song_path.string() + "' '" + dump_path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(dump_path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(song_path);
    std::filesystem::remove(dump_path);
    const std::string blank(14, ' ');
    const std::vector<std::string> expected = {
        "000102030405060708090a0b0c0d",
        blank + "3F" + std::string(12, ' '),
        blank + "  01" + std::string(10, ' '),
        blank + "  02" + std::string(10, ' '),
        blank + "  03" + std::string(10, ' '),
        blank + "  04" + std::string(10, ' '),
    };
    EXPECT_EQ(lines, expected);
}

// ---- Many-song files: each song plays as the first one does, from its own entry.

// Init code that writes `value` to R8 through the ports, then returns.
std::vector<uint8_t> write_r8(uint8_t value) {
    return {0x01, 0xFD, 0xFF, 0x3E, 0x08, 0xED, 0x79,          // LD BC,0xFFFD; LD A,8; OUT (C),A
            0x06, 0xBF, 0x3E, value, 0xED, 0x79, 0xC9};       // LD B,0xBF; LD A,value; OUT (C),A; RET
}

std::vector<SongSpec> three_songs(std::array<uint16_t, 3> lengths = {120, 0, 777}) {
    SongSpec first;
    first.name = "One";
    first.length = lengths[0];
    first.hi_reg = 0x11, first.lo_reg = 0x22;
    first.stack = 0xF000, first.init = 0x8000, first.interrupt = 0x8100;
    first.blocks = {{0x8000, write_r8(1)}, {0x8100, just_ret}};
    SongSpec second;
    second.name = "Two";
    second.length = lengths[1];  // 0: plays the default length
    second.hi_reg = 0x33, second.lo_reg = 0x44;
    second.stack = 0xE000, second.init = 0, second.interrupt = 0;  // init: the first block; IM 2
    second.blocks = {{0x9000, write_r8(2)}};
    SongSpec third;
    third.name = "Three";
    third.length = lengths[2];
    third.hi_reg = 0x55, third.lo_reg = 0x66;
    third.stack = 0xD000, third.init = 0xA010, third.interrupt = 0xA100;
    third.blocks = {{0xA000, {0xEE}}, {0xA010, write_r8(3)}, {0xA100, just_ret}};
    return {first, second, third};
}

TEST_F(AyFile, EachSongOfAManySongFilePlaysFromItsOwnEntry) {
    const std::vector<uint8_t> file = make_ay(three_songs(), "Band", 2);
    const struct {
        const char16_t* name;
        int32_t length;
        uint16_t pair, stack, init, interrupt;  // interrupt 0: the IM 2 stub
        uint16_t own_block, other_block;
        uint8_t r8;
    } expected[] = {
        {u"One", 120, 0x1122, 0xF000, 0x8000, 0x8100, 0x8000, 0x9000, 1},
        {u"Two", 9000, 0x3344, 0xE000, 0x9000, 0, 0x9000, 0xA010, 2},
        {u"Three", 777, 0x5566, 0xD000, 0xA010, 0xA100, 0xA010, 0x8000, 3},
    };
    for (int32_t track = 0; track < 3; ++track) {
        const auto& e = expected[track];
        SCOPED_TRACE("song " + std::to_string(track));
        auto song = song_load_memory(file.data(), static_cast<uint32_t>(file.size()), 44100, track);
        ASSERT_TRUE(song);
        EXPECT_EQ(song->track, track);
        EXPECT_EQ(song->track_count, 3);
        EXPECT_EQ(song->name, e.name);
        EXPECT_EQ(song->author, u"Band");
        EXPECT_EQ(song->length, e.length);
        EXPECT_EQ(song->loop_frame, 0);
        EXPECT_EQ(song->module[2] | song->module[3] << 8, e.init);
        EXPECT_EQ(song->module[5], e.interrupt == 0 ? 0x5E : 0x56);
        if (e.interrupt != 0) {
            EXPECT_EQ(song->module[9] | song->module[10] << 8, e.interrupt);
        }
        EXPECT_EQ(z80ex_get_reg(song->z80.get(), regSP), e.stack);
        EXPECT_EQ(z80ex_get_reg(song->z80.get(), regAF), e.pair);
        EXPECT_EQ(z80ex_get_reg(song->z80.get(), regIY), e.pair);
        // Its own blocks are laid out, the other songs' are not.
        EXPECT_EQ(song->module[e.own_block], 0x01);
        EXPECT_EQ(song->module[e.other_block], 0x00);
        EXPECT_EQ(song->module[0xA000], track == 2 ? 0xEE : 0x00);
        ASSERT_TRUE(run_to_halt(*song));
        EXPECT_EQ(song->chips[0].registers[8], e.r8);
    }

    // The list without a machine, as the tools show it.
    const std::vector<AyFileTrack> tracks = ayfile_tracks(file.data(), static_cast<uint32_t>(file.size()));
    ASSERT_EQ(tracks.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tracks[i].index, i);
        EXPECT_EQ(tracks[i].name, expected[i].name);
        EXPECT_EQ(tracks[i].length, expected[i].length);
    }
    EXPECT_TRUE(ayfile_tracks(file.data(), 7).empty());
}

TEST_F(AyFile, ASongNumberPastTheListIsRefused) {
    const std::vector<uint8_t> three = make_ay(three_songs());
    const std::vector<uint8_t> single = one_song({{0x8000, just_ret}});
    const std::vector<uint8_t> psg = {'P', 'S', 'G', 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 1, 0xFF};
    const struct {
        const std::vector<uint8_t>* file;
        int32_t track;
        bool loads;
    } cases[] = {
        {&three, 2, true}, {&three, 3, false}, {&three, 255, false}, {&three, -1, false},
        {&single, 0, true}, {&single, 1, false}, {&psg, 0, true},     {&psg, 1, false},
    };
    for (const auto& c : cases) {
        auto song = song_load_memory(c.file->data(), static_cast<uint32_t>(c.file->size()), 44100, c.track);
        EXPECT_EQ(song != nullptr, c.loads) << "track " << c.track << " of a file of " << c.file->size() << " bytes";
    }
    // A list of 256 songs, the most the header can state, all reading as zero.
    std::vector<uint8_t> many = single;
    many[16] = 0xFF;
    auto last = song_load_memory(many.data(), static_cast<uint32_t>(many.size()), 44100, 255);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->track_count, 256);
    EXPECT_FALSE(song_load_memory(many.data(), static_cast<uint32_t>(many.size()), 44100, 256));
}

// `quibel regs --track` dumps the chosen song; `quibel info` lists them all.
TEST_F(AyFile, ToolsChooseAndListTheSongs) {
    const std::vector<uint8_t> file = make_ay(three_songs({12, 5, 7}), "Band");
    const std::size_t lengths[] = {12, 5, 7};
    const std::filesystem::path song_path = test_support::scratch_path("three_songs.ay");
    const std::filesystem::path out_path = test_support::scratch_path("three_songs.txt");
    std::ofstream(song_path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    const std::string quibel = "'" + (test_support::bin_dir() / "quibel").string() + "' ";
    const auto run = [&](const std::string& args) {
        const std::string command = quibel + args + " > '" + out_path.string() + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(out_path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return std::make_pair(WEXITSTATUS(status), lines);
    };
    const std::string song_arg = "'" + song_path.string() + "'";

    for (int track = 0; track < 3; ++track) {
        const auto [status, lines] = run("regs --track " + std::to_string(track) + " " + song_arg);
        EXPECT_EQ(status, 0);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.size(), 1u + lengths[track]);
        // The first frame shows R8 as the song's init routine wrote it.
        EXPECT_EQ(lines[1].substr(16, 2), "0" + std::to_string(track + 1)) << lines[1];
    }
    // Past the list the file is at fault (1); a number that is none is a bad command line (2).
    for (const auto& [bad, expected] : {std::pair{"--track 3", 1}, {"--track -1", 2}, {"--track x", 2}, {"--track", 2}}) {
        const auto [status, lines] = run(std::string("regs ") + bad + " " + song_arg);
        EXPECT_EQ(status, expected) << bad;
    }
    const auto [past_status, past] = run("regs --track 3 " + song_arg);
    ASSERT_EQ(past.size(), 1u);
    EXPECT_NE(past[0].find("holds 3 songs (0 to 2): there is no song 3"), std::string::npos) << past[0];

    const auto [info_status, info] = run("info " + song_arg);
    EXPECT_EQ(info_status, 0);
    const std::vector<std::string> listed(info.end() - 4, info.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"  songs: 3 (choose with --track N)", "     0      12 frames  One",
                                                 "     1       5 frames  Two", "     2       7 frames  Three"}));
    const auto [json_status, json] = run("info --json " + song_arg);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_NE(json[0].find("\"songs\": [{\"index\": 0, \"name\": \"One\", \"length\": 12}, "
                           "{\"index\": 1, \"name\": \"Two\", \"length\": 5}, "
                           "{\"index\": 2, \"name\": \"Three\", \"length\": 7}]}"),
              std::string::npos)
        << json[0];
    std::filesystem::remove(song_path);
    std::filesystem::remove(out_path);
}

TEST_F(AyFile, CorpusFilesConvert) {
    QUIBEL_REQUIRE_CORPUS();
    const struct {
        const char* name;
        int32_t length;
        bool beeper;
    } files[] = {{"1bit_mod.ay", 4150, true}, {"AYMD39.ay", 6910, false}};
    for (const auto& f : files) {
        auto song = test_support::load_corpus(f.name);
        ASSERT_TRUE(song) << f.name;
        EXPECT_EQ(song->format_index, 0);
        EXPECT_EQ(song->length, f.length) << f.name;
        song_set_oversample(*song, 2);

        RenderCount count;
        render_to_end(*song, count);
        EXPECT_EQ(count.frames, f.length) << f.name;
        // Whole instructions make each frame a few T-states longer than 70938.
        EXPECT_NEAR(static_cast<double>(count.pairs) / f.length, 882.1, 0.1) << f.name;
        // The beeper pulls both sides toward -15000, the chip's levels are positive.
        EXPECT_EQ(count.lowest < -10000, f.beeper) << f.name;
        EXPECT_EQ(count.highest > 3000, !f.beeper) << f.name;
    }
}

// ---- The corpus songs against another player's register dumps, frame by frame.

struct DumpCase {
    const char* file;
    int32_t track;
    const char* dump;
    // Frames measured identical; a song that writes the chip within its frames
    // (sampled drums) is seen there at another moment than the reference's.
    int32_t identical_frames;
};

struct DumpCompare {
    const std::vector<reference_dump::Frame>* reference = nullptr;
    std::size_t frame = 0;
    int32_t identical = 0;
    int32_t first_difference = -1;
};

void compare_frame(Song& song, void* argument) {
    auto& compare = *static_cast<DumpCompare*>(argument);
    if (compare.frame < compare.reference->size()) {
        if (reference_dump::shown(song.chips[0]) == (*compare.reference)[compare.frame]) ++compare.identical;
        else if (compare.first_difference < 0) compare.first_difference = static_cast<int32_t>(compare.frame);
    }
    ++compare.frame;
    song.chips[0].written_mask = 0;
}

class AyCorpusDump : public ::testing::TestWithParam<DumpCase> {
protected:
    void SetUp() override { ayfile_set_fill_seed(1234); }
    void TearDown() override { ayfile_set_fill_seed(std::nullopt); }
};

TEST_P(AyCorpusDump, MatchesTheReference) {
    QUIBEL_REQUIRE_CORPUS();
    const DumpCase& c = GetParam();
    auto song = song_load_file(widen_bytes((test_support::corpus_dir() / c.file).string()), 44100, c.track);
    ASSERT_TRUE(song);
    const auto reference = reference_dump::read(test_support::corpus_dir() / c.dump);
    // The reference stops one frame before the song's length.
    ASSERT_EQ(static_cast<std::size_t>(song->length), reference.size() + 1);

    song_set_oversample(*song, 2);
    DumpCompare compare;
    compare.reference = &reference;
    song->chips[0].written_mask = 0;
    song->frame_hook = compare_frame;
    song->frame_hook_arg = &compare;
    song->end_callback = [](intptr_t) -> uint8_t { return 1; };
    static int16_t block[4096];
    while (!song->stop_requested) song_render(*song, block, sizeof block);
    EXPECT_EQ(compare.frame, static_cast<std::size_t>(song->length));
    EXPECT_GE(compare.identical, c.identical_frames) << "first difference in frame " << compare.first_difference;
}

const DumpCase corpus_dumps[] = {
    {"1bit_mod.ay", 0, "1bit_mod.ay.debugay", 4149},
    {"AYMD39.ay", 0, "AYMD39.ay.debugay", 1364},
    {"SongInLines5.ay", 0, "SongInLines5.ay.debugay", 6335},
    {"SongInLines5.ay", 1, "SongInLines5.ay.track1.debugay", 7039},
    {"SongInLines5.ay", 2, "SongInLines5.ay.track2.debugay", 6335},
    {"SongInLines5.ay", 3, "SongInLines5.ay.track3.debugay", 6911},
    {"SongInLines5.ay", 4, "SongInLines5.ay.track4.debugay", 1535},
    {"SongInLines5.ay", 5, "SongInLines5.ay.track5.debugay", 7167},
    {"SongInLines5.ay", 6, "SongInLines5.ay.track6.debugay", 4991},
    {"SongInLines5.ay", 7, "SongInLines5.ay.track7.debugay", 6539},
    {"SongInLines5.ay", 8, "SongInLines5.ay.track8.debugay", 4607},
    {"SongInLines5.ay", 9, "SongInLines5.ay.track9.debugay", 7679},
    {"SongInLines5.ay", 10, "SongInLines5.ay.track10.debugay", 10367},
};

INSTANTIATE_TEST_SUITE_P(Corpus, AyCorpusDump, ::testing::ValuesIn(corpus_dumps),
                         [](const ::testing::TestParamInfo<DumpCase>& param) {
                             std::string id = std::string(param.param.file) + "_" + std::to_string(param.param.track);
                             for (char& c : id)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return id;
                         });

}  // namespace
