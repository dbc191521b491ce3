#include "formats/format_table.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "formats/trackers/as0.h"
#include "formats/trackers/asc.h"
#include "formats/streams/ayc.h"
#include "formats/trackers/ftc.h"
#include "formats/trackers/gtr.h"
#include "formats/trackers/psm.h"
#include "formats/trackers/psc.h"
#include "formats/streams/psg.h"
#include "formats/trackers/pt1.h"
#include "formats/trackers/pt2.h"
#include "formats/trackers/pt3.h"
#include "formats/trackers/sqt.h"
#include "formats/trackers/stc.h"
#include "formats/trackers/st1.h"
#include "formats/trackers/st3.h"
#include "formats/trackers/stp.h"
#include "formats/containers/ts.h"
#include "formats/text/txt.h"
#include "formats/streams/vtx.h"
#include "formats/streams/ym.h"
#include "zxay/ayfile.h"

// A row whose player is not built yet carries no operations: it accepts nothing,
// by content or by extension.
const FormatHandler format_table[format_count] = {
    {u".ay", ayfile_init_player, nullptr, ayfile_cleanup_player, ayfile_read_info, ayfile_detect, 1},
    {u".vtx", vtx_init_player, vtx_play_frame, free_player_state, vtx_read_info, vtx_detect, 0},
    {u".psg", psg_init_player, psg_play_frame, free_player_state, psg_read_info, psg_detect, 0},
    {u".asc", asc_init_player, asc_play_frame, free_player_state, asc_read_info, asc_detect, 0, &asc_chip_player},
    {u".pt2", pt2_init_player, pt2_play_frame, free_player_state, pt2_read_info, pt2_detect, 0, &pt2_chip_player},
    {u".pt3", pt3_init_player, pt3_play_frame, pt3_cleanup_player, pt3_read_info, pt3_detect, 0, &pt3_chip_player},
    {u".stc", stc_init_player, stc_play_frame, free_player_state, stc_read_info, stc_detect, 0, &stc_chip_player},
    {u".stp", stp_init_player, stp_play_frame, free_player_state, stp_read_info, stp_detect, 0, &stp_chip_player},
    {u".psc", psc_init_player, psc_play_frame, free_player_state, psc_read_info, psc_detect, 0, &psc_chip_player},
    {u".sqt", sqt_init_player, sqt_play_frame, free_player_state, sqt_read_info, sqt_detect, 0, &sqt_chip_player},
    {u".pt1", pt1_init_player, pt1_play_frame, free_player_state, pt1_read_info, pt1_detect, 0, &pt1_chip_player},
    {u".ym", ym_init_player, ym_play_frame, free_player_state, ym_read_info, ym_detect, 0},
    // Before the tracker rows: a container of two SQT modules passes the SQT check.
    {u".ts", ts_init_player, ts_play_frame, free_player_state, ts_read_info, ts_detect, 0, nullptr, 3},
    {u".st1", st1_init_player, st1_play_frame, free_player_state, st1_read_info, st1_detect, 0, &st1_chip_player},
    {u".st3", st3_init_player, st3_play_frame, free_player_state, st3_read_info, st3_detect, 0, &st3_chip_player},
    {u".as0", as0_init_player, as0_play_frame, free_player_state, as0_read_info, as0_detect, 0, &as0_chip_player},
    // A text file that is no module is just text: the .txt row takes its files by content alone.
    {u".txt", txt_init_player, pt3_play_frame, pt3_cleanup_player, txt_read_info, txt_detect, 0, nullptr, -1, false},
    {u".psm", psm_init_player, psm_play_frame, free_player_state, psm_read_info, psm_detect, 0, &psm_chip_player},
    {u".gtr", gtr_init_player, gtr_play_frame, free_player_state, gtr_read_info, gtr_detect, 0, &gtr_chip_player},
    {u".ftc", ftc_init_player, ftc_play_frame, free_player_state, ftc_read_info, ftc_detect, 0, &ftc_chip_player},
    {u".ayc", ayc_init_player, ayc_play_frame, free_player_state, ayc_read_info, ayc_detect, 0},
};

