// Decoder for the LHA archiver's -lh5- method: LZSS over an 8 KB window with
// static Huffman codes sent block by block. Takes the raw bit stream (no archive
// header, no checksum) and always produces exactly the requested number of bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace lh5 {

constexpr uint32_t window_size = 8192;     // 13-bit distances
constexpr uint32_t largest_match = 256;
constexpr uint32_t threshold = 3;          // shortest match
constexpr uint32_t literal_symbols = 510;  // 0-255 bytes, 256-509 match lengths 3-256
constexpr uint32_t distance_symbols = 14;
constexpr uint32_t code_length_symbols = 19;
constexpr uint32_t literal_count_bits = 9;
constexpr uint32_t distance_count_bits = 4;
constexpr uint32_t code_length_count_bits = 5;
constexpr uint32_t literal_table_bits = 12;
constexpr uint32_t small_table_bits = 8;
constexpr uint32_t longest_code = 16;
constexpr uint32_t tree_nodes = 2 * literal_symbols - 1;

}  // namespace lh5

struct Lh5Decoder {
    const uint8_t* input = nullptr;
    uint32_t output_remaining = 0;
    uint32_t input_remaining = 0;  // compressed bytes not yet read
    uint32_t output_position = 0;
    uint16_t bit_buffer = 0;       // always the next 16 bits of the stream
    uint8_t sub_buffer = 0;        // the byte being consumed
    uint32_t sub_bits = 0;         // bits of sub_buffer not yet in bit_buffer
    uint32_t input_position = 0;
    uint16_t block_remaining = 0;  // literal/length codes left in the block
    uint16_t left[lh5::tree_nodes] = {};
    uint16_t right[lh5::tree_nodes] = {};
    uint16_t literal_table[1u << lh5::literal_table_bits] = {};
    // One small table and one length array serve both the code-length code and
    // the distance code, which are never in use at the same time.
    uint16_t small_table[1u << lh5::small_table_bits] = {};
    uint8_t literal_lengths[lh5::literal_symbols] = {};
    uint8_t small_lengths[lh5::code_length_symbols] = {};
    uint32_t copy_position = 0;
    uint32_t copy_remaining = 0;  // bytes of the current match still to copy
    uint8_t window[lh5::window_size] = {};
    uint64_t bits_consumed = 0;  // shifted out of the bit buffer since it was primed
};

// Decodes exactly output_size bytes into output; input bytes beyond input_size
// read as zero. Cannot fail: damaged data gives meaningless bytes of the right size.
void lh5_decode(const uint8_t* input, uint32_t input_size, uint8_t* output, uint32_t output_size);
// Decodes up to output_size bytes onto the end of output, a window at a time,
// and stops after the first window that needed bits past input_size: false then
// (the stream is cut or damaged), and output grew by no more than it held.
bool lh5_decode_packed(const uint8_t* input, uint32_t input_size, std::vector<uint8_t>& output,
                       uint32_t output_size);
// Whether the decoder has used bits past the end of its input.
bool lh5_overran(const Lh5Decoder& decoder);

// The steps of the method, exposed for the tests.
void advance_bits(Lh5Decoder& decoder, uint32_t n);
uint32_t take_bits(Lh5Decoder& decoder, uint32_t n);
void read_short_code_lengths(Lh5Decoder& decoder, uint32_t symbols, uint32_t count_bits, int32_t special_index);
void read_literal_code_lengths(Lh5Decoder& decoder);
// False (and the table untouched) when the lengths do not form a complete code.
bool build_decode_table(Lh5Decoder& decoder, uint32_t n, const uint8_t* lengths, uint32_t table_bits,
                        uint16_t* table);
uint32_t decode_literal(Lh5Decoder& decoder);
uint32_t decode_distance(Lh5Decoder& decoder);
void decode_window(Lh5Decoder& decoder, uint32_t count);
// Clears the decoder and primes its bit buffer with the first two bytes.
void lh5_start(Lh5Decoder& decoder, const uint8_t* input, uint32_t input_size, uint32_t output_size);
