// The loaders: a song from a file or from bytes, bound to the format that plays it.
#include <algorithm>

#include "formats/format_table.h"

// Runs the chosen player's set-up and describes the song. A Z80 song whose
// machine could not be built fails here (the renderer would have nothing to
// step), and so do a file its player refuses and a track the file does not have.
static bool start_player(Song& song) {
    if (song.init_player != nullptr) song.init_player(song);
    if (song.is_z80 && !song.z80) return false;
    read_song_info(song);
    return song.refusal.empty() && song.track >= 0 && song.track < song.track_count;
}

std::unique_ptr<Song> song_load_file(const WideString& path, uint32_t sample_rate, int32_t track) {
    auto song = song_create();
    if (!song) return nullptr;
    song->track = track;
    song->path = path;
    song->sample_rate = sample_rate;
    song->audio = create_live_audio(*song);
    if (!load_song_file(*song) || !prepare_player(*song)) return nullptr;
    if (!start_player(*song)) return nullptr;
    return song;
}

bool song_load_bytes(Song& song, const uint8_t* bytes, uint32_t size) {
    song.file_size = song.module_size = size;
    const std::size_t capacity = std::max<std::size_t>(size, 65536);
    song.file_data.assign(capacity, 0);
    if (bytes != nullptr && size > 0) std::copy(bytes, bytes + size, song.file_data.begin());
    song.module.assign(capacity, 0);
    return prepare_player(song) && start_player(song);
}

std::unique_ptr<Song> song_load_memory(const uint8_t* bytes, uint32_t size, uint32_t sample_rate,
                                       int32_t track) {
    auto song = song_create();
    if (!song) return nullptr;
    song->track = track;
    song->sample_rate = sample_rate;
    song->audio = create_live_audio(*song);
    if (!song_load_bytes(*song, bytes, size)) return nullptr;
    return song;
}
