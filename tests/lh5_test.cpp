// The -lh5- decoder, checked against two independent LHA readers (libarchive and
// lhasa) on streams from a small encoder written here, and on a real VTX stream.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <numeric>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#ifdef QUIBEL_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#endif

#include "formats/containers/lh5.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- A minimal -lh5- encoder, for the tests only ---------------------------------

struct BitWriter {
    Bytes bytes;
    // Bits gather here most significant first; between calls pending_bits stays below 8, since a
    // full byte moves to `bytes` at once.
    uint32_t pending = 0;
    uint32_t pending_bits = 0;

    // Appends the low `count` bits of `value`, highest first: put(3, 5) adds 1, 0, 1. A count of 0
    // adds nothing, and send_block relies on that for symbols whose code has length 0.
    void put(uint32_t count, uint32_t value) {
        for (uint32_t i = count; i-- > 0;) {
            pending = (pending << 1) | ((value >> i) & 1);
            if (++pending_bits == 8) {
                bytes.push_back(static_cast<uint8_t>(pending));
                pending = pending_bits = 0;
            }
        }
    }
    // Pads the last byte with zero bits. Blocks follow each other without padding, so this belongs
    // after the last block only.
    Bytes finish() {
        while (pending_bits != 0) put(1, 0);
        return bytes;
    }
};

// Huffman code lengths of at most 16 bits; a code with fewer than two used symbols
// gets no lengths (it is sent in the one-symbol form).
std::vector<uint8_t> code_lengths(const std::vector<uint32_t>& frequencies) {
    // A 64-bit copy, so that sums of weights have room and the flattening below leaves the
    // caller's frequencies alone.
    std::vector<uint64_t> weights(frequencies.begin(), frequencies.end());
    const std::size_t n = weights.size();
    for (;;) {
        std::vector<uint8_t> lengths(n, 0);
        using Entry = std::pair<uint64_t, std::size_t>;
        // Smallest weight first, and on equal weights the lower node number, so the same
        // frequencies give the same lengths on each run.
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
        // Leaves are nodes 0 to n - 1 and merged nodes start at n. Merging n leaves makes at most
        // n - 1 new nodes, so 2n entries are enough.
        std::vector<std::size_t> parent(2 * n, 0);
        for (std::size_t s = 0; s < n; ++s)
            if (weights[s] > 0) queue.push({weights[s], s});
        // With no symbol or just one there is no tree to build; the all-zero lengths make the
        // callers choose the one-symbol form.
        if (queue.size() < 2) return lengths;
        std::size_t next_node = n;
        while (queue.size() > 1) {
            const Entry a = queue.top();
            queue.pop();
            const Entry b = queue.top();
            queue.pop();
            parent[a.second] = parent[b.second] = next_node;
            queue.push({a.first + b.first, next_node++});
        }
        // The last node made is the root. A symbol's code length is the number of parent steps
        // from its leaf up to here.
        const std::size_t root = next_node - 1;
        uint32_t longest = 0;
        for (std::size_t s = 0; s < n; ++s) {
            if (weights[s] == 0) continue;
            uint32_t depth = 0;
            for (std::size_t node = s; node != root; node = parent[node]) ++depth;
            lengths[s] = static_cast<uint8_t>(depth);
            longest = std::max(longest, depth);
        }
        if (longest <= 16) return lengths;
        // Halving with rounding up keeps a used weight at 1 or more, so no symbol loses its code,
        // while the spread shrinks: 1, 2, 5 become 1, 1, 3. Once the weights are all equal the
        // tree is balanced, about 9 deep for 510 symbols, so the loop ends.
        for (uint64_t& w : weights)
            if (w > 0) w = (w + 1) / 2;  // flatten until the code fits 16 bits
    }
}

// Canonical codes: by increasing length, then by increasing symbol.
std::vector<uint16_t> canonical_codes(const std::vector<uint8_t>& lengths) {
    // Index 17 is needed because the loop below writes next[len + 1] for len = 16.
    uint32_t count[18] = {};
    for (uint8_t len : lengths) ++count[len];
    count[0] = 0;
    uint32_t next[18] = {};
    // next[len] is the first code of that length. Lengths {1, 2, 3, 3} give next[2] = (0 + 1) << 1
    // = 2 and next[3] = (2 + 1) << 1 = 6, so the codes are 0, 10, 110 and 111.
    for (uint32_t len = 1; len <= 16; ++len) next[len + 1] = (next[len] + count[len]) << 1;
    std::vector<uint16_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) codes[s] = static_cast<uint16_t>(next[lengths[s]]++);
    return codes;
}

