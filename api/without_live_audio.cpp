// The embeddable library plays no sound itself: its songs carry no live-audio
// object, and it needs no sound device library.
#include "audio/abstract_audio.h"

std::unique_ptr<AbstractAudio> create_live_audio(Song&) { return nullptr; }
