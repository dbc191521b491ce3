// One song of the player's list, and how the list is found: the player's view
// of the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace play {

constexpr int mono_layout = 6;  // after the six stereo placements abc ... cba

struct SongSettings {
    uint32_t sample_rate = 44100;
    uint32_t oversample = 2;
    int layout = 0;
    int repeat = 0;  // times through the loop after the first pass
    double fade_seconds = 0;
};

// abc, acb, bac, bca, cab, cba or mono.
bool parse_layout(const std::string& name, int& layout);

struct SongInfo {
    std::string format, title, author;
    uint64_t length_ms = 0;  // for the settings' repeat count
};

class PlaySong {
public:
    // The song `song_index` (0-based) of the file; null with `error` set when it does not open.
    static std::unique_ptr<PlaySong> open(const std::string& path, int song_index, const SongSettings& settings,
                                          bool looping, std::string& error);
    // How many songs the file holds; 0 with `error` set (and `not_a_song` when
    // no format accepts it) when it does not open.
    static int song_count(const std::string& path, const SongSettings& settings, std::string& error,
                          bool& not_a_song);
    virtual ~PlaySong() = default;

    virtual const SongInfo& info() const = 0;
    // Up to `frames` frames into `out`; 0 once the song has ended.
    virtual uint32_t render(int16_t* out, uint32_t frames) = 0;
    virtual void seek_ms(uint64_t position_ms) = 0;
    virtual uint64_t tell_ms() = 0;
    // Looping for ever from the loop frame, or the settings' repeat count again.
    virtual void set_looping(bool looping) = 0;
    // Fades `frames` frames that start `song_frame` frames into the song, as the
    // settings' --fade asks.
    virtual void fade(int16_t* out, uint32_t frames, uint64_t song_frame) = 0;
};

// The files of the inputs: files as named (`named` true), folders walked
// recursively in sorted order.
std::vector<std::string> walk_inputs(const std::vector<std::string>& inputs, std::vector<bool>& named);

}  // namespace play