// Two or more used symbols need a real code; below that send_block writes a zero count and the
// symbol itself.
std::size_t used_symbols(const std::vector<uint32_t>& frequencies) {
    return static_cast<std::size_t>(std::count_if(frequencies.begin(), frequencies.end(), [](uint32_t f) { return f > 0; }));
}

// The symbol for the one-symbol form. With no used symbol it gives 0, which is what a block
// without matches sends as its distance class.
std::size_t only_symbol(const std::vector<uint32_t>& frequencies) {
    const auto it = std::find_if(frequencies.begin(), frequencies.end(), [](uint32_t f) { return f > 0; });
    return it == frequencies.end() ? 0 : static_cast<std::size_t>(it - frequencies.begin());
}

// The lengths up to the last nonzero one: what a block sends.
std::size_t used_length(const std::vector<uint8_t>& lengths) {
    std::size_t n = lengths.size();
    while (n > 0 && lengths[n - 1] == 0) --n;
    return n;
}

// Sends the lengths of the code-length code (5 count bits, special 3) and of the distance code (4
// count bits, special -1). Trailing zero lengths are left out, as the count tells where the list
// ends.
void write_short_lengths(BitWriter& out, const std::vector<uint8_t>& lengths, uint32_t count_bits, int special) {
    const std::size_t n = used_length(lengths);
    out.put(count_bits, static_cast<uint32_t>(n));
    std::size_t i = 0;
    while (i < n) {
        const uint32_t k = lengths[i++];
        // Lengths up to 6 take three bits. Longer ones are a row of ones closed by a zero, k - 3
        // bits in all: 7 is 1110, 8 is 11110.
        if (k <= 6) out.put(3, k);
        else out.put(k - 3, (1u << (k - 3)) - 2);
        // Once `special` lengths are out, two bits tell how many zero lengths follow and are
        // skipped, 0 to 3. If entries 3 and 4 are zero and 5 is not, i stops at 5 and 2 is sent.
        // With special -1 this branch is not taken.
        if (static_cast<int>(i) == special) {
            while (i < 6 && lengths[i] == 0) ++i;
            out.put(2, static_cast<uint32_t>((i - 3) & 3));
        }
    }
}

// The zero runs of the literal/length lengths, as code-length symbols 0, 1 and 2.
template <class Emit>
void walk_literal_lengths(const std::vector<uint8_t>& lengths, Emit emit) {
    // Trailing zeros are not walked; send_block sends this same count, so a reader knows where the
    // lengths stop.
    const std::size_t n = used_length(lengths);
    std::size_t i = 0;
    while (i < n) {
        const uint32_t k = lengths[i++];
        // Symbols 0 to 2 are taken by zero runs, so a length k is sent as k + 2. Lengths 1 to 16
        // become 3 to 18, which gives the 19 symbols counted in send_block.
        if (k != 0) {
            emit(k + 2, 0, 0);
            continue;
        }
        // Starts at 1 for the zero length already taken from the list.
        uint32_t run = 1;
        while (i < n && lengths[i] == 0) ++i, ++run;
        if (run <= 2) {
            for (uint32_t z = 0; z < run; ++z) emit(0, 0, 0);
        } else if (run <= 18) {
            // Four extra bits hold run - 3, so symbol 1 covers runs of 3 to 18.
            emit(1, 4, run - 3);
        } else if (run == 19) {
            // A run of 19 is one too long for symbol 1 and one too short for symbol 2, which
            // starts at 20. It goes out as a single zero and a run of 15 + 3 = 18.
            emit(0, 0, 0);
            emit(1, 4, 15);
        } else {
            // Nine extra bits reach a run of 531, more than the 510 lengths there are, so one
            // symbol is enough; a run of 100 sends 80.
            emit(2, 9, run - 20);
        }
    }
}

// One step of the LZSS parse. A literal carries distance 0, which send_block does not look at.
struct Token {
    uint16_t symbol;    // 0-255 literal, 256-509 match of length symbol - 253
    uint16_t distance;  // match source = position - distance - 1
};

