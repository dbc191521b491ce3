// A player song against its own register stream: the registers each frame
// writes, as a register dump shows them, played back as a PSG recording on a
// chip set up alike. What a player does to the chip beyond those values (an
// envelope shape the chip reads otherwise than the dump shows, say) makes the
// two renders differ.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chip/ay_chip.h"
#include "core/song.h"
#include "test_support.h"

namespace register_stream {

// The bits of each register the chip reads, as the register dumps show them.
constexpr uint8_t shown_bits[14] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0x3F, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};

// A PSG recording of the first `frames` frames of `song`'s chip 0: each frame's
// written registers (the writes of the player's set-up count to frame 0).
inline std::vector<uint8_t> recorded_as_psg(Song& song, int frames) {
    std::vector<uint8_t> psg = {'P', 'S', 'G', 0x1A};
    psg.resize(16, 0);
    for (int f = 0; f < frames; ++f) {
        if (f > 0) song.chips[0].written_mask = 0;
        song.play_frame(song);
        const uint16_t written = song.chips[0].written_mask;
        for (uint8_t r = 0; r < 14; ++r) {
            if ((written & (1u << r)) == 0) continue;
            psg.push_back(r);
            psg.push_back(static_cast<uint8_t>(song.chips[0].registers[r] & shown_bits[r]));
        }
        psg.push_back(0xFF);
    }
    return psg;
}

// The recording loaded with the song's clock, chip type and frame rate.
inline std::unique_ptr<Song> load_recording(const std::vector<uint8_t>& psg, const Song& like) {
    auto song = test_support::load_bytes(psg, like.sample_rate);
    if (!song) return nullptr;
    song->frame_rate = like.frame_rate;
    song->chip_type = like.chip_type;
    song->stereo_layout = like.stereo_layout;
    song_set_ay_clock(*song, like.ay_clock);
    return song;
}

// Renders `pairs` stereo pairs at the converter's oversample factor.
inline std::vector<int16_t> render(Song& song, uint32_t pairs) {
    song_set_oversample(song, 2);
    std::vector<int16_t> pcm(2 * pairs);
    uint32_t done = 0;
    while (done < pairs) {
        const uint32_t block = std::min<uint32_t>(pairs - done, 4096);
        const uint32_t bytes = song_render(song, pcm.data() + 2 * done, 4 * block);
        if (bytes == 0) break;
        done += bytes / 4;
    }
    pcm.resize(2 * done);
    return pcm;
}

// Expects the song loaded by `load` to render its first `frames` frames (but
// the last, which the recording may end inside) exactly as its register stream.
template <class Load>
void expect_plays_as_its_register_stream(Load load, int frames, const std::string& what) {
    auto recorded = load();
    auto played = load();
    ASSERT_TRUE(recorded && played) << what;
    auto stream = load_recording(recorded_as_psg(*recorded, frames), *played);
    ASSERT_TRUE(stream) << what;
    const auto pairs = static_cast<uint32_t>(played->sample_rate / played->frame_rate * (frames - 1));
    const std::vector<int16_t> expected = render(*stream, pairs), heard = render(*played, pairs);
    ASSERT_EQ(heard.size(), expected.size()) << what;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if (heard[i] != expected[i]) {
            ADD_FAILURE() << what << ": the sound leaves its register stream at pair " << i / 2 << " (frame "
                          << static_cast<double>(i / 2) * played->frame_rate / played->sample_rate << ")";
            return;
        }
    }
}

}  // namespace register_stream
