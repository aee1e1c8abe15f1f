/*
 * Gives each test its own folder under the system's temporary folder, with helpers to write, read
 * and count files.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/uuid.hpp"

namespace varnolink {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class PrivateFile : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("varnolink-private-file-" + new_uuid_v4());
        // create_directory returns false for a folder that already exists, so a reused name fails
        // here too.
        ASSERT_TRUE(fs::create_directory(dir_));
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void write(const fs::path& path, const std::string& content) {
        // Binary mode keeps "\n" as one byte on Windows.
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::size_t entries() const {
        // Hidden names count too, so a leftover temporary file shows up.
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

}  // namespace varnolink
