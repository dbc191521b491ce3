// The format table: one row per format, in the order the content checks run,
// and the choice of a song's row from its bytes, or else its extension.
#include "formats/format_table.h"

#include <algorithm>
#include <vector>
#include <string_view>

#include "formats/containers/ts.h"
#include "formats/streams/ayc.h"
#include "formats/streams/psg.h"
#include "formats/streams/vtx.h"
#include "formats/streams/ym.h"
#include "formats/text/txt.h"
#include "formats/trackers/as0.h"
#include "formats/trackers/asc.h"
#include "formats/trackers/ftc.h"
#include "formats/trackers/gtr.h"
#include "formats/trackers/psc.h"
#include "formats/trackers/psm.h"
#include "formats/trackers/pt1.h"
#include "formats/trackers/pt2.h"
#include "formats/trackers/pt3.h"
#include "formats/trackers/sqt.h"
#include "formats/trackers/st1.h"
#include "formats/trackers/st3.h"
#include "formats/trackers/stc.h"
#include "formats/trackers/stp.h"
#include "zxay/ayfile.h"

namespace {

// A tracker format's song operations: its player on the song's own module and chip 0.
template <const ChipPlayer& player>
void tracker_init(Song& song) {
    player.start(song_chip_module(song));
}
template <const ChipPlayer& player>
void tracker_frame(Song& song) {
    player.play_frame(song_chip_module(song));
}
template <const ChipPlayer& player>
void tracker_info(Song& song) {
    ModuleInfo info;
    player.read_info(song_chip_module(song), info);
    song.length = info.length;
    song.loop_frame = info.loop_frame;
    wide_assign(song.name, info.name);
    wide_assign(song.author, info.author);
}

template <const ChipPlayer& player>
constexpr FormatHandler tracker(const char* name, const char16_t* extension, DetectOperation detect) {
    return {extension, tracker_init<player>, tracker_frame<player>, free_player_state, tracker_info<player>,
            detect, 0, &player, true, name};
}

constexpr FormatHandler whole_song(const char* name, const char16_t* extension, DetectOperation detect,
                                   PlayerOperation init, PlayerOperation play, PlayerOperation info,
                                   PlayerOperation cleanup = free_player_state) {
    return {extension, init, play, cleanup, info, detect, 0, nullptr, true, name};
}

// The container's row: its player gets the tracker players from this table.
void ts_row_init(Song& song) { ts_init_player(song, contained_players()); }
bool ts_row_detect(const uint8_t* bytes, uint32_t size) { return ts_detect(bytes, size, contained_players()); }

}  // namespace

constexpr FormatHandler format_table[format_count] = {
    // The rows with a signature at a fixed place come first: they take nothing of the others'.
    {u".ay", ayfile_init_player, nullptr, ayfile_cleanup_player, ayfile_read_info, ayfile_detect, 1, nullptr, true, "AY"},
    whole_song("VTX", u".vtx", vtx_detect, vtx_init_player, vtx_play_frame, vtx_read_info),
    whole_song("PSG", u".psg", psg_detect, psg_init_player, psg_play_frame, psg_read_info),
    // Before the tracker rows: a container of two SQT modules passes the SQT check.
    whole_song("TS", u".ts", ts_row_detect, ts_row_init, ts_play_frame, ts_read_info),
    tracker<asc_chip_player>("ASC", u".asc", asc_detect),
    tracker<pt2_chip_player>("PT2", u".pt2", pt2_detect),
    // Its own operations: a PT3 file may carry a second module, for a second chip.
    {u".pt3", pt3_init_player, pt3_play_frame, pt3_cleanup_player, pt3_read_info, pt3_detect, 0, &pt3_chip_player,
     true, "PT3"},
    tracker<stc_chip_player>("STC", u".stc", stc_detect),
    tracker<stp_chip_player>("STP", u".stp", stp_detect),
    tracker<psc_chip_player>("PSC", u".psc", psc_detect),
    tracker<sqt_chip_player>("SQT", u".sqt", sqt_detect),
    tracker<pt1_chip_player>("PT1", u".pt1", pt1_detect),
    whole_song("YM", u".ym", ym_detect, ym_init_player, ym_play_frame, ym_read_info),
    tracker<st1_chip_player>("ST1", u".st1", st1_detect),
    tracker<st3_chip_player>("ST3", u".st3", st3_detect),
    // After ASC: a module of either layout may pass the ASC check, which then plays it.
    tracker<as0_chip_player>("AS0", u".as0", as0_detect),
    // A text file that is no module is just text: the .txt row takes its files by content alone.
    {u".txt", txt_init_player, pt3_play_frame, pt3_cleanup_player, txt_read_info, txt_detect, 0, nullptr, false, "TXT"},
    tracker<psm_chip_player>("PSM", u".psm", psm_detect),
    tracker<gtr_chip_player>("GTR", u".gtr", gtr_detect),
    tracker<ftc_chip_player>("FTC", u".ftc", ftc_detect),
    whole_song("AYC", u".ayc", ayc_detect, ayc_init_player, ayc_play_frame, ayc_read_info),
};

namespace {

bool extension_matches(const WideString& folded_path, const char16_t* extension) {
    const std::u16string_view ext(extension);
    return folded_path.size() >= ext.size() &&
           std::u16string_view(folded_path).substr(folded_path.size() - ext.size()) == ext;
}

}  // namespace

// Gathered on first use rather than at compile time: the sanitizers' checks
// make a function's address no constant expression.
std::span<const ContainedPlayer> contained_players() {
    static const std::vector<ContainedPlayer> rows = [] {
        std::vector<ContainedPlayer> found;
        for (const FormatHandler& row : format_table)
            if (row.chip_player != nullptr) found.push_back({row.detect, row.chip_player});
        return found;
    }();
    return rows;
}

void free_player_state(Song& song) { song.player_state.reset(); }

int32_t choose_format(const FormatHandler* rows, std::size_t row_count, const uint8_t* bytes, uint32_t size,
                      const WideString& path) {
    for (std::size_t i = 0; i < row_count; ++i)
        if (rows[i].detect != nullptr && rows[i].detect(bytes, size)) return static_cast<int32_t>(i);
    WideString folded = path;
    for (char16_t& c : folded)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    for (std::size_t i = 0; i < row_count; ++i)
        if (rows[i].detect != nullptr && rows[i].taken_by_extension && extension_matches(folded, rows[i].extension))
            return static_cast<int32_t>(i);
    return -1;
}

int32_t select_format_in(Song& song, const FormatHandler* rows, std::size_t row_count) {
    const uint32_t size = static_cast<uint32_t>(std::min<std::size_t>(song.file_size, song.file_data.size()));
    const int32_t chosen = choose_format(rows, row_count, song.file_data.data(), size, song.path);
    if (chosen < 0) return -1;
    song.is_z80 = rows[chosen].is_z80;
    song_configure_chips(song);
    return chosen;
}

int32_t select_format(Song& song) { return select_format_in(song, format_table, format_count); }

bool read_song_info(Song& song) {
    song.length = 0;
    song.loop_frame = 0;
    song.track_count = 1;
    song.name.clear();
    song.author.clear();
    const int32_t row = song.format_index;
    if (row < 0 || static_cast<std::size_t>(row) >= format_count || format_table[row].read_info == nullptr)
        return false;
    format_table[row].read_info(song);
    return true;
}
