// Uses the C API only.
#include "tools/quibel/song_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* kind_of(const fs::file_status& status) {
    switch (status.type()) {
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    default: return "not a regular file";
    }
}

InputFile entry_of(const fs::path& path, const fs::path& root, InputKind kind, const std::string& reason) {
    InputFile file;
    file.path = path.string();
    // Works on the text of the paths without looking at the disk, so a link keeps its own name:
    // "music/a/b" under "music" gives "a/b".
    file.relative = path.lexically_relative(root).generic_string();
    file.kind = kind;
    file.reason = reason;
    return file;
}

// Every entry below `root`, in sorted path order. Links to files are followed,
// links to folders are not (a tree stays a tree); the folders are walked from
// a list of their own, so depth costs no stack.
void walk_folder(const fs::path& root, std::vector<InputFile>& out) {
    std::vector<InputFile> found;
    std::vector<fs::path> folders{root};
    while (!folders.empty()) {
        const fs::path folder = folders.back();
        folders.pop_back();
        std::error_code error;
        fs::directory_iterator walk(folder, error);
        // `error` is shared by opening and stepping; either failure ends the loop. The entries
        // found before it are kept, and the folder itself is added as failed below.
        for (const fs::directory_iterator end; !error && walk != end; walk.increment(error)) {
            const fs::path& path = walk->path();
            std::error_code kind_error;
            // Asks about the entry itself, not its target, so a link is noticed before its
            // target's type is used. A link to a folder therefore never reaches the push onto
            // `folders`.
            const fs::file_status own = walk->symlink_status(kind_error);
            fs::file_status status = own;
            if (fs::is_symlink(own)) {
                status = fs::status(path, kind_error);
                if (kind_error) {
                    found.push_back(entry_of(path, root, InputKind::skipped,
                                             kind_error.value() == ELOOP ? "a link that loops" : "a link to nothing"));
                    continue;
                }
                if (fs::is_directory(status)) {
                    found.push_back(entry_of(path, root, InputKind::skipped, "a link to a folder, not followed"));
                    continue;
                }
            }
            if (fs::is_directory(status)) folders.push_back(path);
            else if (fs::is_regular_file(status)) found.push_back(entry_of(path, root, InputKind::file, ""));
            else found.push_back(entry_of(path, root, InputKind::skipped, kind_of(status)));
        }
        if (error) found.push_back(entry_of(folder, root, InputKind::failed, "cannot read the folder: " + error.message()));
    }
    // The stack and the directory iterator give no useful order, so everything is sorted once at
    // the end. The comparison is by bytes: "a-b" comes before "a/b", as '-' is less than '/'. Only
    // this folder's entries are sorted, so those of earlier arguments stay in front.
    std::sort(found.begin(), found.end(),
              [](const InputFile& a, const InputFile& b) { return a.relative < b.relative; });
    out.insert(out.end(), found.begin(), found.end());
}

}  // namespace

// Nothing is merged: a file given twice, or given and also inside a given folder, is listed twice.
std::vector<InputFile> collect_inputs(const std::vector<std::string>& arguments) {
    std::vector<InputFile> inputs;
    for (const std::string& argument : arguments) {
        std::error_code error;
        const fs::file_status status = fs::status(argument, error);
        if (fs::is_directory(status)) {
            walk_folder(argument, inputs);
            continue;
        }
        InputFile file;
        file.path = argument;
        file.relative = fs::path(argument).filename().string();
        file.named = true;
        if (!fs::exists(status)) {
            file.kind = InputKind::failed;
            file.reason = error && error.value() != ENOENT ? error.message() : "no such file or folder";
        } else if (!fs::is_regular_file(status)) {
            file.kind = InputKind::failed;
            file.reason = std::string("not a regular file: ") + kind_of(status);
        }
        inputs.push_back(std::move(file));
    }
    return inputs;
}

bool readable_regular_file(const std::string& path, std::string& reason) {
    // O_NONBLOCK opens a FIFO without waiting for a writer, and O_NOCTTY keeps a terminal device
    // from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = errno == ENOENT ? "no such file" : std::string("cannot read it: ") + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Asks the open descriptor, not the path, so the answer is about the very file that was opened
    // even if the path is replaced meanwhile.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular) reason = std::string("not a regular file: ") + kind_of(fs::status(path));
    return regular;
}

std::string about(const std::string& path, const std::string& message) {
    // The character after the path must end it: for the path "a.ym", "a.ym: bad" is returned as it
    // is, but "a.ymx: bad" still gets the prefix. The size test comes first so that this character
    // exists.
    const bool named = message.size() > path.size() && message.compare(0, path.size(), path) == 0 &&
                       (message[path.size()] == ' ' || message[path.size()] == ':');
    if (named) return message;
    return path + ": " + message;
}

SongProbe probe_song(const std::string& path) {
    SongProbe probe;
    if (!readable_regular_file(path, probe.error)) {
        probe.status = QUIBEL_IO_ERROR;
        return probe;
    }
    quibel_song* opened = nullptr;
    probe.status = quibel_open_file(path.c_str(), nullptr, &opened);
    // Takes the handle before the status is looked at, so one handed back along with a failure is
    // still closed, and can be asked for its error text first.
    const std::unique_ptr<quibel_song, void (*)(quibel_song*)> song(opened, quibel_close);
    if (probe.status != QUIBEL_OK) {
        // The text is copied into probe.error while `song` is open; an empty one gives way to the
        // status's general text.
        probe.error = song ? quibel_last_error(song.get()) : quibel_status_string(probe.status);
        if (probe.error.empty()) probe.error = quibel_status_string(probe.status);
        return probe;
    }
    quibel_get_info(song.get(), &probe.info);
    // `song` is closed on return, so the text pointers are set to literals, which outlive it.
    probe.info.format = probe.info.title = probe.info.author = probe.info.comment = "";
    probe.info.program = probe.info.tracker = "";
    // A count of 0 or less becomes 1 here, so a song that opened has at least one track to go
    // through; probe.info keeps the number as reported.
    probe.track_count = std::max(probe.info.track_count, 1);
    return probe;
}