// Writes one block: the token count, the code-length code, the literal/length code, the distance
// code, then the tokens. The codes are built from this block's own frequencies, so the tokens are
// walked once to count and once to send. `longest_literal_code` is a running maximum over the
// blocks. The token count must fit 16 bits.
void send_block(BitWriter& out, const std::vector<Token>& tokens, uint32_t& longest_literal_code) {
    // 256 literals and 254 match lengths make 510 symbols. Distance classes 0 to 13 cover the
    // stored distances up to 8191.
    std::vector<uint32_t> literal_freq(510, 0), distance_freq(14, 0);
    // The class is the number of significant bits: 0 gives 0, 1 gives 1, 2 and 3 give 2, 4 to 7
    // give 3, and 8191 gives 13.
    auto distance_class = [](uint32_t d) {
        uint32_t c = 0;
        while (d != 0) d >>= 1, ++c;
        return c;
    };
    for (const Token& t : tokens) {
        ++literal_freq[t.symbol];
        if (t.symbol >= 256) ++distance_freq[distance_class(t.distance)];
    }
    out.put(16, static_cast<uint32_t>(tokens.size()));
    const std::vector<uint8_t> literal_len = code_lengths(literal_freq);
    if (used_symbols(literal_freq) >= 2) {
        std::vector<uint32_t> length_freq(19, 0);
        // A first walk to count the code-length symbols. The sending walk below must emit the same
        // sequence, or it would meet a symbol that has no code.
        walk_literal_lengths(literal_len, [&](uint32_t s, uint32_t, uint32_t) { ++length_freq[s]; });
        const std::vector<uint8_t> length_len = code_lengths(length_freq);
        if (used_symbols(length_freq) >= 2) {
            write_short_lengths(out, length_len, 5, 3);
        } else {
            // One-symbol form: a count of 0, then the symbol. If all 256 literals have length 8,
            // that symbol is 8 + 2 = 10.
            out.put(5, 0);
            out.put(5, static_cast<uint32_t>(only_symbol(length_freq)));
        }
        const std::vector<uint16_t> length_code = canonical_codes(length_len);
        out.put(9, static_cast<uint32_t>(used_length(literal_len)));
        walk_literal_lengths(literal_len, [&](uint32_t s, uint32_t extra_bits, uint32_t extra) {
            // In the one-symbol form length_len is all zeros, so this writes no code bits and just
            // the extra bits of the next line remain.
            out.put(length_len[s], length_code[s]);
            out.put(extra_bits, extra);
        });
    } else {
        // A single literal/length symbol needs no list of lengths: an empty code-length code
        // naming symbol 0, then a zero count and the symbol in nine bits.
        out.put(5, 0);
        out.put(5, 0);
        out.put(9, 0);
        out.put(9, static_cast<uint32_t>(only_symbol(literal_freq)));
    }
    const std::vector<uint8_t> distance_len = code_lengths(distance_freq);
    // Reached also with no match at all: the distance code is still sent, in the one-symbol form
    // with class 0.
    if (used_symbols(distance_freq) >= 2) {
        write_short_lengths(out, distance_len, 4, -1);
    } else {
        out.put(4, 0);
        out.put(4, static_cast<uint32_t>(only_symbol(distance_freq)));
    }
    const std::vector<uint16_t> literal_code = canonical_codes(literal_len);
    const std::vector<uint16_t> distance_code = canonical_codes(distance_len);
    for (uint8_t l : literal_len) longest_literal_code = std::max<uint32_t>(longest_literal_code, l);
    for (const Token& t : tokens) {
        // Writes nothing if the block has a single literal/length symbol, since its length is 0.
        out.put(literal_len[t.symbol], literal_code[t.symbol]);
        if (t.symbol < 256) continue;
        const uint32_t c = distance_class(t.distance);
        out.put(distance_len[c], distance_code[c]);
        // The class already gives the top bit, so the c - 1 bits below it follow. Distance 5 is
        // 101: class 3, then 01. Classes 0 and 1 name a single distance each and need no more
        // bits.
        if (c > 1) out.put(c - 1, t.distance & ((1u << (c - 1)) - 1));
    }
}

struct EncodeOptions {
    bool matches = true;
    // The default is the largest count that fits a block's 16-bit field. It must be at least 1,
    // because lh5_encode steps through the tokens by it.
    uint32_t block_tokens = 0xFFFF;
};

// The stream, together with facts about it that let a test check which decoder paths its data
// reached.
struct Encoded {
    Bytes stream;
    // Set if a match's output runs over a multiple of 8192.
    bool match_crosses_chunk = false;
    uint32_t longest_literal_code = 0;
    uint32_t blocks = 0;
};

