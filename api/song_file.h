// Reading a song's file for the C API: regular files only, so that a FIFO or
// a device never blocks an open, and a status that says what went wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quibel/quibel.h"

// The whole file into `bytes`; on failure `detail` says why (without the path,
// which the caller has). IO_ERROR for what cannot be opened or read, NOT_A_SONG
// for an empty file or one too large to be a song.
quibel_status read_song_file(const char* path, std::vector<uint8_t>& bytes, std::string& detail);
