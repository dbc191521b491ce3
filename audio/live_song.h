// A song played live: the song and the live-audio object that streams it, held
// side by side. The song itself knows nothing of sound devices.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/abstract_audio.h"
#include "core/song.h"

struct LiveSong {
    std::unique_ptr<Song> song;
    std::unique_ptr<AbstractAudio> audio;  // null when none could be made

    LiveSong() = default;
    LiveSong(LiveSong&&) = default;
    // Stops the audio before either goes: its refill thread renders the song.
    ~LiveSong();
};

// A song loaded from bytes with its live audio beside it (not started); `song`
// is null when no format takes the bytes.
LiveSong live_song_load_memory(const uint8_t* bytes, uint32_t size, uint32_t sample_rate);
