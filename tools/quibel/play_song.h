// One song of the player's list, as the player renders it: the C API's song
// with quibel convert's length plan (loops, the fade at the end, the cap).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/quibel/length_plan.h"

namespace play {

struct SongSettings {
    uint32_t sample_rate = 44100;
    uint32_t oversample = 2;
    int layout = QUIBEL_LAYOUT_ABC;
    LengthOptions length;
    uint32_t channels() const { return layout == QUIBEL_LAYOUT_MONO ? 1 : 2; }
};

// abc, acb, bac, bca, cab, cba or mono.
bool parse_layout(const std::string& name, int& layout);

struct SongInfo {
    std::string format, title, author;
    uint64_t length_ms = 0;  // as planned: the loops asked for, within the cap
    uint64_t one_pass_ms = 0;
    uint64_t loop_ms = 0;  // where a repeat resumes
};

class PlaySong {
public:
    // The song `song_index` (from 0) of the file; null with `error` set when it does not open.
    static std::unique_ptr<PlaySong> open(const std::string& path, int song_index, const SongSettings& settings,
                                          bool looping, std::string& error);
    ~PlaySong();
    PlaySong(const PlaySong&) = delete;
    PlaySong& operator=(const PlaySong&) = delete;

    const SongInfo& info() const { return info_; }
    // Up to `frames` frames into `out`, faded as planned; 0 once the song has ended.
    uint32_t render(int16_t* out, uint32_t frames);
    void seek_ms(uint64_t position_ms);
    // The song's position; right after open() or seek_ms(), the next frame's.
    uint64_t tell_ms() const;
    // Looping for ever from the loop frame; or not, and then the song ends at its next end.
    void set_looping(bool looping);

private:
    PlaySong(quibel_song* song, const SongSettings& settings, bool looping);
    quibel_song* song_;
    SongSettings settings_;
    LengthPlan plan_;
    SongInfo info_;
    bool looping_ = false;
    bool ended_ = false;
    uint64_t rendered_frames_ = 0;  // taken from the song since the start or a seek's target
    uint64_t start_frame_ = 0;      // where that was, in frames from the song's start
    // The frames held back so that the end can be faded, and those ready to go.
    std::unique_ptr<TailFade> tail_;
    std::vector<int16_t> ready_;
    std::size_t ready_start_ = 0;

    void restart_tail();
    uint32_t take_ready(int16_t* out, uint32_t frames);
};

}  // namespace play
