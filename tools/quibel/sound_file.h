// Audio files written through libsndfile: the output formats, their tags, and
// the temporary file that becomes the output only when it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct OutputFormat {
    const char* name;       // as -f takes it
    const char* extension;  // with the dot
    int sndfile_format;     // SF_FORMAT_* container | encoding
    bool lossy;             // takes --quality
    double default_quality; // libsndfile's 0 (smallest) to 1 (best): near 135-195 kbit/s for chip music
    uint32_t default_rate;  // Hz, without -r
    std::vector<uint32_t> rates;  // the sample rates it takes; empty: any
};

// The row for `name` ("flac", "wav", "ogg", "opus", "mp3"), or null.
const OutputFormat* find_output_format(const std::string& name);
// "flac|wav|ogg|opus|mp3".
std::string output_format_names();

struct SongTags {
    std::string title, artist, comment, software, track_number;  // UTF-8; empty writes nothing
};

enum class CommitResult { ok, exists, error };

// A hidden temporary file beside a final path: ".NAME.part-PID-XXXXXX", cut to
// the folder's name limit, and locked for as long as this process holds it, so
// that a later run can tell one left by a killed process. Destroying it before
// commit() removes it.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // Creates it (and the folder); false with `error` set when it cannot.
    bool create(const std::string& final_path, std::string& error);
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Renames it to the final path, over an existing file only with `overwrite`;
    // 0, or the errno of the failure (EEXIST: the final path was taken). It is removed on failure.
    int commit(bool overwrite);
    void discard();

private:
    std::string path_, final_path_;
    int fd_ = -1;  // holds the lock
};

// Removes the temporary files in `folder` that no live process holds (left by
// a kill or a power loss); returns how many.
std::size_t remove_stale_temporaries(const std::string& folder);

// One output: a hidden temporary file beside `final_path`, renamed into place by
// commit(). Destroying it before commit() removes the temporary file.
class SoundFileWriter {
public:
    SoundFileWriter() = default;
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;
    ~SoundFileWriter();

    // Creates the target folder and the temporary file, and writes the tags.
    bool open(const std::string& final_path, const OutputFormat& format, int channels, uint32_t sample_rate,
              double quality, const SongTags& tags, std::string& error);
    bool write(const int16_t* samples, std::size_t frames, std::string& error);
    // Finishes the file and renames it to the final path; an existing file there
    // is replaced only with `overwrite`. `bytes` gets the file's size.
    CommitResult commit(bool overwrite, uint64_t& bytes, std::string& error);
    // Drops the temporary file (interrupt, failure).
    void discard();

private:
    struct sf_private_tag* file_ = nullptr;  // SNDFILE
    std::string final_path_;
    TempFile temp_;
    bool ogg_ = false;
    int channels_ = 2;
};

// A reason for a failed file operation, in words a user acts on.
std::string describe_errno(int error_number, const std::string& where);
