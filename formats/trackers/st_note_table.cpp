// The Sound Tracker note table and the pieces the STC and STP players share.
#include "formats/trackers/st_note_table.h"

#include <algorithm>

// Twelve notes to a row, each row an octave up at about half the period: 3832, 1916, 958. Callers
// must cap the index at 95 first.
const uint16_t st_note_table[96] = {
    3832, 3600, 3424, 3200, 3032, 2856, 2696, 2544, 2400, 2272, 2136, 2016,
    1916, 1800, 1712, 1600, 1516, 1428, 1348, 1272, 1200, 1136, 1068, 1008,
    958,  900,  856,  800,  758,  714,  674,  636,  600,  568,  534,  504,
    479,  450,  428,  400,  379,  357,  337,  318,  300,  284,  267,  252,
    239,  225,  214,  200,  189,  178,  168,  159,  150,  142,  133,  126,
    119,  112,  107,  100,  94,   89,   84,   79,   75,   71,   66,   63,
    59,   56,   53,   50,   47,   44,   42,   39,   37,   35,   33,   31,
    29,   28,   26,   25,   23,   22,   21,   19,   18,   17,   16,   15,
};

// A 70000-byte buffer gives a 65536-byte view, a shorter one keeps its own size. The explicit
// std::size_t is needed because size() and the int literal differ in type.
ModuleBytes st_module_view(const std::vector<uint8_t>& buffer) {
    return ModuleBytes(buffer.data(), std::min<std::size_t>(buffer.size(), 65536));
}
