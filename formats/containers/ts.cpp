// TurboSound containers: the footer's search and sizes, each part handed to the
// first tracker player whose check accepts it, and both parts played, one per
// chip, each with its own copy of its bytes.
#include "formats/containers/ts.h"

#include <algorithm>
#include <cstring>

#include "core/module_bytes.h"
#include "core/song.h"
#include "formats/trackers/pt3.h"

namespace {

constexpr uint32_t footer_size = 16;
constexpr uint32_t smallest_footer_offset = 256;
constexpr uint32_t largest_footer_offset = 65534;

// Three bytes with bit 7 clear, then '!': "PT3!", "SQT!", ...
bool is_type_tag(const uint8_t* tag) {
    return (tag[0] & 0x80) == 0 && (tag[1] & 0x80) == 0 && (tag[2] & 0x80) == 0 && tag[3] == '!';
}

bool is_footer(const uint8_t* f) {
    return std::memcmp(f + 12, "02TS", 4) == 0 && is_type_tag(f) && is_type_tag(f + 6) && f[5] < 0x80 &&
           f[11] < 0x80;
}

// The first of the players whose content check accepts exactly these bytes.
const ContainedPlayer* player_of(const uint8_t* bytes, uint32_t size, std::span<const ContainedPlayer> players) {
    for (const ContainedPlayer& candidate : players)
        if (candidate.detect != nullptr && candidate.detect(bytes, size)) return &candidate;
    return nullptr;
}

TsPart make_part(const std::vector<uint8_t>& file, uint32_t start, uint32_t size, const ChipPlayer* player) {
    TsPart part;
    part.file_data.assign(std::max<std::size_t>(size, 65536), 0);
    std::copy(file.begin() + start, file.begin() + start + size, part.file_data.begin());
    part.module = part.file_data;
    part.size = size;
    part.player = player;
    return part;
}

ChipModule part_on_chip(Song& song, TsPart& part, uint8_t chip) {
    return ChipModule{song, chip, part.module, part.file_data, part.size, part.state};
}

// "a/b" when both are there and differ, else whichever is there.
WideString merged_text(const WideString& first, const WideString& second) {
    if (first.empty()) return second;
    if (second.empty() || first == second) return first;
    return first + u"/" + second;
}

}  // namespace

std::optional<TsLayout> ts_find_parts(const uint8_t* bytes, uint32_t size, std::span<const ContainedPlayer> players) {
    if (size < footer_size) return std::nullopt;
    const ModuleBytes file(bytes, size);
    uint32_t footer = 1;
    while (footer + footer_size <= size && !is_footer(bytes + footer)) ++footer;
    if (footer + footer_size > size) return std::nullopt;
    if (footer < smallest_footer_offset || footer > largest_footer_offset) return std::nullopt;

    TsLayout layout;
    layout.footer = footer;
    const uint32_t size1 = file.word(footer + 4), size2 = file.word(footer + 10);
    layout.start[0] = 0;
    layout.size[0] = size1;
    layout.start[1] = size1;
    if (footer == size1 + size2) {
        layout.size[1] = size2;
    } else if (footer == size1 + size2 + 1 && size1 >= 1) {
        // One real file declares its second size one byte short: module 2 runs up to the footer.
        layout.size[1] = footer - size1;
    } else {
        return std::nullopt;
    }
    for (int i = 0; i < 2; ++i) {
        layout.players[i] = player_of(bytes + layout.start[i], layout.size[i], players);
        if (layout.players[i] == nullptr) return std::nullopt;
    }
    return layout;
}

bool ts_detect(const uint8_t* bytes, uint32_t size, std::span<const ContainedPlayer> players) {
    const auto layout = ts_find_parts(bytes, size, players);
    if (!layout) return false;
    // Two PT3 modules play through the PT3 row's own second-module search.
    return !(layout->players[0]->player == &pt3_chip_player && layout->players[1]->player == &pt3_chip_player);
}

void ts_init_player(Song& song, std::span<const ContainedPlayer> players) {
    song.player_state.reset();
    const uint32_t size = std::min<std::size_t>(song.file_size, song.file_data.size());
    const auto layout = ts_find_parts(song.file_data.data(), size, players);
    if (!layout) {
        // Taken by its extension alone: nothing plays.
        for (AyChip& chip : song.chips) {
            ay_chip_reset(chip);
            ay_chip_configure(&song, chip);
        }
        return;
    }
    TsPlayer& player = song.player_state.emplace<TsPlayer>();
    song.two_chips = 1;
    for (uint8_t chip = 0; chip < 2; ++chip) {
        player.parts[chip] =
            make_part(song.file_data, layout->start[chip], layout->size[chip], layout->players[chip]->player);
        player.parts[chip].player->start(part_on_chip(song, player.parts[chip], chip));
    }
}

void ts_play_frame(Song& song) {
    TsPlayer* player = player_state_as<TsPlayer>(song);
    if (player == nullptr) return;
    for (uint8_t chip = 0; chip < 2; ++chip)
        player->parts[chip].player->play_frame(part_on_chip(song, player->parts[chip], chip));
}

void ts_read_info(Song& song) {
    TsPlayer* player = player_state_as<TsPlayer>(song);
    if (player == nullptr) return;
    ModuleInfo info[2];
    for (uint8_t chip = 0; chip < 2; ++chip)
        player->parts[chip].player->read_info(part_on_chip(song, player->parts[chip], chip), info[chip]);
    song.length = std::max(info[0].length, info[1].length);
    song.loop_frame = std::min(info[0].loop_frame, info[1].loop_frame);
    wide_assign(song.name, merged_text(info[0].name, info[1].name));
    wide_assign(song.author, merged_text(info[0].author, info[1].author));
}