Encoded lh5_encode(const Bytes& data, EncodeOptions options = {}) {
    // Greedy LZSS with hash chains over 3-byte prefixes.
    const std::size_t n = data.size();
    // `head` holds the newest position for each 15-bit hash and `previous` links a position to the
    // one before it with the same hash; -1 ends a chain.
    std::vector<int64_t> head(1 << 15, -1), previous(n, -1);
    // Reads three bytes, so callers make sure that p + 3 <= n first.
    auto hash = [&](std::size_t p) { return ((data[p] << 10) ^ (data[p + 1] << 5) ^ data[p + 2]) & 0x7FFF; };
    auto insert = [&](std::size_t p) {
        if (p + 3 > n) return;
        // The old head must be saved as the link before the next line replaces it, or the chain
        // would point to itself.
        previous[p] = head[hash(p)];
        head[hash(p)] = static_cast<int64_t>(p);
    };
    Encoded encoded;
    std::vector<Token> tokens;
    std::size_t pos = 0;
    while (pos < n) {
        std::size_t best_len = 0, best_from = 0;
        if (options.matches && pos + 3 <= n) {
            int64_t candidate = head[hash(pos)];
            // Chains run from near to far, so the first candidate more than 8192 back ends the
            // search. The 256-step limit bounds the work on repetitive data. The test for -1 has
            // to come before the subtraction, which is unsigned.
            for (int steps = 0; candidate >= 0 && pos - candidate <= 8192 && steps < 256; ++steps) {
                // The source may run on into the bytes being matched, so a long run of one value
                // is coded with stored distance 0.
                std::size_t len = 0;
                while (len < 256 && pos + len < n && data[candidate + len] == data[pos + len]) ++len;
                // Only a longer match replaces the best one, so among equals the nearest stays,
                // with the smallest distance.
                if (len > best_len) best_len = len, best_from = static_cast<std::size_t>(candidate);
                candidate = previous[candidate];
            }
        }
        // Different bytes can share a hash, so a candidate may match fewer than 3 bytes; such a
        // match has no symbol and a literal is sent.
        if (best_len >= 3) {
            // Lengths 3 to 256 become symbols 256 to 509, and a source 8192 bytes back is stored
            // as 8191.
            tokens.push_back({static_cast<uint16_t>(best_len + 253), static_cast<uint16_t>(pos - best_from - 1)});
            // Compares the 8192-byte chunks of the first and last byte: a match of 5 at 8190 ends
            // at 8194, so chunks 0 and 1 differ.
            if (pos / 8192 != (pos + best_len - 1) / 8192) encoded.match_crosses_chunk = true;
            // Positions inside the match are indexed too, so later matches can start there.
            for (std::size_t k = 0; k < best_len; ++k) insert(pos + k);
            pos += best_len;
        } else {
            tokens.push_back({data[pos], 0});
            insert(pos++);
        }
    }
    BitWriter out;
    for (std::size_t start = 0; start < tokens.size(); start += options.block_tokens) {
        const std::vector<Token> block(tokens.begin() + start,
                                       tokens.begin() + std::min(tokens.size(), start + options.block_tokens));
        // The writer is shared by the blocks, so a block may begin in the middle of a byte.
        send_block(out, block, encoded.longest_literal_code);
        ++encoded.blocks;
    }
    encoded.stream = out.finish();
    return encoded;
}

// ---- libarchive as the independent decoder ------------------------------------

