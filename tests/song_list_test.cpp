// The collection walker and the length plan shared by quibel convert and play.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "tools/quibel/length_plan.h"
#include "tools/quibel/song_list.h"

namespace fs = std::filesystem;

namespace {

// Two frames of PSG, the second with a tone on channel A.
std::vector<uint8_t> tiny_psg() {
    // The header is 16 bytes: the four signature bytes set below, then zeros. The data is appended
    // after it.
    std::vector<uint8_t> song(16, 0);
    song[0] = 'P', song[1] = 'S', song[2] = 'G', song[3] = 0x1A;
    for (uint8_t b : {0xFF, 0x00, 0x40, 0x08, 0x0F, 0x07, 0x3E, 0xFF}) song.push_back(b);
    return song;
}

// Creates the parent folders, so callers can name nested paths. The stream is a temporary, so the
// file is flushed and closed before this returns and can be read at once.
void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(SongList, FoldersWalkInSortedOrderAfterNamedFilesInPlace) {
    const fs::path root = test_support::scratch_path("song_list");
    // Clears what an earlier run may have left if it stopped before its own cleanup; a stale file
    // would show up as an extra entry.
    fs::remove_all(root);
    for (const char* name : {"tree/b.psg", "tree/a/z.psg", "tree/a/y/x.psg", "tree/A.psg", "tree/notes.txt", "one.psg"})
        write_file(root / name, tiny_psg());
    const auto inputs =
        collect_inputs({(root / "one.psg").string(), (root / "tree").string(), (root / "missing").string()});
    std::vector<std::string> relative;
    // The star folds the named flag into the string, so one comparison checks order, relative path
    // and flag together.
    for (const InputFile& input : inputs) relative.push_back(input.relative + (input.named ? "*" : ""));
    // Sorting is by byte value, so "A.psg" comes before "a/". A subfolder's files stand at the
    // subfolder's place, and notes.txt is listed too: the walk does not filter by content or
    // extension.
    EXPECT_EQ(relative, (std::vector<std::string>{"one.psg*", "A.psg", "a/y/x.psg", "a/z.psg", "b.psg", "notes.txt",
                                                  "missing*"}));
    EXPECT_EQ(inputs[2].path, (root / "tree" / "a" / "y" / "x.psg").string());
    // The missing argument keeps its place in the list, as a failure.
    for (std::size_t i = 0; i + 1 < inputs.size(); ++i) EXPECT_EQ(inputs[i].kind, InputKind::file) << i;
    EXPECT_EQ(inputs.back().kind, InputKind::failed);
    EXPECT_EQ(inputs.back().reason, "no such file or folder");
    fs::remove_all(root);
}

// Permission bits do not stop root: a root run looks as the unprivileged user.
struct AsUnprivilegedUser {
    // The group goes first, while the process is still root; after seteuid it would lack the right
    // to change it. For a non-root run the chain stops at the first test and nothing is switched.
    bool switched = ::geteuid() == 0 && ::setegid(65534) == 0 && ::seteuid(65534) == 0;
    // Undone in reverse: user 0 must be effective again before the group can be set back. This
    // works because only the effective ids were changed.
    ~AsUnprivilegedUser() {
        if (switched && ::seteuid(0) == 0) (void)::setegid(0);
    }
};

// Entries that are no file to read are skipped, each with its reason; a
// folder or file that cannot be read is a failure; nothing blocks on a FIFO.
TEST(SongList, EntriesThatAreNoFilesAreSkippedAndUnreadableOnesFail) {
    const fs::path root = test_support::scratch_path("song_list_odd");
    fs::remove_all(root);
    const fs::path tree = root / "tree";
    write_file(tree / "ok.psg", tiny_psg());
    write_file(tree / "sub" / "x.psg", tiny_psg());
    write_file(tree / "locked" / "y.psg", tiny_psg());
    write_file(tree / "secret.psg", tiny_psg());
    // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang
    // the test.
    ASSERT_EQ(::mkfifo((tree / "fifo.psg").c_str(), 0644), 0);
    // Link targets are relative to the folder that holds the link, so this one names a file in
    // tree that does not exist.
    fs::create_symlink("nowhere.psg", tree / "dangling.psg");
    fs::create_symlink("loop.psg", tree / "loop.psg");
    fs::create_symlink("sub", tree / "folder_link.pt3");
    fs::create_symlink("ok.psg", tree / "file_link.psg");
    // Permissions are taken away only after the files inside have been written.
    fs::permissions(tree / "locked", fs::perms::none);
    fs::permissions(tree / "secret.psg", fs::perms::none);
    // Declared outside the block so that the results outlast the switch of user; the checks and
    // the cleanup then run under the original ids.
    std::vector<InputFile> inputs;
    std::string secret_reason, fifo_reason;
    bool secret_readable = true, fifo_readable = true;
    {
        const AsUnprivilegedUser user;
        inputs = collect_inputs({tree.string(), (tree / "fifo.psg").string()});
        secret_readable = readable_regular_file((tree / "secret.psg").string(), secret_reason);
        fifo_readable = readable_regular_file((tree / "fifo.psg").string(), fifo_reason);
    }
    // Without this a non-root run could not enter the folder to delete it. It comes before the
    // first assertion on the results, so a failure still leaves a tree that the next run can
    // remove.
    fs::permissions(tree / "locked", fs::perms::owner_all);
    const struct {
        const char* relative;
        InputKind kind;
        const char* reason;
    } expected[] = {
        {"dangling.psg", InputKind::skipped, "a link to nothing"},
        {"fifo.psg", InputKind::skipped, "a FIFO"},
        {"file_link.psg", InputKind::file, ""},
        {"folder_link.pt3", InputKind::skipped, "a link to a folder, not followed"},
        {"locked", InputKind::failed, "cannot read the folder: Permission denied"},
        {"loop.psg", InputKind::skipped, "a link that loops"},
        {"ok.psg", InputKind::file, ""},
        {"secret.psg", InputKind::file, ""},  // found; the probe tells it cannot be read
        {"sub/x.psg", InputKind::file, ""},
        {"fifo.psg", InputKind::failed, "not a regular file: a FIFO"},  // named: refused
    };
    // Must hold before the loop, which indexes expected by position in inputs.
    ASSERT_EQ(inputs.size(), std::size(expected));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(inputs[i].relative, expected[i].relative) << i;
        EXPECT_EQ(inputs[i].kind, expected[i].kind) << inputs[i].relative;
        EXPECT_EQ(inputs[i].reason, expected[i].reason) << inputs[i].relative;
    }
    EXPECT_FALSE(fifo_readable);
    EXPECT_EQ(fifo_reason, "not a regular file: a FIFO");
    // The effective id is root again by now even when the switch worked, so the readable secret is
    // what tells that it did not: root reads the file whatever its mode.
    if (::geteuid() == 0 && secret_readable) GTEST_SKIP() << "root could not switch to an unprivileged user";
    EXPECT_FALSE(secret_readable);
    EXPECT_EQ(secret_reason, "cannot read it: Permission denied");
    fs::remove_all(root);
}

