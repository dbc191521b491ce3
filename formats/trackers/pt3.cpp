// PT3 modules: recognition, the second module of a two-chip file, the start
// state of the players, and the song's length and texts.
#include "formats/trackers/pt3.h"

#include <algorithm>
#include <cstring>

#include "chip/ay_chip.h"
#include "core/song.h"
#include "formats/trackers/pt3_internal.h"

namespace {

constexpr char pro_tracker_mark[] = "ProTracker 3.";
constexpr char vortex_mark[] = "Vortex Tracker II";
constexpr uint32_t pro_tracker_mark_size = sizeof pro_tracker_mark - 1;
constexpr uint32_t vortex_mark_size = sizeof vortex_mark - 1;

// The first module's header sits before this offset and is never taken for a second one.
constexpr uint32_t second_module_search_start = 99;

bool mark_at(const uint8_t* bytes, uint32_t count, uint32_t offset, const char* mark, uint32_t mark_size) {
    return offset <= count && mark_size <= count - offset && std::memcmp(bytes + offset, mark, mark_size) == 0;
}

}  // namespace

void pt3_start_player(ModuleBytes module, Pt3Player& player, int32_t version, int32_t first_position) {
    player.version = version;
    player.delay_counter = 1;
    player.delay = module.at(pt3_layout::delay);
    player.position = 0;
    pt3_set_patterns(module, player, first_position);

    for (Pt3Channel& channel : player.channels) {
        pt3_select_ornament(module, channel, 0);
        pt3_select_sample(module, channel, 1);
        channel.volume = 15;
        channel.row_counter = 1;
    }
}

namespace {

// --- The length walk ------------------------------------------------------------

// A damaged module can make a pattern never end; past this many bytes read the
// walk stops where it is. Real songs read tens of kilobytes; 255 positions of
// 256-row patterns would read under a megabyte.
constexpr uint32_t walk_byte_budget = 1u << 22;

struct WalkChannel {
    uint16_t offset = 0;
    uint8_t span = 1;
    uint32_t ticks_left = 1;  // 16-bit countdown: a span of 0 lasts 65536 ticks
};

struct Walk {
    ModuleBytes module;
    uint8_t delay = 0;
    uint32_t bytes_left = walk_byte_budget;

    uint8_t next(uint16_t& offset) {
        if (bytes_left > 0) --bytes_left;
        return module.at(offset++);
    }

    // Moves past one row the way the player reads it, keeping the span and delay.
    void scan_row(WalkChannel& channel) {
        Pt3SpecialSlots slots;
        uint16_t& x = channel.offset;
        for (uint32_t guard = 0; guard < pt3_max_row_bytes && bytes_left > 0; ++guard) {
            const uint8_t c = next(x);
            if (c == 0xD0 || c == 0xC0 || (c >= 0x50 && c <= 0xAF)) break;
            if (c == 0x10 || c >= 0xF0) {
                ++x;
            } else if (c >= 0xB2 && c <= 0xBF) {
                x = static_cast<uint16_t>(x + 2);
            } else if (c == 0xB1) {
                channel.span = next(x);
            } else if (c >= 0x11 && c <= 0x1F) {
                x = static_cast<uint16_t>(x + 3);
            } else {
                slots.note(c);
            }
        }
        // Parameters are passed over exactly as the player reads them, so the
        // delay of command 9 is found where the player finds it.
        slots.read_in_reverse([&](uint8_t command) {
            switch (command) {
                case 1:
                case 8: x = static_cast<uint16_t>(x + 3); break;
                case 2: x = static_cast<uint16_t>(x + 5); break;
                case 3:
                case 4: x = static_cast<uint16_t>(x + 1); break;
                case 5: x = static_cast<uint16_t>(x + 2); break;
                default: delay = next(x); break;  // 9
            }
        });
    }

    void restart(WalkChannel& channel) {
        scan_row(channel);
        channel.ticks_left = channel.span == 0 ? 65536u : channel.span;
    }
};

// The position list's bytes up to its 0xFF end, at most 256 of them, inside `size`.
struct PositionScan {
    uint32_t highest = 0;            // the running maximum of the bytes
    bool maximum_divisible = true;   // that maximum was a multiple of 3 all along
};

PositionScan scan_positions(ModuleBytes data, uint32_t size) {
    PositionScan scan;
    for (uint32_t i = 0; i < 256 && pt3_layout::position_list + i < size; ++i) {
        const uint8_t entry = data.at(pt3_layout::position_list + i);
        if (entry == 0xFF) break;
        scan.highest = std::max<uint32_t>(scan.highest, entry);
        if (scan.highest % 3 != 0) scan.maximum_divisible = false;
    }
    return scan;
}

}  // namespace

std::optional<uint8_t> pt3_turbosound_base(ModuleBytes module, uint32_t size) {
    const uint8_t base = module.at(pt3_layout::turbosound_base);
    // M: a module taken by its extension may have a maximum that is no multiple of 3.
    const uint32_t highest = scan_positions(module, size).highest / 3;
    if (base == 0x20 || base <= highest || base >= 2 * highest) return std::nullopt;
    return base;
}

