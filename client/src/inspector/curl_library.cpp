#include "inspector/curl_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

namespace varnolink {
namespace {

// Looks `name` up in `handle` into `entry`, typed as the entry is; false when it is missing.
template <typename Function>
bool look_up(void* handle, const char* name, Function& entry) {
    void* address = dlsym(handle, name);
    entry = reinterpret_cast<Function>(address);
    return address != nullptr;
}

std::string last_loader_error() {
    const char* text = dlerror();
    return text ? text : "unknown error";
}

}  // namespace

std::variant<CurlLibrary, std::string> open_curl_library(const char* file_name) {
    // Kept open for the life of the process: curl's global state lives in it, and handles
    // may outlive any one replay. RTLD_LOCAL keeps its symbols from resolving anyone else's.
    void* handle = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return fmt::format("the HTTP client library {} could not be loaded: {}", file_name,
                           last_loader_error());
    }
    CurlLibrary library{};
    const struct {
        const char* name;
        bool found;
    } entries[] = {
        {"curl_global_init", look_up(handle, "curl_global_init", library.global_init)},
        {"curl_easy_init", look_up(handle, "curl_easy_init", library.easy_init)},
        {"curl_easy_cleanup", look_up(handle, "curl_easy_cleanup", library.easy_cleanup)},
        {"curl_easy_reset", look_up(handle, "curl_easy_reset", library.easy_reset)},
        {"curl_easy_setopt", look_up(handle, "curl_easy_setopt", library.easy_setopt)},
        {"curl_easy_perform", look_up(handle, "curl_easy_perform", library.easy_perform)},
        {"curl_easy_getinfo", look_up(handle, "curl_easy_getinfo", library.easy_getinfo)},
        {"curl_slist_append", look_up(handle, "curl_slist_append", library.slist_append)},
        {"curl_slist_free_all", look_up(handle, "curl_slist_free_all", library.slist_free_all)},
        {"curl_url", look_up(handle, "curl_url", library.url)},
        {"curl_url_cleanup", look_up(handle, "curl_url_cleanup", library.url_cleanup)},
        {"curl_url_set", look_up(handle, "curl_url_set", library.url_set)},
        {"curl_url_get", look_up(handle, "curl_url_get", library.url_get)},
        {"curl_free", look_up(handle, "curl_free", library.free)},
    };
    for (const auto& entry : entries) {
        if (!entry.found) {
            return fmt::format("the HTTP client library {} has no {}", file_name, entry.name);
        }
    }
    return library;
}

const std::variant<CurlLibrary, std::string>& curl_library() {
    // A function-local static is initialised exactly once, other threads waiting for it.
    static const std::variant<CurlLibrary, std::string> loaded = [] {
        auto library = open_curl_library(curl_library_name);
        if (const auto* table = std::get_if<CurlLibrary>(&library)) {
            if (const CURLcode code = table->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
                return std::variant<CurlLibrary, std::string>(
                    fmt::format("the HTTP client library {} failed to start (code {})",
                                curl_library_name, static_cast<int>(code)));
            }
        }
        return library;
    }();
    return loaded;
}

}  // namespace varnolink
