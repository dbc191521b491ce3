// Live playback of a Song to a sound device.
#pragma once

#include <atomic>
#include <memory>

struct Song;

class AbstractAudio {
public:
    explicit AbstractAudio(Song* owner) : song(owner) {}
    virtual ~AbstractAudio() = default;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool is_playing() { return playing.load(); }
    virtual void set_song(Song* new_song) { song = new_song; }

protected:
    std::atomic<bool> playing{false};  // read by the refill thread too
    Song* song = nullptr;
};

// A live-audio object for `song`, which must outlive it; null when none can be made.
std::unique_ptr<AbstractAudio> create_live_audio(Song& song);
