// quibel play end to end: lists played through SDL's disk driver and compared
// with the converter's samples, and the keys typed through a pseudo-terminal.
// Nothing here depends on how fast the machine is: waits are for what the
// player shows, and silence the device put in when it ran dry is allowed for.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "quibel/quibel.h"
#include "tests/live_support.h"
#include "tools/quibel/length_plan.h"
#include "tools/quibel/play_terminal.h"

namespace fs = std::filesystem;
using namespace live_support;

namespace {

// A frame is one 16-bit sample for each of two channels. at_ms multiplies by this last, after the
// integer division, so its offsets fall on whole frames: 15 ms is 661 frames, 2644 bytes.
constexpr std::size_t frame_bytes = 4;
// The byte offset of a time at 44100 Hz, to the frame.
constexpr std::size_t at_ms(std::size_t ms) { return ms * 44100 / 1000 * frame_bytes; }

// A scratch directory that lives as long as the object. Tests declare it before any
// TerminalPlayer, so the player is destroyed, and if need be killed, before the directory it
// writes to is removed. Pass it by reference: a copy would delete the directory when it goes out
// of scope.
struct Folder {
    fs::path path;
    explicit Folder(const std::string& name) : path(test_support::scratch_path(name)) {
        // What an interrupted run left behind must go first; an old heard.raw would look like the
        // output of this run.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
};

// Single quotes keep spaces and shell characters in the path literal. The path itself must not
// contain a single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }
std::string quibel() { return quoted(test_support::bin_dir() / "quibel"); }

// What one finished run left: its exit code, or -1 when it did not exit normally, and its standard
// output and error mixed as they were written.
struct PlayerRun {
    int status = -1;
    std::string console;
};

// `environment`: assignments that replace the disk driver's.
PlayerRun run_player(const Folder& folder, const std::string& arguments, const std::string& environment = "") {
    const fs::path console = folder.path / "console.txt";
    // `environment` follows the disk driver's assignments because the shell lets the last
    // assignment of a variable win. Standard input is /dev/null, so these runs get no keys and end
    // by themselves.
    const std::string command = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + quoted(folder.path / "heard.raw") + " " +
                                environment + " " + quibel() + " play " + arguments + " </dev/null >" +
                                quoted(console) + " 2>&1";
    const int status = std::system(command.c_str());
    PlayerRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::vector<uint8_t> text = read_file(console);
    run.console.assign(text.begin(), text.end());
    return run;
}

// The silence the player reports putting in where the device ran dry.
std::size_t reported_underrun_ms(const std::string& console) {
    // Takes the second number of the report: "3 underruns, 40 ms of silence" gives 40.
    std::smatch found;
    static const std::regex pattern("([0-9]+) underruns, ([0-9]+) ms of silence");
    // SIZE_MAX sets a missing report apart from one of 0 ms. Callers must rule it out before doing
    // arithmetic with the result.
    if (!std::regex_search(console, found, pattern)) return SIZE_MAX;
    return std::stoul(found[2]);
}

// The cut is at the first non-zero byte, so whatever is compared with the result has to start at
// its own leading_silence too; then both begin with the same byte of the same sample.
std::vector<uint8_t> without_leading_silence(std::vector<uint8_t> bytes) {
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(leading_silence(bytes)));
    return bytes;
}

// Follows one device file through both songs: the match of the second begins where the match of
// the first ended, which proves order and completeness together. The tone periods, 100 to 159 and
// 900 to 949, do not overlap, so neither song can pass for the other.
TEST(Play, TwoSongsPlayInOrderWithEverySampleAndAFolderSkipsItsNonSong) {
    Folder folder("play_two_songs");
    const std::vector<uint8_t> first = long_sweep(60, 100), second = long_sweep(50, 900);
    fs::create_directories(folder.path / "songs" / "deeper");
    write_file(folder.path / "songs" / "a.psg", first);
    write_file(folder.path / "songs" / "deeper" / "b.psg", second);
    // Plain text, to be counted as the one file that is not a song.
    write_file(folder.path / "songs" / "notes.txt", {'n', 'o', ' ', 's', 'o', 'n', 'g', '\n'});

    const PlayerRun run = run_player(folder, "--verbose " + quoted(folder.path / "songs"));
    ASSERT_EQ(run.status, 0) << run.console;
    EXPECT_NE(run.console.find("2 songs, 1 file not a song"), std::string::npos) << run.console;
    const std::size_t underrun_ms = reported_underrun_ms(run.console);
    // Has to stop the test here: 100 + SIZE_MAX in the limit below would wrap round to 99.
    ASSERT_NE(underrun_ms, SIZE_MAX) << run.console;

    const std::vector<uint8_t> heard = read_file(folder.path / "heard.raw");
    // The first song loses its leading silence because the device adds an unknown amount before
    // it, and the two cannot be told apart.
    const std::vector<uint8_t> expected_first = without_leading_silence(converted(first));
    // The second song keeps its leading silence: it follows the first directly, and its silent
    // frames match silent frames in the device's output before any are counted as inserted.
    const std::vector<uint8_t> expected_second = converted(second);
    const Match a = match_with_silence(heard, leading_silence(heard), expected_first);
    ASSERT_GE(a.inserted_frames, 0) << "first song differs " << a.first_difference << " bytes in";
    const Match b = match_with_silence(heard, a.heard_end, expected_second);
    ASSERT_GE(b.inserted_frames, 0) << "second song differs " << b.first_difference << " bytes in";
    // Silence put in between and within the songs: none but what underruns explain.
    const std::size_t inserted_ms =
        static_cast<std::size_t>(a.inserted_frames + b.inserted_frames) * 1000 / 44100;
    // 441 inserted frames count as 10 ms. The fixed 100 ms is slack on top of what the player
    // itself reported.
    EXPECT_LE(inserted_ms, 100 + underrun_ms);
    // After the last song, only the device's silence until it closed.
    EXPECT_TRUE(std::all_of(heard.begin() + static_cast<long>(b.heard_end), heard.end(), [](uint8_t x) { return x == 0; }));
}

// The song through the C API with `repeat` more loops, its last `fade_seconds`
// faded the way quibel convert fades them.
std::vector<uint8_t> looped_and_faded(const std::vector<uint8_t>& bytes, int repeat, double fade_seconds) {
    // Value-initialised, so the settings other than `repeat` are zero.
    quibel_settings settings{};
    settings.repeat = repeat;
    quibel_song* song = nullptr;
    EXPECT_EQ(quibel_open_memory(bytes.data(), bytes.size(), &settings, &song), QUIBEL_OK);
    // Room for 4096 frames of two samples, the count passed to quibel_render below.
    std::vector<int16_t> samples, block(2 * 4096);
    // `n` counts frames, hence 2 * n samples are copied. Zero ends the loop, and so would a
    // negative result.
    for (long n; (n = quibel_render(song, block.data(), 4096)) > 0;)
        samples.insert(samples.end(), block.begin(), block.begin() + 2 * n);
    quibel_close(song);
    std::vector<int16_t> faded;
    // The fade counts back from the end, so it is built only once the rendering is complete and
    // the length in frames is known.
    TailFade tail(2, samples.size() / 2);
    tail.push(samples.data(), samples.size() / 2, faded);
    // The fade's length is given in frames: 1 second is 44100.
    tail.finish(static_cast<uint64_t>(fade_seconds * 44100), faded);
    std::vector<uint8_t> out(faded.size() * 2);
    // Copies the samples in the machine's own byte order, the same form one_pass leaves its output
    // in.
    std::memcpy(out.data(), faded.data(), out.size());
    return out;
}

// Two loops on top of the first pass make three passes of 0.8 s. The expected samples come from
// the C API and the fade class, and the player's output has to match them apart from inserted
// silence.
TEST(Play, LoopsAndFadeAsConvertHasThem) {
    Folder folder("play_loops_fade");
    const std::vector<uint8_t> song = long_sweep(40, 300);  // 0.8 s, looping from its start
    write_file(folder.path / "a.psg", song);
    const PlayerRun run = run_player(folder, "--loops 2 --fade 1 " + quoted(folder.path / "a.psg"));
    ASSERT_EQ(run.status, 0) << run.console;
    const std::vector<uint8_t> heard = read_file(folder.path / "heard.raw");
    const std::vector<uint8_t> expected = without_leading_silence(looped_and_faded(song, 2, 1));
    // Guards the reference itself: 3 * 0.8 s is 2400 ms, give or take 30 ms, part of which is the
    // leading silence cut off. Without it, a reference that came out too short could match too
    // easily.
    ASSERT_NEAR(static_cast<double>(expected.size()), at_ms(2400), at_ms(30));
    const Match match = match_with_silence(heard, leading_silence(heard), expected);
    EXPECT_GE(match.inserted_frames, 0) << "differs " << match.first_difference << " bytes in";
    // The last 1 s fades: its last tenth is quieter than its first.
    const auto peak = [&](std::size_t from, std::size_t to) {
        // The loudest sample in a byte range, both channels taken together.
        int16_t most = 0;
        for (std::size_t i = from; i + 1 < to; i += 2) {
            int16_t sample;
            // Copied out because the bytes are not int16_t objects and need not be aligned as
            // such.
            std::memcpy(&sample, &expected[i], 2);
            most = std::max<int16_t>(most, static_cast<int16_t>(std::abs(sample)));
        }
        return most;
    };
    // Measured on the expected samples; the match above ties the device's output to them. If the
    // fade were a straight line, its last tenth would begin at a tenth of full volume, well under
    // the fifth allowed here.
    EXPECT_LT(peak(expected.size() - at_ms(100), expected.size()), peak(expected.size() - at_ms(1000), expected.size() - at_ms(900)) / 5);
}

// Finds the playing order from the sound alone, without relying on what the player prints: each
// song's opening is searched for in the device's output, and the offsets are sorted.
TEST(Play, ShuffleWithASeedIsARepeatableOrderOfTheWholeList) {
    Folder folder("play_shuffle");
    std::vector<std::vector<uint8_t>> sounds;
    for (int i = 0; i < 5; ++i) {
        // Ten frames from periods 100, 300, 500, 700 and 900 leave the five ranges apart, so one
        // song's opening cannot be found inside another.
        const std::vector<uint8_t> song = long_sweep(10, 100 + 200 * i);
        write_file(folder.path / ("s" + std::to_string(i) + ".psg"), song);
        sounds.push_back(without_leading_silence(converted(song)));
    }
    // The order the songs were heard in, from where each one's sound lies in the device's output.
    const auto heard_order = [&](const std::string& arguments) {
        // Each call uses the same heard.raw, so the file is read before the next run replaces it.
        const PlayerRun run = run_player(folder, arguments);
        EXPECT_EQ(run.status, 0) << run.console;
        const std::vector<uint8_t> heard = read_file(folder.path / "heard.raw");
        std::vector<std::pair<long, int>> places;
        for (int i = 0; i < 5; ++i) {
            // 60 ms of the 200 ms are enough to identify a song, and a short stretch is less
            // likely to be broken by silence from an underrun, which an exact search does not
            // tolerate.
            const auto at = std::search(heard.begin(), heard.end(), sounds[i].begin(), sounds[i].begin() + at_ms(60));
            EXPECT_NE(at, heard.end()) << "song " << i << " never heard";
            // The offset comes first in the pair, so sorting puts the songs in the order heard. A
            // song that was not found gets the offset of the end and sorts last.
            places.push_back({at - heard.begin(), i});
        }
        std::sort(places.begin(), places.end());
        std::vector<int> order;
        for (const auto& place : places) order.push_back(place.second);
        return order;
    };
    const std::vector<int> sorted{0, 1, 2, 3, 4};
    EXPECT_EQ(heard_order(quoted(folder.path)), sorted);
    const std::vector<int> shuffled = heard_order("--shuffle --seed 5 " + quoted(folder.path));
    // The same options the other way round: the seed has to count whether it comes before or after
    // --shuffle.
    EXPECT_EQ(heard_order("--seed 5 --shuffle " + quoted(folder.path)), shuffled);
    // Holds for this seed, not for shuffling in general: the sorted order is itself one of the 120
    // possible ones. A change in how the shuffle draws its numbers may call for another seed.
    EXPECT_NE(shuffled, sorted);
}

// Separates the two kinds of failure: status 1 for a valid command line that yields no song, 2 for
// one that cannot be understood.
TEST(Play, ListsWithoutASongAndBadCommandLines) {
    Folder folder("play_no_song");
    write_file(folder.path / "bad.dat", {1, 2, 3});
    fs::create_directories(folder.path / "empty");
    fs::create_directories(folder.path / "junk");
    write_file(folder.path / "junk" / "x.bin", {0xFF, 0xFE});
    const std::string bad = quoted(folder.path / "bad.dat");
    // `says` need only occur somewhere in the console output, so the rest of the wording is free
    // to change.
    const struct {
        std::string arguments;
        int status;
        const char* says;
    } cases[] = {
        {bad, 1, "no song to play"},
        {bad + " " + quoted(folder.path / "missing.psg"), 1, "no song to play"},
        {quoted(folder.path / "empty") + " " + quoted(folder.path / "junk"), 1, "no song to play"},
        {"", 2, "usage: quibel play"},
        {"--loops", 2, "usage: quibel play"},
        {"--layout xyz " + bad, 2, "--layout"},
        {"--no-such-option " + bad, 2, "unknown option"},
    };
    for (const auto& c : cases) {
        const PlayerRun run = run_player(folder, c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.console;
        EXPECT_NE(run.console.find(c.says), std::string::npos) << c.arguments << "\n" << run.console;
        // SDL's disk driver creates its output file when the device is opened, so the file's
        // absence shows that the player gave up before that.
        EXPECT_FALSE(fs::exists(folder.path / "heard.raw")) << "a device was opened for " << c.arguments;
        // Keeps a failure in one case from showing up again in the next.
        fs::remove(folder.path / "heard.raw");
    }
    const PlayerRun help = run_player(folder, "--help");
    EXPECT_EQ(help.status, 0);
    // Looks for the key names as the help prints them. The space after "L" keeps a word that
    // merely begins with that letter from passing for the key.
    for (const char* key : {"space", "left, right", "down, up", ">, Enter, n", "<, p", "L ", "q, Ctrl-C"})
        EXPECT_NE(help.console.find(key), std::string::npos) << key;
}

// Without a device the player says why, in SDL's words, and how to choose another driver.
TEST(Play, NoDeviceSaysWhyAndHowToChooseOne) {
    // The song is a good one, so the missing driver is the only reason to fail. The third argument
    // overrides the disk driver set by run_player.
    Folder folder("play_no_device");
    write_file(folder.path / "a.psg", long_sweep(10, 100));
    const PlayerRun run = run_player(folder, quoted(folder.path / "a.psg"), "SDL_AUDIODRIVER=no_such_driver");
    EXPECT_EQ(run.status, 1) << run.console;
    EXPECT_NE(run.console.find("no audio device could be opened: "), std::string::npos) << run.console;
    EXPECT_NE(run.console.find("no_such_driver"), std::string::npos) << "SDL's reason names the driver\n"
                                                                     << run.console;
    EXPECT_NE(run.console.find("SDL_AUDIODRIVER chooses the driver"), std::string::npos) << run.console;
}

TEST(Play, KeysAreReadWholeEvenWhenAnArrowArrivesInPieces) {
    using play::Key;
    // One reader serves all the calls below, since what it carries over from one feed to the next
    // is the point of the test.
    play::KeyReader reader;
    EXPECT_EQ(reader.feed(" q", 2), (std::vector<Key>{Key::pause, Key::quit}));
    // A lone escape byte may be the start of an arrow key, so it yields nothing yet; the next two
    // bytes complete it as the right arrow.
    EXPECT_TRUE(reader.feed("\x1b", 1).empty());
    EXPECT_EQ(reader.feed("[C", 2), std::vector<Key>{Key::forward_5s});
    // Three sequences of three bytes in one read. The first has the "O" form that terminals send
    // for arrows in application mode, the others the "[" form.
    EXPECT_EQ(reader.feed("\x1bOA\x1b[B\x1b[D", 9), (std::vector<Key>{Key::forward_60s, Key::back_60s, Key::back_5s}));
    // Unknown keys and sequences (F5, a function key with a parameter) are skipped whole.
    EXPECT_EQ(reader.feed("x\x1b[15~n\n>p<L", 12),
              (std::vector<Key>{Key::next, Key::next, Key::next, Key::previous, Key::previous, Key::toggle_loop}));
    // Nothing half-read may stay behind, or it would swallow the beginning of the next key.
    EXPECT_TRUE(reader.pending.empty());

    // The width counts characters, not bytes: these six Cyrillic letters take twelve bytes in
    // UTF-8, and a cut at six bytes would leave three of them.
    EXPECT_EQ(play::cut_to_width("Привет мир", 6), "Привет");
    EXPECT_EQ(play::cut_to_width("short", 80), "short");
    // Milliseconds are dropped, not rounded: 83999 ms is still 83 s, which is 1:23. Hours appear
    // only when needed, as 3723 s shows on the next line.
    EXPECT_EQ(play::clock_text(83999), "1:23");
    EXPECT_EQ(play::clock_text(3723000), "1:02:03");
}

// The player on a pseudo-terminal of its own, the way a person runs it.
class TerminalPlayer {
public:
    // Without `leak_check` a sanitized player skips its leak check at exit,
    // which holds back every signal while it runs.
    TerminalPlayer(const Folder& folder, const std::string& arguments, bool leak_check = true) {
        // The parent keeps the slave side open too, so the terminal and its modes can still be
        // examined after the player has gone.
        EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // Must come before the fork, while the player cannot have changed the modes yet.
        tcgetattr(slave_, &before_);
        // exec puts the player in the shell's place, so `child_` is the player's own process:
        // signals reach it directly, and the wait status is its own.
        const std::string command = "exec " + quibel() + " play " + arguments;
        const std::string disk_file = (folder.path / "heard.raw").string();
        child_ = fork();
        if (child_ == 0) {
            // Only a session leader without a terminal can take one as its controlling terminal,
            // which the next call does. That is what lets a typed Ctrl-C byte turn into SIGINT for
            // the player.
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            for (int fd : {0, 1, 2}) dup2(slave_, fd);
            // The master belongs to the test; a copy left open in the player would keep the
            // terminal alive after the test had closed its own.
            close(master_);
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", disk_file.c_str(), 1);
            if (!leak_check) {
                const char* given = getenv("ASAN_OPTIONS");
                // Appended, so that options already given are kept and this one, coming last,
                // prevails: "a=1" becomes "a=1:detect_leaks=0".
                setenv("ASAN_OPTIONS", (std::string(given != nullptr ? given : "") + ":detect_leaks=0").c_str(), 1);
            }
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            // Reached only if the shell could not be started. _exit leaves without running the
            // exit handlers or flushing the buffers copied from the test process.
            _exit(127);
        }
    }
    ~TerminalPlayer() {
        // Also the way out for a test that stopped at a failed assertion. A process already waited
        // for must not be signalled, as its number may belong to another by now. SIGKILL cannot be
        // held back, so the wait ends.
        if (child_ > 0 && !exited_) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }

    // The assertion leaves only this function; a caller goes on after a failed write.
    void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
    void signal(int number) { kill(child_, number); }
    // Asks without waiting. If the player has ended, this collects it and keeps its status, which
    // can be had from the kernel only once.
    bool running() {
        int raw = 0;
        if (!exited_ && waitpid(child_, &raw, WNOHANG) == child_) {
            exited_ = true;
            // A death by signal becomes 128 plus its number, as shells report it. So SIGINT gives
            // 130 whether the player exits with that code or is killed by the signal.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        return !exited_;
    }
    // Past the point where it could take a signal: the kernel is tearing the
    // process down (long for a sanitized one, whose shadow memory goes too).
    bool exiting() const {
        std::ifstream stat("/proc/" + std::to_string(child_) + "/stat");
        std::string line;
        // The command name stands in parentheses and may itself hold spaces or parentheses, so
        // fields are counted from the last one. No readable entry means that the process is gone.
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return true;
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        std::string state;
        unsigned long pid_fields[5] = {}, flags = 0;
        // Five numbers lie between the state letter and the flags; they are read only to get past
        // them.
        fields >> state >> pid_fields[0] >> pid_fields[1] >> pid_fields[2] >> pid_fields[3] >> pid_fields[4] >> flags;
        constexpr unsigned long process_exiting = 0x4;
        return state == "Z" || state == "X" || (flags & process_exiting) != 0;
    }

    // Reads what the player shows until `done` says so; false after a minute or when it exits first.
    bool wait_for(const std::function<bool(const std::string&)>& done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // `done` gets the whole output since the start, not just what is new, so a condition that
        // was met earlier can be true at once.
        while (!done(output_)) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            if (!read_some(100)) {
                // The player has ended, but the terminal may still hold its last words. They are
                // read until nothing is left, and the condition gets one more chance.
                while (read_some(0) || drain()) {
                }
                return done(output_);
            }
        }
        return true;
    }

    // The exit status, once it has ended (within a minute).
    int status() {
        // Up to 600 rounds of at most 100 ms each. Reading goes on meanwhile, because a player
        // blocked on a full terminal could not exit.
        for (int i = 0; i < 600 && !exited_; ++i) {
            read_some(100);
            int raw = 0;
            // read_some may have collected the player already; waitpid then fails, and the status
            // stored there stands.
            if (waitpid(child_, &raw, WNOHANG) == child_) {
                exited_ = true;
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            }
        }
        // Still -1 if the player did not end in time.
        return status_;
    }

    // Asked of the slave side held by the test, so it works both while the player runs and after
    // it has exited.
    termios modes() const {
        termios now{};
        tcgetattr(slave_, &now);
        return now;
    }
    const termios& modes_before() const { return before_; }
    const std::string& output() const { return output_; }

private:
    int master_ = -1, slave_ = -1;
    pid_t child_ = -1;
    // Set together with `status_` wherever waitpid collects the player. From then on `child_` no
    // longer names a process of ours.
    bool exited_ = false;
    int status_ = -1;
    termios before_{};
    // Everything read so far. It only grows, so an index into its status lines stays valid, while
    // an iterator or regex match into it does not survive the next read.
    std::string output_;

    // What is still to read after the player ended; false once there is none.
    bool drain() {
        pollfd fd{master_, POLLIN, 0};
        // The read below would block on an empty terminal, since the test's own slave descriptor
        // keeps it from reporting an end.
        if (poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) return false;
        char bytes[4096];
        const ssize_t n = read(master_, bytes, sizeof bytes);
        if (n > 0) output_.append(bytes, static_cast<std::size_t>(n));
        return n > 0;
    }

    // Waits up to `timeout_ms` for output and takes at most one block of it. The result says
    // whether the player is still running, not whether anything was read.
    bool read_some(int timeout_ms) {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, timeout_ms) > 0 && (fd.revents & POLLIN)) {
            char bytes[4096];
            const ssize_t n = read(master_, bytes, sizeof bytes);
            if (n > 0) output_.append(bytes, static_cast<std::size_t>(n));
        }
        int raw = 0;
        if (!exited_ && waitpid(child_, &raw, WNOHANG) == child_) {
            exited_ = true;
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        return !exited_;
    }
};

// Compares the flag words and control characters one by one. Comparing the whole structures would
// take in padding too, which need not be equal.
bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The status lines drawn so far, oldest first.
std::vector<std::string> status_lines(const std::string& output) {
    std::vector<std::string> lines;
    // A status line runs from its "[1/2]" to the next carriage return, newline or escape, so
    // redraws over the same row count separately. The last one may be incomplete if the output was
    // read in the middle of a redraw.
    static const std::regex pattern("\\[[0-9]+/[0-9]+\\][^\r\n\x1b]*");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), pattern); it != std::sregex_iterator(); ++it)
        lines.push_back(it->str());
    return lines;
}

