// quibel info: what each file is, as the converter would load it.
// Uses the internal headers beside the C API: the song list of an .ay file and the
// effects and refusal reason of a YM file come from the format code itself.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "core/song.h"
#include "core/text_utf8.h"
#include "formats/streams/ym.h"
#include "quibel/quibel.h"
#include "tools/quibel/commands.h"
#include "tools/quibel/song_list.h"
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

// The format's name as the C API and every other command give it ("PT3").
std::string format_name_of(const Song& song) {
    if (song.format_index < 0 || song.format_index >= static_cast<int32_t>(format_count)) return "?";
    const std::string extension = wide_to_utf8(format_table[song.format_index].extension);
    for (const quibel_format* format = quibel_formats(); format->name != nullptr; ++format)
        if (extension == format->extension) return format->name;
    return "?";
}

const char usage_line[] = "usage: quibel info [--json] FILE...\n";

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
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        if (options_done || word.size() < 2 || word[0] != '-') {
            paths.push_back(argv[i]);
        } else if (word == "--json") {
            json = true;
        } else if (word == "--") {
            options_done = true;
        } else if (word == "--help" || word == "-h") {
            std::fputs(usage_line, stdout);
            std::fputs("\nThe format, texts, length, loop frame, chips and songs of each file;\n"
                       "--json: one JSON object per file. Errors go to standard error.\n"
                       "Exit status: 0 every file described, 1 some could not be, 2 a bad command line.\n",
                       stdout);
            return 0;
        } else {
            std::fprintf(stderr, "quibel info: unknown option %s\n%s", word.c_str(), usage_line);
            return 2;
        }
    }
    if (paths.empty()) {
        std::fputs(usage_line, stderr);
        return 2;
    }
    int status = 0;
    for (const char* path : paths) {
        std::string unreadable;
        const bool readable = readable_regular_file(path, unreadable);
        const auto song = readable ? song_load_file(widen_bytes(path), 44100) : nullptr;
        if (!song) {
            status = 1;
            std::string refusal = readable ? refusal_of(path) : unreadable;
            if (refusal.empty()) refusal = "not a song this program can open (empty, or of no known format)";
            // Also with --json: the record tells the reader, standard error the person.
            if (json)
                std::printf("{\"file\": %s, \"error\": %s}\n", json_string(path).c_str(),
                            json_string(refusal).c_str());
            std::fflush(stdout);
            std::fprintf(stderr, "quibel info: %s\n", about(path, refusal).c_str());
            continue;
        }
        const double seconds = song->length / static_cast<double>(song->frame_rate);
        const std::string name = text_to_utf8(song->name), author = text_to_utf8(song->author);
        const std::string comment = text_to_utf8(song->comment);
        const std::string format = format_name_of(*song);
        const std::string effects = ym_song_effects(*song);  // YM timer effects, else empty
        const std::vector<AyFileTrack> tracks = tracks_of(*song);
        if (json) {
            std::printf("{\"file\": %s, \"format\": %s, \"name\": %s, \"author\": %s, \"comment\": %s, "
                        "\"length\": %d, \"loop_frame\": %d, \"seconds\": %.2f, \"frame_rate\": %.6g, "
                        "\"clock\": %u, \"chips\": %d%s, \"songs\": [",
                        json_string(path).c_str(), json_string(format).c_str(), json_string(name).c_str(),
                        json_string(author).c_str(), json_string(comment).c_str(), song->length, song->loop_frame,
                        seconds, static_cast<double>(song->frame_rate), song->ay_clock, song->two_chips ? 2 : 1,
                        effects.empty() ? "" : (", \"effects\": " + json_string(effects)).c_str());
            for (const AyFileTrack& track : tracks)
                std::printf("%s{\"index\": %d, \"name\": %s, \"length\": %d}", track.index == 0 ? "" : ", ",
                            track.index, json_string(text_to_utf8(track.name)).c_str(), track.length);
            std::printf("]}\n");
        } else {
            std::printf("%s\n  format: %s\n  name: %s\n  author: %s\n", path, format.c_str(), name.c_str(),
                        author.c_str());
            if (!comment.empty()) std::printf("  comment: %s\n", comment.c_str());
            std::printf("  length: %d frames (%.2f s)\n  loop frame: %d\n  chips: %d\n  frame rate: %.6g Hz\n"
                        "  clock: %u Hz\n",
                        song->length, seconds, song->loop_frame, song->two_chips ? 2 : 1,
                        static_cast<double>(song->frame_rate), song->ay_clock);
            if (!effects.empty()) std::printf("  effects: %s\n", effects.c_str());
            // Song 0 is the one described above; a many-song file lists them all.
            if (tracks.size() > 1) {
                std::printf("  songs: %zu (choose with --track N)\n", tracks.size());
                for (const AyFileTrack& track : tracks)
                    std::printf("    %2d  %6d frames  %s\n", track.index, track.length,
                                text_to_utf8(track.name).c_str());
            }
        }
    }
    return status;
}
