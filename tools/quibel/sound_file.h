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
    std::string final_path_, temp_path_;
    bool ogg_ = false;
    int channels_ = 2;
};

// A reason for a failed file operation, in words a user acts on.
std::string describe_errno(int error_number, const std::string& where);
