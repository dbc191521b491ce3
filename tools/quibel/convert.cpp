// quibel convert: files and folders of songs to tagged audio files, on every core.
// Uses the C API only (quibel/quibel.h), with the tool's walker, length plan and libsndfile writer.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quibel/quibel.h"
#include "tools/quibel/commands.h"
#include "tools/quibel/length_plan.h"
#include "tools/quibel/song_list.h"
#include "tools/quibel/sound_file.h"

namespace fs = std::filesystem;

namespace {

// Printed to stdout by --help and to stderr after a bad command line. The option names are
// repeated in print_help and parse_options, so a new option has to be added in all three.
const char usage_line[] =
    "usage: quibel convert [-o DIR] [-f flac|wav|ogg|opus|mp3] [--quality Q] [-r RATE] [-os FACTOR]\n"
    "                      [--layout abc|acb|bac|bca|cab|cba|mono] [--loops N] [--fade S] [--max-minutes M]\n"
    "                      [--track N] [-j N] [--shard K/N] [-q] [--overwrite] [--report FILE.json] INPUT...\n";

void print_help() {
    std::fputs(usage_line, stdout);
    std::fputs("\nConverts songs, and every song found in folders (walked recursively, in sorted order),\n"
               "to audio files named after them under DIR, with the songs' titles and authors as tags.\n"
               "  -o DIR            where the files go (default: the current folder); folders are mirrored\n"
               "  -f FORMAT         flac (default) or wav, 16-bit; ogg, opus or mp3\n"
               "  --quality Q       for ogg, opus and mp3: 0 (smallest) to 1 (best); defaults 0.5, 0.25, 0.1\n"
               "  -r RATE           sample rate in Hz (default 44100; opus 48000, or 8000/12000/16000/24000)\n"
               "  -os FACTOR        oversample factor of the chip emulation (default 2)\n"
               "  --layout NAME     channels A, B, C from left to right (default abc), or mono\n"
               "  --loops N         play the looped part N more times (default 0: one pass)\n"
               "  --fade S          fade out the last S seconds of a song that loops\n"
               "  --max-minutes M   cut longer songs at M minutes, faded over 5 seconds (default 60)\n"
               "  --track N         only song N (from 0) of each file; default: every song\n"
               "  -j N              conversions at once (default: the number of processors)\n"
               "  --shard K/N       only the inputs whose index is K modulo N (1 <= K <= N)\n"
               "  -q, --quiet       no progress line\n"
               "  --overwrite       replace outputs that exist (default: leave them, reported as exists)\n"
               "  --report FILE     a JSON record of every input and the totals\n"
               "Exit status: 0 all converted (or existing), 1 some failed, 2 a bad command line.\n",
               stdout);
}

struct LayoutName {
    const char* name;
    int32_t layout;
};

// The names --layout accepts, compared exactly; the message for a wrong name lists them again by
// hand.
const LayoutName layout_names[] = {
    {"abc", QUIBEL_LAYOUT_ABC}, {"acb", QUIBEL_LAYOUT_ACB}, {"bac", QUIBEL_LAYOUT_BAC},  {"bca", QUIBEL_LAYOUT_BCA},
    {"cab", QUIBEL_LAYOUT_CAB}, {"cba", QUIBEL_LAYOUT_CBA}, {"mono", QUIBEL_LAYOUT_MONO},
};

// Frames rendered per call, and so also how soon a song notices a stop signal: at 44100 Hz one
// block is about 93 ms of audio.
constexpr std::size_t block_frames = 4096;

// Filled by parse_options, which also replaces the "until chosen" values once all arguments are
// read. After that nothing changes it, so the worker threads read it without a lock.
struct Options {
    std::string out_dir = ".";
    const OutputFormat* format = nullptr;
    double quality = -1;  // -1 until chosen: the format's default
    uint32_t sample_rate = 0;  // 0 until chosen: the format's default
    int32_t oversample = 2;
    int32_t layout = QUIBEL_LAYOUT_ABC;
    LengthOptions length;
    int32_t track = -1;  // -1: every song of each file
    // 0 until chosen; parse_options then puts in the number of processors.
    unsigned jobs = 0;
    // The shard counts from 1, so the default 1/1 takes every input.
    unsigned shard = 1, shard_count = 1;
    bool quiet = false;
    bool overwrite = false;
    std::string report;
    std::vector<std::string> inputs;
};

// A whole number in [low, high], the whole text of it.
bool parse_whole(const char* text, long long low, long long high, long long& out) {
    if (text == nullptr || *text == '\0') return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a new one.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // The end pointer catches trailing text ("12x" stops at the x). strtoll would skip leading
    // space by itself, so that is refused here. On any failure `out` keeps its old value.
    if (errno != 0 || *end != '\0' || value < low || value > high || std::isspace(static_cast<unsigned char>(*text)))
        return false;
    out = value;
    return true;
}

bool parse_real(const char* text, double low, double high, double& out) {
    if (text == nullptr || *text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Written as a negated "inside the range" because strtod accepts "nan", and every comparison
    // with NaN is false: value < low || value > high would let it through.
    if (errno != 0 || *end != '\0' || !(value >= low && value <= high)) return false;
    out = value;
    return true;
}

// Returns the exit status 2, so that parse_options can report and leave in one statement.
int bad_command_line(const std::string& message) {
    std::fprintf(stderr, "quibel convert: %s\n", message.c_str());
    std::fputs(usage_line, stderr);
    return 2;
}

unsigned processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this process may run on, which can be fewer than the machine has, for
    // example under taskset. The call fails if the kernel's mask is larger than cpu_set_t; then
    // the fallback is used.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    // hardware_concurrency may return 0 when it does not know, and at least one thread is needed.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string rates_text(const std::vector<uint32_t>& rates) {
    std::string text;
    // Commas between the rates and "or" before the last: 8000, 12000 and 16000 become "8000, 12000
    // or 16000 Hz".
    for (std::size_t i = 0; i < rates.size(); ++i)
        text += (i == 0 ? "" : i + 1 == rates.size() ? " or " : ", ") + std::to_string(rates[i]);
    return text + " Hz";
}

// Fills `o`; returns -1 to go on, or the exit status (0 after --help, 2 for a bad line).
int parse_options(int argc, char** argv, Options& o) {
    // The format is kept by name and its defaults are applied after the loop, so -f, -r and
    // --quality may come in any order.
    std::string format_name = "flac";
    bool rate_given = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // The value has already been peeked at; this takes it by moving i past it. It must run
        // before the value is used, and only for options that have one, or an input would be
        // swallowed.
        auto needs_value = [&]() {
            if (value == nullptr) return false;
            ++i;
            return true;
        };
        long long whole = 0;
        if (arg == "-h" || arg == "--help") {
            print_help();
            return 0;
        } else if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--overwrite") {
            o.overwrite = true;
        } else if (arg == "--") {
            // Everything after "--" is an input, even a name that begins with '-'. This loop moves
            // i to the end, so the outer one finishes too.
            for (++i; i < argc; ++i) o.inputs.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            static const std::set<std::string> with_value = {
                "-o", "-f", "--quality", "-r", "-os", "--layout", "--loops", "--fade",
                "--max-minutes", "--track", "-j", "--shard", "--report"};
            // Checked before the value, so a mistyped option at the end of the line is called
            // unknown instead of lacking a value.
            if (with_value.count(arg) == 0) return bad_command_line("unknown option " + arg);
            if (!needs_value()) return bad_command_line(arg + " needs a value");
            if (arg == "-o") {
                o.out_dir = value;
            } else if (arg == "-f") {
                format_name = value;
                if (find_output_format(format_name) == nullptr)
                    return bad_command_line("-f takes " + output_format_names() + ", not '" + format_name + "'");
            } else if (arg == "--quality") {
                // Only 0 to 1 gets through, so a quality below 0 after the loop can only mean that
                // none was chosen.
                if (!parse_real(value, 0, 1, o.quality)) return bad_command_line("--quality takes a number from 0 to 1");
            } else if (arg == "-r") {
                if (!parse_whole(value, 1000, 384000, whole))
                    return bad_command_line("-r takes a sample rate from 1000 to 384000 Hz");
                o.sample_rate = static_cast<uint32_t>(whole);
                rate_given = true;
            } else if (arg == "-os") {
                if (!parse_whole(value, 1, 32, whole)) return bad_command_line("-os takes a factor from 1 to 32");
                o.oversample = static_cast<int32_t>(whole);
            } else if (arg == "--layout") {
                const auto row = std::find_if(std::begin(layout_names), std::end(layout_names),
                                              [&](const LayoutName& l) { return l.name == std::string(value); });
                if (row == std::end(layout_names))
                    return bad_command_line("--layout takes abc, acb, bac, bca, cab, cba or mono");
                o.layout = row->layout;
            } else if (arg == "--loops") {
                if (!parse_whole(value, 0, 1000, whole)) return bad_command_line("--loops takes a count from 0 to 1000");
                o.length.loops = static_cast<int32_t>(whole);
            } else if (arg == "--fade") {
                if (!parse_real(value, 0, 3600, o.length.fade_seconds))
                    return bad_command_line("--fade takes seconds from 0 to 3600");
            } else if (arg == "--max-minutes") {
                if (!parse_real(value, 0.001, 100000, o.length.max_minutes) || o.length.max_minutes <= 0)
                    return bad_command_line("--max-minutes takes a number of minutes above 0");
            } else if (arg == "--track") {
                if (!parse_whole(value, 0, 255, whole)) return bad_command_line("--track takes a song number from 0");
                o.track = static_cast<int32_t>(whole);
            } else if (arg == "-j") {
                if (!parse_whole(value, 1, 1024, whole)) return bad_command_line("-j takes a count from 1 to 1024");
                o.jobs = static_cast<unsigned>(whole);
            } else if (arg == "--shard") {
                const char* slash = std::strchr(value, '/');
                long long k = 0, n = 0;
                // The part before the slash is copied out because parse_whole wants the whole text
                // to be the number. "2/4" gives k = 2 and n = 4; "/4" fails on the empty part and
                // "1/2/3" on the "2/3" left after the first slash.
                if (slash == nullptr || !parse_whole(std::string(value, slash).c_str(), 1, 1000000, k) ||
                    !parse_whole(slash + 1, 1, 1000000, n) || k > n)
                    return bad_command_line("--shard takes K/N with 1 <= K <= N");
                o.shard = static_cast<unsigned>(k);
                o.shard_count = static_cast<unsigned>(n);
            } else {  // --report
                // Only --report can arrive here, as with_value let no other name through. An
                // option added to that set without a branch of its own would end up as the
                // report's path.
                o.report = value;
            }
        } else {
            o.inputs.push_back(arg);
        }
    }
    if (o.inputs.empty()) return bad_command_line("no input files or folders");
    o.format = find_output_format(format_name);
    if (o.quality < 0) o.quality = o.format->default_quality;
    if (!rate_given) o.sample_rate = o.format->default_rate;
    // An empty list of rates means that the format sets no limit. The default rate passes through
    // the same check as one given with -r.
    if (!o.format->rates.empty() &&
        std::find(o.format->rates.begin(), o.format->rates.end(), o.sample_rate) == o.format->rates.end()) {
        std::string name = o.format->name;
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return bad_command_line(name + " takes only " + rates_text(o.format->rates) + ", not " +
                                std::to_string(o.sample_rate));
    }
    if (o.jobs == 0) o.jobs = processor_count();
    return -1;
}

