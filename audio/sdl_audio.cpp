// The live-audio object on the live stream: it renders its song into the
// stream, and once the device has played the song's last sample it stops and
// calls the song's stopped callback, once.
#include "audio/sdl_audio.h"

#include "chip/ay_chip.h"
#include "core/song.h"

SdlAudio::SdlAudio(Song* owner) : AbstractAudio(owner) {
    if (song == nullptr || song->sample_rate == 0) return;
    auto stream = std::make_unique<LiveStream>(song->sample_rate, 2, 200, render_song, this, on_timer, this);
    // If the stream is not ready, stream_ stays null and start(), stop() and timer_tick() do
    // nothing.
    if (stream->ready()) stream_ = std::move(stream);
}

SdlAudio::~SdlAudio() { stream_.reset(); }

bool SdlAudio::start() {
    if (!stream_ || playing) return playing;
    busy_.exchange(0);
    end_reported_ = false;
    playing = stream_->start();
    return playing;
}

void SdlAudio::stop() {
    if (!stream_) return;
    stream_->stop();
    playing = false;
}

uint32_t SdlAudio::render_song(void* self, int16_t* out, uint32_t bytes, bool* ended) {
    Song& song = *static_cast<SdlAudio*>(self)->song;
    const uint32_t written = song_render(song, out, bytes);
    if (song.stop_requested) {
        // Cleared so one request ends one run; the bytes just rendered are still returned.
        song.stop_requested = 0;
        *ended = true;
    }
    return written;
}

void SdlAudio::on_timer(void* self) { static_cast<SdlAudio*>(self)->timer_tick(); }

void SdlAudio::timer_tick() {
    if (!stream_ || busy_.exchange(1) == 1) return;  // a refill or a stop owns the buffer
    stream_->refill();
    if (!end_reported_ && stream_->finished()) {
        end_reported_ = true;
        busy_.exchange(0);
        // If playing is already false, the stream is not stopped again, but the callback still
        // runs.
        if (playing.exchange(false)) stream_->stop();
        if (song->stopped_callback != nullptr) song->stopped_callback(song->stopped_callback_arg);
        return;
    }
    busy_.exchange(0);
}
