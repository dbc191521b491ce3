// quibel play: a list of songs (files and folders) on the sound card, with keys to
// pause, seek and skip, and every sample heard.
// Headers: the C API (quibel/quibel.h, through play_song.h) and the live-audio layer (audio/live_stream.h),
// and SDL's error text when no device opens.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <SDL.h>

#include "audio/live_stream.h"
#include "tools/quibel/commands.h"
#include "tools/quibel/play_song.h"
#include "tools/quibel/play_terminal.h"
#include "tools/quibel/song_list.h"

namespace fs = std::filesystem;
using play::Key;

namespace {

// Because of this lead, the song being rendered and the song being heard can differ. The
// playlist's markers exist to tell them apart.
constexpr uint32_t buffer_ms = 1000;  // rendering stays this far ahead of the device
// How long the main loop waits for a key on each pass. It is also the loop's clock: each full pass
// adds this much to the time since the last status line.
constexpr uint32_t key_poll_ms = 20;
// Reached in steps of key_poll_ms, so with no keys pressed the line is redrawn on every 13th pass
// (13 * 20 = 260 ms).
constexpr uint32_t status_period_ms = 250;

struct KeyHelp {
    const char* keys;
    const char* action;
};

// The one list of keys: --help prints it, the man page repeats it.
const KeyHelp key_help[] = {
    {"space", "pause and resume"},
    {"left, right", "seek 5 seconds back, forward"},
    {"down, up", "seek 60 seconds back, forward"},
    {">, Enter, n", "next song"},
    {"<, p", "previous song (the start of this one after 3 seconds)"},
    {"L", "loop this song on and off"},
    {"q, Ctrl-C", "quit"},
};

const char usage_line[] =
    "usage: quibel play [--shuffle] [--seed N] [--repeat] [--loops N] [--fade S] [--max-minutes M] [--loop]\n"
    "                   [--track N] [-r RATE] [-os FACTOR] [--layout NAME] [--verbose] INPUT...\n";

void print_help() {
    std::fputs(usage_line, stdout);
    std::fputs("\nPlays files and folders (walked recursively, in sorted order) on the sound card.\n"
               "  --shuffle      play the list in a random order (--seed N: a repeatable one)\n"
               "  --repeat       start the list again after its last song\n"
               "  --loops N      play the part from the loop frame N more times (default 0)\n"
               "  --fade S       fade out the last S seconds of a song that loops\n"
               "  --max-minutes M  play no song for longer than M minutes (default 60)\n"
               "  --loop         play each song for ever, from its loop frame\n"
               "  --track N      only song N (from 0) of each many-song file\n"
               "  -r RATE        output rate in Hz (default 44100)\n"
               "  -os FACTOR     oversample factor (default 2)\n"
               "  --layout NAME  abc (default), acb, bac, bca, cab, cba or mono\n"
               "  --verbose      report device underruns at the end\n"
               "\nKeys:\n",
               stdout);
    for (const KeyHelp& key : key_help) std::printf("  %-12s %s\n", key.keys, key.action);
}

// Returns the exit status for a bad command line, so that parse_options can report and leave in
// one statement.
int bad_usage(const std::string& message) {
    std::fprintf(stderr, "quibel play: %s\n%s", message.c_str(), usage_line);
    return 2;
}

// Playlist keeps a reference to this, so it has to outlive the playlist. The seed counts only when
// seeded is set; otherwise the shuffle draws its own.
struct Options {
    play::SongSettings song;
    bool shuffle = false;
    bool seeded = false;
    uint64_t seed = 0;
    bool repeat_list = false;
    bool loop_forever = false;
    int track = -1;  // from 0, as quibel info counts them; -1 = every song of a many-song file
    bool verbose = false;
    std::vector<std::string> inputs;
};

// Accepts a decimal number from low to high, both included, with nothing after it: "12x" and ""
// are refused. errno is cleared first because strtoll sets it on overflow but does not reset it on
// success. value is overwritten even when the text is refused.
bool parse_number(const char* text, long long low, long long high, long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

// Accepts 0 to most, fractions included. NaN fails both comparisons and infinity fails the upper
// one, so neither gets through. value is overwritten even on refusal.
bool parse_seconds(const char* text, double most, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0 && value <= most;
}

// 0: parsed; otherwise the exit status (help printed, or a bad command line).
int parse_options(int argc, char** argv, Options& options, bool& help) {
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        // Takes the next word as the option's value and moves i past it, whatever it looks like:
        // in "--seed --loop" the text is "--loop", which parse_number then refuses. Null means
        // that the command line ended.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        long long number = 0;
        // Help wins at once: the words after it are not looked at, and a missing input is no
        // error.
        if (word == "--help" || word == "-h") {
            help = true;
            return 0;
        } else if (word == "--shuffle") {
            options.shuffle = true;
        } else if (word == "--repeat") {
            options.repeat_list = true;
        } else if (word == "--loop") {
            options.loop_forever = true;
        } else if (word == "--verbose" || word == "-v") {
            options.verbose = true;
        } else if (word == "--seed") {
            const char* text = value();
            if (!text || !parse_number(text, 0, INT64_MAX, number)) return bad_usage("--seed takes a whole number");
            options.seeded = true;
            options.seed = static_cast<uint64_t>(number);
        } else if (word == "--loops") {
            const char* text = value();
            if (!text || !parse_number(text, 0, 1000, number)) return bad_usage("--loops takes 0 to 1000");
            options.song.length.loops = static_cast<int32_t>(number);
        } else if (word == "--fade") {
            const char* text = value();
            if (!text || !parse_seconds(text, 600, options.song.length.fade_seconds))
                return bad_usage("--fade takes 0 to 600 seconds");
        } else if (word == "--max-minutes") {
            const char* text = value();
            // The parser works for minutes as well, but it lets 0 through, so that is refused
            // separately here.
            double minutes = 0;
            if (!text || !parse_seconds(text, 100000, minutes) || minutes <= 0)
                return bad_usage("--max-minutes takes a number of minutes above 0");
            options.song.length.max_minutes = minutes;
        } else if (word == "--track") {
            const char* text = value();
            if (!text || !parse_number(text, 0, 255, number)) return bad_usage("--track takes 0 to 255");
            options.track = static_cast<int>(number);
        } else if (word == "-r") {
            const char* text = value();
            if (!text || !parse_number(text, 1, 10000000, number)) return bad_usage("-r takes a rate in Hz");
            options.song.sample_rate = static_cast<uint32_t>(number);
        } else if (word == "-os") {
            const char* text = value();
            if (!text || !parse_number(text, 1, 2421, number)) return bad_usage("-os takes 1 to 2421");
            options.song.oversample = static_cast<uint32_t>(number);
        } else if (word == "--layout") {
            const char* text = value();
            if (!text || !play::parse_layout(text, options.song.layout))
                return bad_usage("--layout takes abc, acb, bac, bca, cab, cba or mono");
        } else if (word.size() > 1 && word[0] == '-') {
            // A lone "-" is not caught by this test and is taken as an input.
            return bad_usage("unknown option " + word);
        } else {
            options.inputs.push_back(word);
        }
    }
    if (options.inputs.empty()) return bad_usage("no input");
    return 0;
}

// One song of the list: a file, and which of its songs.
struct Entry {
    std::string path;
    int song_index = 0;  // 0-based
    int song_count = 1;
    // Starts from --loop and is flipped by the L key. The change is made with the source held,
    // because the refill thread reads this when it opens the song.
    bool looping = false;
};

// What the status line shows about the song being heard.
struct Heard {
    std::size_t order_position = 0;
    std::string format, title, author;
    uint64_t length_ms = 0, one_pass_ms = 0, loop_ms = 0;
    uint64_t position_ms = 0;  // from the start, across repeats
    bool looping = false;
    bool valid = false;