// Ctrl-C (and a polite kill): every conversion stops at its next block.
std::atomic<int> stop_signal{0};
// A signal handler may only touch atomics that are lock-free: one built on a lock could deadlock
// if the signal came while the lock was held.
static_assert(std::atomic<int>::is_always_lock_free);

// Only stores the number; the conversions and run_parallel look at it between steps. The number
// itself is kept, not just a flag, because run_convert raises that same signal at the end.
extern "C" void on_stop_signal(int signal_number) { stop_signal.store(signal_number); }

// not_done: an interrupt came first; skipped: a folder's entry that is no file to read.
enum class Status { ok, exists, not_a_song, skipped, not_done, error };

// These names go into the JSON report and are also the keys of the counts in run_convert, so a
// name changed here has to be changed there as well.
const char* status_name(Status status) {
    switch (status) {
    case Status::ok: return "ok";
    case Status::exists: return "exists";
    case Status::not_a_song: return "not a song";
    case Status::skipped: return "skipped";
    case Status::not_done: return "not done";
    case Status::error: return "error";
    }
    return "error";
}

// One output file: one song of one input.
struct Job {
    // Index into the list of inputs. Jobs and inputs refer to each other by index because both
    // lists grow while they are built, which would move what a pointer points to.
    std::size_t input = 0;
    int32_t track = 0;
    std::string output;
    // Starts as error, so a conversion that returns early without setting a status counts as
    // failed.
    Status status = Status::error;
    std::string message;
    std::string format;
    uint64_t frames = 0, bytes = 0;
    double seconds = 0;
    // The song went on past the --max-minutes cap and was ended there.
    bool cut = false;
    // Set when convert_song begins, or by name_outputs for a job refused beforehand. A job still
    // false at the end of the run was never begun.
    bool done = false;
};

