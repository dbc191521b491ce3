// SQ-Tracker module layout: the note table, pointer relocation and the content check.
#include <algorithm>

#include "core/module_bytes.h"
#include "formats/trackers/sqt.h"

// Eight octaves of twelve periods, lowest note first. Entries twelve apart halve up to rounding,
// as 3421 and 1710 do, and the largest still fits in 12 bits.
const uint16_t sqt_note_table[96] = {
    3421, 3228, 3047, 2876, 2715, 2562, 2419, 2283, 2155, 2034, 1920, 1812,
    1710, 1614, 1524, 1438, 1359, 1281, 1209, 1141, 1077, 1017, 960,  906,
    855,  807,  762,  719,  679,  641,  605,  571,  539,  508,  480,  453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240,  226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120,  113,
    107,  101,  95,   90,   85,   80,   76,   71,   67,   64,   60,   57,
    53,   50,   48,   45,   42,   40,   38,   36,   34,   32,   30,   28,
    27,   25,   24,   22,   21,   20,   19,   18,   17,   16,   15,   14,
};

namespace {

// Bytes 0, 2 and 4 of an entry name the three channels' patterns in their low 7 bits, and a zero
// first byte ends the list.
constexpr std::size_t position_entry_size = 7;
constexpr std::size_t sample_record_size = 98;
constexpr std::size_t ornament_record_size = 34;

// Highest pattern number the three channels of one position entry name.
unsigned highest_pattern(const ModuleBytes& bytes, std::size_t entry) {
    return std::max({bytes.at(entry) & 0x7Fu, bytes.at(entry + 2) & 0x7Fu, bytes.at(entry + 4) & 0x7Fu});
}

}  // namespace

bool sqt_relocate(std::vector<uint8_t>& module) {
    const ModuleBytes bytes(module);
    // The sample table's stored address stands for file offset 10.
    const int32_t base = int32_t{bytes.word(2)} - 10;
    // A stored word of 0xC00A gives base 0xC000; a word below 10 would put the base below zero.
    if (base < 0) return false;
    // The base, this walk and the count need the words at 2, 6 and 8 as stored, so they come
    // before the loop that overwrites those words.
    int32_t p = int32_t{bytes.word(8)} - base;
    if (p < 0) return false;
    unsigned highest = 0;
    while (bytes.at(static_cast<std::size_t>(p)) != 0) {
        // One more step from 65528 gives 65535, the last offset that 16 bits can hold.
        if (p > 65528) return false;
        highest = std::max(highest, highest_pattern(bytes, static_cast<std::size_t>(p)));
        p += position_entry_size;
    }
    // Words from offset 2 up to the pattern-table entry of the highest pattern used.
    const int32_t count = (int32_t{bytes.word(6)} + 2 * static_cast<int32_t>(highest) - base) / 2;
    // With the pattern table at file offset 200 and highest pattern 3, count is 206 / 2 = 103, and
    // word 103 sits at offset 206, that pattern's own entry.
    if (count < 1) return false;
    for (int32_t k = 1; k <= count; ++k) {
        const std::size_t offset = 2 * static_cast<std::size_t>(k);
        if (offset >= 65535 || offset + 1 >= module.size()) return false;
        const int32_t address = bytes.word(offset);
        if (address < base) return false;
        const auto relocated = static_cast<uint16_t>(address - base);
        module[offset] = static_cast<uint8_t>(relocated & 0xFF);
        module[offset + 1] = static_cast<uint8_t>(relocated >> 8);
    }
    return true;
}

bool sqt_detect(const uint8_t* data, uint32_t size) {
    if (size < 17) return false;
    const ModuleBytes bytes(data, size);
    const int32_t w2 = bytes.word(2), w4 = bytes.word(4), w6 = bytes.word(6), w8 = bytes.word(8),
                  w10 = bytes.word(10);
    if (w2 < 10 || w4 <= w2 || w6 < w4 || w8 <= w6 || w10 < w8) return false;
    const int32_t base = w2 - 10;
    // The words are in ascending order by now, so bounding the last one bounds the others too.
    if (w10 - base >= static_cast<int32_t>(size)) return false;
    std::size_t entry = static_cast<std::size_t>(w8 - base);
    if (bytes.at(entry) == 0) return false;
    unsigned highest = 0;
    for (;;) {
        // The byte after this entry has to exist, because the test below reads it as the next
        // entry's first byte.
        if (entry + position_entry_size >= size) return false;
        highest = std::max(highest, highest_pattern(bytes, entry));
        if (bytes.at(entry + position_entry_size) == 0) break;
        entry += position_entry_size;
    }
    // Sample 1 starts right after the pattern table's last entry used.
    int32_t previous = bytes.word(12);
    if (previous != w6 + 2 + 2 * static_cast<int32_t>(highest)) return false;
    // Samples, then ornaments, then pattern 1 follow each other without gaps.
    const std::size_t sample_words = static_cast<std::size_t>(w4 - w2) / 2;
    const std::size_t ornament_words = static_cast<std::size_t>(w6 - w4) / 2;
    std::size_t offset = 14;
    // A table's address lies one word ahead of its entry 1, so the tables chain without a break.
    // With three samples, i = 0 and 1 check samples 2 and 3 and i = 2 checks ornament 1, each 98
    // bytes on; from i = 3 the step is 34, and the final pass reaches pattern 1.
    for (std::size_t i = 0; i < sample_words + ornament_words; ++i, offset += 2) {
        if (offset + 1 >= size) return false;
        const int32_t pointer = bytes.word(offset);
        const std::size_t step = i < sample_words ? sample_record_size : ornament_record_size;
        if (pointer != previous + static_cast<int32_t>(step)) return false;
        previous = pointer;
    }
    return true;
}
