#pragma once

#include <curl/curl.h>

#include <string>
#include <variant>

namespace varnolink {

// The libcurl functions replay calls, loaded from the shared library at the first replay.
// Mapping libcurl at start-up would map its TLS, Kerberos and PKCS#11 stacks too, several
// megabytes of resident pages a tunnel that never replays has no use for. The headers still
// give the types, so every entry has exactly the signature of the function it stands for.
struct CurlLibrary {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_reset) easy_reset;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_url) url;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_free) free;
};

// The shared library's file name: the ABI the headers describe.
inline constexpr const char* curl_library_name = "libcurl.so.4";

// Opens `file_name` and looks up every function: the table, or why it could not be had.
// The library stays loaded for the rest of the process; nothing is initialised yet.
std::variant<CurlLibrary, std::string> open_curl_library(const char* file_name);

// The process's libcurl, loaded and globally initialised once, on the first call from any
// thread (later calls wait for the first and share its result): the table, or why it is
// missing. Thread safety: may be called from any thread at once.
const std::variant<CurlLibrary, std::string>& curl_library();

}  // namespace varnolink