// The position a status line shows, in seconds; -1 when it shows none.
int shown_seconds(const std::string& line) {
    std::smatch found;
    // The position is the time before the slash: "1:23 / 4:00" gives 83. With hours only the last
    // two parts match, so this is good for positions under an hour.
    static const std::regex pattern("([0-9]+):([0-9][0-9]) / ");
    if (!std::regex_search(line, found, pattern)) return -1;
    return std::stoi(found[1]) * 60 + std::stoi(found[2]);
}

// A condition for wait_for on the newest status line only: it begins with `entry`, is not paused
// and has reached the given time. A line without a time counts as -1, so even 0 asks for a time to
// be shown.
std::function<bool(const std::string&)> shows(const std::string& entry, int at_least_seconds) {
    // Captures by value, because the returned function outlives the arguments.
    return [=](const std::string& output) {
        const std::vector<std::string> lines = status_lines(output);
        return !lines.empty() && lines.back().rfind(entry, 0) == 0 && lines.back().find("paused") == std::string::npos &&
               shown_seconds(lines.back()) >= at_least_seconds;
    };
}

// Drives the player by what it shows, then checks the device's file against the same events. The
// songs last 30 s and 10 s, and their periods, 100 to 1599 and 2500 to 2999, do not overlap, so a
// stretch of sound tells which song it is from.
TEST(Play, KeysPauseSeekSkipAndQuitThroughATerminal) {
    Folder folder("play_keys");
    const std::vector<uint8_t> first = long_sweep(1500, 100), second = long_sweep(500, 2500);
    write_file(folder.path / "a.psg", first);
    write_file(folder.path / "b.psg", second);
    TerminalPlayer player(folder, "--verbose " + quoted(folder.path / "a.psg") + " " + quoted(folder.path / "b.psg"));

    ASSERT_TRUE(player.wait_for(shows("[1/2] PSG", 2))) << player.output();
    EXPECT_EQ(player.modes().c_lflag & (ICANON | ECHO), 0u) << "keys are read one by one, unechoed";

    // Pause: the position shown stands still over many redraws.
    player.type(" ");
    ASSERT_TRUE(player.wait_for([](const std::string& out) {
        const auto lines = status_lines(out);
        return !lines.empty() && lines.back().find("paused") != std::string::npos;
    })) << player.output();
    // The wait above ended on a paused line, and nothing has been read since, so the last line is
    // where the pause is first seen.
    const std::size_t paused_from = status_lines(player.output()).size() - 1;
    const int paused_at = shown_seconds(status_lines(player.output()).back());
    // Eight lines from the first paused one on, enough redraws for a clock that was still running
    // to give itself away.
    ASSERT_TRUE(player.wait_for([&](const std::string& out) { return status_lines(out).size() >= paused_from + 8; }));
    const std::vector<std::string> while_paused = status_lines(player.output());
    for (std::size_t i = paused_from; i < while_paused.size(); ++i) {
        EXPECT_NE(while_paused[i].find("paused"), std::string::npos) << while_paused[i];
        EXPECT_EQ(shown_seconds(while_paused[i]), paused_at) << while_paused[i];
    }
    player.type(" ");
    // A later second than the paused one, so the clock has to be moving again and not merely be
    // shown without the word.
    ASSERT_TRUE(player.wait_for(shows("[1/2]", paused_at + 1))) << player.output();

    // Seek 5 s forward: the player says where to, and plays on from there.
    player.type("\x1b[C");
    std::smatch found;
    static const std::regex seek_line("seek to ([0-9]+) ms");
    ASSERT_TRUE(player.wait_for([&](const std::string& out) { return std::regex_search(out, seek_line); }));
    // The match points into the player's output, so the number is taken out before the next
    // wait_for appends to it.
    std::regex_search(player.output(), found, seek_line);
    const std::size_t target_ms = std::stoul(found[1]);
    // The position was at least paused_at + 1 when the key was typed. Paused at 3 s, the target
    // has to be 9000 ms or more.
    EXPECT_GE(target_ms, static_cast<std::size_t>(paused_at + 1 + 5) * 1000);
    // Two seconds past the target, so that the full second compared below has been played.
    ASSERT_TRUE(player.wait_for(shows("[1/2]", static_cast<int>(target_ms / 1000) + 2))) << player.output();

    player.type("n");
    ASSERT_TRUE(player.wait_for(shows("[2/2] PSG", 1))) << player.output();
    player.type("q");
    // Waits for the exit, which also has to come before heard.raw is read as a finished file.
    EXPECT_EQ(player.status(), 0) << player.output();
    EXPECT_TRUE(same_modes(player.modes(), player.modes_before())) << "terminal modes not restored";

    const std::vector<uint8_t> heard = read_file(folder.path / "heard.raw");
    const std::vector<uint8_t> expected_first = converted(first), expected_second = converted(second);
    // Before the seek: the song from its start, the pause being silence put in.
    const std::vector<uint8_t> from_start = without_leading_silence(expected_first);
    // This match is expected to break off, at the seek. Its first difference is then the length
    // that was played correctly; adding back the silence cut from the front makes it a position in
    // the song.
    const Match before_seek = match_with_silence(heard, leading_silence(heard), from_start);
    EXPECT_GE(before_seek.first_difference + leading_silence(expected_first),
              at_ms(static_cast<std::size_t>(paused_at + 1) * 1000));
    // After it: the converter's samples from 10 ms after the target on, for a second.
    const std::size_t settled = at_ms(target_ms + 10);
    // Keeps the window below within the song; if the target were too near the end, its iterators
    // would run past the last sample.
    ASSERT_LT(settled + at_ms(1000), expected_first.size());
    const auto window = expected_first.begin() + static_cast<long>(settled);
    // Searches for only 20 ms, long enough to be unique in this sweep and short enough to escape
    // most underruns. The match that follows covers the whole second and allows for inserted
    // silence.
    const auto at = std::search(heard.begin(), heard.end(), window, window + at_ms(20));
    ASSERT_NE(at, heard.end()) << "the samples after the seek target were never heard";
    const std::vector<uint8_t> after_seek(window, window + at_ms(1000));
    const Match seek = match_with_silence(heard, static_cast<std::size_t>(at - heard.begin()), after_seek);
    EXPECT_GE(seek.inserted_frames, 0) << "differs " << seek.first_difference << " bytes after the seek";
    // Then `n`: the second song from its start, for a second.
    const std::vector<uint8_t> second_start(expected_second.begin(), expected_second.begin() + at_ms(1000));
    // Starts after the stretch already matched, so the second song must come later in the output.
    // The 20 ms searched for lie 100 ms into the song.
    const auto second_at = std::search(heard.begin() + static_cast<long>(seek.heard_end), heard.end(),
                                       second_start.begin() + at_ms(100),
                                       second_start.begin() + at_ms(120));
    ASSERT_NE(second_at, heard.end()) << "the second song was never heard";
    // From the place found, the remaining 900 ms of that second have to follow.
    EXPECT_GE(match_with_silence(heard, static_cast<std::size_t>(second_at - heard.begin()),
                                 {second_start.begin() + at_ms(100), second_start.end()})
                  .inserted_frames,
              0);
}