ModuleBytes pt3_chip_module(const Song& song, int chip) {
    const ModuleBytes whole(song.module);
    return chip == 0 ? whole : whole.from(song.second_module);
}

void pt3_set_patterns(ModuleBytes module, Pt3Player& player, int32_t position_byte) {
    const int64_t entry = static_cast<int64_t>(module.word(pt3_layout::pattern_table)) + 2 * int64_t{position_byte};
    for (int ch = 0; ch < 3; ++ch) {
        const int64_t at = entry + 2 * ch;
        // A negative first-pattern index points before the module: those bytes read 0.
        const auto byte = [&](int64_t offset) -> uint8_t {
            return offset < 0 ? 0 : module.at(static_cast<std::size_t>(offset));
        };
        player.channels[ch].pattern_offset = static_cast<uint16_t>(byte(at) | (byte(at + 1) << 8));
    }
}

void pt3_select_ornament(ModuleBytes module, Pt3Channel& channel, uint32_t ornament) {
    const uint16_t record = module.word(pt3_layout::ornament_table + 2 * ornament);
    channel.ornament_loop = module.at(record);
    channel.ornament_length = module.at(record + 1u);
    channel.ornament_offset = static_cast<uint16_t>(record + 2);
    channel.ornament_position = 0;
}

void pt3_select_sample(ModuleBytes module, Pt3Channel& channel, uint32_t sample) {
    const uint16_t record = module.word(pt3_layout::sample_table + 2 * sample);
    channel.sample_loop = module.at(record);
    channel.sample_length = module.at(record + 1u);
    channel.sample_offset = static_cast<uint16_t>(record + 2);
}

int32_t pt3_version(ModuleBytes module) {
    const uint8_t digit = module.at(pt3_layout::version_digit);
    return digit >= '0' && digit <= '9' ? digit - '0' : 6;
}

std::optional<uint32_t> pt3_find_second_module(const uint8_t* bytes, uint32_t count) {
    if (count < second_module_search_start + 27) return std::nullopt;
    for (uint32_t offset = second_module_search_start; offset <= count - 27; ++offset) {
        if (mark_at(bytes, count, offset, pro_tracker_mark, pro_tracker_mark_size) ||
            mark_at(bytes, count, offset, vortex_mark, vortex_mark_size))
            return offset;
    }
    return std::nullopt;
}

void pt3_init_player(Song& song) {
    song.player_state.reset();
    song.player_state2.reset();
    song.player_state = Pt3Player{};

    const ModuleBytes whole(song.module);
    const int32_t version = pt3_version(whole);
    const uint32_t searched = std::min<std::size_t>(song.module_size, song.module.size());
    const auto turbosound_base = pt3_turbosound_base(whole, searched);
    if (turbosound_base) {
        // Both chips play this one module.
        song.two_chips = 1;
        song.second_module = 0;
        song.player_state2 = Pt3Player{};
    } else if (const auto second = pt3_find_second_module(song.module.data(), searched)) {
        song.two_chips = 1;
        song.second_module = *second;
        song.player_state2 = Pt3Player{};
    }

    Pt3Player& first = *player_state_as<Pt3Player>(song);
    const uint8_t listed = whole.at(pt3_layout::position_list);
    pt3_start_player(whole, first, version, listed);
    if (turbosound_base) {
        first.turbosound_base = *turbosound_base;
        pt3_start_player(whole, *player_state2_as<Pt3Player>(song), version,
                     pt3_turbosound_position(*turbosound_base, listed));
    } else if (song.two_chips) {
        const ModuleBytes second = pt3_chip_module(song, 1);
        pt3_start_player(second, *player_state2_as<Pt3Player>(song), version, second.at(pt3_layout::position_list));
    }

    for (AyChip& chip : song.chips) {
        ay_chip_reset(chip);
        ay_chip_configure(&song, chip);
    }
}

void pt3_cleanup_player(Song& song) {
    song.player_state.reset();
    song.player_state2.reset();
}

