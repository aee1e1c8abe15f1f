/*
 * Checks reading, replacing and copying through the public functions alone, on real files in the
 * fixture's folder. Failure cases look at both the error code and what is left on disk, since a
 * failed call must not change existing files. Codes are compared with std::errc conditions, which
 * lets one expectation match errors from different categories.
 */
#include "main/private_file.hpp"

#include "main/private_file_test_fixture.hpp"
#include "support/path_text.hpp"

// What every platform does alike; private_file_<platform>_test.cpp holds the cases of
// one platform's own file kinds and access rights.
namespace varnolink {
namespace {

TEST_F(PrivateFile, ReadsOnlyBoundedRegularFiles) {
    write(dir_ / "small", "abc");
    // The limit is inclusive: 16 bytes pass with a limit of 16, and 17 are refused.
    write(dir_ / "exact", std::string(16, 'x'));
    write(dir_ / "large", std::string(17, 'x'));
    fs::create_directory(dir_ / "folder");

    EXPECT_EQ(read_regular_file(dir_ / "small", 16).value(), "abc");
    EXPECT_EQ(read_regular_file(dir_ / "exact", 16).value(), std::string(16, 'x'));
    EXPECT_EQ(read_regular_file(dir_ / "large", 16).error(), std::errc::file_too_large);
    EXPECT_EQ(read_regular_file(dir_ / "folder", 16).error(), std::errc::is_a_directory);
    EXPECT_EQ(read_regular_file(dir_ / "missing", 16).error(),
              std::errc::no_such_file_or_directory);
}

TEST_F(PrivateFile, ReplacesContentUnderANonAsciiName) {
    const fs::path target = dir_ / path_from_utf8("r\u00e9glages \u2713") / "config.toml";
    // The folder has to exist first, because the temporary file is created inside it.
    fs::create_directory(target.parent_path());
    write(target, "old");

    ASSERT_TRUE(replace_file_privately(target, "new content\n").ok());
    EXPECT_EQ(read(target), "new content\n");
    ASSERT_TRUE(keep_copy(target, target.parent_path() / "copy").ok());
    EXPECT_EQ(read(target.parent_path() / "copy"), "new content\n");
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
    // Counts only the direct children of `dir_`: the target folder is the one entry, and "inside"
    // is not counted.
    EXPECT_EQ(entries(), 1U) << "the temporary file must be removed";
}

TEST_F(PrivateFile, KeepCopyNeverReplacesAnExistingFile) {
    write(dir_ / "from", "unusable");
    write(dir_ / "taken", "other");

    ASSERT_TRUE(keep_copy(dir_ / "from", dir_ / "copy").ok());
    EXPECT_EQ(read(dir_ / "copy"), "unusable");
    // The name is taken, so the hard link fails with file_exists and no byte copy is tried.
    const auto clash = keep_copy(dir_ / "from", dir_ / "taken");
    ASSERT_FALSE(clash.ok());
    EXPECT_EQ(clash.error(), std::errc::file_exists);
    EXPECT_EQ(read(dir_ / "taken"), "other");
}

}  // namespace
}  // namespace varnolink