    // Where in the song that is: past the length of a looping song, back in its loop.
    uint64_t place_ms() const {
        // With one pass of 60000 ms, a loop from 20000 and a position of 130000, the place is
        // 20000 + 70000 % 40000 = 50000 ms. The last test keeps the remainder from being taken by
        // zero or by a wrapped unsigned difference.
        if (!looping || position_ms < one_pass_ms || one_pass_ms <= loop_ms) return position_ms;
        return loop_ms + (position_ms - one_pass_ms) % (one_pass_ms - loop_ms);
    }
};

// Where a song starts in the device's stream of frames.
struct Marker {
    // Counted on the same scale as the stream's played frames, so comparing the two tells whether
    // this song has been reached. The texts and lengths are copies, because the song itself may be
    // closed before its last frames are heard.
    uint64_t device_frame;
    std::size_t order_position;
    uint64_t start_ms;
    std::string format, title, author;
    uint64_t length_ms, one_pass_ms, loop_ms;
};

// The list and the song being rendered; the refill thread renders, the main
// thread moves (with the source held).
class Playlist {
public:
    Playlist(std::vector<Entry> entries, std::vector<std::size_t> order, const Options& options)
        : entries_(std::move(entries)), order_(std::move(order)), options_(options) {}

    // The stream needs the playlist when it is built and the playlist needs the stream afterwards,
    // hence this second step. It has to come before heard, jump or toggle_loop, which use stream_
    // without a check.
    void attach(LiveStream& stream) { stream_ = &stream; }
    std::size_t size() const { return order_.size(); }
    // Set by open_next, which also runs on the refill thread; play_list asks for it after stopping
    // the stream.
    bool played_any() const { return played_any_; }

