#include "inspector/curl_library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace varnolink {
namespace {

using ::testing::HasSubstr;

TEST(CurlLibrary, LoadsEveryFunctionReplayCalls) {
    const auto& loaded = curl_library();
    ASSERT_TRUE(std::holds_alternative<CurlLibrary>(loaded)) << std::get<std::string>(loaded);
    const auto& curl = std::get<CurlLibrary>(loaded);
    // The table works, not merely resolves: a URL handle parses and gives its parts back.
    CURLU* url = curl.url();
    ASSERT_NE(url, nullptr);
    ASSERT_EQ(curl.url_set(url, CURLUPART_URL, "http://127.0.0.1:3000/a?b=1", 0), CURLUE_OK);
    char* host = nullptr;
    ASSERT_EQ(curl.url_get(url, CURLUPART_HOST, &host, 0), CURLUE_OK);
    EXPECT_EQ(std::string(host), "127.0.0.1");
    curl.free(host);
    curl.url_cleanup(url);
    // Loaded once: every call shares the one table.
    EXPECT_EQ(&curl_library(), &loaded);
}

TEST(CurlLibrary, AMissingLibraryIsAnErrorThatNamesIt) {
    const auto opened = open_curl_library("libvarnolink-no-such-library.so.4");
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_THAT(std::get<std::string>(opened),
                HasSubstr("the HTTP client library libvarnolink-no-such-library.so.4 could not be "
                          "loaded: "));
}

TEST(CurlLibrary, ALibraryWithoutTheFunctionsIsAnErrorThatNamesTheFirstMissing) {
    // The C library is loaded in every process and has none of curl's functions.
    const auto opened = open_curl_library("libc.so.6");
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_EQ(std::get<std::string>(opened),
              "the HTTP client library libc.so.6 has no curl_global_init");
}

}  // namespace
}  // namespace varnolink
