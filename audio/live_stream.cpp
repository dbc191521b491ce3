// The live stream's refill: each timer tick renders as much as the device has
// played since the last, into the free space of the looping buffer; at the
// source's end the buffer drains and the stream reports itself finished.
#include "audio/live_stream.h"

namespace {
constexpr uint32_t refill_period_ms = 50;
}

LiveStream::LiveStream(uint32_t sample_rate, uint32_t channels, uint32_t buffer_ms, Render render, void* source,
                       Tick tick, void* tick_argument)
    : sample_rate_(sample_rate),
      channels_(channels),
      render_(render),
      source_(source),
      tick_(tick),
      tick_argument_(tick_argument) {
    const uint64_t frame_bytes = 2ull * channels;
    const uint64_t bytes = static_cast<uint64_t>(sample_rate) * frame_bytes * buffer_ms / 1000;
    // Returning here leaves the buffer empty, so ready() is false and start() refuses.
    if (render == nullptr || channels == 0 || channels > 2 || bytes < frame_bytes || bytes > (1u << 30)) return;
    buffer_.allocate(static_cast<uint32_t>(bytes), static_cast<uint32_t>(frame_bytes));
}

LiveStream::~LiveStream() {
    stop();
    buffer_.join_timer();  // also a timer thread that stopped itself
}

bool LiveStream::start() {
    if (!ready() || playing_) return playing_;
    if (!buffer_.open_device(sample_rate_, channels_)) return false;
    buffer_.clear();
    source_ended_ = false;
    calls_when_dry_ = -1;
    refill();  // sound from the first device call on
    if (buffer_.play_looping() && buffer_.start_timer(refill_period_ms, on_timer, this)) {
        playing_ = true;
        return true;
    }
    buffer_.halt();
    buffer_.close_device();
    return false;
}

void LiveStream::stop() {
    // The exchange lets one caller through, so two stops at once do not both take the device down.
    if (!playing_.exchange(false)) return;
    buffer_.halt();
    buffer_.join_timer();  // only asks, when called from the timer itself
    std::lock_guard<std::mutex> hold(source_mutex_);
    buffer_.close_device();  // waits for a running device call
    buffer_.clear();
}

void LiveStream::on_timer(void* self) {
    auto* stream = static_cast<LiveStream*>(self);
    if (stream->tick_ != nullptr) stream->tick_(stream->tick_argument_);
    else stream->refill();
}

void LiveStream::refill() {
    std::lock_guard<std::mutex> hold(source_mutex_);
    while (!source_ended_) {
        const BufferRegions regions = buffer_.lock();
        if (regions.bytes() == 0) return;
        bool ended = false;
        uint32_t written = render_(source_, reinterpret_cast<int16_t*>(regions.first), regions.first_bytes, &ended);
        // The second region is filled only after a full first one, since a gap between them would
        // be played.
        if (!ended && written == regions.first_bytes && regions.second != nullptr)
            written += render_(source_, reinterpret_cast<int16_t*>(regions.second), regions.second_bytes, &ended);
        buffer_.unlock(regions, written);
        if (ended) {
            source_ended_ = true;
            // Running dry after the end is expected and must not count as an underrun.
            buffer_.set_draining(true);
        } else if (written < regions.bytes()) {
            return;  // a source that is short for now, not done
        }
    }
}

void LiveStream::restart_source() {
    buffer_.drop();
    buffer_.set_draining(false);
    source_ended_ = false;
    calls_when_dry_ = -1;
    buffer_.wake_timer();
}

bool LiveStream::finished() {
    if (!source_ended_ || buffer_.fresh_bytes() > 0) return false;
    const int64_t calls = static_cast<int64_t>(buffer_.device_calls());
    // The count is noted when the buffer is first seen dry, so finished() has to be polled; it
    // turns true two device calls later.
    if (calls_when_dry_ < 0) calls_when_dry_ = calls;
    return calls >= calls_when_dry_ + 2;
}
