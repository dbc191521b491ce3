// Live playback through SDL2: a 200 ms looping buffer refilled every 50 ms
// with what the play cursor has passed since the last refill.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "audio/abstract_audio.h"
#include "audio/loop_buffer.h"

class SdlAudio : public AbstractAudio {
public:
    explicit SdlAudio(Song* owner);
    ~SdlAudio() override;

    // Opens the sound device; false (nothing playing) when there is none.
    bool start() override;
    void stop() override;

    // One 50 ms refill; the periodic timer calls it, tests may too.
    void timer_tick();

    LoopBuffer& buffer() { return buffer_; }
    uint32_t buffer_bytes() const { return buffer_bytes_; }
    uint32_t write_position() const { return write_position_; }

private:
    LoopBuffer buffer_;
    uint32_t buffer_bytes_ = 16384;
    bool ready_ = false;
    std::atomic<uint32_t> busy_{0};
    uint32_t write_position_ = 0;
    std::mutex stop_mutex_;

    void refill(uint32_t bytes);
    static void on_timer(void* self);
};