// Some status line from `from` on that passes `test`.
std::function<bool(const std::string&)> some_line_from(std::size_t from, std::function<bool(const std::string&)> test) {
    // Unlike `shows`, this accepts a line that newer ones have followed, so a state shown only
    // briefly is not missed between two reads.
    return [=](const std::string& output) {
        const std::vector<std::string> lines = status_lines(output);
        for (std::size_t i = from; i < lines.size(); ++i)
            if (test(lines[i])) return true;
        return false;
    };
}

// The clock on the status line is the evidence: it must fall back to the start after `p`, and go
// round through 0:01, 0:00 and 0:01 while looping.
TEST(Play, LoopKeyKeepsASongGoingAndPreviousRestartsIt) {
    Folder folder("play_loop_key");
    write_file(folder.path / "short.psg", long_sweep(60, 100));  // 1.2 s
    write_file(folder.path / "long.psg", long_sweep(1000, 100));
    {
        // More than 3 s in, `p` goes back to the start of this song.
        TerminalPlayer player(folder, quoted(folder.path / "long.psg"));
        ASSERT_TRUE(player.wait_for(shows("[1/1]", 4))) << player.output();
        // Only lines drawn from here on count; the song's first seconds have already put 0:00 and
        // 0:01 into the output.
        const std::size_t before = status_lines(player.output()).size();
        player.type("p");
        ASSERT_TRUE(player.wait_for(some_line_from(before, [](const std::string& line) {
            // The lower bound rejects lines without a time, which give -1.
            return shown_seconds(line) >= 0 && shown_seconds(line) < 2;
        }))) << player.output();
        player.type("q");
        EXPECT_EQ(player.status(), 0);
    }
    TerminalPlayer player(folder, quoted(folder.path / "short.psg"));
    ASSERT_TRUE(player.wait_for(shows("[1/1]", 0))) << player.output();
    player.type("L");
    // Looping: past 0:01 the song comes round to 0:00 again, and on.
    const auto looping_at = [](int seconds) {
        return [seconds](const std::string& line) {
            return line.find("loop") != std::string::npos && shown_seconds(line) == seconds;
        };
    };
    ASSERT_TRUE(player.wait_for(some_line_from(0, looping_at(1)))) << player.output();
    // Counting afresh before each wait enforces the order; otherwise the 0:00 from before the
    // first 0:01 would do for the second step.
    std::size_t from = status_lines(player.output()).size();
    ASSERT_TRUE(player.wait_for(some_line_from(from, looping_at(0)))) << player.output();
    from = status_lines(player.output()).size();
    ASSERT_TRUE(player.wait_for(some_line_from(from, looping_at(1)))) << player.output();
    // Looping off: the song ends at its next end, and so does the list.
    player.type("L");
    // No `q` is typed: the player has to reach the end by itself, within the minute status()
    // allows.
    EXPECT_EQ(player.status(), 0) << player.output();
}

