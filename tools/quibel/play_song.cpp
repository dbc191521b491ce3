#include "tools/quibel/play_song.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "chip/ay_chip.h"
#include "core/format_table.h"
#include "core/song.h"

namespace fs = std::filesystem;

namespace play {

namespace {

const char* const layout_names[] = {"abc", "acb", "bac", "bca", "cab", "cba", "mono"};

class CoreSong : public PlaySong {
public:
    CoreSong(std::unique_ptr<Song> song, const SongSettings& settings, bool looping, std::string path)
        : song_(std::move(song)), settings_(settings), looping_(looping), path_(std::move(path)) {
        setup();
        info_.title = wide_to_utf8(song_->name);
        info_.author = wide_to_utf8(song_->author);
        const std::u16string extension = song_->format_index >= 0 ? format_table[song_->format_index].extension : u"";
        for (std::size_t i = 1; i < extension.size(); ++i)
            info_.format += static_cast<char>(std::toupper(static_cast<int>(extension[i])));
        info_.length_ms = length_frames() * 1000 / 50;
    }

    const SongInfo& info() const override { return info_; }

    uint32_t render(int16_t* out, uint32_t frames) override {
        if (ended_) return 0;
        const uint32_t pairs = settings_.layout == mono_layout ? (frames + 1) / 2 : frames;
        const uint32_t bytes = song_render(*song_, out, pairs * 4);
        if (song_->stop_requested) ended_ = true;
        uint32_t written = bytes / 4;
        if (settings_.layout == mono_layout) written = std::min(written, frames);
        rendered_ += written;
        return written;
    }

    void seek_ms(uint64_t position_ms) override {
        auto fresh = song_load_file(widen_bytes(path_), settings_.sample_rate);
        if (!fresh) return;
        song_ = std::move(fresh);
        setup();
        std::vector<int16_t> scratch(8192);
        const uint64_t target = position_ms * settings_.sample_rate / 1000;
        while (rendered_ < target && !ended_)
            render(scratch.data(), static_cast<uint32_t>(std::min<uint64_t>(2048, target - rendered_)));
    }

    uint64_t tell_ms() override { return rendered_ * 1000 / settings_.sample_rate; }
    void set_looping(bool looping) override { looping_ = looping; }

    void fade(int16_t* out, uint32_t frames, uint64_t song_frame) override {
        if (looping_ || settings_.fade_seconds <= 0 || settings_.repeat <= 0) return;
        const uint32_t channels = settings_.layout == mono_layout ? 1 : 2;
        const double fade_frames = settings_.fade_seconds * settings_.sample_rate;
        const double end = static_cast<double>(info_.length_ms) * settings_.sample_rate / 1000;
        for (uint32_t f = 0; f < frames; ++f) {
            const double left = end - static_cast<double>(song_frame + f);
            if (left >= fade_frames) continue;
            const double gain = std::max(0.0, left / fade_frames);
            for (uint32_t c = 0; c < channels; ++c) out[f * channels + c] = static_cast<int16_t>(out[f * channels + c] * gain);
        }
    }

private:
    std::unique_ptr<Song> song_;
    SongSettings settings_;
    bool looping_;
    std::string path_;
    SongInfo info_;
    bool ended_ = false;
    uint64_t rendered_ = 0;
    int passes_ = 0;

    static uint8_t on_end(intptr_t self) {
        auto* song = reinterpret_cast<CoreSong*>(self);
        ++song->passes_;
        return song->looping_ ? 0 : song->passes_ > song->settings_.repeat;
    }

    void setup() {
        ended_ = false;
        rendered_ = 0;
        passes_ = 0;
        song_->stereo_layout = settings_.layout < 6 ? settings_.layout : 0;
        song_set_oversample(*song_, static_cast<int32_t>(settings_.oversample));
        song_->end_callback = on_end;
        song_->end_callback_arg = reinterpret_cast<intptr_t>(this);
    }

    uint64_t length_frames() const {
        const uint64_t length = static_cast<uint64_t>(std::max(song_->length, 0));
        const uint64_t loop = static_cast<uint64_t>(std::clamp(song_->loop_frame, 0, song_->length));
        return length + static_cast<uint64_t>(settings_.repeat) * (length - loop);
    }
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

std::unique_ptr<PlaySong> PlaySong::open(const std::string& path, int, const SongSettings& settings, bool looping,
                                         std::string& error) {
    auto song = song_load_file(widen_bytes(path), settings.sample_rate);
    if (!song) {
        error = "not a song";
        return nullptr;
    }
    return std::make_unique<CoreSong>(std::move(song), settings, looping, path);
}

int PlaySong::song_count(const std::string& path, const SongSettings& settings, std::string& error) {
    return song_load_file(widen_bytes(path), settings.sample_rate) ? 1 : (error = "not a song", 0);
}

std::vector<std::string> walk_inputs(const std::vector<std::string>& inputs, std::size_t& not_songs,
                                     std::size_t& failed) {
    std::vector<std::string> files;
    for (const std::string& input : inputs) {
        std::error_code error;
        if (fs::is_directory(input, error)) {
            std::vector<std::string> found;
            for (auto it = fs::recursive_directory_iterator(input, error); !error && it != fs::end(it);
                 it.increment(error))
                if (it->is_regular_file(error)) found.push_back(it->path().string());
            std::sort(found.begin(), found.end());
            for (const std::string& file : found) {
                if (song_load_file(widen_bytes(file), 44100)) files.push_back(file);
                else ++not_songs;
            }
        } else if (song_load_file(widen_bytes(input), 44100)) {
            files.push_back(input);
        } else {
            std::fprintf(stderr, "quibel play: %s: %s\n", input.c_str(), fs::exists(input, error) ? "not a song" : "no such file");
            ++failed;
        }
    }
    return files;
}

}  // namespace play