uint16_t lha_crc16(const Bytes& data) {
    // Bit by bit, low bit first, from a start value of 0. It is taken over the unpacked data, not
    // the stream.
    uint16_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// A one-file LHA archive (level-0 header) holding the raw stream.
Bytes lha_archive(const Bytes& stream, uint32_t original_size, uint16_t crc) {
    auto le32 = [](Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The first two bytes, header size and checksum, are filled in below once the rest is known.
    Bytes header = {0, 0, '-', 'l', 'h', '5', '-'};
    le32(header, static_cast<uint32_t>(stream.size()));
    le32(header, original_size);
    le32(header, 0x21210000);  // a DOS date in 1996
    header.push_back(0x20);     // attribute
    header.push_back(0);        // header level
    header.push_back(1);        // name length
    header.push_back('x');
    header.push_back(static_cast<uint8_t>(crc));
    header.push_back(static_cast<uint8_t>(crc >> 8));
    // Neither the size nor the checksum covers these first two bytes. With the one-letter name the
    // header has 25 bytes, so 23 is stored.
    header[0] = static_cast<uint8_t>(header.size() - 2);
    // The sum modulo 256 of everything from byte 2 on; a header byte added after this would make
    // it wrong.
    header[1] = static_cast<uint8_t>(std::accumulate(header.begin() + 2, header.end(), 0u));
    Bytes archive = header;
    archive.insert(archive.end(), stream.begin(), stream.end());
    archive.push_back(0);  // end of archive
    return archive;
}

#ifdef QUIBEL_HAVE_LIBARCHIVE
// Does nothing in this build, so the tests can name it either way; in the build without libarchive
// it skips the test.
#define REQUIRE_LIBARCHIVE() static_cast<void>(0)

// The stream decoded by libarchive, which also checks the CRC; an error text on failure.
std::optional<Bytes> libarchive_decode(const Bytes& stream, uint32_t original_size, uint16_t crc, std::string& error) {
    // libarchive reads straight from this memory, so it has to live until the reader is freed.
    const Bytes archive_bytes = lha_archive(stream, original_size, crc);
    archive* reader = archive_read_new();
    archive_read_support_format_lha(reader);
    std::optional<Bytes> result;
    archive_entry* entry = nullptr;
    if (archive_read_open_memory(reader, archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK ||
        archive_read_next_header(reader, &entry) != ARCHIVE_OK) {
        error = archive_error_string(reader) ? archive_error_string(reader) : "no header";
    } else {
        // One byte more than expected, so a reader that unpacks too much gives a result of the
        // wrong size instead of a cut one that looks right.
        Bytes out(original_size + 1, 0);
        std::size_t got = 0;
        for (;;) {
            // A call may return just part of the data, so reading goes on until 0 marks the end or
            // a negative value an error.
            const la_ssize_t n = archive_read_data(reader, out.data() + got, out.size() - got);
            if (n < 0) {
                error = archive_error_string(reader) ? archive_error_string(reader) : "read error";
                break;
            }
            if (n == 0) {
                out.resize(got);
                result = out;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    archive_read_free(reader);
    return result;
}
#else
// GTEST_SKIP returns from the function it stands in, so this has to be used in the test body
// itself.
#define REQUIRE_LIBARCHIVE() GTEST_SKIP() << "built without libarchive (libarchive-dev)"
std::optional<Bytes> libarchive_decode(const Bytes&, uint32_t, uint16_t, std::string& error) {
    error = "no libarchive";
    return std::nullopt;
}
#endif

// Asks the shell whether an `lha` command can be found; its exit status is 0 if so.
bool lhasa_available() { return std::system("command -v lha > /dev/null 2>&1") == 0; }

// The stream decoded by lhasa's command-line tool, a second independent reader.
std::optional<Bytes> lhasa_decode(const Bytes& archive_bytes) {
    // The process id keeps test programs running at the same time from writing to one file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("quibel_lh5_" + std::to_string(getpid()) + ".lzh");
    {
        // The enclosing block closes the file, and so flushes it, before the tool opens it.
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(archive_bytes.data()), static_cast<std::streamsize>(archive_bytes.size()));
    }
    std::optional<Bytes> result;
    // The tool prints the unpacked member to its standard output, which is read here through a
    // pipe.
    if (std::FILE* pipe = popen(("lha pq '" + path.string() + "'").c_str(), "r")) {
        Bytes out;
        uint8_t chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.insert(out.end(), chunk, chunk + n);
        // Output counts only if the tool ends with status 0; otherwise the caller gets no value,
        // even if some bytes came through.
        if (pclose(pipe) == 0) result = out;
    }
    std::filesystem::remove(path);
    return result;
}

Bytes decode(const Bytes& stream, uint32_t size) {
    // The 0xAA fill makes bytes the decoder fails to write differ from the zeros expected after
    // the input ends.
    Bytes out(size, 0xAA);
    lh5_decode(stream.data(), static_cast<uint32_t>(stream.size()), out.data(), size);
    return out;
}

// ---- Test data ------------------------------------------------------------------

Bytes text_like(std::size_t size, uint32_t seed) {
    static const char* const words[] = {"the ", "chip ", "plays ", "a ", "tune ", "of ", "frames ", "and ",
                                        "registers ", "loop ", "\n", "envelope ", "noise ", "tone "};
    // The standard fixes the sequence of mt19937, and taking remainders instead of using a
    // distribution keeps this text the same with each library.
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        const char* w = words[rng() % std::size(words)];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        if (rng() % 17 == 0) out.push_back(static_cast<uint8_t>(rng()));  // a rare byte
    }
    // The last word may overshoot, so the text is cut to the exact size.
    out.resize(size);
    return out;
}

Bytes random_bytes(std::size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Byte values with frequencies halving from one to the next: codes far longer
// than the 12-bit first-level table.
Bytes skewed_bytes(std::size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (uint8_t& b : out) {
        // Counts ones before the first zero bit: 0 comes half the time, 1 a quarter, 2 an eighth.
        // The limit of 40 keeps v * 5 at 200 or below, within a byte.
        uint32_t v = 0;
        while (v < 40 && (rng() & 1)) ++v;
        b = static_cast<uint8_t>(v * 5);
    }
    return out;
}

// A register dump like a VTX file's: register-major rows of slowly changing values.
Bytes register_rows(std::size_t frames, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    for (int r = 0; r < 14; ++r) {
        uint8_t value = static_cast<uint8_t>(rng());
        for (std::size_t f = 0; f < frames; ++f) {
            // A value is redrawn in about one frame of nine, which leaves repeats for the matcher
            // to find. Row 13 draws from 0 to 15.
            if (rng() % 9 == 0) value = static_cast<uint8_t>(rng() % (r == 13 ? 16 : 256));
            // In row 13 about two frames in three are 0xFF instead of the value; the other rows do
            // not draw a number here.
            out.push_back(r == 13 && rng() % 3 ? 0xFF : value);
        }
    }
    return out;
}

Bytes every_byte_equally(uint32_t times, uint32_t seed) {
    Bytes out;
    for (uint32_t t = 0; t < times; ++t)
        for (int b = 0; b < 256; ++b) out.push_back(static_cast<uint8_t>(b));
    // The shuffle changes just the order, so each value still occurs `times` times and the literal
    // frequencies stay equal.
    std::shuffle(out.begin(), out.end(), std::mt19937(seed));
    return out;
}

// One input for the encoder, with the options that steer it to a certain stream form.
struct StreamCase {
    const char* name;
    Bytes data;
    EncodeOptions options;
    // libarchive refuses a block whose literal/length code has a single symbol,
    // a form the method allows; lhasa reads it.
    bool libarchive_reads = true;
};

// The options are {matches, block_tokens}. In the long run the first byte is a literal and matches
// of 256 follow, so one starts at 1 + 31 * 256 = 7937 and ends at 8192, over a chunk boundary.
std::vector<StreamCase> stream_cases() {
    return {
        {"text", text_like(50000, 1), {}},
        {"text in small blocks", text_like(30000, 2), {true, 700}},
        {"incompressible", random_bytes(20000, 3), {}},
        {"long codes", skewed_bytes(60000, 4), {}},
        {"register rows", register_rows(3000, 5), {}},
        {"one long run", Bytes(3 * 8192 + 77, 0x5A), {}},
        {"literals only", text_like(9000, 6), {false, 0xFFFF}},
        // Every byte equally often and no matches: all lengths 8, so the
        // code-length code has one symbol; no matches, so has the distance code.
        {"uniform literals", every_byte_equally(40, 7), {false, 0xFFFF}},
        {"one byte value, literals only", Bytes(5000, 'q'), {false, 0xFFFF}, false},
        {"single byte", Bytes(1, 7), {}, false},
    };
}

TEST(Lh5Decode, MatchesIndependentDecodersOnStreamsFromAnotherEncoder) {
    REQUIRE_LIBARCHIVE();
    const bool have_lhasa = lhasa_available();
    bool some_match_crosses_chunk = false;
    uint32_t longest_code = 0;
    for (const StreamCase& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        const Encoded encoded = lh5_encode(c.data, c.options);
        const auto size = static_cast<uint32_t>(c.data.size());
        const uint16_t crc = lha_crc16(c.data);
        // The reference readers must give back the input first; only then does a difference in our
        // decoder's output point to the decoder and not to the test encoder.
        if (c.libarchive_reads) {
            std::string error;
            const std::optional<Bytes> reference = libarchive_decode(encoded.stream, size, crc, error);
            ASSERT_TRUE(reference.has_value()) << "libarchive: " << error;
            ASSERT_EQ(*reference, c.data) << "the test encoder made a bad stream";
        }
        if (have_lhasa) {
            const std::optional<Bytes> reference = lhasa_decode(lha_archive(encoded.stream, size, crc));
            ASSERT_TRUE(reference.has_value()) << "lhasa could not read the stream";
            ASSERT_EQ(*reference, c.data) << "the test encoder made a bad stream";
        }
        EXPECT_EQ(decode(encoded.stream, size), c.data);
        some_match_crosses_chunk = some_match_crosses_chunk || encoded.match_crosses_chunk;
        longest_code = std::max(longest_code, encoded.longest_literal_code);
    }
    // The cases reach the paths that matter.
    EXPECT_TRUE(some_match_crosses_chunk);
    // Without a code longer than the first-level table, the decoder's path for longer codes would
    // go untested.
    EXPECT_GT(longest_code, lh5::literal_table_bits);
    if (!have_lhasa) std::cout << "[ NOTE     ] lhasa's lha not installed: checked against libarchive only\n";
}

TEST(Lh5Decode, MatchesIndependentDecodersOnTheRealVtxStream) {
    QUIBEL_REQUIRE_CORPUS();
    REQUIRE_LIBARCHIVE();
    auto song = test_support::load_corpus("Enlight3.vtx");
    ASSERT_TRUE(song);
    // Only the first file_size bytes of the buffer are taken as the file.
    const Bytes file(song->file_data.begin(), song->file_data.begin() + song->file_size);
    // Lower-case id: five NUL-terminated texts from offset 16, then the stream.
    std::size_t start = 16;
    // Each round finds the next zero byte and steps one past it, so after five rounds `start` is
    // the first byte of the stream.
    for (int text = 0; text < 5; ++text) start = std::find(file.begin() + start, file.end(), 0) - file.begin() + 1;
    const Bytes stream(file.begin() + start, file.end());
    // The unpacked size, little-endian in bytes 12 to 15.
    const uint32_t size = file[12] | file[13] << 8 | file[14] << 16 | file[15] << 24;
    ASSERT_EQ(size, 71680u);

    const Bytes ours = decode(stream, size);
    std::string error;
    // The CRC comes from our own output, so a wrong byte there makes libarchive's check fail as
    // well.
    const std::optional<Bytes> reference = libarchive_decode(stream, size, lha_crc16(ours), error);
    ASSERT_TRUE(reference.has_value()) << "libarchive: " << error;
    EXPECT_EQ(ours, *reference);
    if (lhasa_available()) {
        // An empty optional is not equal to any Bytes, so a failed lhasa run fails this check too.
        EXPECT_EQ(lhasa_decode(lha_archive(stream, size, lha_crc16(ours))), ours);
    }
    // The loader's unpacked module must be the same bytes as the direct decode.
    EXPECT_EQ(Bytes(song->module.begin(), song->module.end()), ours);
}

// ---- Edges ----------------------------------------------------------------------

TEST(Lh5Decode, OutputSizeZeroReadsOnlyThePrimingBytesAndWritesNothing) {
    // Plain text, not a valid stream: with an output size of 0 only its first two bytes matter.
    const Bytes stream = text_like(100, 8);
    Lh5Decoder decoder;
    lh5_start(decoder, stream.data(), static_cast<uint32_t>(stream.size()), 0);
    EXPECT_EQ(decoder.input_position, 2u);
    // The first byte is the high half of the 16-bit buffer, as bits are read from the top.
    EXPECT_EQ(decoder.bit_buffer, stream[0] << 8 | stream[1]);

    uint8_t sentinel = 0xAA;
    lh5_decode(stream.data(), static_cast<uint32_t>(stream.size()), &sentinel, 0);
    EXPECT_EQ(sentinel, 0xAA);
}

TEST(Lh5Decode, EmptyInputGivesZerosOfTheRequestedSize) {
    EXPECT_EQ(decode({}, 1000), Bytes(1000, 0));
    // More than two windows of 8192 bytes, so the zeros have to go on after the window wraps; here
    // the input pointer is null as well.
    Bytes out(20000, 0xAA);
    lh5_decode(nullptr, 0, out.data(), static_cast<uint32_t>(out.size()));
    EXPECT_EQ(out, Bytes(20000, 0));
}

TEST(Lh5Decode, OneSymbolCodesDecodeWithoutConsumingBits) {
    // Block 1: one code, the literal 'A', for 1 symbol. Block 2: one code, the
    // longest match, with one distance class (0, the previous byte) for the rest.
    BitWriter out;
    // The fields in order: token count, empty code-length code, one literal/length symbol, one
    // distance class.
    out.put(16, 1);
    out.put(5, 0), out.put(5, 0);
    out.put(9, 0), out.put(9, 'A');
    out.put(4, 0), out.put(4, 0);
    // Far more tokens than needed: after the first 'A', 29999 bytes take 118 matches of 256, and
    // the output size ends the decoding inside the last one.
    out.put(16, 0xFFFF);
    out.put(5, 0), out.put(5, 0);
    // Symbol 509 is a match of 509 - 253 = 256 bytes.
    out.put(9, 0), out.put(9, 509);
    out.put(4, 0), out.put(4, 0);
    const Bytes stream = out.finish();
    EXPECT_EQ(decode(stream, 30000), Bytes(30000, 'A'));
}

TEST(Lh5Decode, TruncatedStreamStillFillsTheRequestedSize) {
    const Bytes data = text_like(40000, 9);
    const Bytes stream = lh5_encode(data).stream;
    // Cut at a byte position, which may fall in the middle of a code.
    const Bytes half(stream.begin(), stream.begin() + stream.size() / 2);
    const Bytes out = decode(half, static_cast<uint32_t>(data.size()));
    ASSERT_EQ(out.size(), data.size());
    // What the first half of the stream holds decodes as before.
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 10000, out.begin()));
    // Decoding more than the stream holds goes on past its end without harm.
    const Bytes longer = decode(stream, static_cast<uint32_t>(data.size() + 50000));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), longer.begin()));
}

