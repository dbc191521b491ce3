// The -lh5- decoder: reads the block's Huffman tables from the bit stream,
// then literals and matches into an 8 KB window, every read bounded by the input
// and every write by the requested output size.
#include "formats/containers/lh5.h"

#include <algorithm>
#include <cstring>
#include <iterator>

using namespace lh5;

void advance_bits(Lh5Decoder& d, uint32_t n) {
    d.bits_consumed += n;
    // n can reach 17 (the longest unary code-length prefix), so work in 32 bits.
    uint32_t buffer = static_cast<uint32_t>(d.bit_buffer) << n;
    while (n > d.sub_bits) {
        n -= d.sub_bits;
        buffer |= static_cast<uint32_t>(d.sub_buffer) << n;
        if (d.input_remaining > 0) {
            d.sub_buffer = d.input[d.input_position++];
            --d.input_remaining;
        } else {
            d.sub_buffer = 0;  // past the end the stream reads as zeros
        }
        d.sub_bits = 8;
    }
    d.sub_bits -= n;
    buffer |= static_cast<uint32_t>(d.sub_buffer) >> d.sub_bits;
    // Keep only the bits not yet shifted into the buffer.
    d.sub_buffer = static_cast<uint8_t>(d.sub_buffer & ((1u << d.sub_bits) - 1));
    d.bit_buffer = static_cast<uint16_t>(buffer);
}

uint32_t take_bits(Lh5Decoder& d, uint32_t n) {
    const uint32_t bits = static_cast<uint32_t>(d.bit_buffer) >> (16 - n);
    advance_bits(d, n);
    return bits;
}

bool build_decode_table(Lh5Decoder& d, uint32_t n, const uint8_t* lengths, uint32_t table_bits, uint16_t* table) {
    uint32_t count[longest_code + 1] = {};
    for (uint32_t i = 0; i < n; ++i) {
        if (lengths[i] > longest_code) return false;
        ++count[lengths[i]];
    }
    // start[len]: first code of that length, left-aligned in 16 bits.
    uint32_t start[longest_code + 2] = {};
    for (uint32_t len = 1; len <= longest_code; ++len) start[len + 1] = start[len] + (count[len] << (16 - len));
    if (start[longest_code + 1] != (1u << 16)) return false;

    const uint32_t jut_bits = 16 - table_bits;
    uint32_t weight[longest_code + 1] = {};
    for (uint32_t len = 1; len <= longest_code; ++len) {
        if (len <= table_bits) {
            start[len] >>= jut_bits;
            weight[len] = 1u << (table_bits - len);
        } else {
            weight[len] = 1u << (16 - len);
        }
    }
    // Entries past the short codes become roots of subtrees; 0 marks "no node yet".
    for (uint32_t i = start[table_bits + 1] >> jut_bits; i < (1u << table_bits); ++i) table[i] = 0;

    uint32_t avail = n;
    const uint32_t mask = 1u << (15 - table_bits);
    for (uint32_t symbol = 0; symbol < n; ++symbol) {
        const uint32_t len = lengths[symbol];
        if (len == 0) continue;
        const uint32_t next_code = start[len] + weight[len];
        if (len <= table_bits) {
            for (uint32_t i = start[len]; i < next_code; ++i) table[i] = static_cast<uint16_t>(symbol);
        } else {
            uint32_t code = start[len];
            uint16_t* slot = &table[code >> jut_bits];
            for (uint32_t i = len - table_bits; i != 0; --i) {
                if (*slot == 0) {
                    // A complete code never needs more than n - 1 nodes.
                    if (avail >= tree_nodes) return false;
                    d.right[avail] = d.left[avail] = 0;
                    *slot = static_cast<uint16_t>(avail++);
                }
                slot = (code & mask) ? &d.right[*slot] : &d.left[*slot];
                code <<= 1;
            }
            *slot = static_cast<uint16_t>(symbol);
        }
        start[len] = next_code;
    }
    return true;
}

// Finishes a lookup whose table entry is a tree node, reading the bits after the
// table's. A tree left over from earlier blocks may be inconsistent, even cyclic,
// so the walk is bounded; giving up yields symbol 0.
static uint32_t walk_tree(const Lh5Decoder& d, uint32_t node, uint32_t symbols, uint32_t table_bits) {
    uint32_t mask = 1u << (15 - table_bits);
    for (uint32_t steps = 0; node >= symbols; ++steps) {
        if (steps == tree_nodes || node >= tree_nodes) return 0;
        node = (d.bit_buffer & mask) ? d.right[node] : d.left[node];
        mask >>= 1;
    }
    return node;
}

static uint32_t decode_small(Lh5Decoder& d, uint32_t symbols) {
    const uint32_t symbol = walk_tree(d, d.small_table[d.bit_buffer >> (16 - small_table_bits)], symbols, small_table_bits);
    advance_bits(d, d.small_lengths[symbol]);
    return symbol;
}

void read_short_code_lengths(Lh5Decoder& d, uint32_t symbols, uint32_t count_bits, int32_t special_index) {
    symbols = std::min(symbols, code_length_symbols);
    uint32_t n = take_bits(d, count_bits);
    if (n == 0) {
        // A one-symbol code: every lookup gives c and consumes no bits.
        const uint16_t c = static_cast<uint16_t>(take_bits(d, count_bits));
        std::fill_n(d.small_lengths, symbols, uint8_t{0});
        std::fill(std::begin(d.small_table), std::end(d.small_table), c);
        return;
    }
    n = std::min(n, symbols);
    uint32_t i = 0;
    while (i < n) {
        // Three bits give 0-6; 7 is followed by one more 1 bit per extra length.
        uint32_t c = d.bit_buffer >> 13;
        if (c == 7) {
            for (uint32_t mask = 1u << 12; (mask & d.bit_buffer) != 0; mask >>= 1) ++c;
        }
        advance_bits(d, c < 7 ? 3 : c - 3);
        d.small_lengths[i++] = static_cast<uint8_t>(c);
        if (static_cast<int32_t>(i) == special_index) {
            for (uint32_t zeros = take_bits(d, 2); zeros > 0 && i < symbols; --zeros) d.small_lengths[i++] = 0;
        }
    }
    while (i < symbols) d.small_lengths[i++] = 0;
    build_decode_table(d, symbols, d.small_lengths, small_table_bits, d.small_table);
}

