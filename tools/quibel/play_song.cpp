#include "tools/quibel/play_song.h"

#include <quibel/quibel.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace play {

namespace {

const char* const layout_names[] = {"abc", "acb", "bac", "bca", "cab", "cba", "mono"};

quibel_settings api_settings(const SongSettings& settings, int song_index) {
    quibel_settings api{};
    api.version = QUIBEL_SETTINGS_VERSION;
    api.sample_rate = settings.sample_rate;
    api.oversample = static_cast<int32_t>(settings.oversample);
    api.layout = settings.layout;
    api.track = song_index;
    api.repeat = settings.repeat;
    return api;
}

// Why a file did not open. A failed open may still hand back a song holding
// the detail; it is closed here.
std::string open_error(quibel_status status, const std::string& path, quibel_song* failed) {
    std::string detail = failed != nullptr ? quibel_last_error(failed) : "";
    quibel_close(failed);
    std::error_code error;
    if (status == QUIBEL_IO_ERROR && !fs::exists(path, error)) return "no such file";
    return detail.empty() ? quibel_status_string(status) : detail;
}

// Module texts are fixed-size fields padded with spaces.
std::string trimmed(const char* text) {
    std::string value = text;
    const std::size_t first = value.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

class ApiSong : public PlaySong {
public:
    ApiSong(quibel_song* song, const SongSettings& settings, bool looping) : song_(song), settings_(settings) {
        quibel_info info{};
        quibel_get_info(song_, &info);
        info_.format = info.format;
        info_.title = trimmed(info.title);
        info_.author = trimmed(info.author);
        info_.length_ms = info.duration_ms > 0 ? static_cast<uint64_t>(info.duration_ms) : 0;
        // Only a song that loops is played more than once, and so faded.
        fades_ = settings.fade_seconds > 0 && settings.repeat > 0 && info.loop_frame < info.frames;
        set_looping(looping);
    }
    ~ApiSong() override { quibel_close(song_); }

    const SongInfo& info() const override { return info_; }

    uint32_t render(int16_t* out, uint32_t frames) override {
        const long written = quibel_render(song_, out, frames);
        return written > 0 ? static_cast<uint32_t>(written) : 0;
    }

    void seek_ms(uint64_t position_ms) override { quibel_seek_ms(song_, static_cast<int64_t>(position_ms)); }

    uint64_t tell_ms() override {
        int64_t position = 0;
        return quibel_tell_ms(song_, &position) == QUIBEL_OK && position > 0 ? static_cast<uint64_t>(position) : 0;
    }

    void set_looping(bool looping) override {
        looping_ = looping;
        quibel_set_repeat(song_, looping ? -1 : settings_.repeat);
    }

    void fade(int16_t* out, uint32_t frames, uint64_t song_frame) override {
        if (looping_ || !fades_) return;
        const uint32_t channels = settings_.layout == mono_layout ? 1 : 2;
        const double fade_frames = settings_.fade_seconds * settings_.sample_rate;
        const double end = static_cast<double>(info_.length_ms) * settings_.sample_rate / 1000;
        for (uint32_t f = 0; f < frames; ++f) {
            const double left = end - static_cast<double>(song_frame + f);
            if (left >= fade_frames) continue;
            const double gain = std::max(0.0, left / fade_frames);
            for (uint32_t c = 0; c < channels; ++c) {
                int16_t& sample = out[static_cast<std::size_t>(f) * channels + c];
                sample = static_cast<int16_t>(sample * gain);
            }
        }
    }

private:
    quibel_song* song_;
    SongSettings settings_;
    SongInfo info_;
    bool looping_ = false;
    bool fades_ = false;
};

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
    const quibel_settings api = api_settings(settings, song_index);
    quibel_song* song = nullptr;
    const quibel_status status = quibel_open_file(path.c_str(), &api, &song);
    if (status != QUIBEL_OK) {
        error = open_error(status, path, song);
        return nullptr;
    }
    return std::make_unique<ApiSong>(song, settings, looping);
}

int PlaySong::song_count(const std::string& path, const SongSettings& settings, std::string& error,
                         bool& not_a_song) {
    const quibel_settings api = api_settings(settings, 0);
    quibel_song* song = nullptr;
    const quibel_status status = quibel_open_file(path.c_str(), &api, &song);
    not_a_song = status == QUIBEL_NOT_A_SONG;
    if (status != QUIBEL_OK) {
        error = open_error(status, path, song);
        return 0;
    }
    quibel_info info{};
    quibel_get_info(song, &info);
    quibel_close(song);
    return std::max(1, info.track_count);
}

std::vector<std::string> walk_inputs(const std::vector<std::string>& inputs, std::vector<bool>& named) {
    std::vector<std::string> files;
    for (const std::string& input : inputs) {
        std::error_code error;
        if (!fs::is_directory(input, error)) {
            files.push_back(input);
            named.push_back(true);
            continue;
        }
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(input, error); !error && it != fs::end(it); it.increment(error))
            if (it->is_regular_file(error)) found.push_back(it->path().string());
        std::sort(found.begin(), found.end());
        for (std::string& file : found) {
            files.push_back(std::move(file));
            named.push_back(false);
        }
    }
    return files;
}

}  // namespace play
