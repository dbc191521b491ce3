// A looping PCM buffer between a renderer and a sound device, with a readable
// play cursor, lockable regions and a periodic timer. The renderer writes into
// the free space after the fresh (rendered, not yet played) audio; the device
// plays the fresh audio from the play cursor and silence once it runs out,
// counted as an underrun unless the renderer has said that no more is coming.
// Without a device, a caller (a test) can play the buffer itself with consume().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct BufferRegions {
    uint8_t* first = nullptr;
    uint32_t first_bytes = 0;
    uint8_t* second = nullptr;  // the part that wrapped around the buffer's end
    uint32_t second_bytes = 0;
    uint32_t bytes() const { return first_bytes + second_bytes; }
};

class LoopBuffer {
public:
    using TimerCallback = void (*)(void* argument);

    LoopBuffer() = default;
    LoopBuffer(const LoopBuffer&) = delete;
    LoopBuffer& operator=(const LoopBuffer&) = delete;
    ~LoopBuffer();

    // A buffer of `bytes`, rounded down to whole frames of `frame_bytes`; empty and silent.
    void allocate(uint32_t bytes, uint32_t frame_bytes = 4);
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
    uint32_t frame_bytes() const { return frame_bytes_; }

    // The sound device: opened paused, 16-bit at `sample_rate` with `channels` channels.
    bool open_device(uint32_t sample_rate, uint32_t channels = 2);
    void close_device();
    bool play_looping();
    void halt();
    bool is_playing() const;

    // Renderer side, one thread at a time. lock() gives the free space after the
    // fresh audio (at most `max_bytes`); unlock() makes the first `written` bytes
    // of it fresh. drop() forgets the fresh audio: the device never plays it.
    BufferRegions lock(uint32_t max_bytes = UINT32_MAX);
    void unlock(const BufferRegions& regions, uint32_t written);
    void drop();
    // Drops, zeroes the bytes and forgets the counts: a buffer as allocated.
    void clear();
    // True: the renderer has nothing more to give, so running dry is no underrun.
    void set_draining(bool draining);
    // True: the device plays silence and leaves the fresh audio where it is.
    void set_paused(bool paused);

    uint32_t play_cursor() const { return cursor_.load(std::memory_order_acquire); }
    uint32_t write_position() const { return write_position_; }
    uint32_t fresh_bytes() const { return fresh_.load(std::memory_order_acquire); }
    // Fresh audio the device has played since the buffer was cleared.
    uint64_t played_bytes() const { return played_.load(std::memory_order_acquire); }
    // Times the device asked for audio, and how often and how much of it came up short.
    uint64_t device_calls() const { return device_calls_.load(std::memory_order_acquire); }
    uint64_t underruns() const { return underruns_.load(std::memory_order_acquire); }
    uint64_t underrun_bytes() const { return underrun_bytes_.load(std::memory_order_acquire); }

    // The device's side: plays `bytes` into `out`, the fresh audio from the cursor first.
    void consume(uint8_t* out, uint32_t bytes);

    // A periodic timer on a thread of its own. wake_timer() runs the callback now
    // and restarts the period. stop_timer() only asks the thread to end and may be
    // called from the callback itself; join_timer() also waits for it (not from
    // the callback).
    bool start_timer(uint32_t period_ms, TimerCallback callback, void* argument);
    void wake_timer();
    void stop_timer();
    void join_timer();

private:
    std::vector<uint8_t> bytes_;
    uint32_t frame_bytes_ = 4;
    // The cursor and the fresh count change together, under device_mutex_, so that a
    // drop never meets a device call half way; the bytes themselves are written
    // outside it, only in the free space.
    std::mutex device_mutex_;
    std::atomic<uint32_t> cursor_{0};
    std::atomic<uint32_t> fresh_{0};
    uint32_t write_position_ = 0;  // renderer side only
    std::atomic<uint64_t> played_{0};
    std::atomic<uint64_t> device_calls_{0};
    std::atomic<uint64_t> underruns_{0};
    std::atomic<uint64_t> underrun_bytes_{0};
    std::atomic<bool> draining_{false};
    std::atomic<bool> paused_{false};

    uint32_t device_ = 0;
    bool subsystem_started_ = false;
    std::thread timer_thread_;
    std::mutex timer_mutex_;
    std::condition_variable timer_wakeup_;
    bool timer_alive_ = false;
    bool timer_woken_ = false;

    static void device_callback(void* self, uint8_t* stream, int length);
};
