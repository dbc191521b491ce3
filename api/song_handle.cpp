// The song behind a quibel_song: loading it with the handle's settings, the
// texts handed out once, rendering in chunks (folding to mono where asked), and
// the API's milliseconds turned into output frames, the unit of the song's clock
// (core/song_clock.h), which a seek moves along or starts again.
#include "api/song_handle.h"

#include <algorithm>
#include <cmath>

#include "core/song_clock.h"
#include "core/text_utf8.h"
#include "formats/format_table.h"
#include "zxay/ayfile.h"

namespace {

// The clock most songs state; what settings are judged by before a file's own.
constexpr uint32_t spectrum_chip_clock = 1773450;
constexpr float spectrum_frame_rate = 50.0f;

// The end of each pass: stop once the chosen number of loops has been played.
uint8_t on_song_end(intptr_t argument) {
    // handle_start stored the handle's address as the callback argument; the handle owns the Song,
    // so it outlives the calls.
    auto& handle = *reinterpret_cast<quibel_song*>(argument);
    ++handle.loops_done;
    // With repeat 0 the first end stops the song (1 > 0), with repeat 2 the third does, and with
    // -1 none does.
    return handle.settings.repeat >= 0 && handle.loops_done > handle.settings.repeat;
}

// The factor times the chip clock, and a frame's length, must fit the counters, and
// the output rate must stay below twice the tick rate or the output filter is unstable.
bool rates_valid(const ResolvedSettings& s, uint32_t ay_clock, float frame_rate, std::string& detail) {
    const uint64_t largest_factor = static_cast<uint64_t>(std::max(highest_oversample(ay_clock, frame_rate), 0));
    if (s.oversample < 1 || static_cast<uint64_t>(s.oversample) > largest_factor) {
        detail = "oversample factor " + std::to_string(s.oversample) + " is outside 1.." +
                 std::to_string(largest_factor) + " for a chip clock of " + std::to_string(ay_clock) + " Hz";
        return false;
    }
    const uint64_t tick_rate_twice = static_cast<uint64_t>(s.oversample) * ay_clock / 4;
    if (static_cast<uint64_t>(s.sample_rate) >= tick_rate_twice) {
        detail = "sample rate " + std::to_string(s.sample_rate) + " Hz is not below " +
                 std::to_string(tick_rate_twice) + " Hz for this chip clock and oversample factor";
        return false;
    }
    return true;
}

void describe(quibel_song& handle) {
    const Song& song = *handle.song;
    handle.format.clear();
    if (song.format_index >= 0 && static_cast<std::size_t>(song.format_index) < format_count)
        handle.format = format_table[song.format_index].name;
    handle.title = text_to_utf8(song.name);
    handle.author = text_to_utf8(song.author);
    handle.comment = text_to_utf8(song.comment);
    handle.program = text_to_utf8(song.program);
    handle.tracker = text_to_utf8(song.tracker);

    quibel_info& info = handle.info;
    info.format = handle.format.c_str();
    info.title = handle.title.c_str();
    info.author = handle.author.c_str();
    info.comment = handle.comment.c_str();
    info.program = handle.program.c_str();
    info.tracker = handle.tracker.c_str();
    info.frames = song.length;
    info.loop_frame = song.loop_frame;
    info.frame_rate = song.frame_rate;
    info.chip_clock = song.ay_clock;
    info.chip_type = song.chip_type != 0 ? 1 : 0;
    info.chip_count = song.two_chips ? 2 : 1;
    info.track = handle.settings.track;
    info.track_count = song.track_count;
    info.flags = (song.is_z80 ? QUIBEL_FLAG_Z80 : 0u) | (song.effect_event != nullptr ? QUIBEL_FLAG_EFFECTS : 0u);
}

}  // namespace

