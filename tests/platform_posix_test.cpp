/*
 * Tests POSIX behaviour of the platform layer. openInput must classify a FIFO without blocking,
 * and tell an entry that has vanished since the listing from one that exists but cannot be opened.
 * flushFailureMayLoseData is checked per errno: errors meaning the file system cannot flush leave
 * the output standing, while I/O, space, quota and bad-descriptor errors fail it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "flush_error.h"
#include "platform.h"

namespace {

TEST(OpenInput, PassesOverAFifoWithoutWaitingForAWriter) {
    std::string folder =
        (std::filesystem::temp_directory_path() / "pgta2jpeg-fifo-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so folder then holds the real name.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::filesystem::path fifo = std::filesystem::path{folder} / "PGTAfifo";
    // Opening a FIFO for reading waits for a writer, so an open without care would hang this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // A FIFO put where the scan saw a regular file: opening it must not block.
    const std::optional<platform::Folder> opened = platform::openFolder(folder);
    ASSERT_TRUE(opened);
    // The scan's view of the entry is not consulted here: the kind comes from what opening finds.
    EXPECT_EQ(platform::openInput(*opened, "PGTAfifo").kind, platform::InputKind::notRegularFile);
    std::filesystem::remove_all(folder);
}

TEST(OpenInput, TellsAnEntryThatIsGoneFromOneThatCannotBeOpened) {
    std::string folder =
        (std::filesystem::temp_directory_path() / "pgta2jpeg-gone-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::optional<platform::Folder> opened = platform::openFolder(folder);
    ASSERT_TRUE(opened);
    // Removed or renamed since the listing: passed over without a line.
    EXPECT_EQ(platform::openInput(*opened, "PGTAgone").kind, platform::InputKind::gone);
    // A link that loops is there, and cannot be opened.
    ASSERT_EQ(::symlink("PGTAloop", (std::filesystem::path{folder} / "PGTAloop").c_str()), 0);
    // A link naming itself makes opening fail with too many levels of links, yet the entry exists.
    EXPECT_EQ(platform::openInput(*opened, "PGTAloop").kind, platform::InputKind::unopenable);
    std::filesystem::remove_all(folder);
}

// label names the generated test, and mayLoseData is the expected verdict for error.
struct FlushCase {
    const char* label;
    int error;
    bool mayLoseData;
};

class FlushRule : public testing::TestWithParam<FlushCase> {};

TEST_P(FlushRule, FailsTheOutputUnlessTheFileSystemCannotFlush) {
    // errno values are positive ints, converted here to the function's unsigned long parameter.
    EXPECT_EQ(flushFailureMayLoseData(static_cast<unsigned long>(GetParam().error)),
              GetParam().mayLoseData);
}

// The name generator appends each label, so a failure reads as, for example,
// Cases/FlushRule.FailsTheOutputUnlessTheFileSystemCannotFlush/EIO.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlushRule,
    testing::Values(FlushCase{"EINVAL", EINVAL, false}, FlushCase{"ENOSYS", ENOSYS, false},
                    FlushCase{"ENOTSUP", ENOTSUP, false},
                    FlushCase{"EOPNOTSUPP", EOPNOTSUPP, false}, FlushCase{"EIO", EIO, true},
                    FlushCase{"ENOSPC", ENOSPC, true}, FlushCase{"EDQUOT", EDQUOT, true},
                    FlushCase{"EBADF", EBADF, true}),
    [](const testing::TestParamInfo<FlushCase>& info) { return std::string{info.param.label}; });

}  // namespace
