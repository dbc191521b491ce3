// Helpers shared by the tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format_table.h"
#include "core/song.h"

namespace test_support {

// Sanitizer builds run several times slower; long corpus checks compare less there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

inline std::filesystem::path corpus_dir() { return QUIBEL_CORPUS_DIR; }
inline std::filesystem::path bin_dir() { return QUIBEL_BIN_DIR; }

// Skips the calling test when the real-music corpus is not beside the checkout.
#define QUIBEL_REQUIRE_CORPUS()                                                          \
    do {                                                                                 \
        if (!std::filesystem::is_directory(test_support::corpus_dir()))                  \
            GTEST_SKIP() << "corpus folder " << test_support::corpus_dir() << " missing"; \
    } while (0)

// The songs of the corpus (not the register dumps, not the README), sorted; a
// placeholder when the folder is missing, so that a parameterised test can skip.
inline std::vector<std::string> corpus_songs() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(corpus_dir(), error)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && ext != ".debugay" && ext != ".md") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) names.push_back("(corpus missing)");
    return names;
}

// A test name from a file name: letters and digits, the rest underscores.
inline std::string corpus_test_name(const ::testing::TestParamInfo<std::string>& param) {
    std::string id = param.param;
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return id;
}

// A scratch path of this test process: parallel runs never share one.
inline std::filesystem::path scratch_path(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("quibel_" + std::to_string(::getpid()) + "_" + name);
}

inline std::unique_ptr<Song> load_bytes(const std::vector<uint8_t>& bytes, uint32_t sample_rate = 44100) {
    return song_load_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), sample_rate);
}

inline std::unique_ptr<Song> load_corpus(const std::string& name, uint32_t sample_rate = 44100) {
    return song_load_file(widen_bytes((corpus_dir() / name).string()), sample_rate);
}

// Channel A's tone period as last written to chip 0.
inline int tone_a(const Song& song) { return song.chips[0].registers[0] | (song.chips[0].registers[1] << 8); }

// Channel A's period after each of the next `frames` frames.
inline std::vector<int> tones_a(Song& song, int frames) {
    std::vector<int> tones;
    for (int f = 0; f < frames; ++f) {
        song.play_frame(song);
        tones.push_back(tone_a(song));
    }
    return tones;
}

// The format-table row of an extension such as u".ftc"; -1 when there is none.
inline int32_t row_of(std::u16string_view extension) {
    for (std::size_t i = 0; i < format_count; ++i)
        if (extension == format_table[i].extension) return static_cast<int32_t>(i);
    return -1;
}

using ChipRegisters = std::array<uint8_t, 14>;

// R0-R13 of one chip after each of the next `frames` frames.
inline std::vector<ChipRegisters> chip_registers(Song& song, int chip, int frames) {
    std::vector<ChipRegisters> out;
    for (int f = 0; f < frames; ++f) {
        song.play_frame(song);
        ChipRegisters r{};
        std::copy(song.chips[chip].registers, song.chips[chip].registers + r.size(), r.begin());
        out.push_back(r);
    }
    return out;
}

// A song bound to the player of `row` directly, without the content checks, the
// way a file of that extension that no check accepts is played.
inline std::unique_ptr<Song> bind_to_player(int32_t row, const std::vector<uint8_t>& bytes) {
    auto song = song_create();
    song->file_size = song->module_size = static_cast<uint32_t>(bytes.size());
    song->file_data.assign(std::max<std::size_t>(bytes.size(), 65536), 0);
    std::copy(bytes.begin(), bytes.end(), song->file_data.begin());
    song->module = song->file_data;
    const FormatHandler& handler = format_table[row];
    song->format_index = row;
    song->is_z80 = handler.is_z80;
    song->init_player = handler.init_player;
    song->play_frame = handler.play_frame;
    song->cleanup_player = handler.cleanup_player;
    song->init_player(*song);
    handler.read_info(*song);
    return song;
}

}  // namespace test_support