TEST(SongList, ProbeTellsSongsFromOtherFiles) {
    const fs::path root = test_support::scratch_path("song_probe");
    fs::remove_all(root);
    write_file(root / "song.bin", tiny_psg());  // found by its content, not its name
    write_file(root / "notes.txt", {'h', 'e', 'l', 'l', 'o'});
    write_file(root / "empty.psg", {});
    const SongProbe song = probe_song((root / "song.bin").string());
    EXPECT_EQ(song.status, QUIBEL_OK) << song.error;
    EXPECT_EQ(song.track_count, 1);
    EXPECT_EQ(song.info.frames, 2);
    EXPECT_EQ(probe_song((root / "notes.txt").string()).status, QUIBEL_NOT_A_SONG);
    // Only failure is required of an empty file; which status it gets is left open.
    EXPECT_NE(probe_song((root / "empty.psg").string()).status, QUIBEL_OK);
    const SongProbe missing = probe_song((root / "missing.psg").string());
    EXPECT_EQ(missing.status, QUIBEL_IO_ERROR);
    EXPECT_FALSE(missing.error.empty());
    fs::remove_all(root);
}

TEST(LengthPlan, LoopsFadeAndCap) {
    struct Case {
        const char* what;
        int32_t frames, loop_frame;
        LengthOptions options;
        int32_t repeat;
        uint64_t max_frames, fade_frames, expected_frames;
    };
    // At 1000 output frames a second, 500 song frames at 50 a second last 10000. Two more loops
    // from frame 100 add 2 * 400 / 50 = 16 s, giving 26000; the fade lies within that and adds
    // nothing. In the cap case five passes of 300 s would be 1500000, cut to 10 minutes, 600000.
    const Case cases[] = {
        {"one pass by default", 500, 100, {}, 0, 60 * 60 * 1000, 0, 10000},
        {"loops with a fade", 500, 100, {2, 3, 60}, 2, 3600000, 3000, 26000},
        {"a looping song's single pass fades too", 500, 100, {0, 3, 60}, 0, 3600000, 3000, 10000},
        {"loop frame at the end: one pass", 500, 500, {3, 2, 60}, 0, 3600000, 0, 10000},
        {"no loop frame: one pass", 500, -1, {3, 2, 60}, 0, 3600000, 0, 10000},
        {"the cap bounds the estimate", 50 * 60 * 5, 0, {4, 0, 10}, 4, 600000, 0, 600000},
        {"fractional minutes", 500, 0, {0, 0, 0.5}, 0, 30000, 0, 10000},
    };
    for (const Case& c : cases) {
        quibel_info info{};
        info.frames = c.frames;
        info.loop_frame = c.loop_frame;
        info.frame_rate = 50;
        const LengthPlan plan = plan_length(c.options, info, 1000);
        EXPECT_EQ(plan.repeat, c.repeat) << c.what;
        EXPECT_EQ(plan.max_frames, c.max_frames) << c.what;
        EXPECT_EQ(plan.fade_frames, c.fade_frames) << c.what;
        EXPECT_EQ(plan.cut_fade_frames, 5000u) << c.what;
        EXPECT_EQ(plan.expected_frames, c.expected_frames) << c.what;
    }
}

