// Runs the built converter in a folder and collects what it reported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ProgramRun {
    int exitStatus = -1;
    std::string out;  // lines ended by "\n", whatever the platform ends them with
    std::string err;
    std::string rawOut;  // the bytes as written
    std::string rawErr;
};

// How the program ends a line written to a file or a pipe.
const char* lineEnd();

// Runs the program with `folder` as its working directory. `shellPrefix` is
// put before the command (to change a limit or the user), `arguments` after it.
ProgramRun runProgram(const std::filesystem::path& folder, const std::string& shellPrefix = "",
                      const std::string& arguments = "");

// POSIX: the command that starts the program, for a case that forks and
// execs it itself. When PGTA2JPEG_REFUSE is set (to CALL:ANSWER pairs, as
// refuse_syscalls takes them), that is the program under refuse_syscalls,
// as runProgram then starts it too: the whole suite runs as on a system
// that refuses those calls.
std::vector<std::string> programCommand();

// Quotes `text` for the shell that runProgram uses.
std::string shellQuote(const std::string& text);

// A new, empty folder of the test's own; empty path on failure.
std::filesystem::path makeTemporaryFolder();

// Whether the program under test is the Windows build; cases that need a
// fixture only POSIX systems have are skipped there, with the reason.
bool testsRunOnWindows();
#define SKIP_ON_WINDOWS(reason) \
    if (testsRunOnWindows()) GTEST_SKIP() << "needs a POSIX-only fixture: " << (reason)

// A FIFO at `path`.
bool makeFifo(const std::filesystem::path& path);

// A prefix for runProgram that runs the program as an unprivileged user
// when the tests run as root (who ignores file permissions), else nothing.
std::string asAnotherUser();

// `path` in the form the system takes exactly as written: on Windows the
// \\?\ form, so that names keep trailing dots and spaces.
std::filesystem::path exactPath(const std::filesystem::path& path);

// A file's dates in nanoseconds since 1970, read and set with the system's
// own precision. Creation dates exist only on Windows: elsewhere nothing is
// read and setting one does nothing.
struct FileDates {
    std::int64_t modified = 0;
    std::optional<std::int64_t> created;
};
FileDates datesOf(const std::filesystem::path& path);
bool setDates(const std::filesystem::path& path, const FileDates& dates);

// Another program holding `path` open, as an image viewer or a virus
// scanner does: others may read and write it, but not delete it or rename
// over it. With `releaseAfterMilliseconds`, the hold ends by itself once the
// converter's temporary file has stayed beside `path` that long (the
// converter has then failed to replace `path` at least once and is waiting
// to try again); without it, or at the latest when the result is destroyed,
// the other program is ended and the file released. Only Windows has such
// sharing rules: elsewhere, nothing.
struct HeldFile {
    std::intptr_t process = 0;
    HeldFile() = default;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();
};
std::unique_ptr<HeldFile> holdFile(const std::filesystem::path& path,
                                   std::optional<int> releaseAfterMilliseconds = std::nullopt);

// A folder on a file system of its own, for the cases that need one. Where
// there is none, `folder` is empty and `whyNone` says why. Destroying it
// takes it away again (unmounts it, or removes it).
struct MountedFolder {
    std::filesystem::path folder;
    std::string whyNone;
    std::function<void()> takeAway;
    MountedFolder() = default;
    MountedFolder(const MountedFolder&) = delete;
    MountedFolder& operator=(const MountedFolder&) = delete;
    ~MountedFolder();
};

// A folder on a small file system (256 KiB), for the cases of a disk that
// fills up partway through an output. POSIX: a tmpfs mounted over `folder`
// (as root). Windows, where a test program cannot mount one: a new folder
// on the small file system that the test run under Wine mounts
// (tests/small_disk.sh, a CTest fixture).
std::unique_ptr<MountedFolder> smallDiskAt(const std::filesystem::path& folder);

// A new folder on the file system that misbehaves on purpose
// (tests/faulty_fs.cpp), which the test run mounts (tests/faulty_fs.sh, a
// CTest fixture) on POSIX and for the Windows tests under Wine alike. A
// ".faults" file written into the folder sets its faults, for the files
// opened after that. The folder is inside one of its own there, where
// runProgram keeps the program's streams, so that no fault reaches them
// and no other case's streams meet them.
std::unique_ptr<MountedFolder> faultyFolder();

// A new folder in `parent`, named `prefix` and a random number; empty path
// on failure.
std::filesystem::path makeFolderIn(const std::filesystem::path& parent, const std::string& prefix);

// A new folder in `mount`, a file system that `script` mounts for the test
// run and marks with ".mounted" (or, where it cannot, ".not-mounted" with
// the reason); the folder is removed again when the result is destroyed.
std::unique_ptr<MountedFolder> folderOnTestRunMount(const std::filesystem::path& mount,
                                                    const std::string& script);

// A file name as UTF-8 text, and back.
std::string utf8Name(const std::filesystem::path& path);
std::filesystem::path pathFromUtf8(const std::string& name);