void read_literal_code_lengths(Lh5Decoder& d) {
    uint32_t n = take_bits(d, literal_count_bits);
    if (n == 0) {
        const uint16_t c = static_cast<uint16_t>(take_bits(d, literal_count_bits));
        std::fill(std::begin(d.literal_lengths), std::end(d.literal_lengths), uint8_t{0});
        std::fill(std::begin(d.literal_table), std::end(d.literal_table), c);
        return;
    }
    n = std::min(n, literal_symbols);
    uint32_t i = 0;
    while (i < n) {
        const uint32_t c = decode_small(d, code_length_symbols);
        if (c > 2) {
            d.literal_lengths[i++] = static_cast<uint8_t>(c - 2);
            continue;
        }
        // 0, 1 and 2 code runs of zero lengths: 1, 3-18, 20-531.
        uint32_t zeros = 1;
        if (c == 1) zeros = take_bits(d, 4) + 3;
        else if (c == 2) zeros = take_bits(d, literal_count_bits) + 20;
        for (; zeros > 0 && i < literal_symbols; --zeros) d.literal_lengths[i++] = 0;
    }
    while (i < literal_symbols) d.literal_lengths[i++] = 0;
    build_decode_table(d, literal_symbols, d.literal_lengths, literal_table_bits, d.literal_table);
}

uint32_t decode_literal(Lh5Decoder& d) {
    if (d.block_remaining == 0) {
        d.block_remaining = static_cast<uint16_t>(take_bits(d, 16));
        read_short_code_lengths(d, code_length_symbols, code_length_count_bits, 3);
        read_literal_code_lengths(d);
        read_short_code_lengths(d, distance_symbols, distance_count_bits, -1);
    }
    // A block that states 0 codes runs for 65536 of them.
    --d.block_remaining;
    const uint32_t symbol =
        walk_tree(d, d.literal_table[d.bit_buffer >> (16 - literal_table_bits)], literal_symbols, literal_table_bits);
    advance_bits(d, d.literal_lengths[symbol]);
    return symbol;
}

uint32_t decode_distance(Lh5Decoder& d) {
    const uint32_t distance_class = decode_small(d, distance_symbols);
    if (distance_class == 0) return 0;
    return (1u << (distance_class - 1)) + take_bits(d, distance_class - 1);
}

void decode_window(Lh5Decoder& d, uint32_t count) {
    count = std::min(count, window_size);
    if (count == 0) return;
    uint32_t r = 0;
    // Resume a match left unfinished by the previous chunk.
    while (d.copy_remaining > 0) {
        --d.copy_remaining;
        d.window[r] = d.window[d.copy_position];
        d.copy_position = (d.copy_position + 1) & (window_size - 1);
        if (++r == count) return;
    }
    for (;;) {
        const uint32_t c = decode_literal(d);
        if (c < 256) {
            d.window[r] = static_cast<uint8_t>(c);
            if (++r == count) return;
            continue;
        }
        d.copy_remaining = c - (256 - threshold);
        d.copy_position = (r - decode_distance(d) - 1) & (window_size - 1);
        while (d.copy_remaining > 0) {
            --d.copy_remaining;
            d.window[r] = d.window[d.copy_position];
            d.copy_position = (d.copy_position + 1) & (window_size - 1);
            if (++r == count) return;
        }
    }
}

void lh5_start(Lh5Decoder& d, const uint8_t* input, uint32_t input_size, uint32_t output_size) {
    d = Lh5Decoder{};
    d.input = input;
    d.input_remaining = input != nullptr ? input_size : 0;
    d.output_remaining = output_size;
    advance_bits(d, 16);
    d.bits_consumed = 0;
}

bool lh5_overran(const Lh5Decoder& d) {
    return d.bits_consumed > 8 * (uint64_t{d.input_position} + d.input_remaining);
}

// Decodes window by window, handing each window's bytes to `take`, until the
// output is complete or `take` returns false.
template <class Take>
static void decode_windows(Lh5Decoder& d, Take take) {
    while (d.output_remaining > 0) {
        const uint32_t count = std::min(d.output_remaining, window_size);
        decode_window(d, count);
        d.output_position += count;
        d.output_remaining -= count;
        if (!take(count)) return;
    }
}

void lh5_decode(const uint8_t* input, uint32_t input_size, uint8_t* output, uint32_t output_size) {
    if (output == nullptr) output_size = 0;
    // About 30 KB; on the stack so decoding allocates nothing.
    Lh5Decoder d;
    lh5_start(d, input, input_size, output_size);
    decode_windows(d, [&](uint32_t count) {
        std::memcpy(output + d.output_position - count, d.window, count);
        return true;
    });
}

bool lh5_decode_packed(const uint8_t* input, uint32_t input_size, std::vector<uint8_t>& output,
                       uint32_t output_size) {
    Lh5Decoder d;
    lh5_start(d, input, input_size, output_size);
    decode_windows(d, [&](uint32_t count) {
        output.insert(output.end(), d.window, d.window + count);
        return !lh5_overran(d);
    });
    return !lh5_overran(d);
}
