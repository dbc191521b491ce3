// libsndfile behind a small writer; no song code here.
#include "tools/quibel/sound_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// find_output_format() hands out pointers into this array, which lasts as long as the program. Its
// order is also the order of the names in output_format_names().
const OutputFormat output_formats[] = {
    {"flac", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false, 0, 44100, {}},
    {"wav", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false, 0, 44100, {}},
    {"ogg", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true, 0.5, 44100, {}},
    {"opus", ".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, true, 0.25, 48000, {8000, 12000, 16000, 24000, 48000}},
    // The encoder's scale is steep here: 0.1 is near 195 kbit/s for these square waves.
    {"mp3", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true, 0.1, 44100,
     {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}},
};

// libsndfile picks an Ogg stream's serial number from the clock, through state
// shared by all threads: Ogg files are opened one at a time, and each is given
// a serial number of its own name afterwards, so that the same song makes the
// same bytes on every run.
std::mutex ogg_open_mutex;

// The checksum of an Ogg page: highest bit first, starting from 0 and with no final inversion, so
// zlib's crc32() gives other values. The table is built once, on the first call, and C++ makes
// other threads wait for it.
uint32_t ogg_crc(const uint8_t* bytes, std::size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            // For i = 1 the set bit reaches the top after seven shifts, and the eighth drops it
            // and leaves 0x04C11DB7.
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xFF];
    return crc;
}

// 32-bit FNV-1a, with the product wrapping at 2^32. The bytes are taken as unsigned, so names
// beyond ASCII hash alike whether or not plain char is signed.
uint32_t name_hash(const std::string& name) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    return hash;
}

void put_le32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Rewrites every page's serial number and checksum; false on a read or write error.
bool set_ogg_serial(const std::string& path, uint32_t serial) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    uint64_t at = 0;
    std::vector<uint8_t> page;
    for (;;) {
        // A page header is 27 fixed bytes, the last of them the number of segments, then one
        // length byte per segment, 255 at most.
        uint8_t header[27 + 255];
        const ssize_t got = ::pread(fd, header, 27, static_cast<off_t>(at));
        // Nothing left exactly where a page would start is the normal end; a shorter header than
        // 27 bytes is an error.
        if (got == 0) break;
        if (got != 27 || std::memcmp(header, "OggS", 4) != 0) {
            ok = false;  // not an Ogg stream after all
            break;
        }
        const std::size_t segments = header[26];
        if (::pread(fd, header + 27, segments, static_cast<off_t>(at + 27)) != static_cast<ssize_t>(segments)) {
            ok = false;
            break;
        }
        std::size_t body = 0;
        // The body is the sum of the segment lengths, at most 255 * 255 = 65025 bytes, which makes
        // the largest page 65307.
        for (std::size_t s = 0; s < segments; ++s) body += header[27 + s];
        const std::size_t size = 27 + segments + body;
        page.resize(size);
        if (::pread(fd, page.data(), size, static_cast<off_t>(at)) != static_cast<ssize_t>(size)) {
            ok = false;
            break;
        }
        put_le32(page.data() + 14, serial);
        // Ogg defines the checksum over the page with this field zero and the serial number in
        // place, so both are set before it is computed.
        put_le32(page.data() + 22, 0);
        put_le32(page.data() + 22, ogg_crc(page.data(), size));
        // Bytes 14 to 25 hold the serial number, the page's sequence number, written back
        // unchanged, and the checksum. No page changes its size, so `at` still leads to the next
        // one.
        if (::pwrite(fd, page.data() + 14, 12, static_cast<off_t>(at + 14)) != 12) {
            ok = false;
            break;
        }
        at += size;
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

constexpr const char temp_marker[] = ".part-";

// The process id in a temporary file's name ".NAME.part-PID-XXXXXX", or 0 when
// the name is not one of ours.
long temp_owner(const std::string& name) {
    // The last marker counts, as the song's own name may contain one. ".a.flac.part-123-Ab9xYz"
    // leaves "123-Ab9xYz": the dash is at 3, the size is 3 + 7, and the result is 123.
    const std::size_t marker = name.rfind(temp_marker);
    if (name.empty() || name[0] != '.' || marker == std::string::npos) return 0;
    const std::string rest = name.substr(marker + sizeof temp_marker - 1);
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 10 || rest.size() != dash + 7) return 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(rest[i]);
        // Digits before the dash, letters or digits after it; the dash itself passes both tests.
        if (i < dash ? !std::isdigit(c) : i > dash && !std::isalnum(c)) return 0;
    }
    return std::stol(rest.substr(0, dash));
}

