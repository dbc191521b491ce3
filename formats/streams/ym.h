// YM files as a format row: the registers of one frame per play_frame, on a
// YM2149 at the file's clock and frame rate.
#pragma once

#include <cstdint>
#include <string>

#include "formats/streams/ym_effects.h"
#include "formats/streams/ym_file.h"

struct Song;

struct YmPlayer {
    YmFile file;
    uint32_t frame_index = 0;  // frame to play next
    bool plays_effects = false;  // the frames start SID voices, digidrums or the sync buzzer
    YmEffects effects;
};

void ym_init_player(Song& song);
void ym_play_frame(Song& song);
void ym_read_info(Song& song);
bool ym_detect(const uint8_t* bytes, uint32_t size);

// The effects the song's frames use, for display ("SID voice, digidrums"); empty
// for songs of other formats and YM songs without effects.
std::string ym_song_effects(Song& song);
