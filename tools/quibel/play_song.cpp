// Uses the C API only.
#include "tools/quibel/play_song.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace play {

namespace {

// Wraps one song of the C API as a stream of samples with a planned length and fade. The
// constructor works out the plan and the times to display; render then passes frames straight from
// the library or, when the end may need fading, sends them through a TailFade into ready_. Callers
// draw until render returns 0. A seek throws away what is held back, while looping for ever
// releases it unfaded. The position of a name in this table is the layout number given to the
// library.
const char* const layout_names[] = {"abc", "acb", "bac", "bca", "cab", "cba", "mono"};
constexpr uint32_t chunk_frames = 4096;

uint64_t ms_of_frames(double frames, double frame_rate) {
    return frame_rate > 0 && frames > 0 ? static_cast<uint64_t>(frames * 1000.0 / frame_rate) : 0;
}

}  // namespace

bool parse_layout(const std::string& name, int& layout) {
    for (int i = 0; i < 7; ++i)
        if (name == layout_names[i]) {
            layout = i;
            return true;
        }
    return false;
}

std::unique_ptr<PlaySong> PlaySong::open(const std::string& path, int song_index, const SongSettings& settings,
                                         bool looping, std::string& error) {
    quibel_settings api{};
    api.version = QUIBEL_SETTINGS_VERSION;
    api.sample_rate = settings.sample_rate;
    api.oversample = static_cast<int32_t>(settings.oversample);
    api.layout = settings.layout;
    api.track = song_index;
    quibel_song* song = nullptr;
    const quibel_status status = quibel_open_file(path.c_str(), &api, &song);
    if (status != QUIBEL_OK) {
        // A failed open may still hand back a song holding the detail.
        error = song != nullptr ? quibel_last_error(song) : "";
        // The detail is copied into error before the song it came from is closed.
        quibel_close(song);
        // Passing an error_code keeps fs::exists from throwing.
        std::error_code missing;
        if (status == QUIBEL_IO_ERROR && !fs::exists(path, missing)) error = "no such file";
        if (error.empty()) error = quibel_status_string(status);
        return nullptr;
    }
    // The new object takes over the song, and its destructor closes it.
    return std::unique_ptr<PlaySong>(new PlaySong(song, settings, looping));
}

PlaySong::PlaySong(quibel_song* song, const SongSettings& settings, bool looping)
    : song_(song), settings_(settings) {
    quibel_info info{};
    quibel_get_info(song_, &info);
    // Must precede set_looping and restart_tail, which read plan_.
    plan_ = plan_length(settings.length, info, settings.sample_rate);
    info_.format = info.format;
    info_.title = info.title;
    info_.author = info.author;
    // The upper bound is kept at 0 or more because std::clamp needs low <= high.
    const double loop_frame = std::clamp(info.loop_frame, 0, std::max(info.frames, 0));
    const double loop_length = info.frames - loop_frame;
    info_.one_pass_ms = ms_of_frames(info.frames, info.frame_rate);
    info_.loop_ms = ms_of_frames(loop_frame, info.frame_rate);
    // 3000 frames with loop frame 1000 and one repeat at 50 frames a second give 5000 / 50 = 100
    // s, unless the cap is lower.
    info_.length_ms = std::min(ms_of_frames(info.frames + plan_.repeat * loop_length, info.frame_rate),
                               plan_.max_frames * 1000 / settings.sample_rate);
    set_looping(looping);
    restart_tail();
}

PlaySong::~PlaySong() { quibel_close(song_); }

void PlaySong::set_looping(bool looping) {
    looping_ = looping;
    quibel_set_repeat(song_, looping ? -1 : plan_.repeat);
}

void PlaySong::seek_ms(uint64_t position_ms) {
    quibel_seek_ms(song_, static_cast<int64_t>(position_ms));
    ended_ = false;
    // The cap counts from the start of the song, so skipped frames count as played: 30000 ms at
    // 44100 Hz are 1323000 frames.
    start_frame_ = tell_ms() * settings_.sample_rate / 1000;
    rendered_frames_ = 0;
    restart_tail();
}

uint64_t PlaySong::tell_ms() const {
    int64_t position = 0;
    if (quibel_tell_ms(song_, &position) != QUIBEL_OK || position < 0) return 0;
    return static_cast<uint64_t>(position);
}

void PlaySong::restart_tail() {
    ready_.clear();
    ready_start_ = 0;
    const bool capped = plan_.expected_frames >= plan_.max_frames;
    // The cut fade matters only if the estimate reaches the cap. A song of 3 minutes played once
    // under a cap of 60 needs neither fade, so no TailFade is made.
    const uint64_t window = std::max(plan_.fade_frames, capped ? plan_.cut_fade_frames : 0);
    tail_ = window > 0 ? std::make_unique<TailFade>(static_cast<int>(settings_.channels()), window) : nullptr;
}

uint32_t PlaySong::take_ready(int16_t* out, uint32_t frames) {
    const uint32_t channels = settings_.channels();
    const std::size_t available = (ready_.size() - ready_start_) / channels;
    const uint32_t taken = static_cast<uint32_t>(std::min<std::size_t>(frames, available));
    if (taken == 0) return 0;  // nothing held: the buffer may not even be allocated
    std::memcpy(out, ready_.data() + ready_start_, static_cast<std::size_t>(taken) * channels * sizeof(int16_t));
    ready_start_ += static_cast<std::size_t>(taken) * channels;
    if (ready_start_ == ready_.size()) ready_.clear(), ready_start_ = 0;
    return taken;
}

uint32_t PlaySong::render(int16_t* out, uint32_t frames) {
    const uint32_t channels = settings_.channels();
    // Looping for ever: no end to fade; what was held back goes out as it is.
    if (looping_ && tail_) {
        tail_->finish(0, ready_);
        tail_.reset();
    }
    if (!tail_) {
        const uint32_t from_ready = take_ready(out, frames);
        // Released frames go out before new ones are rendered. Returning fewer than asked for is
        // fine, since only 0 means the end to Playlist::render.
        if (from_ready > 0 || ended_) return from_ready;
        const long written = quibel_render(song_, out, frames);
        if (written <= 0) ended_ = true;
        return written > 0 ? static_cast<uint32_t>(written) : 0;
    }
    std::vector<int16_t> chunk(static_cast<std::size_t>(chunk_frames) * channels);
    // push gives nothing until its window is full: 5 s at 44100 Hz is 220500 frames, so full
    // chunks of 4096 yield output from the 54th on.
    while (!ended_ && (ready_.size() - ready_start_) / channels < frames) {
        // The cap: a song is never played for longer than the plan allows.
        const uint64_t played = start_frame_ + rendered_frames_;
        const uint64_t room = plan_.max_frames > played ? plan_.max_frames - played : 0;
        const long written =
            room == 0 ? 0 : quibel_render(song_, chunk.data(), static_cast<std::size_t>(std::min<uint64_t>(chunk_frames, room)));
        if (written <= 0) {
            // No room left means the cap cut the song; otherwise it ended by itself.
            tail_->finish(room == 0 ? plan_.cut_fade_frames : plan_.fade_frames, ready_);
            ended_ = true;
            break;
        }
        rendered_frames_ += static_cast<uint64_t>(written);
        tail_->push(chunk.data(), static_cast<std::size_t>(written), ready_);
    }
    return take_ready(out, frames);
}

}  // namespace play