// `name` cut to at most `most` bytes, never inside a UTF-8 sequence.
std::string cut_name(const std::string& name, std::size_t most) {
    if (name.size() <= most) return name;
    // name[end] is the first byte dropped; while it continues a character, the cut moves back.
    // "aé" cut to 2 bytes would split the "é", so only "a" is left.
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

}  // namespace

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
    // The name goes before the descriptor is closed, so the lock is held for as long as the file
    // can be found. Clearing both members lets discard() be called again without effect.
    if (!path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
    path_.clear();
    fd_ = -1;
}

bool TempFile::create(const std::string& final_path, std::string& error) {
    discard();
    final_path_ = final_path;
    const fs::path target(final_path);
    // The temporary file is made beside the final one, as a rename works only within one file
    // system.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code made;
    fs::create_directories(folder, made);
    if (made) {
        error = describe_errno(made.value(), folder.string());
        return false;
    }
    // The final name may use the whole of the folder's limit; the temporary
    // name gives up the end of it instead.
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::string suffix = temp_marker + std::to_string(::getpid()) + "-XXXXXX";
    // The 1 is for the leading dot. With a limit of 255 and process id 1234 the suffix takes 17
    // bytes, which leaves 237 for the name.
    const long room = std::max<long>(1, (limit > 0 ? limit : 255) - 1 - static_cast<long>(suffix.size()));
    const std::string name = cut_name(target.filename().string(), static_cast<std::size_t>(room));
    std::string pattern = (folder / ("." + name + suffix)).string();
    // Replaces the X's inside `pattern` itself, so the real path is known only after the call.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        const int why = errno;
        error = describe_errno(why, why == ENAMETOOLONG ? final_path : folder.string());
        return false;
    }
    path_ = pattern;
    fd_ = fd;
    ::flock(fd_, LOCK_EX | LOCK_NB);  // where locks are not kept, the process id still tells
    // mkstemp makes the file private; an output gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return true;
}

int TempFile::commit(bool overwrite) {
    // RENAME_NOREPLACE makes the check and the rename one step: a file that appears at the last
    // moment gives EEXIST instead of being replaced.
    const int renamed = overwrite ? ::rename(path_.c_str(), final_path_.c_str())
                                  : ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, final_path_.c_str(),
                                                RENAME_NOREPLACE);
    const int why = renamed == 0 ? 0 : errno;
    // After a successful rename there is no temporary name left to remove, so discard() only
    // closes the descriptor. After a failure it deletes the file, so a commit cannot be tried
    // again.
    if (why == 0) path_.clear();
    discard();
    return why;
}

std::size_t remove_stale_temporaries(const std::string& folder) {
    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator walk(folder, error), end; !error && walk != end; walk.increment(error)) {
        const long owner = temp_owner(walk->path().filename().string());
        std::error_code kind_error;
        if (owner <= 0 || !walk->is_regular_file(kind_error) || walk->is_symlink(kind_error)) continue;
        // A live process of that id may hold it (or, on a shared disk, one
        // elsewhere holds its lock): left alone.
        if (owner == ::getpid() || ::kill(static_cast<pid_t>(owner), 0) == 0 || errno == EPERM) continue;
        const int fd = ::open(walk->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // This descriptor was opened separately, so the lock is refused while another process
        // holds its own. The file is removed only once the lock is taken.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(walk->path().c_str()) == 0) ++removed;
        ::close(fd);
    }
    return removed;
}

const OutputFormat* find_output_format(const std::string& name) {
    for (const OutputFormat& format : output_formats)
        if (name == format.name) return &format;
    return nullptr;
}

std::string output_format_names() {
    std::string names;
    for (const OutputFormat& format : output_formats) names += (names.empty() ? "" : "|") + std::string(format.name);
    return names;
}

std::string describe_errno(int error_number, const std::string& where) {
    switch (error_number) {
    case ENOSPC:
    case EDQUOT: return "the disk is full (" + where + ")";
    case ENAMETOOLONG: return "the path is too long: " + where;
    case EACCES:
    case EPERM:
    case EROFS: return "cannot write in " + where + ": " + std::strerror(error_number);
    case ENOTDIR: return "a part of the path is not a folder: " + where;
    default: return where + ": " + std::strerror(error_number);
    }
}

