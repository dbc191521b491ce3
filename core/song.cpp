// A song's lifecycle: made with both chips configured and a seed for the
// pseudo-random ROM bytes, and released field by field, the player first.
#include "core/song.h"

#include <ctime>
#include <new>

void Z80ContextDeleter::operator()(Z80EX_CONTEXT* context) const {
    if (context != nullptr) z80ex_destroy(context);
}

Song::~Song() { song_destroy(*this); }

std::unique_ptr<Song> song_create() {
    // A failed allocation gives null instead of throwing, so callers must test the result.
    std::unique_ptr<Song> song(new (std::nothrow) Song);
    if (!song) return nullptr;
    song->rom_fill_seed = static_cast<uint32_t>(std::time(nullptr));
    ay_chip_init(song->chips[0]);
    ay_chip_init(song->chips[1]);
    song_configure_chips(*song);
    return song;
}

void song_destroy(Song& song) {
    if (song.cleanup_player != nullptr) {
        const PlayerOperation cleanup = song.cleanup_player;
        song.cleanup_player = nullptr;  // destroy may run again from ~Song
        cleanup(song);
    }
    song.player_state.reset();
    song.player_state2.reset();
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