// One entry of the list to convert. Either it has jobs, and their statuses are what gets reported,
// or it has none and its own status and message explain why.
struct Input {
    InputFile file;
    SongProbe probe;
    Status status = Status::ok;  // of the input itself; songs have jobs
    std::string message;
    // Indices into the job list, in song order; empty when nothing of this input can be converted.
    std::vector<std::size_t> jobs;
};

// The progress line and the lines that must not tear it.
class Console {
public:
    Console(bool progress, uint32_t sample_rate)
        : progress_(progress), sample_rate_(sample_rate), start_(std::chrono::steady_clock::now()) {}

    // Worker threads call this during the run, so the mutex keeps lines whole. A progress line on
    // the screen is erased first; as this text ends in a newline, the next show() starts on a
    // fresh line.
    void line(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shown_) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "quibel convert: %s\n", text.c_str());
        shown_ = false;
    }

    void show(std::size_t done, std::size_t total, uint64_t frames, uint64_t frames_left) {
        if (!progress_) return;
        const double elapsed = seconds();
        const double songs_per_second = elapsed > 0 ? done / elapsed : 0;
        const double hours = frames / static_cast<double>(sample_rate_) / 3600;
        char left[32] = "--:--";
        // Before one second has passed or any audio is finished, the speed says nothing (and could
        // be a division by zero), so the time stays "--:--".
        if (frames > 0 && elapsed > 1) {
            // Frames left over frames per second so far: 1000000 frames in 10 s with 3000000 left
            // gives 30 s, shown as 0:30. Minutes are not turned into hours, so 5400 s reads 90:00.
            const double rest = frames_left / (frames / elapsed);
            const long s = std::lround(rest);
            std::snprintf(left, sizeof left, "%ld:%02ld", s / 60, s % 60);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        std::fprintf(stderr, "\r\033[K%zu/%zu songs, %.1f songs/s, %.2f h of audio, %s left", done, total,
                     songs_per_second, hours, left);
        std::fflush(stderr);
        shown_ = true;
    }

    // Erases the progress line, so that the messages and the summary after the run start on a
    // clean line.
    void end_progress() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

    // Uses the steady clock, so a change of the system time does not upset the speed or the time
    // left. It needs no lock, as start_ does not change after construction.
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    bool progress_;
    uint32_t sample_rate_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    bool shown_ = false;
};

