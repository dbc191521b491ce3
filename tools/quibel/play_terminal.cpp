/*
 * Turns the bytes typed at the terminal into player commands, puts that terminal in and out of the
 * mode that delivers them one by one, and formats text for a status line. Signal handlers only
 * store into two atomics, which the caller polls: reading the suspend flag clears it, while the
 * exit signal stays set. stop_until_continued() leaves the terminal's mode alone, so
 * RawTerminal::restore() and enter() belong around it.
 */
#include "tools/quibel/play_terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>

namespace play {

namespace {

struct Sequence {
    const char* bytes;
    Key key;
};

// mpv's keys; the arrows in both the normal and the application cursor mode.
const Sequence key_table[] = {
    {" ", Key::pause},          {"\x1b[D", Key::back_5s},    {"\x1bOD", Key::back_5s},
    {"\x1b[C", Key::forward_5s}, {"\x1bOC", Key::forward_5s}, {"\x1b[B", Key::back_60s},
    {"\x1bOB", Key::back_60s},  {"\x1b[A", Key::forward_60s}, {"\x1bOA", Key::forward_60s},
    {">", Key::next},           {"\n", Key::next},           {"\r", Key::next},
    {"n", Key::next},           {"<", Key::previous},        {"p", Key::previous},
    {"L", Key::toggle_loop},    {"q", Key::quit},
};

std::atomic<int> exit_signal{0};
std::atomic<bool> suspend_requested{false};

// A handler can interrupt any code, so it does one atomic store and nothing else; a second exit
// signal overwrites the first.
void on_exit_signal(int number) { exit_signal.store(number); }
void on_suspend(int) { suspend_requested.store(true); }

}  // namespace

std::vector<Key> KeyReader::feed(const char* bytes, std::size_t count) {
    pending.append(bytes, count);
    std::vector<Key> keys;
    std::size_t at = 0;
    while (at < pending.size()) {
        const std::string_view rest(pending.data() + at, pending.size() - at);
        std::size_t used = 0;
        bool partial = false;
        for (const Sequence& sequence : key_table) {
            const std::string_view text(sequence.bytes);
            if (rest.substr(0, text.size()) == text) {
                keys.push_back(sequence.key);
                used = text.size();
                break;
            }
            // `rest` is the start of a longer sequence. A lone Escape byte counts too, so it waits
            // for the next byte: with "q" after it nothing matches, the Escape is dropped and "q"
            // quits.
            if (text.size() > rest.size() && text.substr(0, rest.size()) == rest) partial = true;
        }
        if (used == 0 && partial) break;  // the rest of an arrow is still coming
        if (used == 0) {
            // An unknown key: skip it, and the whole of an escape sequence.
            used = 1;
            // Without this, the tail of an unknown sequence would be read as keys: "\x1bOp" would
            // end in "p", Key::previous. The scan runs up to the final byte, 0x40 to 0x7E, and
            // takes it along.
            if (rest[0] == '\x1b' && rest.size() >= 2 && (rest[1] == '[' || rest[1] == 'O')) {
                used = 2;
                while (used < rest.size() && !(rest[used] >= 0x40 && rest[used] <= 0x7E)) ++used;
                if (used < rest.size()) ++used;
            }
        }
        at += used;
    }
    pending.erase(0, at);
    return keys;
}

RawTerminal::RawTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    have_saved_ = true;
    enter();
}

RawTerminal::~RawTerminal() { restore(); }

void RawTerminal::enter() {
    if (!have_saved_) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // Zero for both makes read() return at once with whatever has been typed, even nothing.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

void RawTerminal::restore() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    active_ = false;
}

void install_signal_flags() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a waiting poll() returns at once
    action.sa_handler = on_exit_signal;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
    action.sa_handler = on_suspend;
    sigaction(SIGTSTP, &action, nullptr);
}

int pending_exit_signal() { return exit_signal.load(); }

int end_signal_flags() {
    // The defaults go back before the flag is read: a signal caught until then is in the flag, and
    // a later one ends the process.
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP}) std::signal(number, SIG_DFL);
    return exit_signal.load();
}
bool take_suspend_request() { return suspend_requested.exchange(false); }

void stop_until_continued() {
    std::signal(SIGTSTP, SIG_DFL);
    std::raise(SIGTSTP);
    install_signal_flags();
}

std::string cut_to_width(const std::string& text, std::size_t width) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes are 10xxxxxx and are not counted. "éa" cut to 1 passes both bytes of
        // "é" and returns them at "a".
        if ((static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (characters == width) return text.substr(0, i);
        ++characters;
    }
    return text;
}

std::size_t terminal_width() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::string clock_text(uint64_t milliseconds) {
    // Rounds down: 3725999 ms is 3725 s, shown as 1:02:05.
    const uint64_t seconds = milliseconds / 1000;
    char text[40];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    return text;
}

}  // namespace play