void free_player_state(Song& song) { song.player_state.reset(); }

static bool extension_matches(const WideString& folded_path, const char16_t* extension) {
    const std::u16string_view ext(extension);
    return folded_path.size() >= ext.size() &&
           std::u16string_view(folded_path).substr(folded_path.size() - ext.size()) == ext;
}

int32_t select_format_in(Song& song, const FormatHandler* rows, std::size_t row_count) {
    // Each check gets a copy of exactly the file's bytes, nothing after them.
    const std::vector<uint8_t> scratch(song.file_data.begin(),
                                       song.file_data.begin() + std::min<std::size_t>(song.file_size, song.file_data.size()));
    const auto accepts = [&](std::size_t i) {
        return rows[i].detect != nullptr && rows[i].detect(scratch.data(), static_cast<uint32_t>(scratch.size()));
    };
    int32_t chosen = -1;
    for (std::size_t i = 0; i < row_count && chosen < 0; ++i) {
        for (std::size_t early = 0; early < row_count && chosen < 0; ++early)
            if (rows[early].checked_before == static_cast<int32_t>(i) && accepts(early))
                chosen = static_cast<int32_t>(early);
        if (chosen < 0 && rows[i].checked_before < 0 && accepts(i)) chosen = static_cast<int32_t>(i);
    }
    if (chosen < 0) {
        WideString folded = song.path;
        for (char16_t& c : folded)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        for (std::size_t j = 0; j < row_count && chosen < 0; ++j) {
            if (rows[j].detect != nullptr && rows[j].taken_by_extension && extension_matches(folded, rows[j].extension))
                chosen = static_cast<int32_t>(j);
        }
        if (chosen < 0) return -1;
    }
    song.is_z80 = rows[chosen].is_z80;
    song_configure_chips(song);
    return chosen;
}

int32_t select_format(Song& song) { return select_format_in(song, format_table, format_count); }

bool read_file_bytes(const WideString& path, std::vector<uint8_t>& buffer, uint32_t& size) {
    size = 0;
    // Paths are widened byte by byte, so narrowing them back is exact.
    std::string narrow;
    narrow.reserve(path.size());
    for (char16_t c : path) narrow.push_back(static_cast<char>(c & 0xFF));
    std::FILE* file = std::fopen(narrow.c_str(), "rb");
    if (file == nullptr) return false;
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    // Directories and other unseekable paths report no usable length.
    if (length <= 0 || static_cast<unsigned long>(length) > 0xFFFFFFFFul) {
        std::fclose(file);
        return false;
    }
    const auto wanted = static_cast<std::size_t>(length);
    buffer.assign(std::max<std::size_t>(wanted, 65536), 0);
    const std::size_t got = std::fread(buffer.data(), 1, wanted, file);
    const bool failed = std::ferror(file) != 0 || got != wanted;
    std::fclose(file);
    if (failed) {
        buffer.clear();
        return false;
    }
    size = static_cast<uint32_t>(wanted);
    return true;
}

bool load_song_file(Song& song) {
    song.current_frame = 0;
    song.length = 0;
    song.init_player = nullptr;
    song.play_frame = nullptr;
    song.file_data.clear();
    song.module.clear();
    uint32_t size = 0;
    if (!read_file_bytes(song.path, song.file_data, size)) return false;
    song.file_size = song.module_size = size;
    song.module.assign(song.file_data.size(), 0);
    return true;
}

bool prepare_player(Song& song) {
    const int32_t row = select_format(song);
    song.format_index = row;
    if (row < 0) return false;
    std::copy(song.file_data.begin(), song.file_data.begin() + song.file_size, song.module.begin());
    song.init_player = format_table[row].init_player;
    song.play_frame = format_table[row].play_frame;
    song.cleanup_player = format_table[row].cleanup_player;
    return true;
}

bool read_song_info(Song& song) {
    song.length = 0;
    song.loop_frame = 0;
    song.track_count = 1;
    song.name.clear();
    song.author.clear();
    const int32_t row = select_format(song);
    song.format_index = row;
    if (row < 0 || format_table[row].read_info == nullptr) return false;
    format_table[row].read_info(song);
    return true;
}