Pt3Length pt3_length(ModuleBytes module, std::optional<uint8_t> turbosound_base) {
    Pt3Length result;
    const uint8_t positions = module.at(pt3_layout::position_count);
    const uint8_t loop_position = module.at(pt3_layout::loop_position);
    const uint16_t pattern_table = module.word(pt3_layout::pattern_table);
    const int chip_count = turbosound_base ? 2 : 1;
    Walk walk{module, module.at(pt3_layout::delay)};
    WalkChannel chips[2][3];
    int64_t total = 0;

    for (uint32_t i = 0; i < positions && walk.bytes_left > 0; ++i) {
        if (i == loop_position) {
            result.loop_reached = true;
            result.loop_frame = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
        }
        const uint8_t listed = module.at(pt3_layout::position_list + i);
        for (int chip = 0; chip < chip_count; ++chip) {
            const int64_t v = chip == 0 ? listed : pt3_turbosound_position(*turbosound_base, listed);
            for (int ch = 0; ch < 3; ++ch) {
                const int64_t at = int64_t{pattern_table} + 2 * v + 2 * ch;
                chips[chip][ch].offset = at < 0 ? 0 : module.word(static_cast<std::size_t>(at));
                chips[chip][ch].ticks_left = 1;
            }
        }
        while (walk.bytes_left > 0) {
            // Row ticks on which no channel reads a row only add the delay.
            uint32_t idle = UINT32_MAX;
            for (int chip = 0; chip < chip_count; ++chip)
                for (const WalkChannel& channel : chips[chip]) idle = std::min(idle, channel.ticks_left - 1);
            total += int64_t{walk.delay} * idle;
            for (int chip = 0; chip < chip_count; ++chip)
                for (WalkChannel& channel : chips[chip]) channel.ticks_left -= idle;

            // The position ends when channel A of either chip ends its pattern: no delay for this tick.
            bool ended = false;
            for (int chip = 0; chip < chip_count; ++chip) {
                WalkChannel& a = chips[chip][0];
                if (--a.ticks_left == 0 && module.at(a.offset) == 0x00) ended = true;
            }
            if (ended) break;
            for (int chip = 0; chip < chip_count; ++chip) {
                WalkChannel* channels = chips[chip];
                if (channels[0].ticks_left == 0) walk.restart(channels[0]);
                if (--channels[1].ticks_left == 0) walk.restart(channels[1]);
                if (--channels[2].ticks_left == 0) walk.restart(channels[2]);
            }
            total += walk.delay;
        }
    }
    result.total = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
    return result;
}

void pt3_set_song_length(Song& song, const Pt3Length& first, const std::optional<Pt3Length>& second) {
    song.length = first.total;
    song.loop_frame = first.loop_reached ? first.loop_frame : 0;
    if (!second) return;
    if (second->total > song.length) song.length = second->total;
    if (second->loop_reached && second->loop_frame < song.loop_frame) song.loop_frame = second->loop_frame;
}

void pt3_read_info(Song& song) {
    const ModuleBytes file(song.file_data);
    const uint32_t searched = std::min<std::size_t>(song.module_size, song.file_data.size());
    const auto turbosound_base = pt3_turbosound_base(file, searched);
    std::optional<Pt3Length> second;
    // In TurboSound mode one module plays on both chips: there is no second module.
    if (!turbosound_base)
        if (const auto second_start = pt3_find_second_module(song.file_data.data(), searched))
            second = pt3_length(file.from(*second_start));
    pt3_set_song_length(song, pt3_length(file, turbosound_base), second);

    wide_assign(song.name, file.text(pt3_layout::name, pt3_layout::text_width));
    wide_assign(song.author, file.text(pt3_layout::author, pt3_layout::text_width));
}

void pt3_part_start(const ChipModule& target) {
    target.state.reset();
    target.state = Pt3Player{};
    const ModuleBytes module(target.module);
    pt3_start_player(module, *target.state_as<Pt3Player>(), pt3_version(module), module.at(pt3_layout::position_list));
    target.start_chip();
}

void pt3_part_info(const ChipModule& target, ModuleInfo& info) {
    const ModuleBytes file(target.file_data);
    const Pt3Length walk = pt3_length(file);
    info.length = walk.total;
    info.loop_frame = walk.loop_reached ? walk.loop_frame : 0;
    info.name = file.text(pt3_layout::name, pt3_layout::text_width);
    info.author = file.text(pt3_layout::author, pt3_layout::text_width);
}

bool pt3_detect(const uint8_t* bytes, uint32_t size) {
    const ModuleBytes data(bytes, size);
    if (size < 202) return false;

    const uint32_t pattern_table = data.word(pt3_layout::pattern_table);
    if (pattern_table == 0 || pattern_table > size || data.at(pattern_table - 1) != 0xFF) return false;

    // Ornament 0 is always the empty ornament: loop 0, length 1, offset 0.
    const uint32_t ornament0 = data.word(pt3_layout::ornament_table);
    if (!data.contains(ornament0, 3) || data.at(ornament0) != 0x00 || data.at(ornament0 + 1) != 0x01 ||
        data.at(ornament0 + 2) != 0x00)
        return false;

    if (!data.contains(pattern_table, 2)) return false;
    const uint32_t channel_a = data.word(pattern_table);
    if (channel_a > size || channel_a <= pattern_table) return false;

    // Only the running maximum has to be a multiple of 3.
    const PositionScan scan = scan_positions(data, size);
    if (!scan.maximum_divisible) return false;
    const uint32_t highest = scan.highest;

    // The pattern table ends where pattern 0's data starts; it may hold unused
    // patterns after the highest one the position list plays.
    if ((channel_a - pattern_table) / 6 < highest / 3 + 1) return false;

    uint32_t last_ornament = 0;
    for (uint32_t i = 15; i >= 1; --i) {
        if (data.word(pt3_layout::ornament_table + 2 * i) != 0) {
            last_ornament = i;
            break;
        }
    }
    const uint32_t record = data.word(pt3_layout::ornament_table + 2 * last_ornament);
    if (!data.contains(record + 1)) return false;
    // The last ornament may end one byte past the data.
    return record + 2 + data.at(record + 1) <= size + 1;
}
