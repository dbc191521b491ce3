// TurboSound containers: two tracker modules of any formats, one per chip,
// followed by a 16-byte footer ending in "02TS".
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/chip_module.h"

struct Song;

// Where the two modules of a container lie and which players play them.
struct TsLayout {
    uint32_t footer = 0;                  // offset of the footer
    uint32_t start[2] = {};               // first byte of module 1, module 2
    uint32_t size[2] = {};
    const ContainedPlayer* players[2] = {};  // the first of `players` whose check accepts each part
};

// One module of a container with its own bytes and player record.
struct TsPart {
    std::vector<uint8_t> file_data;  // the part's bytes, zero-padded to at least 65536
    std::vector<uint8_t> module;     // working copy, as a song's own
    uint32_t size = 0;
    std::any state;
    const ChipPlayer* player = nullptr;
};

struct TsPlayer {
    TsPart parts[2];
};

// The container's layout when both parts are accepted by one of `players` (in
// their order); none otherwise.
std::optional<TsLayout> ts_find_parts(const uint8_t* bytes, uint32_t size, std::span<const ContainedPlayer> players);

// The row operations; the table passes the players a container may hold.
void ts_init_player(Song& song, std::span<const ContainedPlayer> players);
void ts_play_frame(Song& song);
void ts_read_info(Song& song);
// A container that the PT3 row does not play (two PT3 modules are left to it).
bool ts_detect(const uint8_t* bytes, uint32_t size, std::span<const ContainedPlayer> players);