// Runs work(i) for i in [0, count) on `threads` threads; the calling thread
// calls tick() about four times a second until all are done.
template <typename Work, typename Tick>
void run_parallel(std::size_t count, unsigned threads, Work work, Tick tick) {
    // `next` hands each index to exactly one thread; `finished` counts those dealt with. They
    // differ while work is running, and only `finished` can tell when everything is done.
    std::atomic<std::size_t> next{0}, finished{0};
    std::mutex mutex;
    std::condition_variable all_done;
    auto worker = [&]() {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            // After a stop signal the remaining indices are still taken and counted, just not
            // worked on; otherwise `finished` would never reach count and the caller would wait
            // forever.
            if (stop_signal.load() == 0) work(i);
            if (finished.fetch_add(1) + 1 == count) {
                // Taking the mutex before notifying means the caller is either before its check of
                // `finished` or already waiting, so the wake-up cannot fall between the two.
                std::lock_guard<std::mutex> lock(mutex);
                all_done.notify_all();
            }
        }
    };
    std::vector<std::thread> pool;
    // No more threads than items. With count 0 no thread starts, and the wait below ends at once
    // because 0 < 0 is false.
    for (unsigned t = 0; t < std::min<std::size_t>(threads, count); ++t) pool.emplace_back(worker);
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (finished.load() < count) {
            all_done.wait_for(lock, std::chrono::milliseconds(250));
            // tick() writes to the terminal, which may be slow, so it runs unlocked and does not
            // hold up the worker that wants to announce the end.
            lock.unlock();
            tick();
            lock.lock();
        }
    }
    // Joined before returning, because the threads use the locals above by reference. It also
    // makes everything work() wrote visible to the caller.
    for (std::thread& thread : pool) thread.join();
}

std::string track_suffix(int32_t track, int32_t track_count) {
    if (track_count <= 1) return "";
    char text[16];
    // Counts from 1 in file names, while --track and the job count from 0: the first song of
    // several gets ".01".
    std::snprintf(text, sizeof text, ".%02d", track + 1);
    return text;
}

// Every output's name, before anything is written: STEM[.NN].EXT, or where two
// inputs meet on one name, each keeps its own extension (x.pt3.flac, x.stc.flac).
void name_outputs(std::vector<Input>& inputs, std::vector<Job>& jobs, const Options& o) {
    auto path_of = [&](const Job& job, bool keep_extension) {
        const Input& in = inputs[job.input];
        const fs::path relative(in.file.relative);
        // stem() drops the last extension only: x.pt3 gives x, and a.b.ym gives a.b.
        const std::string base = keep_extension ? relative.filename().string() : relative.stem().string();
        return (fs::path(o.out_dir) / relative.parent_path() /
                (base + track_suffix(job.track, in.probe.track_count) + o.format->extension))
            .lexically_normal()
            .string();
    };
    auto owners = [&]() {
        // Maps each output path to the set of inputs that lead to it. As it holds inputs and not
        // jobs, a set larger than one means that different files meet on a name.
        std::map<std::string, std::set<std::size_t>> by_path;
        for (const Job& job : jobs)
            if (!job.done) by_path[job.output].insert(job.input);
        return by_path;
    };
    for (Job& job : jobs) job.output = path_of(job, false);
    std::map<std::string, std::set<std::size_t>> by_path = owners();
    // The map still describes the short names while jobs are renamed, so every side of a clash
    // gets its long name, not only those after the first.
    for (Job& job : jobs)
        if (by_path[job.output].size() > 1) job.output = path_of(job, true);
    // Still shared (the same relative path under two folder arguments): the first input keeps it.
    by_path = owners();
    for (Job& job : jobs) {
        const std::set<std::size_t>& sharing = by_path[job.output];
        // The set is sorted, so begin() is the earliest input in the list. This also settles a
        // long name that meets another file's short one: x.pt3 renamed to x.pt3.flac, and
        // x.pt3.ym, whose short name is the same.
        if (sharing.size() > 1 && job.input != *sharing.begin()) {
            job.status = Status::error;
            job.message = "its output " + job.output + " is also the output of " + inputs[*sharing.begin()].file.path;
            job.done = true;  // never converted; reported with the records
        }
    }
}

// Counters for the progress line, raised by the workers and read by the main thread. Each is
// atomic by itself, so a reading can mix slightly different moments; the totals of the report come
// from the jobs instead.
struct Totals {
    std::atomic<std::size_t> jobs_done{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> frames_expected{0};
};

// The length of the UTF-8 sequence at `at` (no overlong forms, no surrogates,
// nothing past U+10FFFF), or 0 where the bytes are no such sequence.
std::size_t utf8_sequence(const std::string& text, std::size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // The first byte gives the length. C0 and C1 could only begin overlong forms, and F5 and above
    // would pass U+10FFFF, so they get 0, as do continuation bytes (80 to BF).
    const std::size_t length = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3
                                            : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    // Keeps the payload bits of the first byte: five for length 2, four for 3, three for 4. For C3
    // A9 that is 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
    uint32_t code = length == 1 ? c : c & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, surrogates and codes past the end by value. Two-byte forms need no
    // check here, since the smallest first byte, C2, already gives 0x80.
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
        return 0;
    return length;
}

bool valid_utf8(const std::string& text) {
    // The condition sets n to the sequence's length before the loop adds it to i; a 0 returns at
    // once, so the loop cannot stand still. An empty text is valid.
    for (std::size_t i = 0, n; i < text.size(); i += n)
        if ((n = utf8_sequence(text, i)) == 0) return false;
    return true;
}

// The text with each byte that is no part of a UTF-8 sequence as U+FFFD: tags
// must be UTF-8 (a Vorbis comment that is not makes the FLAC encoder fail).
std::string readable_utf8(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8_sequence(text, i);
        out += n == 0 ? std::string("\xEF\xBF\xBD") : text.substr(i, n);
        // Goes on by a single byte after a bad one, so that a good sequence right behind it is not
        // lost. A three-byte sequence cut after two bytes therefore becomes two U+FFFD.
        i += n == 0 ? 1 : n;
    }
    return out;
}

