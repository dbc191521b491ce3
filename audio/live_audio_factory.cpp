/*
 * Creates the SDL live-audio object, giving null when its memory cannot be had.
 */
#include <new>

#include "audio/abstract_audio.h"
#include "audio/sdl_audio.h"

std::unique_ptr<AbstractAudio> create_live_audio(Song& song) {
    return std::unique_ptr<AbstractAudio>(new (std::nothrow) SdlAudio(&song));
}
