#include "main/private_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace varnolink {
namespace {

namespace fs = std::filesystem;

class PrivateFile : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/varnolink-private-file-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void write(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

TEST_F(PrivateFile, ReadsOnlyBoundedRegularFiles) {
    write(dir_ / "small", "abc");
    write(dir_ / "exact", std::string(16, 'x'));
    write(dir_ / "large", std::string(17, 'x'));
    fs::create_directory(dir_ / "folder");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(read_regular_file(dir_ / "small", 16).value(), "abc");
    EXPECT_EQ(read_regular_file(dir_ / "exact", 16).value(), std::string(16, 'x'));
    EXPECT_EQ(read_regular_file(dir_ / "large", 16).error(), std::errc::file_too_large);
    EXPECT_EQ(read_regular_file(dir_ / "folder", 16).error(), std::errc::is_a_directory);
    // A FIFO without a writer would block a plain read forever.
    EXPECT_EQ(read_regular_file(dir_ / "fifo", 16).error(), std::errc::invalid_argument);
    EXPECT_EQ(read_regular_file(dir_ / "missing", 16).error(),
              std::errc::no_such_file_or_directory);
}

TEST_F(PrivateFile, ReplacesContentWithAnOwnerOnlyFile) {
    const fs::path target = dir_ / "config.toml";
    write(target, "old");
    fs::permissions(target, fs::perms::all);

    ASSERT_TRUE(replace_file_privately(target, "new content\n").ok());
    EXPECT_EQ(read(target), "new content\n");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(entries(), 1U) << "no temporary file may remain";
}

TEST_F(PrivateFile, FailedReplaceLeavesNothingBehind) {
    // A folder at the target: the rename fails after the content was written.
    const fs::path target = dir_ / "config.toml";
    fs::create_directory(target);
    write(target / "inside", "kept");

    const auto result = replace_file_privately(target, "new");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), std::errc::is_a_directory);
    EXPECT_EQ(read(target / "inside"), "kept");
    EXPECT_EQ(entries(), 1U) << "the temporary file must be removed";
}

TEST_F(PrivateFile, KeepCopyNeverReplacesAnExistingFile) {
    write(dir_ / "from", "unusable");
    write(dir_ / "taken", "other");

    ASSERT_TRUE(keep_copy(dir_ / "from", dir_ / "copy").ok());
    EXPECT_EQ(read(dir_ / "copy"), "unusable");
    const auto clash = keep_copy(dir_ / "from", dir_ / "taken");
    ASSERT_FALSE(clash.ok());
    EXPECT_EQ(clash.error(), std::errc::file_exists);
    EXPECT_EQ(read(dir_ / "taken"), "other");
}

}  // namespace
}  // namespace varnolink
