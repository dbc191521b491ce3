// ASC Sound Master 0.x: the check of the lower header; the ASC player plays it.
#include "formats/trackers/as0.h"

#include <algorithm>
#include <cstring>

#include "core/module_bytes.h"
#include "formats/trackers/asc.h"
#include "formats/chip_module.h"

namespace {

constexpr uint32_t smallest_module = 255;  // guards against chance matches
constexpr uint32_t position_list = 8;
constexpr uint32_t text_block = 63;
constexpr char text_mark[] = "ASM COMPILATION OF ";

}  // namespace

bool as0_detect(const uint8_t* bytes, uint32_t size) {
    const ModuleBytes m(bytes, size);
    if (size < smallest_module) return false;
    const uint32_t delay = m.at(0), count = m.at(7);
    if (delay < 3 || delay > 50 || count < 1 || count > 100) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (m.at(position_list + i) >= 32) return false;
    const uint32_t patterns = m.word(1), samples = m.word(3), ornaments = m.word(5);
    if (patterns < 9 || patterns > 171 || m.at(4) > 0x21 || m.at(6) > 0x22) return false;
    const uint32_t list_end = position_list + count;
    if (list_end > patterns) return false;
    // A text block between the positions and the patterns is all or nothing.
    const std::size_t mark_size = std::strlen(text_mark);
    if (m.contains(list_end, text_block) && std::equal(text_mark, text_mark + mark_size, bytes + list_end) &&
        patterns != list_end && patterns < list_end + text_block)
        return false;
    if (patterns >= samples || samples + 64 > ornaments || ornaments + 64 > size) return false;
    return m.word(samples) == 64 && m.word(ornaments) >= 64;
}
