// The songs of a collection: files and folders from the command line, walked
// the way quibel convert walks them, and a probe that tells songs from other files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quibel/quibel.h"

struct InputFile {
    std::string path;      // as it is opened
    std::string relative;  // below its folder argument, or the file name of a file argument
    bool named = false;    // named on the command line, not found in a folder
};

// Every file argument, then (in place) each folder argument's files, walked
// recursively in sorted path order. Arguments that are neither are added to `problems`.
std::vector<InputFile> collect_inputs(const std::vector<std::string>& arguments, std::vector<std::string>& problems);

struct SongProbe {
    quibel_status status = QUIBEL_NOT_A_SONG;  // QUIBEL_OK: a song
    std::string error;                         // why it did not open
    quibel_info info{};                        // texts not kept: only the numbers are valid
    int32_t track_count = 0;
};

// Opens the file as the converter would (content checks, then the extension)
// and tells what it is; QUIBEL_NOT_A_SONG when no format accepts it.
SongProbe probe_song(const std::string& path);