    // The plain function that LiveStream calls. self is the playlist's address, given to the
    // stream along with this function.
    static uint32_t render(void* self, int16_t* out, uint32_t bytes, bool* ended) {
        return static_cast<Playlist*>(self)->render(out, bytes, ended);
    }

    // What the device is playing now.
    Heard heard() {
        const uint64_t played = stream_->played_frames();
        std::lock_guard<std::mutex> lock(marker_mutex_);
        Heard heard;
        while (markers_.size() > 1 && markers_[1].device_frame <= played) markers_.pop_front();
        if (markers_.empty()) return heard;
        const Marker& marker = markers_.front();
        heard.valid = true;
        heard.order_position = marker.order_position;
        heard.format = marker.format, heard.title = marker.title, heard.author = marker.author;
        heard.length_ms = marker.length_ms;
        heard.one_pass_ms = marker.one_pass_ms;
        heard.loop_ms = marker.loop_ms;
        // The marker may still lie ahead of the device. The position then stays at the marker's
        // start instead of wrapping to a huge unsigned number.
        const uint64_t into = played > marker.device_frame ? played - marker.device_frame : 0;
        // 88200 frames past the marker at 44100 Hz add 2000 ms to the place where the song was
        // started.
        heard.position_ms = marker.start_ms + into * 1000 / stream_->sample_rate();
        // Read from the entry and not from the marker, so the L key shows in the status line
        // without a new marker.
        heard.looping = entries_[order_[marker.order_position]].looping;
        return heard;
    }

    // Plays `order_position` from `position_ms`, dropping what the device still
    // holds; returns the position it went to.
    uint64_t jump(std::size_t order_position, uint64_t position_ms) {
        // Held until the return, because song_, the positions and written_frames_ are shared with
        // render on the refill thread.
        auto hold = stream_->hold_source();
        if (order_position >= order_.size()) {
            if (options_.repeat_list && !order_.empty()) {
                order_position = 0;
                position_ms = 0;
            } else {
                song_.reset();
                // Past the end without --repeat: no song is open and none is left, so the next
                // render reports the end of the stream.
                next_position_ = order_.size();
            }
        }
        if (order_position < order_.size()) {
            // A seek within the song being rendered keeps it open. When rendering has already gone
            // on to a later song, the wanted one has to be opened anew.
            const bool reopen = !song_ || current_position_ != order_position;
            if (reopen) {
                song_.reset();
                next_position_ = order_position;
                // This skips songs that do not open, so it may land on a later position than the
                // one asked for. The test below then leaves that song at its start, since
                // position_ms was meant for another.
                open_next();
            }
            // A song just opened is at its start already.
            if (song_ && current_position_ == order_position && (!reopen || position_ms > 0))
                song_->seek_ms(position_ms);
        }
        stream_->restart_source();
        // Frames rendered from here on are counted from the device's present place, so the new
        // marker lines up with what is heard next. This has to follow the restart and come before
        // push_marker, which stores the count.
        written_frames_ = stream_->played_frames();
        // Taken only now because open_next locks the same mutex, which is not recursive. The
        // marker that open_next pushed carries the old frame count and is cleared with the rest.
        std::lock_guard<std::mutex> lock(marker_mutex_);
        markers_.clear();
        if (!song_) return 0;
        // The song's own account of its place, which need not equal the time asked for. The marker
        // starts from it, so the status line agrees with the sound.
        const uint64_t position = song_->tell_ms();
        push_marker(position);
        return position;
    }

