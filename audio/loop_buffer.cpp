#include "audio/loop_buffer.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>

LoopBuffer::~LoopBuffer() {
    join_timer();
    close_device();
    if (subsystem_started_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void LoopBuffer::allocate(uint32_t bytes) {
    bytes_.assign(bytes, 0);
    cursor_.store(0, std::memory_order_release);
}

bool LoopBuffer::open_device(uint32_t sample_rate) {
    if (device_ != 0) return true;
    if (!subsystem_started_) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        subsystem_started_ = true;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(sample_rate);
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = 1024;
    wanted.callback = device_callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    return device_ != 0;
}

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

void LoopBuffer::halt() {
    if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
}

bool LoopBuffer::is_playing() const {
    return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING;
}

BufferRegions LoopBuffer::lock(uint32_t offset, uint32_t bytes) {
    BufferRegions regions;
    const uint32_t total = size();
    if (total == 0 || offset >= total) return regions;
    bytes = std::min(bytes, total);
    regions.first = bytes_.data() + offset;
    regions.first_bytes = std::min(bytes, total - offset);
    if (regions.first_bytes < bytes) {
        regions.second = bytes_.data();
        regions.second_bytes = bytes - regions.first_bytes;
    }
    return regions;
}

void LoopBuffer::unlock(const BufferRegions&) { generation_.fetch_add(1, std::memory_order_release); }

void LoopBuffer::clear() {
    std::fill(bytes_.begin(), bytes_.end(), 0);
    generation_.fetch_add(1, std::memory_order_release);
}

void LoopBuffer::consume(uint8_t* out, uint32_t bytes) {
    generation_.load(std::memory_order_acquire);
    const uint32_t total = size();
    if (total == 0) {
        std::memset(out, 0, bytes);
        return;
    }
    uint32_t cursor = cursor_.load(std::memory_order_relaxed);
    while (bytes > 0) {
        const uint32_t piece = std::min(bytes, total - cursor);
        std::memcpy(out, bytes_.data() + cursor, piece);
        out += piece;
        bytes -= piece;
        cursor = (cursor + piece) % total;
    }
    cursor_.store(cursor, std::memory_order_release);
}

void LoopBuffer::device_callback(void* self, uint8_t* stream, int length) {
    static_cast<LoopBuffer*>(self)->consume(stream, static_cast<uint32_t>(length));
}

bool LoopBuffer::start_timer(uint32_t period_ms, TimerCallback callback, void* argument) {
    join_timer();
    {
        std::lock_guard<std::mutex> lock(timer_mutex_);
        timer_alive_ = true;
    }
    timer_thread_ = std::thread([this, period_ms, callback, argument] {
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            next += std::chrono::milliseconds(period_ms);
            {
                std::unique_lock<std::mutex> lock(timer_mutex_);
                if (timer_wakeup_.wait_until(lock, next, [this] { return !timer_alive_; })) return;
            }
            callback(argument);
        }
    });
    return true;
}

void LoopBuffer::stop_timer() {
    {
        std::lock_guard<std::mutex> lock(timer_mutex_);
        timer_alive_ = false;
    }
    timer_wakeup_.notify_all();
}

void LoopBuffer::join_timer() {
    stop_timer();
    if (timer_thread_.joinable() && timer_thread_.get_id() != std::this_thread::get_id()) timer_thread_.join();
}
