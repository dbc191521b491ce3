// The C API: a handle around one Song, with its settings, its texts in UTF-8
// and the position bookkeeping that seeking needs.
#include "quibel/quibel.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "api/song_file.h"
#include "api/song_handle.h"
#include "formats/format_table.h"

namespace {

// Checks arguments and settings at the C boundary, passes the work to the handle_ functions and
// turns a std::bad_alloc from opening, rendering or seeking into a status. Both opening calls
// clear `*song`, then meet in open_with, which makes the handle, resolves the settings, fills
// `bytes` and ends in handle_start. An open that fails after making its handle leaves the inner
// `song` null. Rendering, seeking and the queries test that pointer first, so such a handle still
// gives its reason and can be closed.
constexpr uint32_t default_sample_rate = 44100;
constexpr int32_t default_oversample = 2;
constexpr const char* repeat_values = "repeat is -1 (for ever), 0 (one pass) or a number of loops";

// A song that answers only quibel_last_error and quibel_close.
quibel_status fail(quibel_song& handle, quibel_status status, const std::string& detail) {
    handle.error = detail;
    handle.song.reset();
    return status;
}

// A null `given` counts as an all-zero struct: 44100 Hz, oversample 2 and one pass. The oversample
// factor is not range-checked here, because its limit depends on the song's chip clock;
// handle_start judges it after loading. `out` may be partly filled when this fails.
quibel_status resolve_settings(const quibel_settings* given, ResolvedSettings& out, std::string& detail) {
    quibel_settings s{};
    if (given != nullptr) s = *given;
    if (s.version != 0 && s.version != QUIBEL_SETTINGS_VERSION) {
        detail = "unknown settings version " + std::to_string(s.version);
        return QUIBEL_BAD_ARGUMENT;
    }
    out.sample_rate = s.sample_rate == 0 ? default_sample_rate : s.sample_rate;
    out.oversample = s.oversample == 0 ? default_oversample : s.oversample;
    if (s.layout < QUIBEL_LAYOUT_ABC || s.layout > QUIBEL_LAYOUT_MONO) {
        detail = "unknown stereo layout " + std::to_string(s.layout);
        return QUIBEL_BAD_ARGUMENT;
    }
    out.layout = s.layout;
    if (s.track < 0) {
        detail = "a track number starts at 0";
        return QUIBEL_BAD_ARGUMENT;
    }
    out.track = s.track;
    if (s.repeat < -1) {
        detail = repeat_values;
        return QUIBEL_BAD_ARGUMENT;
    }
    out.repeat = s.repeat;
    return QUIBEL_OK;
}

// A new handle for `*out` (null only when out of memory), its settings resolved.
quibel_status make_handle(const quibel_settings* settings, quibel_song** out, std::string& detail) {
    *out = new (std::nothrow) quibel_song;
    if (*out == nullptr) return QUIBEL_OUT_OF_MEMORY;
    // On bad settings `*out` stays set, so that the caller can store the reason in it.
    return resolve_settings(settings, (*out)->settings, detail);
}

// Opens from `bytes`, or from the file at `path` when `bytes` is null.
quibel_status open_with(std::vector<uint8_t>* bytes, const char* path, const quibel_settings* settings,
                        quibel_song** out) {
    // Declared outside the try so that the catch can still reach a handle made inside it.
    quibel_song* handle = nullptr;
    try {
        std::string detail;
        const quibel_status made = make_handle(settings, out, detail);
        handle = *out;
        if (handle == nullptr) return made;
        if (made != QUIBEL_OK) return fail(*handle, made, detail);
        if (bytes != nullptr) {
            handle->bytes = std::move(*bytes);
        } else {
            handle->path = widen_bytes(path);
            const quibel_status read = read_song_file(path, handle->bytes, detail);
            if (read != QUIBEL_OK) return fail(*handle, read, detail);
        }
        // No fail() is needed here: handle_start writes the error itself and installs the Song
        // only on success.
        return handle_start(*handle);
    } catch (const std::bad_alloc&) {
        if (handle == nullptr) return QUIBEL_OUT_OF_MEMORY;
        return fail(*handle, QUIBEL_OUT_OF_MEMORY, "out of memory");
    }
}

// An open refused for its arguments: a song that tells why.
quibel_status refuse_open(quibel_song** out, const char* detail) {
    *out = new (std::nothrow) quibel_song;
    if (*out == nullptr) return QUIBEL_OUT_OF_MEMORY;
    // Running out of memory for the text must not change the status, so the exception ends here
    // and the text stays empty.
    try {
        (*out)->error = detail;
    } catch (const std::bad_alloc&) {
    }
    return QUIBEL_BAD_ARGUMENT;
}

// A refused call on an open song: its status, with the reason kept for
// quibel_last_error. A song that failed to open keeps the reason it failed.
quibel_status refuse(const quibel_song* song, quibel_status status, const char* detail) {
    if (song != nullptr && song->song) {
        try {
            song->error = detail;
        } catch (const std::bad_alloc&) {
        }
    }
    return status;
}

const char* status_text(quibel_status status) {
    switch (status) {
    case QUIBEL_OK: return "ok";
    case QUIBEL_NOT_A_SONG: return "not a song in any known format";
    case QUIBEL_UNSUPPORTED: return "a variant of the format that is not supported";
    case QUIBEL_BAD_ARGUMENT: return "bad argument";
    case QUIBEL_OUT_OF_MEMORY: return "out of memory";
    case QUIBEL_IO_ERROR: return "input/output error";
    case QUIBEL_END: return "end of song";
    }
    return "unknown status";
}

// The formats, read once from the table.
struct FormatList {
    std::vector<std::string> names, extensions;
    std::vector<quibel_format> rows;

