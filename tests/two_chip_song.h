// Two tracker modules in one TurboSound container, and the check that each chip
// plays its module exactly as the module plays alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/song.h"
#include "test_support.h"

namespace two_chip_song {

// Module 1, module 2, then the footer with their tags and sizes.
inline std::vector<uint8_t> container(const std::vector<uint8_t>& one, const std::vector<uint8_t>& two,
                                      const char* tag1, const char* tag2) {
    std::vector<uint8_t> bytes(one);
    bytes.insert(bytes.end(), two.begin(), two.end());
    const std::size_t footer = bytes.size();
    bytes.resize(footer + 16);
    const auto put_word = [&](std::size_t at, std::size_t value) {
        bytes[at] = static_cast<uint8_t>(value & 0xFF);
        bytes[at + 1] = static_cast<uint8_t>(value >> 8);
    };
    std::memcpy(&bytes[footer], tag1, 4);
    put_word(footer + 4, one.size());
    std::memcpy(&bytes[footer + 6], tag2, 4);
    put_word(footer + 10, two.size());
    std::memcpy(&bytes[footer + 12], "02TS", 4);
    return bytes;
}

// The container of `one` and `two` plays on two chips; chip 0's registers are
// those of `one` alone, chip 1's those of `two` alone, frame by frame.
inline void expect_each_chip_plays_its_module(const std::vector<uint8_t>& one, const std::vector<uint8_t>& two,
                                              const char* tag1, const char* tag2, int frames) {
    const auto both = container(one, two, tag1, tag2);
    auto pair = test_support::load_bytes(both);
    auto alone_one = test_support::load_bytes(one);
    auto alone_two = test_support::load_bytes(two);
    ASSERT_NE(pair, nullptr);
    ASSERT_NE(alone_one, nullptr);
    ASSERT_NE(alone_two, nullptr);
    EXPECT_EQ(pair->format_index, test_support::row_of(u".ts"));
    EXPECT_TRUE(pair->two_chips);
    EXPECT_EQ(pair->length, std::max(alone_one->length, alone_two->length));
    EXPECT_EQ(pair->loop_frame, std::min(alone_one->loop_frame, alone_two->loop_frame));
    std::vector<test_support::ChipRegisters> chip0, chip1;
    for (int f = 0; f < frames; ++f) {
        pair->play_frame(*pair);
        test_support::ChipRegisters r0{}, r1{};
        std::memcpy(r0.data(), pair->chips[0].registers, r0.size());
        std::memcpy(r1.data(), pair->chips[1].registers, r1.size());
        chip0.push_back(r0);
        chip1.push_back(r1);
    }
    EXPECT_EQ(chip0, test_support::chip_registers(*alone_one, 0, frames));
    EXPECT_EQ(chip1, test_support::chip_registers(*alone_two, 0, frames));
}

}  // namespace two_chip_song
