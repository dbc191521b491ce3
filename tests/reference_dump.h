// The register dumps beside the corpus files, and ours in the same terms.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/song.h"

namespace reference_dump {

// The bits of each register that the chip reads, as the dumps show them.
constexpr uint8_t masks[14] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};

struct Frame {
    std::array<uint8_t, 14> registers{};
    bool r13_written = false;
    bool operator==(const Frame&) const = default;
};

// The dump rebuilt into the register state after each frame: a cell of two
// blanks keeps the previous value, "=" changes nothing, R13 shows when written.
inline std::vector<Frame> read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // header
    std::vector<Frame> frames;
    Frame state;
    while (std::getline(in, line)) {
        state.r13_written = false;
        if (line != "=") {
            line.resize(28, ' ');
            for (std::size_t r = 0; r < 14; ++r) {
                const std::string cell = line.substr(2 * r, 2);
                if (cell == "  ") continue;
                state.registers[r] = static_cast<uint8_t>(std::stoi(cell, nullptr, 16));
                if (r == 13) state.r13_written = true;
            }
        }
        frames.push_back(state);
    }
    return frames;
}

// The chip's registers as a dump shows them, and whether R13 was written since
// the mask was last cleared.
inline Frame shown(const AyChip& chip) {
    Frame frame;
    for (std::size_t r = 0; r < 14; ++r) frame.registers[r] = chip.registers[r] & masks[r];
    frame.r13_written = (chip.written_mask >> 13) & 1;
    return frame;
}

// Plays one frame of a player song and shows chip 0 after it.
inline Frame play_frame(Song& song) {
    song.chips[0].written_mask = 0;
    song.play_frame(song);
    return shown(song.chips[0]);
}

// Plays `song` along the dump at `path`, for its length or the dump's if shorter,
// and counts the frames that match.
struct Match {
    int32_t reference_frames = 0;
    int32_t identical_frames = 0;
};

inline Match compare(Song& song, const std::filesystem::path& path) {
    const std::vector<Frame> reference = read(path);
    Match match;
    for (const Frame& expected : reference) {
        if (match.reference_frames >= song.length) break;
        ++match.reference_frames;
        if (play_frame(song) == expected) ++match.identical_frames;
    }
    return match;
}

}  // namespace reference_dump