    void toggle_loop(const Heard& heard) {
        Entry& entry = entries_[order_[heard.order_position]];
        {
            auto hold = stream_->hold_source();
            entry.looping = !entry.looping;
            // While the song being heard is still the one rendered, its end is yet to
            // come and a new repeat count is enough; otherwise render it again.
            if (song_ && current_position_ == heard.order_position) {
                song_->set_looping(entry.looping);
                return;
            }
        }
        // Rendering has moved on to another song. Jumping back to the place being heard drops that
        // output and reopens this song, which picks up the new looping value from its entry.
        jump(heard.order_position, heard.position_ms);
    }

    // Hands over the open failures gathered so far and leaves the list empty. The main thread
    // prints them, so that it can clear the status line first.
    std::vector<std::string> take_messages() {
        std::lock_guard<std::mutex> lock(marker_mutex_);
        std::vector<std::string> messages;
        messages.swap(messages_);
        return messages;
    }

private:
    std::vector<Entry> entries_;
    // Maps a place in the playing order to an index into entries_. The positions in this class are
    // places in this order, not entry indexes.
    std::vector<std::size_t> order_;
    const Options& options_;
    LiveStream* stream_ = nullptr;
    // Null before the first song, between two songs and after the end of the list. It is used by
    // render and, with the source held, by the main thread.
    std::unique_ptr<play::PlaySong> song_;
    // Means something only while song_ is set, so tests of it check song_ first.
    std::size_t current_position_ = 0;
    std::size_t next_position_ = 0;
    // Frames handed to the stream, on the scale of its played frames. It is the device frame at
    // which the next rendered sample will be heard.
    uint64_t written_frames_ = 0;
    bool played_any_ = false;
    // Whether a song has opened since the list last wrapped round. Without it, --repeat over files
    // that all fail to open would go round for ever.
    bool opened_this_round_ = false;
    // Guards markers_ and messages_, which both threads use. The other shared members rely on the
    // source being held.
    std::mutex marker_mutex_;
    std::deque<Marker> markers_;
    std::vector<std::string> messages_;

    // The caller holds marker_mutex_ and has a song open. The song's first frame is placed at the
    // present count of written frames.
    void push_marker(uint64_t start_ms) {
        const play::SongInfo& info = song_->info();
        markers_.push_back({written_frames_, current_position_, start_ms, info.format, info.title, info.author,
                            info.length_ms, info.one_pass_ms, info.loop_ms});
    }

    // Opens the next song that opens, from next_position_ on; false at the end.
    bool open_next() {
        for (;;) {
            if (next_position_ >= order_.size()) {
                // The list ends here unless it repeats and the round just finished opened at least
                // one song.
                if (!options_.repeat_list || !opened_this_round_) return false;
                next_position_ = 0;
                opened_this_round_ = false;
            }
            // Moved on before the file is tried, so a failure below continues with the next entry
            // and not with the same one.
            const std::size_t position = next_position_++;
            Entry& entry = entries_[order_[position]];
            std::string error;
            auto song = play::PlaySong::open(entry.path, entry.song_index, options_.song, entry.looping, error);
            if (!song) {
                std::lock_guard<std::mutex> lock(marker_mutex_);
                messages_.push_back(entry.path + ": " + error);
                continue;
            }
            song_ = std::move(song);
            current_position_ = position;
            played_any_ = opened_this_round_ = true;
            std::lock_guard<std::mutex> lock(marker_mutex_);
            push_marker(0);
            return true;
        }
    }

