// The songs of a collection: files and folders from the command line, walked
// the way quibel convert walks them, and a probe that tells songs from other files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quibel/quibel.h"

enum class InputKind {
    file,     // a regular file, to be probed
    failed,   // could not be looked at: a missing argument, an unreadable folder
    skipped,  // in a folder but no file to read: a FIFO, a device, a dangling or looping link, a link to a folder
};

struct InputFile {
    std::string path;      // as it is opened
    std::string relative;  // below its folder argument, or the file name of a file argument
    bool named = false;    // named on the command line, not found in a folder
    InputKind kind = InputKind::file;
    std::string reason;    // why it failed or was skipped
};

// Every argument in order: a file in place, a folder as its entries walked
// recursively in sorted path order. An argument that is missing or no regular
// file or folder is a failed entry in its place, so that every shard of a run
// sees one list.
std::vector<InputFile> collect_inputs(const std::vector<std::string>& arguments);

// True when `path` is a regular file this process can read; otherwise `reason`
// says why not. Checked without blocking, so a FIFO never stalls a caller.
bool readable_regular_file(const std::string& path, std::string& reason);

// "PATH: MESSAGE", or the message alone when it starts with the path already.
std::string about(const std::string& path, const std::string& message);

struct SongProbe {
    quibel_status status = QUIBEL_NOT_A_SONG;  // QUIBEL_OK: a song
    std::string error;                         // why it did not open
    quibel_info info{};                        // texts not kept: only the numbers are valid
    int32_t track_count = 0;
};

// Opens the file as the converter would (content checks, then the extension)
// and tells what it is; QUIBEL_NOT_A_SONG when no format accepts it, QUIBEL_IO_ERROR
// when it is no regular file or cannot be read.
SongProbe probe_song(const std::string& path);
