// Helpers shared by the tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/song.h"

namespace test_support {

inline std::filesystem::path corpus_dir() { return QUIBEL_CORPUS_DIR; }
inline std::filesystem::path bin_dir() { return QUIBEL_BIN_DIR; }

// Skips the calling test when the real-music corpus is not beside the checkout.
#define QUIBEL_REQUIRE_CORPUS()                                                          \
    do {                                                                                 \
        if (!std::filesystem::is_directory(test_support::corpus_dir()))                  \
            GTEST_SKIP() << "corpus folder " << test_support::corpus_dir() << " missing"; \
    } while (0)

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

}  // namespace test_support