// The faded stream is the same whatever blocks it came in, and only its last
// frames are changed.
TEST(LengthPlan, TailFadeIsIndependentOfBlockSizes) {
    // 1000 stereo frames in which no two samples are equal, so a shifted, repeated or swapped
    // sample cannot pass unnoticed.
    std::vector<int16_t> source;
    for (int i = 0; i < 2 * 1000; ++i) source.push_back(static_cast<int16_t>(i % 2 ? -30000 + i : 30000 - i));
    // Sizes below and above the 300 frames held back, some not dividing 1000, and one that
    // delivers the whole stream in a single push.
    for (std::size_t block : {1u, 7u, 64u, 999u, 1000u, 5000u}) {
        TailFade tail(2, 300);
        std::vector<int16_t> out;
        for (std::size_t at = 0; at < source.size() / 2; at += block)
            tail.push(source.data() + 2 * at, std::min(block, source.size() / 2 - at), out);
        // Until finish is called, any of the last 300 frames may still have to fade, so at least
        // that many must be held back.
        EXPECT_LE(out.size(), source.size() - 2 * 300) << block;
        // The fade may be shorter than the capacity: of the 300 held frames the first 100 leave
        // unchanged and the last 200 fade.
        tail.finish(200, out);
        ASSERT_EQ(out.size(), source.size()) << block;
        for (std::size_t i = 0; i < 2 * 800; ++i) ASSERT_EQ(out[i], source[i]) << block;
        for (std::size_t f = 800; f < 1000; ++f)
            for (std::size_t c = 0; c < 2; ++c) {
                // Gain falls from 200/200 at frame 800 to 1/200 at frame 999, never to zero. At
                // frame 900 the left sample 28200 becomes 28200 * 100 / 200 = 14100.
                const int64_t gain = static_cast<int64_t>(1000 - f);
                ASSERT_EQ(out[2 * f + c], static_cast<int16_t>(source[2 * f + c] * gain / 200)) << block << " " << f;
            }
        EXPECT_EQ(out[2 * 800], source[2 * 800]);  // full gain at the fade's start
    }
    // A stream shorter than the fade fades over all of it.
    TailFade tail(1, 300);
    std::vector<int16_t> out;
    const int16_t three[] = {300, 300, 300};
    tail.push(three, 3, out);
    // Ten frames are asked for but only three exist, so the fade shrinks to three, with gains 3/3,
    // 2/3 and 1/3.
    tail.finish(10, out);
    EXPECT_EQ(out, (std::vector<int16_t>{300, 200, 100}));
}

}  // namespace