TEST(Play, EachSongOfAManySongFileIsAnEntry) {
    QUIBEL_REQUIRE_CORPUS();
    const fs::path tune = test_support::corpus_dir() / "SongInLines5.ay";
    if (!fs::exists(tune)) GTEST_SKIP() << tune << " missing";
    Folder folder("play_many_songs");
    {
        TerminalPlayer player(folder, quoted(tune));
        // One file, eleven entries: the total on the status line counts songs, not files.
        ASSERT_TRUE(player.wait_for(shows("[1/11] AY", 0))) << player.output();
        player.type("n");
        ASSERT_TRUE(player.wait_for(shows("[2/11] AY", 0))) << player.output();
        player.type("q");
        EXPECT_EQ(player.status(), 0);
    }
    // Choosing a track leaves a list of one, so it is shown as 1 of 1 and not as 3 of 11.
    TerminalPlayer player(folder, "--track 3 " + quoted(tune));
    ASSERT_TRUE(player.wait_for(shows("[1/1] AY", 0))) << player.output();
    player.type("q");
    EXPECT_EQ(player.status(), 0);
}

// Ctrl-C at any moment after `n` quits as Ctrl-C does: with a next song to
// play, and also while the player closes the device after the list's end (a
// tenth of a second here, on a slow device longer), where it once went unseen.
TEST(Play, CtrlCRightAfterNextQuitsWith130) {
    Folder folder("play_ctrl_c_after_next");
    // 30 s each, so that no song ends by itself while the keys are being tried.
    write_file(folder.path / "a.psg", long_sweep(1500, 100));
    write_file(folder.path / "b.psg", long_sweep(1500, 900));
    const std::string both = quoted(folder.path / "a.psg") + " " + quoted(folder.path / "b.psg");
    std::vector<std::pair<std::string, int>> cases = {{both, 0}, {both, 300}, {both, 1000}};
    // With a single song `n` ends the list. Nine delays from 0 to 160 ms spread the Ctrl-C over
    // the time the player takes to shut down.
    for (int delay_ms = 0; delay_ms <= 160; delay_ms += 20) cases.push_back({quoted(folder.path / "a.psg"), delay_ms});
    for (const auto& [songs, delay_ms] : cases) {
        // The leak check is off because it would hold the signal back at the very moment under
        // test.
        TerminalPlayer player(folder, songs, false);
        // "[1/" fits both the list of two and the list of one.
        ASSERT_TRUE(player.wait_for(shows("[1/", 0))) << songs << "\n" << player.output();
        player.type("n");
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        // A player already past taking a signal proves nothing either way, so the case is passed
        // over and the destructor cleans up.
        if (!player.running() || player.exiting()) continue;  // it had ended before the key
        player.type("\x03");
        EXPECT_EQ(player.status(), 130) << songs << ", " << delay_ms << " ms after n\n" << player.output();
    }
}

