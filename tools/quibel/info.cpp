// quibel info: what each file is, as the converter would load it.
// Uses the internal headers beside the C API: the song list of an .ay file and the
// effects and refusal reason of a YM file come from the format code itself.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "core/song.h"
#include "formats/streams/ym.h"
#include "quibel/quibel.h"
#include "tools/quibel/commands.h"
#include "zxay/ayfile.h"

namespace {

std::string json_string(const std::string& utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

// The file's songs: the .ay song list, or the one song every other format holds.
std::vector<AyFileTrack> tracks_of(const Song& song) {
    std::vector<AyFileTrack> tracks;
    if (song.is_z80) tracks = ayfile_tracks(song.file_data.data(), song.file_size);
    if (tracks.empty()) tracks.push_back({0, song.name, song.length});
    return tracks;
}

std::string extension_of(const Song& song) {
    if (song.format_index < 0 || song.format_index >= static_cast<int32_t>(format_count)) return "?";
    return wide_to_utf8(format_table[song.format_index].extension);
}

// Why a file of a known format is not played ("YM4! files are not supported"),
// or empty when it is not of a known format at all.
std::string refusal_of(const char* path) {
    quibel_song* handle = nullptr;
    const quibel_status status = quibel_open_file(path, nullptr, &handle);
    const std::string detail = status == QUIBEL_UNSUPPORTED ? quibel_last_error(handle) : "";
    quibel_close(handle);
    return detail;
}

}  // namespace

int run_info(int argc, char** argv) {
    bool json = false;
    std::vector<const char*> paths;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) json = true;
        else paths.push_back(argv[i]);
    }
    if (paths.empty()) {
        std::fputs("usage: quibel info [--json] FILE...\n", stderr);
        return 1;
    }
    int status = 0;
    for (const char* path : paths) {
        const auto song = song_load_file(widen_bytes(path), 44100);
        if (!song) {
            status = 1;
            const std::string refusal = refusal_of(path);
            if (json)
                std::printf("{\"file\": %s, \"error\": %s}\n", json_string(path).c_str(),
                            json_string(refusal.empty() ? "not a song this program can open" : refusal).c_str());
            else if (!refusal.empty())
                std::printf("%s: %s\n", path, refusal.c_str());
            else
                std::printf("%s: not a song this program can open (unreadable, empty, or of no known format)\n", path);
            continue;
        }
        const double seconds = song->length / static_cast<double>(song->frame_rate);
        const std::string name = wide_to_utf8(song->name), author = wide_to_utf8(song->author);
        const std::string effects = ym_song_effects(*song);  // YM timer effects, else empty
        const std::vector<AyFileTrack> tracks = tracks_of(*song);
        if (json) {
            std::printf("{\"file\": %s, \"format\": %s, \"name\": %s, \"author\": %s, \"length\": %d, "
                        "\"loop_frame\": %d, \"seconds\": %.2f%s, \"songs\": [",
                        json_string(path).c_str(), json_string(extension_of(*song)).c_str(),
                        json_string(name).c_str(), json_string(author).c_str(), song->length,
                        song->loop_frame, seconds,
                        effects.empty() ? "" : (", \"effects\": " + json_string(effects)).c_str());
            for (const AyFileTrack& track : tracks)
                std::printf("%s{\"index\": %d, \"name\": %s, \"length\": %d}", track.index == 0 ? "" : ", ",
                            track.index, json_string(wide_to_utf8(track.name)).c_str(), track.length);
            std::printf("]}\n");
        } else {
            std::printf("%s\n  format: %s\n  name: %s\n  author: %s\n  length: %d frames (%.2f s)\n"
                        "  loop frame: %d\n  chips: %d\n",
                        path, extension_of(*song).c_str(), name.c_str(), author.c_str(), song->length,
                        seconds, song->loop_frame, song->two_chips ? 2 : 1);
            if (!effects.empty()) std::printf("  effects: %s\n", effects.c_str());
            // Song 0 is the one described above; a many-song file lists them all.
            if (tracks.size() > 1) {
                std::printf("  songs: %zu (choose with --track N)\n", tracks.size());
                for (const AyFileTrack& track : tracks)
                    std::printf("    %2d  %6d frames  %s\n", track.index, track.length,
                                wide_to_utf8(track.name).c_str());
            }
        }
    }
    return status;
}
