#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "support/platform_console.hpp"
#include "support/utf16.hpp"

namespace varnolink {
namespace {

HANDLE handle_of(std::FILE* stream) {
    return GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Colour sequences are written as they are on every platform; a console shows them as
// colours only with virtual terminal processing on.
void enable_terminal_sequences(HANDLE handle) {
    DWORD mode = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

}  // namespace

void prepare_console_streams() {
    // Text mode would turn every "\n" into "\r\n": the output is the same bytes as on Linux.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    enable_terminal_sequences(GetStdHandle(STD_OUTPUT_HANDLE));
    enable_terminal_sequences(GetStdHandle(STD_ERROR_HANDLE));
}

bool stdout_is_terminal() {
    // _isatty is true for the null device too; only a console has a console mode.
    return is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}

void write_console(std::FILE* stream, std::string_view text) {
    const HANDLE handle = handle_of(stream);
    if (!is_console(handle)) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
        return;
    }
    // A console shows UTF-8 bytes as the ANSI code page's characters; it gets UTF-16. One
    // lock keeps each call's text whole among concurrent writers, as the C library's
    // stream lock does for fwrite.
    static std::mutex console_lock;
    const std::wstring wide = utf8_to_utf16(text);
    const std::lock_guard lock(console_lock);
    std::fflush(stream);
    const wchar_t* rest = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(left, 16 * 1024));
        if (!WriteConsoleW(handle, rest, chunk, &written, nullptr) || written == 0) return;
        rest += written;
        left -= written;
    }
}

}  // namespace varnolink