TEST(Play, EveryWayOutRestoresTheTerminal) {
    Folder folder("play_ways_out");
    write_file(folder.path / "long.psg", long_sweep(1500, 100));
    write_file(folder.path / "short.psg", long_sweep(40, 100));
    // Each case is a way to end the player and the status it should give: 130 is 128 + 2 for
    // SIGINT, 143 is 128 + 15 for SIGTERM. The last one does nothing and lets the 0.8 s song run
    // out.
    const struct {
        const char* name;
        const char* song;
        std::function<void(TerminalPlayer&)> act;
        int status;
    } cases[] = {
        {"Ctrl-C", "long.psg", [](TerminalPlayer& p) { p.type("\x03"); }, 130},
        {"SIGTERM", "long.psg", [](TerminalPlayer& p) { p.signal(SIGTERM); }, 143},
        {"q", "long.psg", [](TerminalPlayer& p) { p.type("q"); }, 0},
        {"the end of the list", "short.psg", [](TerminalPlayer&) {}, 0},
    };
    for (const auto& c : cases) {
        TerminalPlayer player(folder, quoted(folder.path / c.song));
        // Waits until the player is visibly at work, so that the way out is tried on a running
        // player and not on one still starting.
        ASSERT_TRUE(player.wait_for(shows("[1/1]", 0))) << c.name << "\n" << player.output();
        c.act(player);
        EXPECT_EQ(player.status(), c.status) << c.name << "\n" << player.output();
        // Read only after status() has seen the player end, as the modes are put back on its way
        // out.
        EXPECT_TRUE(same_modes(player.modes(), player.modes_before())) << c.name;
    }
}

}  // namespace
