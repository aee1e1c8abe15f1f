// Files that hold secrets, on the Win32 file API: UTF-16 names throughout, and an access
// list instead of mode bits.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "main/private_file.hpp"
#include "main/private_file_common.hpp"

namespace varnolink {
namespace {

// The portable code for the failures a user can act on, so that messages read the same
// on every platform; the system's code for the rest.
std::error_code win32_error(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return std::make_error_code(std::errc::no_such_file_or_directory);
        case ERROR_ACCESS_DENIED: return std::make_error_code(std::errc::permission_denied);
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return std::make_error_code(std::errc::file_exists);
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return std::make_error_code(std::errc::device_or_resource_busy);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return std::make_error_code(std::errc::no_space_on_device);
        case ERROR_WRITE_PROTECT: return std::make_error_code(std::errc::read_only_file_system);
        case ERROR_DIRECTORY: return std::make_error_code(std::errc::not_a_directory);
        default: return {static_cast<int>(code), std::system_category()};
    }
}

std::error_code last_error() {
    return win32_error(GetLastError());
}

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct LocalMemoryFree {
    void operator()(void* memory) const { LocalFree(memory); }
};

// A security descriptor whose protected access list grants the current user full control
// and nobody else anything: nothing is inherited from the folder.
class PrivateSecurity {
public:
    static Result<PrivateSecurity, std::error_code> for_current_user() {
        HANDLE raw_token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return last_error();
        const UniqueHandle token(raw_token);
        DWORD size = 0;
        GetTokenInformation(raw_token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size == 0 || !GetTokenInformation(raw_token, TokenUser, buffer.data(), size, &size)) {
            return last_error();
        }
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
        LPWSTR raw_sid = nullptr;
        if (!ConvertSidToStringSidW(user->User.Sid, &raw_sid)) return last_error();
        const std::unique_ptr<void, LocalMemoryFree> sid(raw_sid);
        // P: protected (no inherited entries); FA: all file access; only this user's SID.
        const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + raw_sid + L")";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor, nullptr)) {
            return last_error();
        }
        return PrivateSecurity(descriptor);
    }

    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_.get(); }

    SECURITY_ATTRIBUTES attributes() const {
        SECURITY_ATTRIBUTES attributes{};
        attributes.nLength = sizeof(attributes);
        attributes.lpSecurityDescriptor = descriptor_.get();
        attributes.bInheritHandle = FALSE;
        return attributes;
    }

private:
    explicit PrivateSecurity(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {}
    std::unique_ptr<void, LocalMemoryFree> descriptor_;
};

std::error_code write_all(HANDLE file, std::string_view content) {
    while (!content.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, content.data(), chunk, &written, nullptr)) return last_error();
        content.remove_prefix(written);
    }
    return {};
}

// Creates `path`, which must not exist yet, with `content`, private to the user, and on
// disk before this returns; removes it again when that could not be done completely.
std::error_code write_new_private_file(const std::filesystem::path& path,
                                       std::string_view content) {
    auto security = PrivateSecurity::for_current_user();
    if (!security) return security.error();
    SECURITY_ATTRIBUTES attributes = security.value().attributes();
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return last_error();
    std::error_code error = write_all(file.get(), content);
    if (!error && !FlushFileBuffers(file.get())) error = last_error();
    const HANDLE raw = file.release();
    if (!CloseHandle(raw) && !error) error = last_error();
    if (error) DeleteFileW(path.c_str());
    return error;
}

}  // namespace

Result<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                       std::size_t max_bytes) {
    // Backup semantics let a folder be opened, so that it is reported as one.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return last_error();
    // A device (NUL, CON) or a pipe is not a file to read settings from.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return last_error();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_bytes) return std::make_error_code(std::errc::file_too_large);

    return read_to_end_within(
        static_cast<std::size_t>(size), max_bytes,
        [&file](char* into, std::size_t room) -> Result<std::size_t, std::error_code> {
            DWORD got = 0;
            const auto want = static_cast<DWORD>(std::min<std::size_t>(room, 1u << 30));
            if (!ReadFile(file.get(), into, want, &got, nullptr)) return last_error();
            return static_cast<std::size_t>(got);
        });
}

Result<Ok, std::error_code> replace_file_privately(const std::filesystem::path& path,
                                                   std::string_view content) {
    const std::filesystem::path temporary = temporary_path_beside(path);

    // Windows refuses to replace a read-only file; say so before writing anything, the
    // same way whichever file system (or emulation of it) is underneath.
    const DWORD existing = GetFileAttributesW(path.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY) != 0) {
        return std::make_error_code(std::errc::permission_denied);
    }
    if (auto error = write_new_private_file(temporary, content)) return error;
    // Write-through: the rename is on disk when this returns, as the folder's fsync does
    // elsewhere.
    if (!MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // A folder in the way is reported as such, not as the access error Windows gives.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        const std::error_code error =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                ? std::make_error_code(std::errc::is_a_directory)
                : last_error();
        DeleteFileW(temporary.c_str());
        return error;
    }
    return Ok{};
}

std::filesystem::path write_target(const std::filesystem::path& path) {
    // Opening follows every link, and the handle then names the file it reached. The
    // attributes cannot tell a link reliably (Wine shows a Linux symbolic link as a
    // plain file, and the C++ library reports no links on Windows): the final name can.
    const UniqueHandle file(
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return path;
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    std::wstring name(GetFinalPathNameByHandleW(file.get(), nullptr, 0, flags), L'\0');
    if (name.empty()) return path;
    const DWORD length =
        GetFinalPathNameByHandleW(file.get(), name.data(), static_cast<DWORD>(name.size()), flags);
    if (length == 0 || length >= name.size()) return path;
    name.resize(length);
    // The final name has the long-path form: \\?\C:\... or \\?\UNC\server\share\...
    const std::wstring_view unc = L"\\\\?\\UNC\\";
    const std::wstring_view local = L"\\\\?\\";
    if (name.starts_with(unc)) {
        name.replace(0, unc.size(), L"\\\\");
    } else if (name.starts_with(local)) {
        name.erase(0, local.size());
    }
    // Reached without a link: the name as given, not as the file system spells it.
    if (CompareStringOrdinal(name.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL) return path;
    return std::filesystem::path(name);
}

Result<Ok, std::error_code> keep_copy(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
    // A hard link shares the file's read-only attribute, and Windows deletes no read-only
    // file: the copy of a read-only file is a byte copy without the attribute, so that it
    // can be removed again when the new file cannot be written.
    const DWORD attributes = GetFileAttributesW(from.c_str());
    const bool read_only =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (!read_only) {
        if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return Ok{};
        const std::error_code link_error = last_error();
        if (link_error == std::errc::file_exists) return link_error;
    }
    // A copy takes the folder's access list: give it the private one, as the file had.
    if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) return last_error();
    if (read_only) SetFileAttributesW(to.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    auto security = PrivateSecurity::for_current_user();
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (!security ||
        !GetSecurityDescriptorDacl(security.value().descriptor(), &present, &acl, &defaulted) ||
        SetNamedSecurityInfoW(const_cast<wchar_t*>(to.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr) != ERROR_SUCCESS) {
        const std::error_code error =
            security ? std::make_error_code(std::errc::permission_denied) : security.error();
        DeleteFileW(to.c_str());
        return error;
    }
    return Ok{};
}

}  // namespace varnolink
