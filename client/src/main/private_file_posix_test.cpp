/*
 * Covers what depends on POSIX file kinds and mode bits: a FIFO is refused at once, and a replaced
 * file ends up with mode 0600.
 */
#include <sys/stat.h>

#include "main/private_file.hpp"
#include "main/private_file_test_fixture.hpp"

namespace varnolink {
namespace {

TEST_F(PrivateFile, AFifoIsRefusedWithoutWaitingForAWriter) {
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    // A FIFO without a writer would block a plain read forever.
    EXPECT_EQ(read_regular_file(dir_ / "fifo", 16).error(), std::errc::invalid_argument);
}

TEST_F(PrivateFile, ReplacesContentWithAnOwnerOnlyFile) {
    const fs::path target = dir_ / "config.toml";
    write(target, "old");
    // Starts from 0777, so the check below fails if the old file's mode is carried over to the new
    // one.
    fs::permissions(target, fs::perms::all);

    ASSERT_TRUE(replace_file_privately(target, "new content\n").ok());
    EXPECT_EQ(read(target), "new content\n");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(entries(), 1U) << "no temporary file may remain";
}

}  // namespace
}  // namespace varnolink
