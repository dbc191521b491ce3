// PSG recordings: the stream is walked from its header, a 0xFF byte ending each
// frame and 0xFE n pausing for 4n frames; (register, value) pairs are written as read.
#include "formats/streams/psg.h"

#include <algorithm>

#include "chip/ay_chip.h"
#include "core/module_bytes.h"
#include "core/song.h"

namespace {

constexpr uint32_t stream_start = 16;
constexpr uint8_t frame_end_command = 0xFF;
constexpr uint8_t pause_command = 0xFE;

// The bits of each register the recording may set.
constexpr uint8_t write_masks[14] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                     0x3F, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};

}  // namespace

void psg_init_player(Song& song) {
    song.player_state = PsgPlayer{};
    ay_chip_reset(song.chips[0]);
    ay_chip_configure(&song, song.chips[0]);
}

void psg_play_frame(Song& song) {
    PsgPlayer* player = player_state_as<PsgPlayer>(song);
    if (player == nullptr) return;
    if (player->wait_frames > 0) {
        --player->wait_frames;
        return;
    }
    const ModuleBytes stream(song.module.data(), std::min<std::size_t>(song.file_size, song.module.size()));
    const uint32_t size = static_cast<uint32_t>(stream.size);
    if (size <= stream_start) return;
    if (player->stream_offset >= size) {
        // The recording starts over; the chip keeps its registers.
        player->stream_offset = stream_start;
        player->wait_frames = 0;
    }
    while (player->stream_offset < size) {
        const uint8_t command = stream.at(player->stream_offset++);
        if (command == frame_end_command) return;
        if (command == pause_command) {
            const uint8_t quarters = stream.at(player->stream_offset++);
            // A pause of 0 is no pause_command: the frame goes on, as the length count has it.
            if (quarters == 0) continue;
            player->wait_frames = static_cast<uint16_t>(4 * quarters - 1);
            return;
        }
        if (player->stream_offset >= size) return;  // value byte missing at the end
        const uint8_t value = stream.at(player->stream_offset++);
        if (command <= 13) write_ay_register(song, 0, command, value & write_masks[command]);
    }
}

void psg_read_info(Song& song) {
    const ModuleBytes file(song.file_data.data(), std::min<std::size_t>(song.file_size, song.file_data.size()));
    const std::size_t size = file.size;
    int32_t count = 0;
    if (size > stream_start) {
        bool frame_open = false;  // commands seen since the last frame end
        for (std::size_t i = stream_start; i < size;) {
            const uint8_t command = file.at(i++);
            if (command == frame_end_command) {
                ++count;
                frame_open = false;
            } else if (command == pause_command) {
                const uint8_t quarters = file.at(i++);
                count += 4 * quarters;
                frame_open = quarters == 0 ? frame_open : false;
            } else {
                ++i;
                frame_open = true;
            }
        }
        if (frame_open) ++count;  // a last frame without an end marker
    }
    song.length = count;
}

bool psg_detect(const uint8_t* bytes, uint32_t size) {
    if (size < 4) return false;
    return (bytes[0] == 'P' && bytes[1] == 'S' && bytes[2] == 'G' && bytes[3] == 0x1A) ||
           (bytes[0] == 'E' && bytes[1] == 'P' && bytes[2] == 'S' && bytes[3] == 'G');
}
