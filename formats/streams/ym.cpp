// The YM row: the file is read once when the player starts, each frame writes its
// registers (R13 only when the frame sets it), and songs with timer effects arm
// the renderer's hook.
#include "formats/streams/ym.h"

#include <algorithm>

#include "chip/ay_chip.h"
#include "core/song.h"

namespace {

constexpr uint8_t envelope_not_written = 0xFF;

// The bits of R0-R13 the chip has; the rest carry effects or nothing.
constexpr uint8_t register_masks[14] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                        0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};

void write_masked(Song& song, uint8_t reg, uint8_t value) { write_ay_register(song, 0, reg, value & register_masks[reg]); }

void play_registers(Song& song, const YmFile& file, const uint8_t* r) {
    if (file.version == YmVersion::ym2) {
        // R0-R10 every frame; the envelope only with a shape, and then with R12 = 0
        // and shape 10 whatever the byte says (R12 holds the drum rate).
        for (uint8_t reg = 0; reg <= 10; ++reg) write_masked(song, reg, r[reg]);
        if (r[13] != envelope_not_written) {
            write_masked(song, 11, r[11]);
            write_masked(song, 12, 0);
            write_masked(song, 13, 10);
        }
        return;
    }
    for (uint8_t reg = 0; reg <= 12; ++reg) write_masked(song, reg, r[reg]);
    if (r[13] != envelope_not_written) write_masked(song, 13, r[13]);
}

// The renderer's hook on the tick the effects' countdown runs out.
uint32_t effects_event(Song& song) {
    YmPlayer* player = player_state_as<YmPlayer>(song);
    return player == nullptr ? UINT32_MAX : ym_effects_event(song, player->effects, player->file);
}

}  // namespace

void ym_init_player(Song& song) {
    YmPlayer player;
    player.file = ym_read_file(song.file_data.data(), std::min<uint32_t>(song.file_size, song.file_data.size()));
    const YmFile& file = player.file;
    song.refusal = file.refusal;
    if (file.refusal.empty()) {
        song.chip_type = 1;
        song.ay_clock = file.chip_clock;
        song.frame_rate = static_cast<float>(file.frame_rate);
    }
    player.plays_effects = ym_has_played_effects(file);
    song.player_state = std::move(player);
    ay_chip_reset(song.chips[0]);
    song_configure_chips(song);
    song.effect_event = nullptr;
    YmPlayer* state = player_state_as<YmPlayer>(song);
    if (state->plays_effects) {
        ym_effects_reset(song, state->effects);
        song.effect_event = effects_event;
    }
}

void ym_play_frame(Song& song) {
    YmPlayer* player = player_state_as<YmPlayer>(song);
    if (player == nullptr || player->file.frame_count == 0) return;
    const YmFile& file = player->file;
    const uint32_t frame = player->frame_index < file.frame_count ? player->frame_index : 0;
    play_registers(song, file, file.frame(frame));
    if (player->plays_effects) ym_effects_frame(song, player->effects, file, frame);
    player->frame_index = frame + 1 < file.frame_count ? frame + 1 : file.loop_frame;
}

void ym_read_info(Song& song) {
    const YmPlayer* player = player_state_as<YmPlayer>(song);
    if (player == nullptr) return;
    const YmFile& file = player->file;
    song.length = static_cast<int32_t>(std::min<uint32_t>(file.frame_count, INT32_MAX));
    song.loop_frame = static_cast<int32_t>(file.loop_frame);
    wide_assign(song.name, file.name);
    wide_assign(song.author, file.author);
    wide_assign(song.comment, file.comment);
}

bool ym_detect(const uint8_t* bytes, uint32_t size) { return ym_recognised(bytes, size); }

std::string ym_song_effects(Song& song) {
    const YmPlayer* player = player_state_as<YmPlayer>(song);
    return player == nullptr ? std::string() : ym_effect_names(ym_effects_used(player->file));
}
