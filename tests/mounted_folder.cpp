// Folders on the file systems that a test run mounts for its cases, the
// same on every platform.
#include <fstream>
#include <random>

#include "program_runner.h"

// Removes the case's folder only when one was made.
MountedFolder::~MountedFolder() {
    if (takeAway) takeAway();
}

std::filesystem::path makeFolderIn(const std::filesystem::path& parent, const std::string& prefix) {
    // Seeded once and shared by every call.
    static std::mt19937_64 generator{std::random_device{}()};
    // create_directory returns false for a name already taken, so another random name is tried.
    // After 100 failures an empty path is returned.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = parent / (prefix + std::to_string(generator()));
        std::error_code error;
        if (std::filesystem::create_directory(folder, error)) return folder;
    }
    return {};
}

namespace {

std::string firstLineOf(const std::filesystem::path& path) {
    std::ifstream in{path, std::ios::binary};
    std::string line;
    std::getline(in, line);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::unique_ptr<MountedFolder> folderOnTestRunMount(const std::filesystem::path& mount,
                                                    const std::string& script) {
    auto mounted = std::make_unique<MountedFolder>();
    // An empty mount path means the build configured no such file system.
    if (mount.empty()) {
        mounted->whyNone = "this build's test run mounts no such file system (" + script + ")";
        return mounted;
    }
    // The run leaves .mounted on success. Otherwise .not-mounted may hold a reason in its first
    // line, and a generic one is used when it is empty or missing.
    if (!std::filesystem::exists(mount / ".mounted")) {
        const std::string why = firstLineOf(mount / ".not-mounted");
        mounted->whyNone =
            why.empty() ? "the test run's file system is not mounted (" + script + ", run by ctest)"
                        : why;
        return mounted;
    }
    // The case's folder inside one of its own, which takes the streams.
    const std::filesystem::path own = makeFolderIn(mount, "case-");
    // Set as soon as the folder exists, so it is removed even when making work fails below.
    if (!own.empty()) {
        mounted->takeAway = [own] {
            std::error_code ignored;
            // own is captured by value, so the lambda keeps the path after this function returns.
            std::filesystem::remove_all(exactPath(own), ignored);
        };
    }
    std::error_code error;
    if (own.empty() || !std::filesystem::create_directory(own / "work", error)) {
        mounted->whyNone = "cannot make a folder on the test run's file system";
        return mounted;
    }
    mounted->folder = own / "work";
    return mounted;
}

std::unique_ptr<MountedFolder> faultyFolder() {
    // The mount path comes from the build as PGTA2JPEG_FAULTY_FS.
    return folderOnTestRunMount(PGTA2JPEG_FAULTY_FS, "tests/faulty_fs.sh");
}
