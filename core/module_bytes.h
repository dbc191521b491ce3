// Bounded views of module bytes: every read outside the buffer yields 0, so a
// damaged module can make a player play nonsense but never read past memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/wide_text.h"

struct ModuleBytes {
    const uint8_t* data = nullptr;
    std::size_t size = 0;

    ModuleBytes() = default;
    ModuleBytes(const uint8_t* bytes, std::size_t count) : data(bytes), size(count) {}
    explicit ModuleBytes(const std::vector<uint8_t>& bytes) : data(bytes.data()), size(bytes.size()) {}

    uint8_t at(std::size_t offset) const { return offset < size ? data[offset] : 0; }
    int8_t signed_at(std::size_t offset) const { return static_cast<int8_t>(at(offset)); }
    // Little-endian 16-bit word, as tracker modules store them.
    uint16_t word(std::size_t offset) const {
        return static_cast<uint16_t>(at(offset) | (at(offset + 1) << 8));
    }
    // Big-endian 16-bit word, as .ay files store them.
    uint16_t word_be(std::size_t offset) const {
        return static_cast<uint16_t>((at(offset) << 8) | at(offset + 1));
    }
    bool contains(std::size_t offset, std::size_t count = 1) const {
        return offset <= size && count <= size - offset;
    }
    // A fixed-length text field; bytes past the end read as 0 and end the text.
    WideString text(std::size_t offset, std::size_t count) const {
        std::vector<uint8_t> field(count);
        for (std::size_t i = 0; i < count; ++i) field[i] = at(offset + i);
        return text_field_to_wide(field.data(), count);
    }
    // A view starting `offset` bytes in (empty when past the end).
    ModuleBytes from(std::size_t offset) const {
        return offset < size ? ModuleBytes(data + offset, size - offset) : ModuleBytes();
    }
};
