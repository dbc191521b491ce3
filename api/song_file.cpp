// A song's file read whole for quibel_open_file: opened without blocking,
// refused unless it is a regular file, and each failure named for the caller.
#include "api/song_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

quibel_status read_song_file(const char* path, std::vector<uint8_t>& bytes, std::string& detail) {
    // Without blocking: opening a FIFO for reading would wait for a writer.
    const Descriptor file{open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        detail = std::string("cannot open the file: ") + std::strerror(errno);
        return QUIBEL_IO_ERROR;
    }
    struct stat about{};
    if (fstat(file.fd, &about) != 0) {
        detail = std::string("cannot read the file: ") + std::strerror(errno);
        return QUIBEL_IO_ERROR;
    }
    if (S_ISDIR(about.st_mode)) {
        detail = "a folder, not a file";
        return QUIBEL_IO_ERROR;
    }
    if (!S_ISREG(about.st_mode)) {
        detail = "not a regular file (a FIFO, device or socket)";
        return QUIBEL_IO_ERROR;
    }
    if (about.st_size == 0) {
        detail = "the file is empty";
        return QUIBEL_NOT_A_SONG;
    }
    if (static_cast<uint64_t>(about.st_size) > 0xFFFFFFFFu) {
        detail = "the file is over 4 GiB, too large to be a song";
        return QUIBEL_NOT_A_SONG;
    }
    bytes.assign(static_cast<std::size_t>(about.st_size), 0);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A file that shrank as it was read, or a failing disk.
            detail = n < 0 ? std::string("the file could not be read: ") + std::strerror(errno)
                           : "the file ended before its stated size";
            bytes.clear();
            return QUIBEL_IO_ERROR;
        }
        got += static_cast<std::size_t>(n);
    }
    return QUIBEL_OK;
}
