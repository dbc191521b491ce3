#include "audio/abstract_audio.h"

std::unique_ptr<AbstractAudio> create_live_audio(Song&) { return nullptr; }
