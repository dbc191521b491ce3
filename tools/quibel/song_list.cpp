// Uses the C API only.
#include "tools/quibel/song_list.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace {

void walk_folder(const fs::path& root, std::vector<InputFile>& out, std::vector<std::string>& problems) {
    // Gathered apart from `out`, so that the sort below orders this folder alone and the order of
    // the arguments stands.
    std::vector<InputFile> found;
    std::error_code error;
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
    if (error) {
        problems.push_back(root.string() + ": " + error.message());
        return;
    }
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error) {
            problems.push_back(root.string() + ": " + error.message());
            break;
        }
        std::error_code kind_error;
        // A link to a regular file counts as one, but linked folders are not entered, as the walk
        // lacks the option to follow them. An entry whose kind cannot be read is passed over
        // silently.
        if (!walk->is_regular_file(kind_error)) continue;
        InputFile file;
        file.path = walk->path().string();
        // For root "music", the file "music/a/b.ay" becomes "a/b.ay".
        file.relative = walk->path().lexically_relative(root).generic_string();
        found.push_back(std::move(file));
    }
    // Directory order is unspecified; sorting makes runs repeatable. The comparison is by bytes,
    // so "a-b" comes before "a/b".
    std::sort(found.begin(), found.end(),
              [](const InputFile& a, const InputFile& b) { return a.relative < b.relative; });
    out.insert(out.end(), found.begin(), found.end());
}

}  // namespace

std::vector<InputFile> collect_inputs(const std::vector<std::string>& arguments, std::vector<std::string>& problems) {
    std::vector<InputFile> inputs;
    for (const std::string& argument : arguments) {
        std::error_code error;
        const fs::file_status status = fs::status(argument, error);
        if (fs::is_directory(status)) {
            // Folders may add no files at all, and a file reached through two arguments is listed
            // twice.
            walk_folder(argument, inputs, problems);
        } else if (fs::exists(status)) {
            // Anything that exists and is not a folder is taken here, even a device or pipe,
            // whereas the folder walk keeps regular files only.
            InputFile file;
            file.path = argument;
            file.relative = fs::path(argument).filename().string();
            file.named = true;
            inputs.push_back(std::move(file));
        } else {
            problems.push_back(argument + ": no such file or folder");
        }
    }
    return inputs;
}

SongProbe probe_song(const std::string& path) {
    SongProbe probe;
    quibel_song* opened = nullptr;
    probe.status = quibel_open_file(path.c_str(), nullptr, &opened);
    // Takes ownership before the status is checked, so a handle that comes with a failure is
    // closed too, after its error text has been read.
    const std::unique_ptr<quibel_song, void (*)(quibel_song*)> song(opened, quibel_close);
    if (probe.status != QUIBEL_OK) {
        probe.error = song ? quibel_last_error(song.get()) : quibel_status_string(probe.status);
        // A handle may carry no message of its own; the status text then keeps the error from
        // being blank.
        if (probe.error.empty()) probe.error = quibel_status_string(probe.status);
        return probe;
    }
    quibel_get_info(song.get(), &probe.info);
    // The song is closed on return, so no text pointer obtained from it may leave with the probe.
    probe.info.format = probe.info.title = probe.info.author = probe.info.comment = "";
    probe.info.program = probe.info.tracker = "";
    // An opened song counts as at least one track; a failed probe keeps 0.
    probe.track_count = std::max(probe.info.track_count, 1);
    return probe;
}
