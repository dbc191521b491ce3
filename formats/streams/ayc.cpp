// AYC recordings: the per-register streams unpacked once when the player starts,
// then one value of each register written per frame.
#include "formats/streams/ayc.h"

#include "chip/ay_chip.h"
#include "core/song.h"

namespace {

// R13 = 0xFF leaves the envelope running; any other value restarts it.
constexpr uint8_t envelope_untouched = 0xFF;

struct StreamField {
    uint32_t window;  // ring buffer size: 256 or 1024 bytes
    uint32_t start;   // file offset of the packed stream
};

// Register r's header entry: a window size code, then its stream's offset
// counted from the byte before the next entry.
std::optional<StreamField> stream_field(const ModuleBytes& file, uint32_t r) {
    const uint8_t code = file.at(2 + 3 * r);
    if (code != 1 && code != 4) return std::nullopt;
    return StreamField{256u * code, file.word(3 + 3 * r) + 3 * r + 4};
}

// One register's values for `frames` frames, or none when its stream is damaged.
std::optional<std::vector<uint8_t>> unpack_register(const ModuleBytes& file, StreamField field, uint32_t frames) {
    std::vector<uint8_t> ring(field.window, 0);
    std::vector<uint8_t> values;
    values.reserve(frames);
    uint32_t cursor = 0;
    uint32_t flags = 0x40;  // the first item is a literal with no flag byte before it
    uint32_t p = field.start;
    bool damaged = false;
    auto next = [&]() -> uint8_t {
        if (p >= file.size) {
            damaged = true;
            return 0;
        }
        return file.at(p++);
    };
    auto emit = [&](uint8_t value) {
        values.push_back(value);
        ring[cursor] = value;
        cursor = (cursor + 1) % field.window;
    };
    while (values.size() < frames && !damaged) {
        flags <<= 1;
        if ((flags & 0xFF) == 0) flags = (uint32_t{next()} << 1) | 1;
        if (flags & 0x100) {
            flags &= 0xFF;
            const uint32_t count = (256 - next()) & 0xFF;
            const uint32_t length = count == 0 ? 256 : count;
            uint32_t source = next();
            if (field.window == 1024) source |= uint32_t{next()} << 8;
            if (damaged || length > frames - values.size() || source >= field.window) return std::nullopt;
            // Byte by byte: a source overlapping the bytes being written repeats them.
            for (uint32_t i = 0; i < length; ++i) {
                emit(ring[source]);
                source = (source + 1) % field.window;
            }
        } else {
            const uint8_t literal = next();
            if (!damaged) emit(literal);
        }
    }
    if (damaged) return std::nullopt;
    return values;
}

}  // namespace

std::optional<std::array<std::vector<uint8_t>, ayc_register_count>> ayc_unpack(ModuleBytes file) {
    if (file.size <= ayc_header_size) return std::nullopt;
    StreamField fields[ayc_register_count];
    uint32_t previous_start = ayc_header_size;
    for (uint32_t r = 0; r < ayc_register_count; ++r) {
        const auto field = stream_field(file, r);
        if (!field || field->start < previous_start) return std::nullopt;
        fields[r] = *field;
        previous_start = field->start;
    }
    const uint32_t frames = file.word(0);
    if (frames == 0) return std::nullopt;
    std::array<std::vector<uint8_t>, ayc_register_count> planes;
    for (uint32_t r = 0; r < ayc_register_count; ++r) {
        auto values = unpack_register(file, fields[r], frames);
        if (!values) return std::nullopt;
        planes[r] = std::move(*values);
    }
    return planes;
}

void ayc_init_player(Song& song) {
    song.player_state.reset();
    AycPlayer player;
    // A file chosen by its extension that does not unpack plays silence.
    if (auto planes = ayc_unpack(ModuleBytes(song.module.data(), song.file_size))) {
        player.planes = std::move(*planes);
        player.frame_count = static_cast<uint32_t>(player.planes[0].size());
    }
    song.player_state = std::move(player);
    song_set_ay_clock(song, ayc_clock);
    ay_chip_reset(song.chips[0]);
    ay_chip_configure(&song, song.chips[0]);
}

void ayc_play_frame(Song& song) {
    AycPlayer* player = player_state_as<AycPlayer>(song);
    if (player == nullptr || player->frame_count == 0) return;
    const uint32_t f = player->frame_index;
    for (uint8_t r = 0; r < 13; ++r) write_ay_register(song, 0, r, player->planes[r][f]);
    // Only the low four bits name the shape: the chip would hold its envelope
    // for a value of 16 or more.
    const uint8_t shape = player->planes[13][f];
    if (shape != envelope_untouched) write_ay_register(song, 0, 13, shape & 0x0F);
    player->frame_index = f + 1 == player->frame_count ? 0 : f + 1;
}

void ayc_read_info(Song& song) {
    if (ayc_detect(song.file_data.data(), song.file_size)) song.length = ModuleBytes(song.file_data).word(0);
}

bool ayc_detect(const uint8_t* bytes, uint32_t size) { return ayc_unpack(ModuleBytes(bytes, size)).has_value(); }
