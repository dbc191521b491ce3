// Live playback of a Song through SDL2: a 200 ms looping buffer, refilled every
// 50 ms with as much as the device has played since. At the song's end (when
// its end callback asks to stop) playback stops once the device has played the
// last sample, not when that sample is rendered.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/abstract_audio.h"
#include "audio/live_stream.h"

class SdlAudio : public AbstractAudio {
public:
    explicit SdlAudio(Song* owner);
    ~SdlAudio() override;

    // Opens the sound device; false (nothing playing) when there is none.
    bool start() override;
    void stop() override;

    // One 50 ms refill, then the end-of-song check; the timer calls it, tests may too.
    void timer_tick();

    LoopBuffer& buffer() { return stream_->buffer(); }
    uint32_t buffer_bytes() { return stream_ ? stream_->buffer().size() : 16384; }
    uint32_t write_position() { return stream_->buffer().write_position(); }

private:
    std::unique_ptr<LiveStream> stream_;
    std::atomic<uint32_t> busy_{0};
    bool end_reported_ = false;

    static uint32_t render_song(void* self, int16_t* out, uint32_t bytes, bool* ended);
    static void on_timer(void* self);
};
