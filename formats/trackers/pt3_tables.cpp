// PT3 tone-period and volume tables. The tracker changed its tables at version
// 4 (periods) and version 5 (volume), so old modules keep their old pitch.
#include <array>

#include "formats/trackers/pt3.h"
#include "formats/trackers/pt_note_table.h"

namespace {

// Twelve notes to a line, eight octaves; a period about halves from one octave to the next (3105,
// 1552, 776), and a smaller period is a higher pitch.
constexpr uint16_t table0_old[96] = {
    3105, 2931, 2766, 2611, 2464, 2326, 2195, 2072, 1956, 1846, 1742, 1645,
    1552, 1465, 1383, 1305, 1232, 1163, 1097, 1036, 978,  923,  871,  822,
    776,  732,  691,  652,  616,  581,  548,  518,  489,  461,  435,  411,
    388,  366,  345,  326,  308,  290,  274,  259,  244,  230,  217,  205,
    194,  183,  172,  163,  154,  145,  137,  129,  122,  115,  108,  102,
    97,   91,   86,   81,   77,   72,   68,   64,   61,   57,   54,   51,
    48,   45,   43,   40,   38,   36,   34,   32,   30,   28,   27,   25,
    24,   22,   21,   20,   19,   18,   17,   16,   15,   14,   13,   12,
};

// Each entry equals the one in table0_old or is one higher: note 0 goes from 3105 to 3106, note 8
// stays at 1956.
constexpr uint16_t table0_new[96] = {
    3106, 2931, 2767, 2611, 2465, 2327, 2196, 2073, 1956, 1847, 1743, 1645,
    1553, 1466, 1383, 1306, 1232, 1163, 1098, 1036, 978,  923,  871,  823,
    776,  733,  692,  653,  616,  582,  549,  518,  489,  462,  436,  411,
    388,  366,  346,  326,  308,  291,  274,  259,  245,  231,  218,  206,
    194,  183,  173,  163,  154,  145,  137,  130,  122,  115,  109,  103,
    97,   92,   86,   82,   77,   73,   69,   65,   61,   58,   54,   51,
    49,   46,   43,   41,   39,   36,   34,   32,   31,   29,   27,   26,
    24,   23,   22,   20,   19,   18,   17,   16,   15,   14,   13,   12,
};

constexpr uint16_t table2_old[96] = {
    3390, 3200, 3020, 2850, 2690, 2540, 2396, 2262, 2136, 2016, 1902, 1796,
    1695, 1600, 1510, 1425, 1345, 1270, 1198, 1131, 1068, 1008, 951,  898,
    847,  800,  755,  712,  673,  635,  599,  566,  534,  504,  476,  449,
    424,  400,  377,  356,  336,  317,  300,  283,  267,  252,  238,  224,
    212,  200,  189,  178,  168,  159,  150,  141,  133,  126,  119,  112,
    106,  100,  94,   89,   84,   80,   75,   71,   67,   63,   60,   56,
    53,   50,   47,   45,   42,   40,   38,   36,   34,   32,   30,   29,
    27,   26,   25,   24,   21,   20,   19,   18,   17,   16,   15,   14,
};

// Note 0 drops from 3390 to 3344, so modules of version 4 on sound slightly higher there than
// older ones.
constexpr uint16_t table2_new[96] = {
    3344, 3157, 2980, 2812, 2655, 2506, 2365, 2232, 2107, 1989, 1877, 1772,
    1672, 1578, 1490, 1406, 1327, 1253, 1182, 1116, 1053, 994,  939,  886,
    836,  789,  745,  703,  664,  626,  591,  558,  527,  497,  469,  443,
    418,  395,  372,  352,  332,  313,  296,  279,  263,  249,  235,  221,
    209,  197,  186,  176,  166,  157,  148,  140,  132,  124,  117,  111,
    105,  99,   93,   88,   83,   78,   74,   70,   66,   62,   59,   55,
    52,   49,   47,   44,   41,   39,   37,   35,   33,   31,   29,   28,
    26,   25,   23,   22,   21,   20,   18,   17,   16,   15,   14,   13,
};

// This is table0_new moved up by one note, with 3290 put in front: entry 1 is 3106, entry 2 is
// 2931. The one exception is entry 43, 275 where the shifted table has 274.
constexpr uint16_t table3_old[96] = {
    3290, 3106, 2931, 2767, 2611, 2465, 2327, 2196, 2073, 1956, 1847, 1743,
    1645, 1553, 1466, 1383, 1306, 1232, 1163, 1098, 1036, 978,  923,  871,
    823,  776,  733,  692,  653,  616,  582,  549,  518,  489,  462,  436,
    411,  388,  366,  346,  326,  308,  291,  275,  259,  245,  231,  218,
    206,  194,  183,  173,  163,  154,  145,  137,  130,  122,  115,  109,
    103,  97,   92,   86,   82,   77,   73,   69,   65,   61,   58,   54,
    51,   49,   46,   43,   41,   39,   36,   34,   32,   31,   29,   27,
    26,   24,   23,   22,   20,   19,   18,   17,   16,   15,   14,   13,
};

// Version 4 on corrected one period of table 3.
constexpr std::array<uint16_t, 96> make_table3_new() {
    std::array<uint16_t, 96> table{};
    for (int i = 0; i < 96; ++i) table[i] = table3_old[i];
    // Note 43 goes from 275 to 274, which makes entries 1 to 95 equal to entries 0 to 94 of
    // table0_new.
    table[43] = 274;
    return table;
}
constexpr std::array<uint16_t, 96> table3_new = make_table3_new();

using VolumeTable = std::array<uint8_t, 256>;

// Indexed by volume * 16 + amplitude.
constexpr VolumeTable make_volume_table(bool rounded) {
    // Both formulas give 0 for volume 0 and pass the amplitude through at volume 15, and no result
    // exceeds 15. In between they can differ: volume 3 with amplitude 3 gives 12 / 16 = 0 in the
    // old one and 16 / 15 = 1 in the rounded one.
    VolumeTable table{};
    for (int volume = 0; volume < 16; ++volume)
        for (int amplitude = 0; amplitude < 16; ++amplitude)
            table[volume * 16 + amplitude] = static_cast<uint8_t>(
                rounded ? (volume * amplitude + 7) / 15 : ((volume + 1) * amplitude) / 16);
    return table;
}
constexpr VolumeTable volume_table_old = make_volume_table(false);  // version 4 or lower
constexpr VolumeTable volume_table_new = make_volume_table(true);   // version 5 or higher

}  // namespace

const uint16_t* pt3_period_table(uint8_t table_number, int32_t version) {
    const bool old = version <= 3;
    switch (table_number) {
        case 0: return old ? table0_old : table0_new;
        case 1: return pt_note_table;
        case 2: return old ? table2_old : table2_new;
        // Any number from 3 up ends here, so an unexpected table byte still gets a table of 96
        // periods.
        default: return old ? table3_old : table3_new.data();
    }
}

uint8_t pt3_volume(int32_t version, uint8_t volume, uint8_t amplitude) {
    // The limit is one version later than for the periods: a version 4 module has the new pitches
    // with the old volumes.
    const VolumeTable& table = version <= 4 ? volume_table_old : volume_table_new;
    // The masks keep the index within 0 to 255; an amplitude of 16 would count as 0, so
    // step_channel limits it first.
    return table[(volume & 0x0F) * 16 + (amplitude & 0x0F)];
}
