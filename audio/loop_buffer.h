// A looping PCM buffer with a readable play cursor, lockable regions and a
// periodic timer: what the live player needs from a sound device. The device
// underneath is opened by open_device(); without one, a caller (a test) can
// play the buffer itself with consume().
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
};

class LoopBuffer {
public:
    using TimerCallback = void (*)(void* argument);

    LoopBuffer() = default;
    LoopBuffer(const LoopBuffer&) = delete;
    LoopBuffer& operator=(const LoopBuffer&) = delete;
    ~LoopBuffer();

    void allocate(uint32_t bytes);
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }

    // The sound device: opened paused, 16-bit stereo at `sample_rate`.
    bool open_device(uint32_t sample_rate);
    void close_device();
    bool play_looping();
    void halt();
    bool is_playing() const;

    uint32_t play_cursor() const { return cursor_.load(std::memory_order_acquire); }
    BufferRegions lock(uint32_t offset, uint32_t bytes);
    void unlock(const BufferRegions& regions);
    void clear();

    // Plays `bytes` from the cursor into `out` and advances the cursor.
    void consume(uint8_t* out, uint32_t bytes);

    // A periodic timer on a thread of its own. stop_timer() only asks it to end and
    // may be called from the callback itself; join_timer() also waits for the thread
    // (not from the callback).
    bool start_timer(uint32_t period_ms, TimerCallback callback, void* argument);
    void stop_timer();
    void join_timer();

private:
    std::vector<uint8_t> bytes_;
    std::atomic<uint32_t> cursor_{0};
    // Bumped by unlock(): makes the rendered bytes visible to the device thread.
    std::atomic<uint32_t> generation_{0};
    uint32_t device_ = 0;
    bool subsystem_started_ = false;
    std::thread timer_thread_;
    std::mutex timer_mutex_;
    std::condition_variable timer_wakeup_;
    bool timer_alive_ = false;

    static void device_callback(void* self, uint8_t* stream, int length);
};