    uint32_t render(int16_t* out, uint32_t bytes, bool* ended) {
        const uint32_t channels = options_.song.channels();
        // Samples are 16 bits wide: 4096 bytes of stereo are 1024 frames.
        const uint32_t wanted = bytes / (2 * channels);
        uint32_t done = 0;
        // One buffer may span several songs. When a song ends partway, the next one is opened and
        // fills the rest, so no gap is put between them.
        while (done < wanted) {
            if (!song_ && !open_next()) {
                *ended = true;
                break;
            }
            const uint32_t frames = song_->render(out + static_cast<std::size_t>(done) * channels, wanted - done);
            done += frames;
            // Has to be up to date before open_next runs again, because the next song's marker is
            // placed at this count.
            written_frames_ += frames;
            if (frames == 0) song_.reset();  // its end: on to the next one
        }
        // Fewer bytes than asked for when the list ended partway through the buffer.
        return done * 2 * channels;
    }
};

// Songs of the inputs in list order; files that are no song are counted.
struct Collection {
    std::vector<Entry> entries;
    std::size_t not_songs = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
};

// Probes each input file and makes one entry for each song to be played. Files that fail are
// reported and passed over, so one bad file does not stop the run.
Collection collect(const Options& options) {
    Collection collection;
    for (const InputFile& file : collect_inputs(options.inputs)) {
        if (file.kind == InputKind::skipped) {
            ++collection.skipped;
            continue;
        }
        if (file.kind == InputKind::failed) {
            std::fprintf(stderr, "quibel play: %s\n", about(file.path, file.reason).c_str());
            ++collection.failed;
            continue;
        }
        const SongProbe probe = probe_song(file.path);
        if (probe.status != QUIBEL_OK) {
            // A folder's other files are only counted; a named file is reported.
            if (probe.status == QUIBEL_NOT_A_SONG && !file.named) {
                ++collection.not_songs;
                continue;
            }
            std::fprintf(stderr, "quibel play: %s\n", about(file.path, probe.error).c_str());
            ++collection.failed;
            continue;
        }
        const int count = probe.track_count;
        // --track applies only to files with several songs; a single-song file is played whatever
        // the number. With --track 3 a five-song file gives one entry, and with --track 7 it gives
        // none and is not reported.
        if (count > 1 && options.track >= 0) {
            if (options.track < count)
                collection.entries.push_back({file.path, options.track, count, options.loop_forever});
            continue;
        }
        for (int song = 0; song < count; ++song)
            collection.entries.push_back({file.path, song, count, options.loop_forever});
    }
    return collection;
}

// Positions are shown from 1, so the first of seven songs is [1/7]. A looping song is measured
// against one pass, to match place_ms, which folds the position back into the loop.
std::string status_text(const Heard& heard, std::size_t count, const std::string& fallback_title, bool paused) {
    std::string text = "[" + std::to_string(heard.order_position + 1) + "/" + std::to_string(count) + "] " +
                       heard.format + "  " + (heard.title.empty() ? fallback_title : heard.title);
    if (!heard.author.empty()) text += " - " + heard.author;
    text += "  " + play::clock_text(heard.place_ms()) + " / " +
            play::clock_text(heard.looping ? heard.one_pass_ms : heard.length_ms);
    if (paused) text += "  paused";
    if (heard.looping) text += "  loop";
    return text;
}

// Returns the exit status: 128 plus the signal number after a signal, 1 when no device or no song
// opened, otherwise 0. The entries are moved out of the collection, so the caller must not use
// them afterwards.
int play_list(const Options& options, Collection& collection) {
    const std::size_t count = collection.entries.size();
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    if (options.shuffle) {
        // A given seed repeats the order for the same list. Otherwise the generator is seeded from
        // the system's random source.
        std::mt19937_64 random(options.seeded ? options.seed : std::random_device{}());
        std::shuffle(order.begin(), order.end(), random);
    }
    // Fallback titles, indexed by place in the playing order. They are made here because both
    // entries and order are moved into the playlist below.
    std::vector<std::string> names(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Entry& entry = collection.entries[order[i]];
        names[i] = fs::path(entry.path).filename().string();
        if (entry.song_count > 1) names[i] += " #" + std::to_string(entry.song_index);
    }

    Playlist list(std::move(collection.entries), std::move(order), options);
    // Declared after the playlist so that it is destroyed first: the stream calls into the list,
    // which therefore has to outlive it.
    LiveStream stream(options.song.sample_rate, options.song.channels(), buffer_ms, Playlist::render, &list);
    list.attach(stream);
    if (!stream.ready() || !stream.start()) {
        // SDL keeps the reason of the failure it last saw on this thread.
        const char* reason = SDL_GetError();
        std::fprintf(stderr,
                     "quibel play: no audio device could be opened%s%s\n"
                     "quibel play: SDL_AUDIODRIVER chooses the driver (pipewire, pulseaudio, alsa, ...; "
                     "disk writes the sound to SDL_DISKAUDIOFILE)\n",
                     *reason != '\0' ? ": " : "", reason);
        return 1;
    }

    // When standard error is not a terminal, one line is printed as each song begins, in place of
    // a line that is redrawn.
    const bool status_line = isatty(STDERR_FILENO) != 0;
    play::RawTerminal terminal;
    play::KeyReader reader;
    bool paused = false;
    int status = 0;
    // No real position has this value, so the first song is announced too.
    std::size_t announced = SIZE_MAX;
    // Starts full, so the first song shows without waiting out a period.
    uint32_t since_status = status_period_ms;
    const auto clear_line = [&] {
        if (status_line) std::fputs("\r\x1b[K", stderr);
    };
    for (;;) {
        if (const int signal_number = play::pending_exit_signal()) {
            // The shell's convention for ending by a signal: SIGINT, number 2, gives 130.
            status = 128 + signal_number;
            break;
        }
        if (play::take_suspend_request()) {
            // Ctrl-Z: the terminal as it was while stopped, raw again on return.
            stream.set_paused(true);
            clear_line();
            terminal.restore();
            play::stop_until_continued();
            terminal.enter();
            // Goes back to the state the user had chosen, so a song paused before Ctrl-Z stays
            // paused.
            stream.set_paused(paused);
        }
        for (const std::string& message : list.take_messages()) {
            clear_line();
            std::fprintf(stderr, "quibel play: %s\n", message.c_str());
            since_status = status_period_ms;
        }
        if (stream.finished()) break;

        pollfd input{STDIN_FILENO, POLLIN, 0};
        const bool keys = terminal.active();
        // Also the loop's sleep: without keys it watches no descriptors and simply waits for the
        // timeout. A key press ends the wait early.
        const int ready = poll(&input, keys ? 1 : 0, static_cast<int>(key_poll_ms));
        bool quit = false;
        if (keys && ready > 0 && (input.revents & POLLIN)) {
            char bytes[64];
            const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
            // One read can bring several keys. A failed read or the end of input is passed on as
            // zero bytes, so that a negative count does not turn into a huge size.
            for (Key key : reader.feed(bytes, n > 0 ? static_cast<std::size_t>(n) : 0)) {
                // Asked again for each key, because the key before it may have moved the position.
                const Heard heard = list.heard();
                const int64_t position = static_cast<int64_t>(heard.position_ms);
                const auto seek_by = [&](int64_t delta) {
                    // Worked in signed numbers so that seeking back from the first seconds stops
                    // at 0 and does not wrap.
                    const int64_t target = std::max<int64_t>(0, position + delta);
                    // Seeking past the end means the next song: at 177 s of a 180 s song, 5 s
                    // forward gives 182 s and moves on. A looping song has no such end, and a
                    // length of 0 gives nothing to compare with.
                    if (!heard.looping && heard.length_ms > 0 && target >= static_cast<int64_t>(heard.length_ms)) {
                        list.jump(heard.order_position + 1, 0);
                        return;
                    }
                    const uint64_t reached = list.jump(heard.order_position, static_cast<uint64_t>(target));
                    if (options.verbose) {
                        clear_line();
                        std::fprintf(stderr, "quibel play: seek to %llu ms\n", static_cast<unsigned long long>(reached));
                    }
                };
                switch (key) {
                    case Key::pause:
                        paused = !paused;
                        stream.set_paused(paused);
                        break;
                    case Key::back_5s: seek_by(-5000); break;
                    case Key::forward_5s: seek_by(5000); break;
                    case Key::back_60s: seek_by(-60000); break;
                    case Key::forward_60s: seek_by(60000); break;
                    // On the last song this asks for a position past the list, which jump turns
                    // into a new start with --repeat and into the end without it.
                    case Key::next: list.jump(heard.order_position + 1, 0); break;
                    case Key::previous:
                        // The first song restarts at any time, which also keeps the unsigned
                        // position from going below 0. Otherwise, at 2 s the key goes back a song,
                        // and at 4 s it restarts this one.
                        if (heard.position_ms > 3000 || heard.order_position == 0)
                            list.jump(heard.order_position, 0);
                        else
                            list.jump(heard.order_position - 1, 0);
                        break;
                    case Key::toggle_loop: list.toggle_loop(heard); break;
                    // The break leaves only the switch, so the flag is what carries the request
                    // out to the main loop.
                    case Key::quit: quit = true; break;
                    case Key::none: break;
                }
                since_status = status_period_ms;  // show the change at once
            }
        } else if (keys && ready > 0 && (input.revents & (POLLHUP | POLLERR))) {
            terminal.restore();  // the terminal went away: play on without keys
        }
        if (quit) break;

        since_status += key_poll_ms;
        const Heard heard = list.heard();
        // No marker yet, as before the first song is rendered, so there is no position or title to
        // show.
        if (!heard.valid) continue;
        if (status_line && since_status >= status_period_ms) {
            since_status = 0;
            const std::string text = status_text(heard, count, names[heard.order_position], paused);
            // One column is left free so that the text does not wrap, since the carriage return
            // could then no longer reach its first row. The erase after the text removes what is
            // left of a longer line.
            std::fprintf(stderr, "\r%s\x1b[K", play::cut_to_width(text, play::terminal_width() - 1).c_str());
            std::fflush(stderr);
        } else if (!status_line && heard.order_position != announced) {
            announced = heard.order_position;
            std::fprintf(stderr, "%s\n", status_text(heard, count, names[heard.order_position], false).c_str());
        }
    }
    // Stopped before the lines below read the underrun counts and ask whether any song was played.
    stream.stop();
    clear_line();
    terminal.restore();
    if (options.verbose)
        std::fprintf(stderr, "quibel play: %llu underruns, %llu ms of silence\n",
                     static_cast<unsigned long long>(stream.underruns()),
                     static_cast<unsigned long long>(stream.underrun_frames() * 1000 / options.song.sample_rate));
    // A list in which no song opened is a failure, but the status of a signal is kept.
    if (status == 0 && !list.played_any()) return 1;
    return status;
}

}  // namespace