    // The rows point into the strings, so they are built only once both vectors have stopped
    // growing. A later push_back could move the strings and leave the pointers dangling. The row
    // of two nulls marks the end for C callers.
    FormatList() {
        for (const FormatHandler& row : format_table) {
            if (row.detect == nullptr) continue;  // a row without a player plays nothing
            std::string extension;
            for (const char16_t* c = row.extension; *c != 0; ++c) extension.push_back(static_cast<char>(*c & 0x7F));
            names.push_back(row.name);
            extensions.push_back(extension);
        }
        for (std::size_t i = 0; i < names.size(); ++i) rows.push_back({names[i].c_str(), extensions[i].c_str()});
        rows.push_back({nullptr, nullptr});
    }
};

// A seek to `target` in the units `frame_of` turns into output frames.
quibel_status seek(quibel_song* song, int64_t target, uint64_t (*frame_of)(const quibel_song&, int64_t)) {
    if (song == nullptr || !song->song) return QUIBEL_BAD_ARGUMENT;
    // Refused before conversion, since the frame_of functions cast to unsigned and a negative
    // target would become a huge one.
    if (target < 0) return refuse(song, QUIBEL_BAD_ARGUMENT, "a seek target lies before the start");
    try {
        return handle_seek(*song, frame_of(*song, target));
    } catch (const std::bad_alloc&) {
        // A backward seek drops the old Song before loading anew, so running out of memory may
        // leave nothing to play; fail() makes that state definite.
        return fail(*song, QUIBEL_OUT_OF_MEMORY, "out of memory");
    }
}

}  // namespace

