// The live-audio object of a song, made beside the song by whoever plays it live.
#include <new>

#include "audio/abstract_audio.h"
#include "audio/live_song.h"
#include "audio/sdl_audio.h"
#include "formats/format_table.h"

std::unique_ptr<AbstractAudio> create_live_audio(Song& song) {
    return std::unique_ptr<AbstractAudio>(new (std::nothrow) SdlAudio(&song));
}

LiveSong::~LiveSong() {
    if (audio && audio->is_playing()) audio->stop();
    audio.reset();
}

LiveSong live_song_load_memory(const uint8_t* bytes, uint32_t size, uint32_t sample_rate) {
    LiveSong live;
    live.song = song_load_memory(bytes, size, sample_rate);
    if (live.song) live.audio = create_live_audio(*live.song);
    return live;
}