int run_play(int argc, char** argv) {
    Options options;
    bool help = false;
    // Help also comes back as 0, so it is told apart by its own flag.
    if (const int status = parse_options(argc, argv, options, help)) return status;
    if (help) {
        print_help();
        return 0;
    }
    try {
        // Done before the inputs are walked, which may take long. A signal that arrives during the
        // walk is looked at once play_list reaches its loop.
        play::install_signal_flags();
        Collection collection = collect(options);
        // Counts songs and not files on the left, so one file with five songs reads as "5 songs".
        // The line is left out when each file was either a song or reported by itself.
        if (collection.not_songs > 0 || collection.skipped > 0)
            std::fprintf(stderr, "quibel play: %zu song%s, %zu file%s not a song%s\n", collection.entries.size(),
                         collection.entries.size() == 1 ? "" : "s", collection.not_songs,
                         collection.not_songs == 1 ? "" : "s",
                         collection.skipped > 0 ? (", " + std::to_string(collection.skipped) + " skipped").c_str() : "");
        if (collection.entries.empty()) {
            std::fputs("quibel play: no song to play\n", stderr);
            return 1;
        }
        const int status = play_list(options, collection);
        // Closing the device takes a moment after the list's end: Ctrl-C then still counts.
        const int late_signal = play::end_signal_flags();
        // A signal that arrived during the shutdown replaces the status of the finished list.
        return late_signal != 0 ? 128 + late_signal : status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quibel play: %s\n", error.what());
        return 1;
    }
}
