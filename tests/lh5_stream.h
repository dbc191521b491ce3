// LH5 streams and LHA archives built in the tests, for the readers that unpack them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace lh5_stream {

// An LH5 stream of literals only, every byte value coded by itself in 8 bits: a
// one-symbol code-length code (length 8 for all 256 bytes), no distance code.
inline std::vector<uint8_t> stored_lh5(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    uint32_t pending = 0, pending_bits = 0;
    auto put = [&](uint32_t count, uint32_t value) {
        for (uint32_t i = count; i-- > 0;) {
            pending = (pending << 1) | ((value >> i) & 1);
            if (++pending_bits == 8) out.push_back(static_cast<uint8_t>(pending)), pending = pending_bits = 0;
        }
    };
    for (std::size_t start = 0; start < data.size(); start += 0xFFFF) {
        const std::size_t count = std::min<std::size_t>(0xFFFF, data.size() - start);
        put(16, static_cast<uint32_t>(count));
        put(5, 0), put(5, 10);   // code-length code: only symbol 10, length 8
        put(9, 256);             // 256 literal lengths, each read without a bit
        put(4, 0), put(4, 0);    // distance code: only class 0
        for (std::size_t i = 0; i < count; ++i) put(8, data[start + i]);
    }
    while (pending_bits != 0) put(1, 0);
    return out;
}

inline uint16_t crc16(const std::vector<uint8_t>& data) {
    uint16_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// A one-member LHA archive with a level-0 header: `data` stored (-lh0-) or packed
// (-lh5-, literals only), followed by the archive's end byte.
inline std::vector<uint8_t> lha_archive(const std::vector<uint8_t>& data, bool packed,
                                        const std::string& name = "SONG.YM") {
    const std::vector<uint8_t> stream = packed ? stored_lh5(data) : data;
    std::vector<uint8_t> a = {0, 0, '-', 'l', 'h', packed ? uint8_t('5') : uint8_t('0'), '-'};
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) a.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    le32(static_cast<uint32_t>(stream.size()));
    le32(static_cast<uint32_t>(data.size()));
    le32(0x21210000);  // a DOS date in 1996
    a.push_back(0x20);  // attribute
    a.push_back(0);     // header level
    a.push_back(static_cast<uint8_t>(name.size()));
    a.insert(a.end(), name.begin(), name.end());
    const uint16_t crc = crc16(data);
    a.push_back(static_cast<uint8_t>(crc)), a.push_back(static_cast<uint8_t>(crc >> 8));
    a[0] = static_cast<uint8_t>(a.size() - 2);
    uint8_t sum = 0;
    for (std::size_t i = 2; i < a.size(); ++i) sum = static_cast<uint8_t>(sum + a[i]);
    a[1] = sum;
    a.insert(a.end(), stream.begin(), stream.end());
    a.push_back(0);
    return a;
}

}  // namespace lh5_stream
