// YM files built in the tests: every version, bare or in an LHA archive.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lh5_stream.h"

namespace ym_builder {

using Bytes = std::vector<uint8_t>;
using Registers = std::array<uint8_t, 16>;

inline void be16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8)), b.push_back(static_cast<uint8_t>(v));
}
inline void be32(Bytes& b, uint32_t v) { be16(b, v >> 16), be16(b, v & 0xFFFF); }

// A frame that sets R0 to `tone`, keeps the envelope (R13 = 0xFF), the rest 0.
inline Registers frame(uint8_t tone) {
    Registers r{};
    r[0] = tone;
    r[13] = 0xFF;
    return r;
}

// Register-major: register r of frame f at r * frames + f.
inline Bytes interleaved(const std::vector<Registers>& frames, std::size_t registers) {
    Bytes out(frames.size() * registers);
    for (std::size_t f = 0; f < frames.size(); ++f)
        for (std::size_t r = 0; r < registers; ++r) out[r * frames.size() + f] = frames[f][r];
    return out;
}

// YM2!, YM3! and YM3b: the signature, 14 interleaved registers a frame, and for
// YM3b the loop frame.
inline Bytes old_version(const std::string& signature, const std::vector<Registers>& frames, uint32_t loop = 0) {
    Bytes b(signature.begin(), signature.end());
    const Bytes data = interleaved(frames, 14);
    b.insert(b.end(), data.begin(), data.end());
    if (signature == "YM3b")
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(loop >> (8 * i)));
    return b;
}

struct Ym5 {
    std::string signature = "YM6!";
    std::vector<Registers> frames;
    std::optional<uint32_t> stated_frames;  // the frames' count unless given
    uint32_t attributes = 1;                // interleaved
    std::vector<Bytes> drums;
    std::optional<uint32_t> stated_drum_size;  // for every drum, unless given
    uint32_t clock = 2000000;
    uint16_t rate = 50;
    uint32_t loop = 0;
    Bytes extra;
    std::string name = "Name", author = "Author", comment = "Comment";
    bool end_mark = true;

    Bytes bytes() const {
        Bytes b(signature.begin(), signature.end());
        const std::string check = "LeOnArD!";
        b.insert(b.end(), check.begin(), check.end());
        be32(b, stated_frames.value_or(static_cast<uint32_t>(frames.size())));
        be32(b, attributes);
        be16(b, static_cast<uint32_t>(drums.size()));
        be32(b, clock);
        be16(b, rate);
        be32(b, loop);
        be16(b, static_cast<uint32_t>(extra.size()));
        b.insert(b.end(), extra.begin(), extra.end());
        for (const Bytes& drum : drums) {
            be32(b, stated_drum_size.value_or(static_cast<uint32_t>(drum.size())));
            b.insert(b.end(), drum.begin(), drum.end());
        }
        for (const std::string* text : {&name, &author, &comment}) {
            b.insert(b.end(), text->begin(), text->end());
            b.push_back(0);
        }
        if ((attributes & 1) != 0) {
            const Bytes data = interleaved(frames, 16);
            b.insert(b.end(), data.begin(), data.end());
        } else {
            for (const Registers& r : frames) b.insert(b.end(), r.begin(), r.end());
        }
        if (end_mark) b.insert(b.end(), {'E', 'n', 'd', '!'});
        return b;
    }
};

enum class Packing { bare, stored, lh5 };

inline Bytes packed(const Bytes& file, Packing packing) {
    if (packing == Packing::bare) return file;
    return lh5_stream::lha_archive(file, packing == Packing::lh5);
}

}  // namespace ym_builder
