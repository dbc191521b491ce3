#include "audio/sdl_audio.h"

#include <chrono>
#include <thread>

#include "chip/ay_chip.h"
#include "core/song.h"

namespace {
constexpr uint32_t refill_period_ms = 50;
}

SdlAudio::SdlAudio(Song* owner) : AbstractAudio(owner) {
    if (song == nullptr || song->sample_rate == 0) return;
    // 200 ms of 16-bit stereo, in whole sample pairs.
    const uint64_t bytes = static_cast<uint64_t>(song->sample_rate) * 800 / 1000 / 4 * 4;
    if (bytes == 0 || bytes > (1u << 30)) return;
    buffer_bytes_ = static_cast<uint32_t>(bytes);
    buffer_.allocate(buffer_bytes_);
    ready_ = true;
}

SdlAudio::~SdlAudio() {
    stop();
    buffer_.join_timer();  // also a timer thread that stopped itself at the song's end
}

bool SdlAudio::start() {
    if (!ready_ || playing) return playing;
    if (!buffer_.open_device(song->sample_rate)) return playing;
    busy_.exchange(0);
    buffer_.clear();
    if (buffer_.play_looping()) {
        if (buffer_.start_timer(refill_period_ms, on_timer, this)) {
            playing = true;
        } else {
            buffer_.halt();
        }
    }
    if (!playing) buffer_.close_device();
    return playing;
}

void SdlAudio::on_timer(void* self) { static_cast<SdlAudio*>(self)->timer_tick(); }

void SdlAudio::timer_tick() {
    if (busy_.exchange(1) == 1) return;  // a refill or a stop owns the buffer
    const uint32_t cursor = buffer_.play_cursor();
    const uint32_t played = write_position_ <= cursor ? cursor - write_position_
                                                      : buffer_bytes_ - write_position_ + cursor;
    if (played > 0) refill(played);
    if (song->stop_requested) {
        buffer_.stop_timer();
        song->stop_requested = 0;
        busy_.exchange(0);
        stop();
        if (song->stopped_callback != nullptr) song->stopped_callback(song->stopped_callback_arg);
        return;
    }
    busy_.exchange(0);
}

void SdlAudio::refill(uint32_t bytes) {
    const BufferRegions regions = buffer_.lock(write_position_, bytes);
    if (regions.first == nullptr) return;
    song_render(*song, reinterpret_cast<int16_t*>(regions.first), regions.first_bytes);
    if (regions.second != nullptr)
        song_render(*song, reinterpret_cast<int16_t*>(regions.second), regions.second_bytes);
    write_position_ = (write_position_ + regions.first_bytes + regions.second_bytes) % buffer_bytes_;
    buffer_.unlock(regions);
}

void SdlAudio::stop() {
    // The owner and the timer's end-of-song path may both stop at once.
    std::lock_guard<std::mutex> lock(stop_mutex_);
    if (!playing) return;
    buffer_.halt();
    buffer_.stop_timer();
    // Wait until the device has stopped and no refill is running, then keep the flag.
    while (buffer_.is_playing() || busy_.exchange(1) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    buffer_.clear();
    buffer_.close_device();
    playing = false;
}