// "60", "0.05": as many digits as the option was given with, near enough.
std::string minutes_text(double minutes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", minutes);
    return text;
}

// Renders one song into its output file.
void convert_song(Job& job, const Input& in, const Options& o, Totals& totals, Console& console) {
    // Marks the job as begun and, until proven otherwise, failed: each return below that sets no
    // status of its own leaves an error, with its reason in job.message.
    job.done = true;
    job.status = Status::error;
    std::error_code exists_error;
    // Looked at before rendering to save the work. The file may still appear while the song is
    // being converted, which is why the commit at the end can report it too.
    if (!o.overwrite && fs::exists(job.output, exists_error)) {
        job.status = Status::exists;
        return;
    }
    quibel_settings settings{};
    settings.version = QUIBEL_SETTINGS_VERSION;
    settings.sample_rate = o.sample_rate;
    settings.oversample = o.oversample;
    settings.layout = o.layout;
    settings.track = job.track;
    if (!readable_regular_file(in.file.path, job.message)) return;
    quibel_song* opened = nullptr;
    const quibel_status status = quibel_open_file(in.file.path.c_str(), &settings, &opened);
    // Owned from here on, even when opening failed, since the handle may then hold the error text.
    // Every return below closes it.
    const std::unique_ptr<quibel_song, void (*)(quibel_song*)> song(opened, quibel_close);
    if (status != QUIBEL_OK) {
        // The song's own message is preferred, as it says more; the general text for the status is
        // used when there is no handle or its message is empty.
        job.message = song && *quibel_last_error(song.get()) ? quibel_last_error(song.get()) : quibel_status_string(status);
        return;
    }
    quibel_info info{};
    quibel_get_info(song.get(), &info);
    job.format = info.format;
    const LengthPlan plan = plan_length(o.length, info, o.sample_rate);
    quibel_set_repeat(song.get(), plan.repeat);

    SongTags tags;
    // Music libraries list a song without a title as "Unknown": its file's name says more.
    tags.title = *info.title != '\0' ? info.title
                                      : readable_utf8(fs::path(in.file.relative).stem().string() +
                                                      track_suffix(job.track, in.probe.track_count));
    tags.artist = info.author;
    tags.comment = info.comment;
    tags.software = std::string("quibel ") + quibel_version();
    // Only for files with several songs, counted from 1 as in the file name's suffix.
    if (in.probe.track_count > 1) tags.track_number = std::to_string(job.track + 1);
    const int channels = o.layout == QUIBEL_LAYOUT_MONO ? 1 : 2;
    SoundFileWriter writer;
    if (!writer.open(job.output, *o.format, channels, o.sample_rate, o.quality, tags, job.message)) return;

    // A fade must end on the song's last frame, which is known only once the song is over. So the
    // tail holds back the longer of the two possible fades until finish() says which one applies.
    TailFade tail(channels, std::max(plan.fade_frames, plan.cut_fade_frames));
    std::vector<int16_t> block(block_frames * channels), ready;
    uint64_t rendered = 0;
    for (;;) {
        if (stop_signal.load() != 0) {
            job.status = Status::not_done;
            job.message = "interrupted";
            return;  // the writer removes its temporary file
        }
        // The room left under the cap. With a cap of 10000 frames the loop asks for 4096, 4096 and
        // 1808, and then reaches want == 0.
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(block_frames, plan.max_frames - rendered));
        // At the cap one more frame is asked for, only to see whether the song goes on. If it does
        // not, got is 0 and a song that ends exactly at the cap is not called cut.
        const long got = quibel_render(song.get(), block.data(), want == 0 ? 1 : want);
        if (got < 0) {
            job.message = quibel_last_error(song.get());
            return;
        }
        if (got == 0) break;
        // This probe frame is neither counted nor written.
        if (want == 0) {  // the song goes on past the cap
            job.cut = true;
            break;
        }
        rendered += static_cast<uint64_t>(got);
        totals.frames += static_cast<uint64_t>(got);
        ready.clear();
        tail.push(block.data(), static_cast<std::size_t>(got), ready);
        // `ready` holds samples of all channels and the writer counts frames, hence the division.
        // It can be empty while the tail is still filling up.
        if (!ready.empty() && !writer.write(ready.data(), ready.size() / channels, job.message)) return;
    }
    ready.clear();
    // Hands out what was held back, faded over the length for a cut or for the song's own end.
    // Without it the output would lack its last frames.
    tail.finish(job.cut ? plan.cut_fade_frames : plan.fade_frames, ready);
    if (!ready.empty() && !writer.write(ready.data(), ready.size() / channels, job.message)) return;
    // Until the commit the output does not exist under its name, so a failed or interrupted song
    // leaves no half-written file there.
    switch (writer.commit(o.overwrite, job.bytes, job.message)) {
    case CommitResult::ok: job.status = Status::ok; break;
    case CommitResult::exists: job.status = Status::exists; return;
    case CommitResult::error: return;
    }
    // Set only after a successful commit, so the totals count the audio of files that were really
    // written.
    job.frames = rendered;
    job.seconds = static_cast<double>(rendered) / o.sample_rate;
    if (job.cut)
        console.line("warning: " + in.file.path + track_suffix(job.track, in.probe.track_count) + ": cut at " +
                     minutes_text(o.length.max_minutes) + " minutes (the song states " +
                     std::to_string(info.frames) + " frames)");
}