TEST(Lh5DecodePacked, StopsAWindowAfterTheStreamRunsOut) {
    const Bytes data = text_like(40000, 9);
    const Bytes stream = lh5_encode(data).stream;
    const Bytes half(stream.begin(), stream.begin() + stream.size() / 2);
    BitWriter one_symbol;  // one code, the literal 'A', for 65536 symbols: no bit per symbol
    // The count field has 16 bits, and 0 stands for 65536.
    one_symbol.put(16, 0);
    one_symbol.put(5, 0), one_symbol.put(5, 0);
    one_symbol.put(9, 0), one_symbol.put(9, 'A');
    one_symbol.put(4, 0), one_symbol.put(4, 0);
    const Bytes repeated = one_symbol.finish();
    const auto window = static_cast<std::size_t>(lh5::window_size);
    struct Case {
        const char* what;
        Bytes stream;
        uint32_t asked;
        // The expected return value: true if the packed bytes hold all that was asked for.
        bool whole;
        // An upper bound, not an exact size, and without the byte already in the output vector.
        std::size_t largest_output;
    };
    // For the 64 MiB beyond the data the bound is 40000 / 8192 * 8192 + 2 * 8192 = 49152, so the
    // output must stop soon after the stream does and not grow to the size asked.
    const Case cases[] = {
        {"the whole stream", stream, 40000, true, 40000},
        {"more than the stream holds", stream, 40000 + (64u << 20), false, 40000 / window * window + 2 * window},
        {"half the stream", half, 40000, false, 40000},
        {"no stream", {}, 64u << 20, false, window},
        {"a block that decodes without bits", repeated, 65536, true, 65536},
        {"past that block", repeated, 65537, false, 65537},
    };
    for (const Case& c : cases) {
        // The 7 stands for earlier content that must survive, which is why the checks below
        // subtract 1 from the size.
        Bytes out = {7};
        const bool whole = lh5_decode_packed(c.stream.data(), static_cast<uint32_t>(c.stream.size()), out, c.asked);
        EXPECT_EQ(whole, c.whole) << c.what;
        ASSERT_GE(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0], 7) << c.what << ": appended";
        EXPECT_LE(out.size() - 1, c.largest_output) << c.what;
        if (c.whole) {
            EXPECT_EQ(out.size() - 1, c.asked) << c.what;
        }
        // What the packed bytes hold decodes as the plain decoder gives it.
        const std::size_t got = out.size() - 1;
        // A run that ended early may have a last window made from bits past the end, so that
        // window is left out: of 20000 bytes the first 11808 are compared, and of 8192 or fewer
        // none.
        const std::size_t held = c.whole ? got : (got > window ? got - window : 0);
        const Bytes plain = decode(c.stream, static_cast<uint32_t>(held));
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin() + 1)) << c.what;
    }
}

