// ASC Sound Master 0.x modules: the ASC format with its header one byte lower
// (no loop byte; the song loops to its first position), played by the ASC player.
#pragma once

#include <cstdint>

bool as0_detect(const uint8_t* bytes, uint32_t size);