extern "C" {

const char* quibel_version(void) { return "1.0.0"; }

const quibel_format* quibel_formats(void) {
    static const quibel_format none[] = {{nullptr, nullptr}};
    try {
        // Built on the first call and kept, so the returned pointers outlive the call. If the
        // constructor throws, the next call tries again.
        static const FormatList list;
        return list.rows.data();
    } catch (const std::bad_alloc&) {
        return none;
    }
}

const char* quibel_status_string(quibel_status status) { return status_text(status); }

// The bytes are copied, so the caller may release its buffer as soon as this returns.
quibel_status quibel_open_memory(const void* bytes, size_t size, const quibel_settings* settings,
                                 quibel_song** song) {
    if (song == nullptr) return QUIBEL_BAD_ARGUMENT;
    *song = nullptr;
    if (bytes == nullptr && size > 0) return refuse_open(song, "no bytes given (a null pointer with a size)");
    // handle_start passes the size on as 32 bits: 0x100000001 bytes would be taken for 1.
    if (size > 0xFFFFFFFFu) return refuse_open(song, "more than 4 GiB of bytes, too many to be a song");
    std::vector<uint8_t> copy;
    try {
        const auto* first = static_cast<const uint8_t*>(bytes);
        copy.assign(first, first + size);
    } catch (const std::bad_alloc&) {
        return QUIBEL_OUT_OF_MEMORY;
    }
    // The address of `copy` is non-null even when it is empty, which is how open_with knows not to
    // read a file.
    return open_with(&copy, nullptr, settings, song);
}

quibel_status quibel_open_file(const char* path, const quibel_settings* settings, quibel_song** song) {
    if (song == nullptr) return QUIBEL_BAD_ARGUMENT;
    *song = nullptr;
    if (path == nullptr) return refuse_open(song, "no path given (a null pointer)");
    return open_with(nullptr, path, settings, song);
}

// Also ends the life of the texts from quibel_get_info and quibel_last_error, which point into the
// handle.
void quibel_close(quibel_song* song) { delete song; }

quibel_status quibel_get_info(const quibel_song* song, quibel_info* info) {
    if (song == nullptr || !song->song) return QUIBEL_BAD_ARGUMENT;
    if (info == nullptr) return refuse(song, QUIBEL_BAD_ARGUMENT, "no quibel_info to fill (a null pointer)");
    *info = song->info;
    // Worked out on each call because quibel_set_repeat can change it.
    info->duration_ms = handle_duration_ms(*song);
    return QUIBEL_OK;
}

// Returns the frames written, 0 after the end, or a negated status. `out` needs two samples a
// frame for stereo and one for mono.
long quibel_render(quibel_song* song, int16_t* out, size_t frames) {
    if (song == nullptr || !song->song) return -QUIBEL_BAD_ARGUMENT;
    if (out == nullptr || frames == 0)
        return -refuse(song, QUIBEL_BAD_ARGUMENT, out == nullptr ? "no output buffer" : "no frames asked for");
    try {
        // The cap keeps the count within the `long` that is returned.
        return static_cast<long>(handle_render(*song, out, std::min<size_t>(frames, LONG_MAX)));
    } catch (const std::bad_alloc&) {
        song->error = "out of memory";
        return -QUIBEL_OUT_OF_MEMORY;
    }
}

// Takes effect at the next end of a pass, where on_song_end compares it with the ends counted so
// far. With repeat 2 the ends count 1, 2, 3 and the third stops the song. A song that has already
// ended stays ended until a backward seek restarts it.
quibel_status quibel_set_repeat(quibel_song* song, int32_t repeat) {
    if (song == nullptr || !song->song) return QUIBEL_BAD_ARGUMENT;
    if (repeat < -1) return refuse(song, QUIBEL_BAD_ARGUMENT, repeat_values);
    song->settings.repeat = repeat;
    return QUIBEL_OK;
}

// Rounds up to a whole output frame: 1 ms at 44100 Hz is frame 45, which quibel_tell_ms reports as
// 1 again, where 44 would give 0.
quibel_status quibel_seek_ms(quibel_song* song, int64_t ms) { return seek(song, ms, output_frame_of_ms); }

quibel_status quibel_seek_frame(quibel_song* song, int64_t frame) { return seek(song, frame, output_frame_of_song_frame); }

quibel_status quibel_tell_ms(const quibel_song* song, int64_t* ms) {
    if (song == nullptr || !song->song) return QUIBEL_BAD_ARGUMENT;
    if (ms == nullptr) return refuse(song, QUIBEL_BAD_ARGUMENT, "no place for the position (a null pointer)");
    *ms = handle_tell_ms(*song);
    return QUIBEL_OK;
}

// The pointer holds until the error text changes or the song is closed. Success does not clear an
// older text, so read it after a failing status.
const char* quibel_last_error(const quibel_song* song) {
    if (song == nullptr) return "";
    return song->error.c_str();
}

}  // extern "C"
