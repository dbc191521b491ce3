// Pattern decoding shared by the compiled-module players whose channels skip
// rows (FTC, GTR, PSM): the three channel streams of a pattern are read once,
// into a table of rows, before anything plays.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// One channel's read position in its stream while a pattern is decoded.
struct ChannelCursor {
    uint32_t offset = 0;
    uint32_t skip = 0;     // rows the channel stays silent after each row it reads
    uint32_t counter = 0;  // rows left before it reads again
};

template <class Cell>
struct DecodedRow {
    std::array<std::optional<Cell>, 3> cells;  // none: the channel reads nothing in this row
    uint8_t tempo = 0;                          // 0: the row keeps the tempo
};

template <class Cell>
using DecodedRows = std::vector<DecodedRow<Cell>>;

// Decodes one pattern. `due_ends(channel, cursor)` is the pattern-end test for a
// channel about to read; `read_cell(channel, cursor, row)` reads that channel's
// bytes of one row into row.cells[channel] and leaves cursor.skip as the row set
// it; false refuses the module. A pattern that reaches row 64 without its end
// stops after the row being read then, which step skips can carry past 64.
template <class Cell, class DueEnds, class ReadCell>
std::optional<DecodedRows<Cell>> decode_pattern_rows(std::array<ChannelCursor, 3> channels, DueEnds due_ends,
                                                     ReadCell read_cell) {
    DecodedRows<Cell> rows;
    uint32_t r = 0;
    while (r < 64) {
        const uint32_t idle = std::min({channels[0].counter, channels[1].counter, channels[2].counter});
        if (idle > 0) {
            for (ChannelCursor& c : channels) c.counter -= idle;
            r += idle;
        }
        for (int ch = 0; ch < 3; ++ch) {
            if (channels[ch].counter == 0 && due_ends(ch, channels[ch])) {
                rows.resize(std::max<uint32_t>(r, 1));
                return rows;
            }
        }
        rows.resize(r + 1);
        for (int ch = 0; ch < 3; ++ch) {
            ChannelCursor& c = channels[ch];
            if (c.counter > 0) {
                --c.counter;
                continue;
            }
            if (!read_cell(ch, c, rows[r])) return std::nullopt;
            c.counter = c.skip;
        }
        ++r;
    }
    return rows;
}
