/*
 * Reads, replaces and copies files through POSIX descriptors, turning errno into error codes. A
 * replacement is written to a temporary file in the same folder, flushed and closed, and only then
 * renamed over the target, so a failure up to the rename leaves the old content alone. Reads check
 * the opened descriptor, not the path, so the file that was measured is the one read.
 */
#include "main/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "main/private_file_common.hpp"

namespace varnolink {
namespace {

// Call it straight after the failing call: a later unlink or close may overwrite errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// Owns one file descriptor.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Closes now, reporting the error a delayed write may surface here.
    std::error_code close() {
        // Gives the descriptor up before closing, so the destructor cannot close the same number
        // again, even when this close fails.
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? std::error_code{} : last_error();
    }

private:
    int fd_;
};

std::error_code write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        // A write may take only part: with 10 bytes left and 4 written, the next round sends the
        // last 6.
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::error_code fill_private_file(UniqueFd& fd, std::string_view content) {
    // The umask may have taken bits away; the owner must keep read and write.
    if (::fchmod(fd.get(), 0600) != 0) return last_error();
    if (auto error = write_all(fd.get(), content)) return error;
    // Must come before the rename, or a crash could leave the new name pointing at content that
    // never reached the disk.
    if (::fsync(fd.get()) != 0) return last_error();
    return fd.close();
}

// Creates `path`, which must not exist yet, with `content`; removes it again
// when the content could not be written completely.
std::error_code write_new_private_file(const std::filesystem::path& path,
                                       std::string_view content) {
    // O_EXCL fails on a name that exists, even a dangling link, so the unlink below only removes a
    // file created here.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return last_error();
    const std::error_code error = fill_private_file(fd, content);
    if (error) ::unlink(path.c_str());
    return error;
}

// Makes a completed rename durable; a failure here loses nothing already written.
void sync_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

Result<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                       std::size_t max_bytes) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return last_error();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return last_error();
    if (S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > max_bytes) {
        return std::make_error_code(std::errc::file_too_large);
    }

    // The size is only a starting point. With 3 bytes and a limit of 16, the buffer holds 4: one
    // read gives 3, the next gives 0 and ends the loop.
    return read_to_end_within(
        static_cast<std::size_t>(info.st_size), max_bytes,
        [&fd](char* into, std::size_t room) -> Result<std::size_t, std::error_code> {
            for (;;) {
                const ssize_t got = ::read(fd.get(), into, room);
                if (got >= 0) return static_cast<std::size_t>(got);
                if (errno != EINTR) return last_error();
            }
        });
}

Result<Ok, std::error_code> replace_file_privately(const std::filesystem::path& path,
                                                   std::string_view content) {
    const std::filesystem::path temporary = temporary_path_beside(path);
    // Taken from the temporary path because that is "." for a bare file name, where the parent of
    // `path` would be empty and could not be opened.
    const std::filesystem::path folder = temporary.parent_path();

    if (auto error = write_new_private_file(temporary, content)) return error;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved before the unlink, which may change errno.
        const std::error_code error = last_error();
        ::unlink(temporary.c_str());
        return error;
    }
    sync_folder(folder);
    return Ok{};
}

std::filesystem::path write_target(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) return path;
    // Follows a chain of links to its end and gives an absolute path; a dangling link sets
    // `error`.
    auto target = std::filesystem::canonical(path, error);
    return error ? path : target;
}

Result<Ok, std::error_code> keep_copy(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
    // Both names then share one file. A later rename over `from` gives that name a new file, and
    // `to` keeps the old content.
    if (::link(from.c_str(), to.c_str()) == 0) return Ok{};
    if (errno == EEXIST) return last_error();
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, error);
    if (error) return error;
    return Ok{};
}

}  // namespace varnolink
