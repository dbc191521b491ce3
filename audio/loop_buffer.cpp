// The looping buffer on SDL2: the device callback plays the fresh audio or
// silence under the buffer's lock, and a thread of its own stands in for the
// periodic timer.
#include "audio/loop_buffer.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>

// Holds PCM in a ring between one writer and the SDL callback. The writer takes free space from
// lock(), fills it and hands it over with unlock(); consume() plays from the cursor and gives the
// space back. They share fresh_, the bytes written but not yet played, so the write position is
// the cursor plus fresh_, modulo the size. allocate() comes first, then open_device() and
// play_looping(). Destruction ends the timer thread, then the device, then the SDL subsystem,
// since the first two use this object.
LoopBuffer::~LoopBuffer() {
    join_timer();
    close_device();
    if (subsystem_started_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Rounds down to whole frames: 8821 bytes at 4 a frame become 8820. The storage changes outside
// device_mutex_, so no device may be running.
void LoopBuffer::allocate(uint32_t bytes, uint32_t frame_bytes) {
    frame_bytes_ = frame_bytes == 0 ? 4 : frame_bytes;
    bytes_.assign(bytes / frame_bytes_ * frame_bytes_, 0);
    clear();
}

bool LoopBuffer::open_device(uint32_t sample_rate, uint32_t channels) {
    if (device_ != 0) return true;
    if (!subsystem_started_) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        subsystem_started_ = true;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(sample_rate);
    wanted.format = AUDIO_S16LSB;
    wanted.channels = static_cast<Uint8>(channels);
    wanted.samples = 1024;
    wanted.callback = device_callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // With no changes allowed, SDL converts to the wanted format itself, so `obtained` needs no
    // check. The device opens paused.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    return device_ != 0;
}

// Must not be called with device_mutex_ held: the callback being waited for may need it.
void LoopBuffer::close_device() {
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);  // waits for a running device callback
        device_ = 0;
    }
}

