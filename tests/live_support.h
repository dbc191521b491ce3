// Songs made in code and the comparisons the live tests make between what a
// device was given and what the converter writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "chip/ay_chip.h"
#include "test_support.h"

namespace live_support {

namespace fs = std::filesystem;

// A recording of `frames` frames with a tone whose pitch changes every frame,
// so that a lost or doubled piece of output cannot go unnoticed.
inline std::vector<uint8_t> sweep(int frames, int base = 40) {
    std::vector<uint8_t> bytes(16, 0);
    bytes[0] = 'P', bytes[1] = 'S', bytes[2] = 'G', bytes[3] = 0x1A;
    for (uint8_t b : {0x07, 0x3E, 0x08, 0x0F}) bytes.push_back(b);
    for (int f = 0; f < frames; ++f) {
        bytes.push_back(0x00);
        bytes.push_back(static_cast<uint8_t>(base + 3 * f));
        bytes.push_back(0xFF);
    }
    return bytes;
}

// A longer recording whose tone period rises by one every frame, so that no
// 20 ms of it (up to 80 s) sound like any other.
inline std::vector<uint8_t> long_sweep(int frames, int base) {
    std::vector<uint8_t> bytes = sweep(0);
    for (int f = 0; f < frames; ++f) {
        const int period = (base + f) & 0xFFF;
        for (int b : {0x00, period & 0xFF, 0x01, period >> 8, 0xFF}) bytes.push_back(static_cast<uint8_t>(b));
    }
    return bytes;
}

inline std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

inline uint8_t end_now(intptr_t) { return 1; }

// One pass of `song`, as the converter renders it.
inline std::vector<uint8_t> one_pass(Song& song) {
    song.end_callback = end_now;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> block(8192);
    while (!song.stop_requested) {
        const uint32_t n = song_render(song, reinterpret_cast<int16_t*>(block.data()), 8192);
        bytes.insert(bytes.end(), block.begin(), block.begin() + n);
    }
    song.stop_requested = 0;
    return bytes;
}

// Where `heard` holds `expected` from `start` on, with runs of silent frames
// put in wherever the device ran dry; returns the frames put in, or -1 (and the
// place) when something else differs. The greedy walk is exact: a heard frame
// that does not match the next expected one can only be inserted silence.
struct Match {
    long inserted_frames = -1;
    std::size_t heard_end = 0;  // just past the last expected frame
    std::size_t first_difference = 0;
};
inline Match match_with_silence(const std::vector<uint8_t>& heard, std::size_t start, const std::vector<uint8_t>& expected) {
    Match match;
    std::size_t h = start, e = 0;
    long inserted = 0;
    while (e + 4 <= expected.size()) {
        if (h + 4 > heard.size()) {
            match.first_difference = e;
            return match;
        }
        if (std::memcmp(&heard[h], &expected[e], 4) == 0) {
            e += 4;
        } else if (heard[h] == 0 && heard[h + 1] == 0 && heard[h + 2] == 0 && heard[h + 3] == 0) {
            ++inserted;
        } else {
            match.first_difference = e;
            return match;
        }
        h += 4;
    }
    match.inserted_frames = inserted;
    match.heard_end = h;
    return match;
}

inline std::vector<uint8_t> converted(const std::vector<uint8_t>& song_bytes) {
    auto song = test_support::load_bytes(song_bytes);
    song_set_oversample(*song, 2);
    return one_pass(*song);
}

inline std::size_t leading_silence(const std::vector<uint8_t>& bytes) {
    return static_cast<std::size_t>(std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; }) -
                                    bytes.begin());
}

}  // namespace live_support