TEST(Lh5BuildTable, IncompleteOrOverlongSetsKeepThePreviousTable) {
    Lh5Decoder decoder;
    uint16_t table[256];
    // A complete set: 1/2 + 1/4 + 1/8 + 1/8 = 1, so the 256 entries are filled exactly.
    const uint8_t complete[4] = {1, 2, 3, 3};
    ASSERT_TRUE(build_decode_table(decoder, 4, complete, 8, table));
    // A code of length L fills 256 >> L entries: 128 for symbol 0, 64 for symbol 1, then 32 each,
    // so symbol 2 starts at 192 and symbol 3 at 224.
    EXPECT_EQ(std::count(table, table + 256, 0), 128);
    EXPECT_EQ(std::count(table, table + 256, 1), 64);
    EXPECT_EQ(table[192], 2);
    EXPECT_EQ(table[224], 3);

    const std::vector<std::vector<uint8_t>> refused = {
        {1, 2, 3, 0},     // space left over
        {1, 1, 1, 0},     // oversubscribed
        {0, 0, 0, 0},     // no code at all
        {1, 2, 3, 17},    // a length beyond 16
        {1, 1, 1, 1},     // 2^17 in total: looks complete if counted in 16 bits
    };
    // The last good table, which must still be there after each refused set.
    uint16_t before[256];
    std::copy(table, table + 256, before);
    for (const auto& lengths : refused) {
        EXPECT_FALSE(build_decode_table(decoder, 4, lengths.data(), 8, table));
        EXPECT_TRUE(std::equal(table, table + 256, before));
    }
}

TEST(Lh5Decode, DamagedStreamsGiveDeterministicOutputOfTheRequestedSize) {
    // Stale tables from earlier blocks must neither hang the tree walks nor
    // index outside the decoder's arrays.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        Bytes stream = random_bytes(600 + seed * 37, seed);
        if (seed % 2 == 0) {
            stream = lh5_encode(text_like(5000, seed)).stream;
            // For these seeds the low byte of seed * 31 is not zero, so each touched byte really
            // changes. Starting at byte 3 leaves the first block's token count whole.
            for (std::size_t i = 3; i < stream.size(); i += 97) stream[i] ^= static_cast<uint8_t>(seed * 31);
        }
        // From 3911 to 39440 bytes, so some outputs fit in one window and others wrap it several
        // times.
        const uint32_t size = 3000 + seed * 911;
        const Bytes first = decode(stream, size);
        ASSERT_EQ(first.size(), size);
        // A second run on the same stream must agree, which it might not if the output depended on
        // memory that was not set.
        EXPECT_EQ(decode(stream, size), first) << "seed " << seed;
    }
}

}  // namespace
