#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform.h"

namespace {

TEST(OpenInput, PassesOverAFifoWithoutWaitingForAWriter) {
    std::string folder =
        (std::filesystem::temp_directory_path() / "pgta2jpeg-fifo-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::filesystem::path fifo = std::filesystem::path{folder} / "PGTAfifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // A FIFO put where the scan saw a regular file: opening it must not block.
    const std::optional<platform::Folder> opened = platform::openFolder(folder);
    ASSERT_TRUE(opened);
    EXPECT_EQ(platform::openInput(*opened, "PGTAfifo").kind, platform::InputKind::notRegularFile);
    std::filesystem::remove_all(folder);
}

}  // namespace