// A path as JSON: the readable text, and where the bytes are not UTF-8 (a JSON
// string cannot hold them) "FIELD_escaped" beside it, every byte that is not
// printable ASCII, and every '%', as %XX.
void put_path(nlohmann::json& record, const std::string& field, const std::string& path) {
    record[field] = path;
    // An invalid path stays in the record as raw bytes; write_report replaces those with U+FFFD
    // when it dumps the text, and the escaped field is what keeps the real name.
    if (valid_utf8(path)) return;
    std::string escaped;
    for (unsigned char c : path) {
        // '%' is escaped too, so that the text can be turned back without doubt: the bytes 'a',
        // FF, '%' become "a%FF%25".
        if (c >= 0x20 && c < 0x7F && c != '%') {
            escaped.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            escaped += hex;
        }
    }
    record[field + "_escaped"] = escaped;
}

nlohmann::json job_record(const Input& in, const Job& job) {
    nlohmann::json record = {{"format", job.format}, {"status", status_name(job.status)}, {"frames", job.frames},
                             {"seconds", job.seconds}, {"bytes", job.bytes},             {"cut", job.cut}};
    put_path(record, "input", in.file.path);
    put_path(record, "output", job.output);
    // Counts from 0 like --track, unlike the output's name, where the same song has a suffix one
    // higher.
    if (in.probe.track_count > 1) record["track"] = job.track;
    if (job.status == Status::error) record["error"] = job.message;
    return record;
}

// Every byte of `text` to `fd`; false with errno set when not.
bool write_all(int fd, const std::string& text) {
    // write() may take only part of the text, for instance into a pipe, so the rest is sent again
    // from where it stopped. A call broken off by a signal is simply repeated.
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Written whole or not at all: through a temporary file renamed into place,
// unless the path is a device, a pipe or a link (--report /dev/stdout).
bool write_report(const std::string& path, const nlohmann::json& report, std::string& error) {
    // By default dump() throws on text that is not UTF-8, and paths may hold any bytes; with
    // `replace` such bytes become U+FFFD.
    const std::string text = report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::error_code kind_error;
    // Looks at the path itself and does not follow a link. A link thus counts as "not a regular
    // file" and is written through, where a rename would have put a file in its place.
    const fs::file_status kind = fs::symlink_status(path, kind_error);
    if (fs::exists(kind) && !fs::is_regular_file(kind)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        const bool written = fd >= 0 && write_all(fd, text);
        // Saved before close(), which may overwrite errno.
        const int why = errno;
        // Some write errors only show up when the file is closed, so that failure counts as well;
        // if the write had already failed, its earlier reason is the one reported.
        if (fd >= 0 && ::close(fd) != 0 && written) {
            error = describe_errno(errno, path);
            return false;
        }
        if (!written) error = describe_errno(why, path);
        return written;
    }
    TempFile temp;
    if (!temp.create(path, error)) return false;
    // commit() gives 0 or an errno value, so both outcomes end up in one number. The report
    // replaces an older one regardless of --overwrite.
    const int why = write_all(temp.fd(), text) ? temp.commit(true) : errno;
    if (why != 0) error = describe_errno(why, path);
    return why == 0;  // the temporary file is gone either way
}

}  // namespace