SoundFileWriter::~SoundFileWriter() { discard(); }

void SoundFileWriter::discard() {
    // sf_close() may still write to the file, so it comes before the temporary file is removed.
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    temp_.discard();
}

bool SoundFileWriter::open(const std::string& final_path, const OutputFormat& format, int channels,
                           uint32_t sample_rate, double quality, const SongTags& tags, std::string& error) {
    discard();
    final_path_ = final_path;
    channels_ = channels;
    // Compares the container alone, so Vorbis and Opus both count as Ogg.
    ogg_ = (format.sndfile_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
    if (!temp_.create(final_path, error)) return false;
    // libsndfile closes its own descriptor; the temporary file keeps the lock.
    const int fd = ::fcntl(temp_.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        error = describe_errno(errno, final_path);
        discard();
        return false;
    }

    SF_INFO info{};
    info.samplerate = static_cast<int>(sample_rate);
    info.channels = channels;
    info.format = format.sndfile_format;
    {
        std::unique_lock<std::mutex> lock(ogg_open_mutex, std::defer_lock);
        // Only Ogg files take the lock, and only while opening, so encoding itself runs in
        // parallel.
        if (ogg_) lock.lock();
        file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    }
    if (file_ == nullptr) {
        ::close(fd);
        error = std::string("cannot encode: ") + sf_strerror(nullptr);
        discard();
        return false;
    }
    if (format.lossy) {
        int mode = SF_BITRATE_MODE_VARIABLE;
        sf_command(file_, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        sf_command(file_, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    }
    const std::pair<int, const std::string*> strings[] = {
        {SF_STR_TITLE, &tags.title},     {SF_STR_ARTIST, &tags.artist},
        {SF_STR_COMMENT, &tags.comment}, {SF_STR_SOFTWARE, &tags.software},
        {SF_STR_TRACKNUMBER, &tags.track_number},
    };
    // Set before any audio is written, as formats that keep their tags in the header need them by
    // then.
    for (const auto& [kind, text] : strings)
        if (!text->empty()) sf_set_string(file_, kind, text->c_str());
    return true;
}

bool SoundFileWriter::write(const int16_t* samples, std::size_t frames, std::string& error) {
    if (file_ == nullptr) return false;
    // Counts frames, not samples: `samples` must hold `frames` times the channel count.
    const sf_count_t written = sf_writef_short(file_, samples, static_cast<sf_count_t>(frames));
    if (written == static_cast<sf_count_t>(frames)) return true;
    // Kept at once, since building the message may change errno.
    const int why = errno;
    error = why == ENOSPC || why == EDQUOT ? describe_errno(why, final_path_)
                                           : std::string("cannot write ") + final_path_ + ": " + sf_strerror(file_);
    return false;
}

CommitResult SoundFileWriter::commit(bool overwrite, uint64_t& bytes, std::string& error) {
    if (file_ == nullptr) return CommitResult::error;
    // Closing writes out what the encoder still holds, so it can fail after every write()
    // succeeded. The handle is gone either way, which is why `file_` is cleared before discard()
    // and the message is made from the number.
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) {
        error = std::string("cannot finish ") + final_path_ + ": " + sf_error_number(closed);
        discard();
        return CommitResult::error;
    }
    // Needs the closed file, with all its pages written, and comes before the rename, so the final
    // name never shows the old serial number. Only the file name is hashed: "x/a.ogg" and
    // "y/a.ogg" get the same one.
    if (ogg_ && !set_ogg_serial(temp_.path(), name_hash(fs::path(final_path_).filename().string()))) {
        error = describe_errno(errno, final_path_);
        discard();
        return CommitResult::error;
    }
    struct stat written {};
    // Read before temp_.commit(), which closes the descriptor. `bytes` is set only when the commit
    // succeeds.
    const uint64_t size = ::fstat(temp_.fd(), &written) == 0 ? static_cast<uint64_t>(written.st_size) : 0;
    const int why = temp_.commit(overwrite);
    if (why == EEXIST) return CommitResult::exists;  // another run was first: its file, not ours, is there
    if (why != 0) {
        error = describe_errno(why, final_path_);
        return CommitResult::error;
    }
    bytes = size;
    return CommitResult::ok;
}