bool LoopBuffer::play_looping() {
    if (device_ == 0 || bytes_.empty()) return false;
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

// Stops the callbacks themselves, whereas set_paused leaves them running on silence.
void LoopBuffer::halt() {
    if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
}

bool LoopBuffer::is_playing() const {
    return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING;
}

// Takes no mutex. The device only lowers fresh_, so the free space found can grow but not shrink
// before unlock(). With 16 bytes, 4 fresh and the write position at 12, the regions are 4 bytes at
// 12 and 8 at 0.
BufferRegions LoopBuffer::lock(uint32_t max_bytes) {
    BufferRegions regions;
    const uint32_t total = size();
    if (total == 0) return regions;
    const uint32_t bytes = std::min(total - fresh_bytes(), max_bytes) / frame_bytes_ * frame_bytes_;
    if (bytes == 0) return regions;
    regions.first = bytes_.data() + write_position_;
    regions.first_bytes = std::min(bytes, total - write_position_);
    if (regions.first_bytes < bytes) {
        regions.second = bytes_.data();
        regions.second_bytes = bytes - regions.first_bytes;
    }
    return regions;
}

void LoopBuffer::unlock(const BufferRegions& regions, uint32_t written) {
    written = std::min(written, regions.bytes()) / frame_bytes_ * frame_bytes_;
    // Also keeps an unallocated buffer from a modulo by zero below.
    if (written == 0) return;
    write_position_ = (write_position_ + written) % size();
    fresh_.fetch_add(written, std::memory_order_release);  // publishes the bytes to the device
}

// Writing resumes at the cursor, so new audio is heard next. Must not fall between lock() and
// unlock(), whose regions would then be out of place.
void LoopBuffer::drop() {
    std::lock_guard<std::mutex> lock(device_mutex_);
    fresh_.store(0, std::memory_order_release);
    write_position_ = cursor_.load(std::memory_order_relaxed);
}

void LoopBuffer::clear() {
    std::lock_guard<std::mutex> lock(device_mutex_);
    std::fill(bytes_.begin(), bytes_.end(), 0);
    cursor_.store(0, std::memory_order_release);
    fresh_.store(0, std::memory_order_release);
    write_position_ = 0;
    played_.store(0, std::memory_order_release);
    device_calls_.store(0, std::memory_order_release);
    underruns_.store(0, std::memory_order_release);
    underrun_bytes_.store(0, std::memory_order_release);
    draining_.store(false, std::memory_order_release);
    paused_.store(false, std::memory_order_release);
}

void LoopBuffer::set_draining(bool draining) { draining_.store(draining, std::memory_order_release); }
void LoopBuffer::set_paused(bool paused) { paused_.store(paused, std::memory_order_release); }

void LoopBuffer::consume(uint8_t* out, uint32_t bytes) {
    std::lock_guard<std::mutex> lock(device_mutex_);
    const uint32_t total = size();
    if (paused_.load(std::memory_order_acquire) || total == 0) {
        std::memset(out, 0, bytes);
        device_calls_.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    const uint32_t taken = std::min(bytes, fresh_.load(std::memory_order_acquire));
    uint32_t cursor = cursor_.load(std::memory_order_relaxed);
    for (uint32_t left = taken; left > 0;) {
        const uint32_t piece = std::min(left, total - cursor);
        std::memcpy(out, bytes_.data() + cursor, piece);
        out += piece;
        left -= piece;
        cursor = (cursor + piece) % total;
    }
    cursor_.store(cursor, std::memory_order_release);
    // Lowered only after the copy: the writer does not take device_mutex_ and could otherwise
    // overwrite bytes still being copied.
    fresh_.fetch_sub(taken, std::memory_order_acq_rel);
    played_.fetch_add(taken, std::memory_order_acq_rel);
    if (taken < bytes) {
        // Ran dry: silence, never the old samples still in the buffer.
        std::memset(out, 0, bytes - taken);
        if (!draining_.load(std::memory_order_acquire)) {
            underruns_.fetch_add(1, std::memory_order_acq_rel);
            underrun_bytes_.fetch_add(bytes - taken, std::memory_order_acq_rel);
        }
    }
    device_calls_.fetch_add(1, std::memory_order_acq_rel);
}

void LoopBuffer::device_callback(void* self, uint8_t* stream, int length) {
    static_cast<LoopBuffer*>(self)->consume(stream, static_cast<uint32_t>(length));
}

// The old thread is joined first, because assigning over a joinable std::thread terminates the
// program; hence the callback must not call this. The first tick comes after one period.
bool LoopBuffer::start_timer(uint32_t period_ms, TimerCallback callback, void* argument) {
    join_timer();
    {
        std::lock_guard<std::mutex> lock(timer_mutex_);
        timer_alive_ = true;
        timer_woken_ = false;
    }
    timer_thread_ = std::thread([this, period_ms, callback, argument] {
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            // Counts from the last deadline, so the callback's own time adds no drift: after 20 ms
            // of work in a 50 ms period, the wait is 30 ms.
            next += std::chrono::milliseconds(period_ms);
            {
                std::unique_lock<std::mutex> lock(timer_mutex_);
                timer_wakeup_.wait_until(lock, next, [this] { return !timer_alive_ || timer_woken_; });
                if (!timer_alive_) return;
                if (timer_woken_) {
                    timer_woken_ = false;
                    next = std::chrono::steady_clock::now();
                }
            }
            // Runs without timer_mutex_, so the callback may itself wake or stop the timer.
            callback(argument);
        }
    });
    return true;
}

void LoopBuffer::wake_timer() {
    {
        std::lock_guard<std::mutex> lock(timer_mutex_);
        timer_woken_ = true;
    }
    timer_wakeup_.notify_all();
}

void LoopBuffer::stop_timer() {
    {
        std::lock_guard<std::mutex> lock(timer_mutex_);
        timer_alive_ = false;
    }
    timer_wakeup_.notify_all();
}

// A thread cannot join itself, so from the callback this only asks it to end, and another thread
// must join later. The caller must hold no lock that the callback needs.
void LoopBuffer::join_timer() {
    stop_timer();
    if (timer_thread_.joinable() && timer_thread_.get_id() != std::this_thread::get_id()) timer_thread_.join();
}