// Runs in phases that rely on each other: options, signal handlers, collecting and probing all
// inputs, jobs and their names, this shard's share, the conversions on threads, and then the
// records, the report and the summary. Between the parallel phases only this thread touches the
// lists.
int run_convert(int argc, char** argv) {
    Options o;
    const int parsed = parse_options(argc, argv, o);
    if (parsed >= 0) return parsed;

    // A signal ignored when we started (a background job) stays ignored.
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    // A closed terminal or a dropped connection (SIGHUP) stops a run as Ctrl-C does.
    const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction old_actions[3] {};
    for (int k = 0; k < 3; ++k) {
        // Reads the present action without changing it; it decides whether the signal is taken
        // over, and it is put back at the end.
        sigaction(stop_signals[k], nullptr, &old_actions[k]);
        if (old_actions[k].sa_handler != SIG_IGN) sigaction(stop_signals[k], &stop, nullptr);
    }

    // The progress line uses terminal codes, so it is shown only when stderr is a terminal;
    // messages and the summary are printed either way, even with -q.
    Console console(!o.quiet && ::isatty(STDERR_FILENO) == 1, o.sample_rate);

    // Inputs, then what each one is: every file of the run is looked at, also
    // outside this shard, so that every shard names its outputs alike.
    // Entries that fail or are skipped keep their place, so that each belongs to one shard.
    std::vector<Input> inputs;
    {
        // Drops an entry that repeats both path and relative name, as when the same argument is
        // given twice. The same file under another relative name stays, since its output differs.
        std::set<std::pair<std::string, std::string>> seen;
        for (InputFile& file : collect_inputs(o.inputs))
            if (seen.insert({file.path, file.relative}).second) inputs.push_back({std::move(file), {}, {}, {}, {}});
    }
    run_parallel(
        inputs.size(), o.jobs,
        [&](std::size_t i) {
            // Each call writes only its own element and the list does not grow meanwhile, so no
            // lock is needed. Entries that are no file are left unprobed and are sorted out by
            // their kind below.
            if (inputs[i].file.kind == InputKind::file) inputs[i].probe = probe_song(inputs[i].file.path);
        },
        [] {});

    std::vector<Job> jobs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Input& in = inputs[i];
        if (in.file.kind != InputKind::file) {
            in.status = in.file.kind == InputKind::skipped ? Status::skipped : Status::error;
            in.message = in.file.reason;
        } else if (in.probe.status == QUIBEL_NOT_A_SONG && !in.file.named) {
            // Just a status for files found in a folder, where other files are to be expected. A
            // file named on the command line takes the next branch instead and is an error.
            in.status = Status::not_a_song;
        } else if (in.probe.status != QUIBEL_OK) {
            in.status = Status::error;
            in.message = in.probe.error;
        } else if (o.track >= in.probe.track_count) {
            // Songs count from 0, so --track 3 is already past a file of three. Without --track
            // the value is -1, which is never past the end.
            in.status = Status::error;
            in.message = "song " + std::to_string(o.track) + " is past the file's " +
                         std::to_string(in.probe.track_count) + (in.probe.track_count == 1 ? " song" : " songs");
        } else {
            const int32_t first = o.track >= 0 ? o.track : 0;
            const int32_t last = o.track >= 0 ? o.track : in.probe.track_count - 1;
            for (int32_t t = first; t <= last; ++t) {
                // The index the job is about to get, so it has to be taken before the push.
                in.jobs.push_back(jobs.size());
                Job job;
                job.input = i;
                job.track = t;
                jobs.push_back(job);
            }
        }
    }
    // Names the jobs of all shards, since a clash may involve an input that belongs to another
    // shard, and both runs must settle it in the same way.
    name_outputs(inputs, jobs, o);

    // This shard's share, in list order.
    std::vector<std::size_t> mine, todo;
    // K counts from 1 and the index from 0: shard 2/3 takes the inputs 1, 4, 7 and so on. Whole
    // inputs are dealt out, so all songs of a file stay in one shard.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (i % o.shard_count == o.shard - 1) mine.push_back(i);
    for (std::size_t i : mine)
        for (std::size_t j : inputs[i].jobs) {
            // A job done before the conversions start is one that name_outputs refused; it is
            // reported and not queued.
            if (!jobs[j].done) todo.push_back(j);
            else console.line(about(inputs[i].file.path, jobs[j].message));
        }

    // Temporary files of earlier runs that were killed, in the folders this run writes to.
    std::size_t stale_removed = 0;
    {
        // A set, so that each folder is swept once however many songs go there. This comes before
        // the conversions, while the run has no temporary files of its own.
        std::set<std::string> folders;
        for (std::size_t j : todo) folders.insert(fs::path(jobs[j].output).parent_path().string());
        // A file in the current folder has an empty parent path, which has to be written "." for
        // the sweep.
        for (const std::string& folder : folders) stale_removed += remove_stale_temporaries(folder.empty() ? "." : folder);
        if (stale_removed > 0)
            console.line("removed " + std::to_string(stale_removed) + " temporary file" +
                         (stale_removed == 1 ? "" : "s") + " left by runs that did not finish");
    }

    // The costliest songs first, so that no long one is left to run alone at the
    // end; which thread writes a file never changes its bytes. A second chip
    // about doubles a song's cost, and Z80 code triples it.
    auto expected_cost = [&](std::size_t j) {
        const quibel_info& info = inputs[jobs[j].input].probe.info;
        const double frames = static_cast<double>(plan_length(o.length, info, o.sample_rate).expected_frames);
        // The factors multiply: a song with two chips and Z80 code counts 2 * 3 = 6 times its
        // frames. A chip count of 0 is taken as 1, so that the cost does not vanish.
        return frames * std::max(1, info.chip_count) * ((info.flags & QUIBEL_FLAG_Z80) != 0 ? 3.0 : 1.0);
    };
    std::vector<double> cost(jobs.size());
    for (std::size_t j : todo) cost[j] = expected_cost(j);
    // Stable, so songs of equal cost stay in list order and the order is the same on every run.
    std::stable_sort(todo.begin(), todo.end(), [&](std::size_t a, std::size_t b) { return cost[a] > cost[b]; });

    Totals totals;
    for (std::size_t j : todo)  // for the time left; other songs of a file are taken as long as its first
        totals.frames_expected += plan_length(o.length, inputs[jobs[j].input].probe.info, o.sample_rate).expected_frames;
    run_parallel(
        todo.size(), o.jobs,
        [&](std::size_t k) {
            Job& job = jobs[todo[k]];
            const Input& in = inputs[job.input];
            convert_song(job, in, o, totals, console);
            // Once a stop signal has come, errors are no longer printed at this point, but they
            // are still in the records below.
            if (job.status == Status::error && stop_signal.load() == 0)
                console.line(about(in.file.path + track_suffix(job.track, in.probe.track_count), job.message));
            // Counts every job that was dealt with, also those that failed or existed already, so
            // the line can reach its total.
            ++totals.jobs_done;
        },
        [&] {
            const uint64_t frames = totals.frames.load(), expected = totals.frames_expected.load();
            // The expected length is an estimate and can be exceeded; the unsigned difference
            // would then wrap to a huge number, so it is held at 0.
            console.show(totals.jobs_done.load(), todo.size(), frames, expected > frames ? expected - frames : 0);
        });
    console.end_progress();
    // Taken once, after all threads have ended, so that the report, the summary and the way the
    // program exits agree.
    const bool interrupted = stop_signal.load() != 0;

    // Records in list order, the totals, the summary.
    nlohmann::json records = nlohmann::json::array();
    // Every status starts at 0, so those that did not occur are still listed in the report.
    std::map<std::string, uint64_t> counts = {{"ok", 0},      {"exists", 0},   {"not a song", 0},
                                              {"skipped", 0}, {"not done", 0}, {"error", 0}};
    uint64_t frames = 0, bytes = 0;
    double seconds = 0;
    bool failed = false;
    for (std::size_t i : mine) {
        const Input& in = inputs[i];
        // An input that led to no job still gets one record, with a null output, so that each
        // input of the shard can be found in the report.
        if (in.jobs.empty()) {
            nlohmann::json record = {{"output", nullptr}, {"status", status_name(in.status)}};
            put_path(record, "input", in.file.path);
            if (in.status == Status::error) {
                record["error"] = in.message;
                console.line(about(in.file.path, in.message));
                failed = true;
            } else if (in.status == Status::skipped) {
                record["reason"] = in.message;
            }
            ++counts[status_name(in.status)];
            records.push_back(record);
            continue;
        }
        for (std::size_t j : in.jobs) {
            Job& job = jobs[j];
            // Never begun because of the interrupt. Those stopped halfway were already marked
            // not_done by convert_song.
            if (!job.done) {
                job.status = Status::not_done;
                job.message = "interrupted";
            }
            if (job.status == Status::error) failed = true;
            ++counts[status_name(job.status)];
            frames += job.frames;
            bytes += job.bytes;
            seconds += job.seconds;
            records.push_back(job_record(in, job));
        }
    }
    if (!o.report.empty()) {
        nlohmann::json report = {
            {"output_format", o.format->name}, {"sample_rate", o.sample_rate}, {"interrupted", interrupted},
            {"shard", std::to_string(o.shard) + "/" + std::to_string(o.shard_count)}, {"records", records},
            {"totals",
             {{"records", records.size()}, {"ok", counts["ok"]}, {"exists", counts["exists"]},
              {"not a song", counts["not a song"]}, {"skipped", counts["skipped"]}, {"not done", counts["not done"]},
              {"error", counts["error"]}, {"frames", frames}, {"seconds", seconds}, {"bytes", bytes},
              {"temporaries removed", stale_removed}}}};
        std::string error;
        // A report that cannot be written makes the run fail with status 1, even if every song was
        // converted.
        if (!write_report(o.report, report, error)) {
            console.line(error);
            failed = true;
        }
    }
    char summary[320];
    std::snprintf(summary, sizeof summary,
                  "%s%llu converted, %llu existed, %llu not songs, %llu skipped, %llu failed%s; %.2f h of audio, "
                  "%.1f MB in %.1f s",
                  interrupted ? "interrupted: " : "", static_cast<unsigned long long>(counts["ok"]),
                  static_cast<unsigned long long>(counts["exists"]),
                  static_cast<unsigned long long>(counts["not a song"]),
                  static_cast<unsigned long long>(counts["skipped"]),
                  static_cast<unsigned long long>(counts["error"]),
                  interrupted ? (", " + std::to_string(counts["not done"]) + " not done").c_str() : "", seconds / 3600,
                  bytes / 1e6, console.seconds());
    console.line(summary);

    // Has to come before the raise below: with our handler still in place the signal would only be
    // stored again, and the program would not die of it.
    for (int k = 0; k < 3; ++k) sigaction(stop_signals[k], &old_actions[k], nullptr);
    if (interrupted) {
        // Die of the signal, as a shell expects from an interrupted program.
        std::fflush(nullptr);
        ::raise(stop_signal.load());
        // Reached only if the restored action did not end the program; 130 is the shell's usual
        // 128 + 2 for SIGINT.
        return 130;
    }
    // Outputs that existed, skipped entries and files in folders that are no songs do not count as
    // failures.
    return failed ? 1 : 0;
}
