// Streams a renderer's PCM to the sound device in real time. A looping buffer
// is kept full from a 50 ms timer, so rendering stays a whole buffer ahead of
// what is heard and a late refill costs nothing until the buffer runs dry; the
// position heard is counted from the play cursor.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "audio/loop_buffer.h"

class LiveStream {
public:
    // Renders up to `bytes` (whole frames) into `out` and returns how many it
    // wrote; sets `*ended` once the source has nothing more. Called with the
    // source held.
    using Render = uint32_t (*)(void* source, int16_t* out, uint32_t bytes, bool* ended);
    // Runs on the timer in place of refill(), to act on what the refill did.
    using Tick = void (*)(void* argument);

    LiveStream(uint32_t sample_rate, uint32_t channels, uint32_t buffer_ms, Render render, void* source,
               Tick tick = nullptr, void* tick_argument = nullptr);
    ~LiveStream();
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;

    bool ready() const { return buffer_.size() > 0; }
    // Opens the device, fills the buffer, then plays it and starts the timer.
    bool start();
    // Halts the device and the timer and closes the device; safe from the timer too.
    void stop();
    bool playing() const { return playing_.load(); }

    // The timer's work: fills the free space of the buffer from the source.
    void refill();
    // While held, no refill runs: the owner may change what the source plays.
    std::unique_lock<std::mutex> hold_source() { return std::unique_lock<std::mutex>(source_mutex_); }
    // With the source held: forgets the buffered audio (a seek or a skip), so the
    // next refill, which this asks for now, starts from where the source is.
    void restart_source();
    void set_paused(bool paused) { buffer_.set_paused(paused); }

    // The source has ended, the device has played its last sample, and has
    // since asked for more twice (so that sample left its own queue too).
    bool finished();
    uint64_t played_frames() const { return buffer_.played_bytes() / buffer_.frame_bytes(); }
    uint32_t buffered_frames() const { return buffer_.fresh_bytes() / buffer_.frame_bytes(); }
    uint64_t underruns() const { return buffer_.underruns(); }
    uint64_t underrun_frames() const { return buffer_.underrun_bytes() / buffer_.frame_bytes(); }
    uint32_t sample_rate() const { return sample_rate_; }

    LoopBuffer& buffer() { return buffer_; }

private:
    LoopBuffer buffer_;
    uint32_t sample_rate_;
    uint32_t channels_;
    Render render_;
    void* source_;
    Tick tick_;
    void* tick_argument_;
    std::mutex source_mutex_;
    std::atomic<bool> source_ended_{false};
    std::atomic<bool> playing_{false};
    std::atomic<int64_t> calls_when_dry_{-1};

    static void on_timer(void* self);
};
