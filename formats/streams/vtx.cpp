// VTX dumps: the header read for the chip, clock, loop and texts; the dump is
// unpacked once into the song's module, each register's frames in one run.
#include "formats/streams/vtx.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "chip/ay_chip.h"
#include "core/module_bytes.h"
#include "core/song.h"
#include "formats/containers/lh5.h"

namespace {

constexpr uint32_t registers_per_frame = 14;
constexpr uint8_t envelope_not_written = 0xFF;

// The bits of R0-R12 the chip reads.
constexpr uint8_t register_masks[13] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                        0x3F, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF};

struct VtxHeader {
    int chip_type = -1;        // 0 AY, 1 YM, -1 not a VTX id
    bool five_texts = false;   // lower-case ids add program, tracker and comment
    uint16_t loop_frame = 0;
    uint32_t clock = 0;
    uint32_t unpacked_size = 0;
    std::size_t texts_offset = 16;
};

ModuleBytes file_bytes(const Song& song) {
    return ModuleBytes(song.file_data.data(), std::min<std::size_t>(song.file_size, song.file_data.size()));
}

VtxHeader read_header(const ModuleBytes& file) {
    VtxHeader header;
    const uint8_t first = file.at(0), second = file.at(1);
    if ((first == 'a' && second == 'y') || (first == 'A' && second == 'Y')) header.chip_type = 0;
    if ((first == 'y' && second == 'm') || (first == 'Y' && second == 'M')) header.chip_type = 1;
    header.five_texts = header.chip_type >= 0 && (first == 'a' || first == 'y');
    header.loop_frame = file.word(3);
    header.clock = static_cast<uint32_t>(file.word(5)) | static_cast<uint32_t>(file.word(7)) << 16;
    // The older upper-case ids have no year field: the size follows the frame
    // rate byte at once, and the texts follow the size.
    const bool old_header = header.chip_type >= 0 && !header.five_texts;
    const std::size_t size_offset = old_header ? 10 : 12;
    header.unpacked_size =
        static_cast<uint32_t>(file.word(size_offset)) | static_cast<uint32_t>(file.word(size_offset + 2)) << 16;
    header.texts_offset = size_offset + 4;
    return header;
}

// The dump is unpacked only for a known id and a sensible stated size.
uint32_t dump_size(const VtxHeader& header) {
    return header.chip_type >= 0 && header.unpacked_size <= vtx_largest_dump ? header.unpacked_size : 0;
}

// Offset just past the NUL of the text starting at `offset` (the end of the file
// when the text has no NUL).
std::size_t skip_text(const ModuleBytes& file, std::size_t offset) {
    while (offset < file.size && file.at(offset) != 0) ++offset;
    return std::min(offset + 1, file.size);
}

WideString text_at(const ModuleBytes& file, std::size_t offset) {
    if (offset >= file.size) return WideString();
    std::size_t end = offset;
    while (end < file.size && file.at(end) != 0) ++end;
    return text_field_to_wide(file.data + offset, end - offset);
}

}  // namespace

void vtx_init_player(Song& song) {
    song.player_state = VtxPlayer{};
    const ModuleBytes file = file_bytes(song);
    const VtxHeader header = read_header(file);
    if (header.chip_type < 0) return;  // taken by its extension only: nothing to play
    const std::string clock_problem = chip_clock_problem(header.clock, song.frame_rate);
    if (!clock_problem.empty()) {
        song.refusal = "VTX file states " + clock_problem;
        return;
    }
    song_set_chip_type(song, static_cast<uint8_t>(header.chip_type));
    song_set_ay_clock(song, header.clock);

    const uint32_t size = dump_size(header);
    std::size_t stream_start = header.texts_offset;
    for (int text = 0; text < (header.five_texts ? 5 : 2); ++text) stream_start = skip_text(file, stream_start);
    stream_start = std::min(stream_start, file.size);
    std::vector<uint8_t> dump;
    try {
        // A stream that runs out before the stated size is damaged: its frames,
        // stored register by register, cannot be told apart.
        if (!lh5_decode_packed(file.data + stream_start, static_cast<uint32_t>(file.size - stream_start), dump,
                               size)) {
            song.refusal = "VTX file damaged (its packed dump ends before the " + std::to_string(size) +
                           " bytes it states)";
            return;
        }
    } catch (const std::bad_alloc&) {
        dump.clear();
    }

    song.module = std::move(dump);
    song.module_size = static_cast<uint32_t>(song.module.size());
    player_state_as<VtxPlayer>(song)->frame_count = song.module_size / registers_per_frame;
}

void vtx_play_frame(Song& song) {
    VtxPlayer* player = player_state_as<VtxPlayer>(song);
    if (player == nullptr || player->frame_count == 0) return;
    const uint32_t frames = player->frame_count;
    if (song.module.size() < static_cast<std::size_t>(frames) * registers_per_frame) return;
    const uint32_t frame = player->frame_index < frames ? player->frame_index : 0;
    // Register-major layout: the value of register r in frame f is byte r * frames + f.
    const uint8_t* column = song.module.data() + frame;
    for (uint8_t r = 0; r < 13; ++r)
        write_ay_register(song, 0, r, column[static_cast<std::size_t>(r) * frames] & register_masks[r]);
    const uint8_t envelope_shape = column[static_cast<std::size_t>(13) * frames];
    if (envelope_shape != envelope_not_written) write_ay_register(song, 0, 13, envelope_shape & 0x0F);

    player->frame_index = frame + 1;
    if (player->frame_index >= frames) {
        // A loop frame the dump does not have starts the song over.
        const bool loop_in_dump = song.loop_frame >= 0 && static_cast<uint32_t>(song.loop_frame) < frames;
        player->frame_index = loop_in_dump ? static_cast<uint32_t>(song.loop_frame) : 0;
    }
}

void vtx_read_info(Song& song) {
    const ModuleBytes file = file_bytes(song);
    const VtxHeader header = read_header(file);
    song.length = static_cast<int32_t>(dump_size(header) / registers_per_frame);
    song.loop_frame = header.loop_frame;
    std::size_t offset = header.texts_offset;
    WideString* const fields[5] = {&song.name, &song.author, &song.program, &song.tracker, &song.comment};
    for (int text = 0; text < (header.five_texts ? 5 : 2); ++text) {
        wide_assign(*fields[text], text_at(file, offset));
        offset = skip_text(file, offset);
    }
}

bool vtx_detect(const uint8_t* bytes, uint32_t size) {
    if (size < 3) return false;
    const bool known_id = (bytes[0] == 'a' && bytes[1] == 'y') || (bytes[0] == 'A' && bytes[1] == 'Y') ||
                          (bytes[0] == 'y' && bytes[1] == 'm') || (bytes[0] == 'Y' && bytes[1] == 'M');
    return known_id && bytes[2] <= 6;
}
