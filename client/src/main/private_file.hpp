#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "support/result.hpp"

namespace varnolink {

// File operations for files that hold secrets (private_file_posix.cpp,
// private_file_windows.cpp). Errors are portable error codes where one fits
// (std::errc), else the system's own.

// The whole content of `path` when it is a regular file of at most `max_bytes`.
// A folder, FIFO or device is refused without waiting on it; a larger file
// gives errc::file_too_large.
Result<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                       std::size_t max_bytes);

// Replaces the content of `path` (creating it when missing): writes a
// temporary file beside it, readable and writable by the owner only (mode 0600;
// on Windows a protected access list naming only the current user), flushes
// it to disk and renames it over `path`. When anything fails, the old file is
// left as it was and no temporary file remains.
Result<Ok, std::error_code> replace_file_privately(const std::filesystem::path& path,
                                                   std::string_view content);

// The file a replacement of `path` must replace so that a symbolic link at `path` stays
// a link: the file the link finally leads to; `path` itself when it is no link or cannot
// be resolved (a missing file, a dangling link).
std::filesystem::path write_target(const std::filesystem::path& path);

// Keeps the current content of `from` at the new name `to` (a hard link when
// the file system allows, else a byte copy). Never replaces an existing `to`:
// that gives errc::file_exists.
Result<Ok, std::error_code> keep_copy(const std::filesystem::path& from,
                                      const std::filesystem::path& to);

}  // namespace varnolink
