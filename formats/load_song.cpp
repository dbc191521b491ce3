// The loaders: a song from a file or from bytes, bound to the format that plays
// it. The format is chosen once per load, before the bytes are copied, and the
// player and read_info both use that choice.
#include <algorithm>
#include <cstdio>
#include <string>

#include "formats/format_table.h"

namespace {

// Players read up to 64 KiB of a short module: the rest reads as zero.
constexpr std::size_t padded_size = 65536;

// The chosen row's operations on the song: the module to play is a working copy
// of the loaded bytes, since some players rewrite it in place.
bool bind_format(Song& song, int32_t row) {
    song.format_index = row;
    if (row < 0) return false;
    const FormatHandler& handler = format_table[row];
    song.is_z80 = handler.is_z80;
    song_configure_chips(song);
    song.module = song.file_data;
    song.init_player = handler.init_player;
    song.play_frame = handler.play_frame;
    song.cleanup_player = handler.cleanup_player;
    return true;
}

// Runs the chosen player's set-up and describes the song. A Z80 song whose
// machine could not be built fails here (the renderer would have nothing to
// step), and so do a file its player refuses and a track the file does not have.
bool start_player(Song& song) {
    if (song.init_player != nullptr) song.init_player(song);
    if (song.is_z80 && !song.z80) return false;
    read_song_info(song);
    return song.refusal.empty() && song.track >= 0 && song.track < song.track_count;
}

}  // namespace

bool read_file_bytes(const WideString& path, std::vector<uint8_t>& buffer, uint32_t& size) {
    size = 0;
    // Paths are widened byte by byte, so narrowing them back is exact.
    std::string narrow;
    narrow.reserve(path.size());
    for (char16_t c : path) narrow.push_back(static_cast<char>(c & 0xFF));
    std::FILE* file = std::fopen(narrow.c_str(), "rb");
    if (file == nullptr) return false;
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    // Directories and other unseekable paths report no usable length.
    if (length <= 0 || static_cast<unsigned long>(length) > 0xFFFFFFFFul) {
        std::fclose(file);
        return false;
    }
    const auto wanted = static_cast<std::size_t>(length);
    buffer.clear();
    buffer.shrink_to_fit();
    buffer.assign(std::max(wanted, padded_size), 0);
    const std::size_t got = std::fread(buffer.data(), 1, wanted, file);
    const bool failed = std::ferror(file) != 0 || got != wanted;
    std::fclose(file);
    if (failed) {
        buffer.clear();
        return false;
    }
    size = static_cast<uint32_t>(wanted);
    return true;
}

bool load_song_file(Song& song) {
    song.current_frame = 0;
    song.length = 0;
    song.init_player = nullptr;
    song.play_frame = nullptr;
    song.file_data.clear();
    song.module.clear();
    uint32_t size = 0;
    if (!read_file_bytes(song.path, song.file_data, size)) return false;
    song.file_size = song.module_size = size;
    return true;
}

std::unique_ptr<Song> song_load_file(const WideString& path, uint32_t sample_rate, int32_t track) {
    auto song = song_create();
    if (!song) return nullptr;
    song->track = track;
    song->path = path;
    song->sample_rate = sample_rate;
    if (!load_song_file(*song)) return nullptr;
    const int32_t row = choose_format(format_table, format_count, song->file_data.data(), song->file_size, path);
    if (!bind_format(*song, row) || !start_player(*song)) return nullptr;
    return song;
}

bool song_load_bytes(Song& song, const uint8_t* bytes, uint32_t size) {
    // The checks read the caller's bytes themselves: nothing after them.
    const int32_t row = choose_format(format_table, format_count, bytes, size, song.path);
    song.format_index = row;
    if (row < 0) return false;
    song.file_size = song.module_size = size;
    song.file_data.assign(std::max<std::size_t>(size, padded_size), 0);
    if (bytes != nullptr && size > 0) std::copy(bytes, bytes + size, song.file_data.begin());
    return bind_format(song, row) && start_player(song);
}

std::unique_ptr<Song> song_load_memory(const uint8_t* bytes, uint32_t size, uint32_t sample_rate,
                                       int32_t track) {
    auto song = song_create();
    if (!song) return nullptr;
    song->track = track;
    song->sample_rate = sample_rate;
    if (!song_load_bytes(*song, bytes, size)) return nullptr;
    return song;
}
