// PSG recordings: frame boundaries, pauses, masks and the frame count.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/song.h"
#include "formats/streams/psg.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> with_header(const char (&magic)[5], const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> bytes(16, 0);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(magic[i]);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    return bytes;
}

std::vector<uint8_t> psg(const std::vector<uint8_t>& stream) { return with_header("PSG\x1A", stream); }

// Plays one frame and reports which registers it wrote.
uint16_t play_and_collect(Song& song) {
    song.chips[0].written_mask = 0;
    song.play_frame(song);
    return song.chips[0].written_mask;
}

TEST(Psg, StreamExampleFramesAndPause) {
    auto song = test_support::load_bytes(psg({0xFF, 0x00, 0x10, 0xFF, 0x01, 0x02, 0xFE, 0x02}));
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 10);
    EXPECT_EQ(song->loop_frame, 0);
    EXPECT_TRUE(song->name.empty());

    EXPECT_EQ(play_and_collect(*song), 0);
    EXPECT_EQ(play_and_collect(*song), 1u << 0);
    EXPECT_EQ(song->chips[0].registers[0], 0x10);
    EXPECT_EQ(play_and_collect(*song), 1u << 1);
    EXPECT_EQ(song->chips[0].registers[1], 0x02);
    for (int frame = 4; frame <= 10; ++frame) EXPECT_EQ(play_and_collect(*song), 0) << frame;
    // Frame 11 starts the recording over: its first frame writes nothing, then R0 again.
    EXPECT_EQ(play_and_collect(*song), 0);
    EXPECT_EQ(play_and_collect(*song), 1u << 0);
}

TEST(Psg, MasksAndIgnoredRegisters) {
    auto song = test_support::load_bytes(psg({0x07, 0xFF, 0x0D, 0x8E, 0x0E, 0x55, 0x0F, 0x66, 0x08, 0xFF, 0xFF}));
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(play_and_collect(*song), (1u << 7) | (1u << 13) | (1u << 8));
    EXPECT_EQ(song->chips[0].registers[7], 0x3F);
    EXPECT_EQ(song->chips[0].registers[13], 0x0E);
    EXPECT_EQ(song->chips[0].registers[8], 0x1F);
    EXPECT_EQ(song->chips[0].registers[14], 0xFF);  // untouched since reset
    EXPECT_EQ(song->chips[0].registers[15], 0xFF);
}

struct LengthCase {
    std::vector<uint8_t> stream;
    int32_t length;
    bool ends_on_length = true;  // playback reaches the stream's end after `length` frames
};

TEST(Psg, FrameCountAgreesWithPlayback) {
    const LengthCase cases[] = {
        {{}, 0},
        {{0x00, 0x10}, 1},                    // last frame without an end marker
        {{0xFF, 0xFF}, 2},                    // an empty frame
        {{0x00, 0x10, 0xFF, 0x01}, 2},        // value byte missing at the end
        {{0xFF, 0xFE}, 1, false},             // pause byte missing at the end
        {{0xFF, 0x00, 0x10, 0xFE, 0x00}, 2},  // a pause of 0 does not end the frame
        {{0xFE, 0x00, 0x00, 0x10, 0xFF}, 1},
        {{0xFE, 0x03, 0xFF}, 13},
    };
    for (const LengthCase& c : cases) {
        auto song = test_support::load_bytes(with_header("EPSG", c.stream));
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(song->length, c.length) << "stream of " << c.stream.size() << " bytes";
        // Playing `length` frames ends exactly at the end of the stream.
        if (c.length > 0 && c.ends_on_length) {
            for (int32_t f = 0; f < c.length; ++f) song->play_frame(*song);
            const auto* player = player_state_as<PsgPlayer>(*song);
            ASSERT_NE(player, nullptr);
            EXPECT_EQ(player->wait_frames, 0) << c.length;
            EXPECT_GE(player->stream_offset, song->file_size) << c.length;
        }
    }
}

TEST(Psg, DetectsBothMagicsOnly) {
    const std::array<uint8_t, 4> psg_magic = {'P', 'S', 'G', 0x1A}, epsg = {'E', 'P', 'S', 'G'},
                                 other = {'P', 'S', 'G', 0x1B};
    EXPECT_TRUE(psg_detect(psg_magic.data(), 4));
    EXPECT_TRUE(psg_detect(epsg.data(), 4));
    EXPECT_FALSE(psg_detect(other.data(), 4));
    EXPECT_FALSE(psg_detect(psg_magic.data(), 3));
}

TEST(Psg, ShortFileIsSilentWithLengthZero) {
    std::vector<uint8_t> header = {'P', 'S', 'G', 0x1A, 0x07, 0x00};
    auto song = test_support::load_bytes(header);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->length, 0);
    EXPECT_EQ(play_and_collect(*song), 0);
}

}  // namespace
