// The text-module row: its check, the PT3 images it plays, and its song info.
#include "formats/text/txt.h"

#include <algorithm>
#include <cstring>

#include "chip/ay_chip.h"
#include "core/song.h"
#include "formats/trackers/pt3.h"
#include "formats/trackers/pt3_internal.h"

namespace {

constexpr char module_mark[] = "[Module]";
constexpr std::size_t module_mark_size = sizeof module_mark - 1;
constexpr std::size_t smallest_module = 256;
// Each image sees zeros after it up to 65536 bytes from its own start.
constexpr std::size_t image_room = 65536;

// A text whose many "[Module]" marks each start a long module that fails late
// would cost the square of its size to search; the search reads this many times
// the text at most.
constexpr std::size_t search_reads_per_byte = 16;

bool mark_at(ModuleBytes text, std::size_t at) {
    if (!text.contains(at, module_mark_size)) return false;
    for (std::size_t i = 0; i < module_mark_size; ++i)
        if (text.at(at + i) != static_cast<uint8_t>(module_mark[i])) return false;
    return true;
}

ModuleBytes file_text(const Song& song) {
    return ModuleBytes(song.file_data.data(), std::min<std::size_t>(song.file_size, song.file_data.size()));
}

}  // namespace

std::optional<TxtPart> txt_read_module(ModuleBytes text, std::size_t start, std::size_t& body_end,
                                       std::size_t* read_budget) {
    auto module = txt_parse_module(text, start, body_end, read_budget);
    if (!module) return std::nullopt;
    auto image = txt_build_pt3(*module);
    if (!image) return std::nullopt;
    return TxtPart{std::move(*module), std::move(*image)};
}

std::vector<TxtPart> txt_read_song(ModuleBytes text) {
    std::vector<TxtPart> parts;
    std::size_t body_end = 0;
    auto first = txt_read_module(text, 0, body_end);
    if (!first) return parts;
    parts.push_back(std::move(*first));
    // The second module is the first place after the first one's body where a
    // "[Module]" stands, at a line start or not, that reads as a whole module.
    std::size_t budget = search_reads_per_byte * text.size;
    for (std::size_t at = body_end; text.contains(at, smallest_module) && budget > 0; ++at) {
        if (!mark_at(text, at)) continue;
        std::size_t second_end = 0;
        if (auto second = txt_read_module(text, at, second_end, &budget)) {
            parts.push_back(std::move(*second));
            break;
        }
    }
    return parts;
}

bool txt_detect(const uint8_t* bytes, uint32_t size) {
    std::size_t body_end = 0;
    return txt_read_module(ModuleBytes(bytes, size), 0, body_end).has_value();
}

void txt_init_player(Song& song) {
    song.player_state.reset();
    song.player_state2.reset();
    const std::vector<TxtPart> parts = txt_read_song(file_text(song));
    if (!parts.empty()) {
        // Image 1 at 0 and image 2 at 65536, each followed by zeros.
        song.module.assign(image_room * parts.size(), 0);
        for (std::size_t i = 0; i < parts.size(); ++i)
            std::copy(parts[i].image.begin(), parts[i].image.end(), song.module.begin() + i * image_room);
        song.module_size = static_cast<uint32_t>(image_room * (parts.size() - 1) + parts.back().image.size());
        song.player_state = Pt3Player{};
        const ModuleBytes first(song.module);
        pt3_start_player(first, *player_state_as<Pt3Player>(song), pt3_version(first),
                         first.at(pt3_layout::position_list));
        if (parts.size() == 2) {
            // Each module keeps its own version.
            song.two_chips = 1;
            song.second_module = image_room;
            song.player_state2 = Pt3Player{};
            const ModuleBytes second = pt3_chip_module(song, 1);
            pt3_start_player(second, *player_state2_as<Pt3Player>(song), pt3_version(second),
                             second.at(pt3_layout::position_list));
        }
    }
    for (AyChip& chip : song.chips) {
        ay_chip_reset(chip);
        ay_chip_configure(&song, chip);
    }
}

void txt_read_info(Song& song) {
    const std::vector<TxtPart> parts = txt_read_song(file_text(song));
    if (parts.empty()) return;
    const Pt3Length first = pt3_length(ModuleBytes(parts[0].image));
    std::optional<Pt3Length> second;
    if (parts.size() == 2) second = pt3_length(ModuleBytes(parts[1].image));
    pt3_set_song_length(song, first, second);
    wide_assign(song.name, widen_bytes(parts[0].module.title));
    wide_assign(song.author, widen_bytes(parts[0].module.author));
}
