// The terminal side of `quibel play`: raw key input that is always put back,
// the signals that end or suspend playback, keys read into commands, and a
// status line cut to the terminal's width.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

namespace play {

enum class Key { none, pause, back_5s, forward_5s, back_60s, forward_60s, next, previous, toggle_loop, quit };

// Commands in the order they were typed; escape sequences (the arrows) may
// arrive split over two reads, so an unfinished one waits in `pending`.
struct KeyReader {
    std::string pending;
    std::vector<Key> feed(const char* bytes, std::size_t count);
};

// Standard input in non-canonical mode without echo while it lives, and on
// every way out after that; Ctrl-C and Ctrl-Z still raise their signals.
class RawTerminal {
public:
    RawTerminal();
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    bool active() const { return active_; }
    void restore();
    void enter();

private:
    termios saved_{};
    bool have_saved_ = false;
    bool active_ = false;
};

// SIGINT, SIGTERM, SIGHUP and SIGTSTP become flags the main loop reads.
void install_signal_flags();
int pending_exit_signal();  // 0 while none arrived
// Puts the signals' default actions back, so that one arriving from now on ends
// the process; returns the exit signal that arrived before, or 0.
int end_signal_flags();
bool take_suspend_request();
// Stops the process as Ctrl-Z would have; returns once it is continued.
void stop_until_continued();

// The text cut to `width` characters (UTF-8 sequences kept whole).
std::string cut_to_width(const std::string& text, std::size_t width);
// The width of the terminal on standard error, 80 when it cannot tell.
std::size_t terminal_width();

// "m:ss", or "h:mm:ss" from an hour on.
std::string clock_text(uint64_t milliseconds);

}  // namespace play
