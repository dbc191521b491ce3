#include "core/song.h"

#include <algorithm>
#include <new>

#include "core/format_table.h"

void Z80ContextDeleter::operator()(Z80EX_CONTEXT* context) const {
    if (context != nullptr) z80ex_destroy(context);
}

Song::~Song() { song_destroy(*this); }

std::unique_ptr<Song> song_create() {
    std::unique_ptr<Song> song(new (std::nothrow) Song);
    if (!song) return nullptr;
    ay_chip_init(song->chips[0]);
    ay_chip_init(song->chips[1]);
    song_configure_chips(*song);
    return song;
}

// Runs the chosen player's set-up and describes the song. A Z80 song whose
// machine could not be built fails here (the renderer would have nothing to
// step), and so does a track the file does not have.
static bool start_player(Song& song) {
    if (song.init_player != nullptr) song.init_player(song);
    if (song.is_z80 && !song.z80) return false;
    read_song_info(song);
    return song.track >= 0 && song.track < song.track_count;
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

std::unique_ptr<Song> song_load_memory(const uint8_t* bytes, uint32_t size, uint32_t sample_rate,
                                       int32_t track) {
    auto song = song_create();
    if (!song) return nullptr;
    song->track = track;
    song->file_size = song->module_size = size;
    const std::size_t capacity = std::max<std::size_t>(size, 65536);
    song->file_data.assign(capacity, 0);
    if (bytes != nullptr && size > 0) std::copy(bytes, bytes + size, song->file_data.begin());
    song->module.assign(capacity, 0);
    song->sample_rate = sample_rate;
    song->audio = create_live_audio(*song);
    if (!prepare_player(*song)) return nullptr;
    if (!start_player(*song)) return nullptr;
    return song;
}

void song_destroy(Song& song) {
    if (song.audio && song.audio->is_playing()) song.audio->stop();
    if (song.cleanup_player != nullptr) {
        const PlayerOperation cleanup = song.cleanup_player;
        song.cleanup_player = nullptr;  // destroy may run again from ~Song
        cleanup(song);
    }
    song.player_state.reset();
    song.player_state2.reset();
    if (song.owns_audio) song.audio.reset();
    else static_cast<void>(song.audio.release());
    if (song.z80) {
        z80ex_reset(song.z80.get());
        song.z80.reset();
    }
    song.module.clear();
    song.module.shrink_to_fit();
    song.file_data.clear();
    song.file_data.shrink_to_fit();
    song.init_player = nullptr;
    song.play_frame = nullptr;
    song.comment.clear();
    song.tracker.clear();
    song.program.clear();
    song.path.clear();
    song.name.clear();
    song.author.clear();
}