quibel_status handle_start(quibel_song& handle) {
    handle.song.reset();
    handle.loops_done = 0;
    handle.ended = false;

    auto song = song_create();
    if (!song) {
        handle.error = "out of memory";
        return QUIBEL_OUT_OF_MEMORY;
    }
    song->sample_rate = handle.settings.sample_rate;
    if (handle.started) song->rom_fill_seed = handle.rom_fill_seed;
    handle.rom_fill_seed = song->rom_fill_seed;
    song->path = handle.path;
    song->track = handle.settings.track;
    if (!song_load_bytes(*song, handle.bytes.data(), static_cast<uint32_t>(handle.bytes.size()))) {
        if (song->format_index >= 0 && song->refusal.empty() && song->track >= song->track_count) {
            handle.error = "track " + std::to_string(song->track) + " asked for, but the file holds " +
                           std::to_string(song->track_count) + (song->track_count == 1 ? " song" : " songs");
            return QUIBEL_BAD_ARGUMENT;
        }
        if (!song->refusal.empty()) {
            handle.error = song->refusal;
            return QUIBEL_UNSUPPORTED;
        }
        if (song->format_index >= 0 && song->is_z80 && !song->z80) {
            handle.error = "the Z80 machine could not be made";
            return QUIBEL_OUT_OF_MEMORY;
        }
        handle.error = ayfile_kind_refusal(handle.bytes.data(), static_cast<uint32_t>(handle.bytes.size()));
        if (!handle.error.empty()) return QUIBEL_UNSUPPORTED;
        handle.error = handle.bytes.empty() ? "no bytes to read" : "no known format recognises the bytes";
        return QUIBEL_NOT_A_SONG;
    }
    if (!rates_valid(handle.settings, song->ay_clock, song->frame_rate, handle.error)) {
        // Settings that play at the Spectrum's clock fail on the file's own clock: its fault, not the caller's.
        std::string at_usual_clock;
        if (!rates_valid(handle.settings, spectrum_chip_clock, spectrum_frame_rate, at_usual_clock)) return QUIBEL_BAD_ARGUMENT;
        handle.error = "the song's chip clock of " + std::to_string(song->ay_clock) + " Hz cannot be played: " + handle.error;
        return QUIBEL_UNSUPPORTED;
    }

    // As the converter does: the factor is set, and both chips configured, after loading.
    song->stereo_layout = handle.settings.layout == QUIBEL_LAYOUT_MONO ? QUIBEL_LAYOUT_ABC : handle.settings.layout;
    song_set_oversample(*song, handle.settings.oversample);
    song->end_callback = on_song_end;
    song->end_callback_arg = reinterpret_cast<intptr_t>(&handle);
    handle.timeline = song_timeline(*song);
    handle.timeline_first_frame = song->current_frame;
    handle.song = std::move(song);
    // Texts are made once: what quibel_get_info handed out stays valid across restarts.
    if (!handle.started) describe(handle);
    handle.started = true;
    return QUIBEL_OK;
}

size_t handle_render(quibel_song& handle, int16_t* out, size_t frames) {
    Song& song = *handle.song;
    const bool mono = handle.settings.layout == QUIBEL_LAYOUT_MONO;
    size_t done = 0;
    while (done < frames && !handle.ended) {
        const size_t chunk = std::min<size_t>(frames - done, 1u << 16);
        int16_t* target = out + 2 * done;
        if (mono) {
            handle.stereo.resize(2 * chunk);
            target = handle.stereo.data();
        }
        const size_t got = song_render(song, target, static_cast<uint32_t>(4 * chunk)) / 4;
        if (mono) {
            for (size_t i = 0; i < got; ++i) out[done + i] = static_cast<int16_t>((target[2 * i] + target[2 * i + 1]) / 2);
        }
        done += got;
        if (song.stop_requested) handle.ended = true;
        if (got < chunk) break;
    }
    return done;
}

int64_t handle_duration_ms(const quibel_song& handle) {
    const Song& song = *handle.song;
    if (handle.settings.repeat < 0 || song.frame_rate <= 0.0f) return -1;
    // The counter wraps when it reaches the length, so a pass is at least one frame.
    const int64_t first_pass = std::max<int64_t>(static_cast<int64_t>(song.length) - handle.timeline_first_frame, 1);
    const int64_t loop = std::max<int64_t>(static_cast<int64_t>(song.length) - song.loop_frame, 1);
    const auto frames = static_cast<uint64_t>(first_pass + static_cast<int64_t>(handle.settings.repeat) * loop);
    return ms_of_output_frames(handle, song_output_frames_before_frame(handle.timeline, frames));
}

int64_t ms_of_output_frames(const quibel_song& handle, uint64_t frames) {
    return static_cast<int64_t>(frames * 1000 / handle.settings.sample_rate);
}

uint64_t output_frame_of_ms(const quibel_song& handle, int64_t ms) {
    // Past 24 days the song has long ended or looped; the product stays in 64 bits.
    // The first frame at or after the time, so that telling it gives the time back.
    const uint64_t clamped = static_cast<uint64_t>(std::min<int64_t>(ms, int64_t{1} << 31));
    return (clamped * handle.settings.sample_rate + 999) / 1000;
}

uint64_t output_frame_of_song_frame(const quibel_song& handle, int64_t frame) {
    const double frame_rate = handle.song->frame_rate > 0.0f ? handle.song->frame_rate : 50.0;
    const double at = static_cast<double>(std::min<int64_t>(frame, int64_t{1} << 32)) *
                      static_cast<double>(handle.settings.sample_rate) / frame_rate;
    return static_cast<uint64_t>(std::ceil(at));
}

int64_t handle_tell_ms(const quibel_song& handle) { return ms_of_output_frames(handle, handle.song->output_frames); }

quibel_status handle_seek(quibel_song& handle, uint64_t output_frame) {
    if (output_frame < handle.song->output_frames) {
        const quibel_status restarted = handle_start(handle);
        if (restarted != QUIBEL_OK) return restarted;
    }
    if (song_seek_output_frame(*handle.song, output_frame) == SeekOutcome::reached) return QUIBEL_OK;
    handle.ended = true;
    return QUIBEL_END;
}
