/*
 * Implements the runner's helpers for POSIX. runProgram builds one shell command that enters the
 * case's folder, starts the converter (optionally behind a prefix and under refuse_syscalls),
 * writes its streams to files named stdout and stderr in the folder's parent, and reads them back.
 * Names and line ends need no conversion here, so several helpers return their input or a
 * constant. Dates use stat and utimensat at nanosecond precision, and the small disk is a tmpfs
 * that root mounts and takeAway unmounts.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "program_runner.h"

namespace {

// Reads every byte; a file that cannot be opened yields an empty string.
std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
}

}  // namespace

const char* lineEnd() {
    return "\n";
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    // Inside single quotes the shell expands nothing, so only a quote needs care: it becomes '\''
    // (close, escaped quote, reopen), turning it's into 'it'\''s'.
    for (const char c : text) quoted += c == '\'' ? std::string{"'\\''"} : std::string{c};
    return quoted + "'";
}

namespace {

// The calls PGTA2JPEG_REFUSE asks to refuse, if any.
const char* refusedCalls() {
    // An unset or empty variable means no filtering.
    const char* refused = std::getenv("PGTA2JPEG_REFUSE");
    if (refused == nullptr || *refused == '\0') return nullptr;
    // PGTA2JPEG_REFUSE_SYSCALLS is the path of refuse_syscalls, empty where it is not built;
    // aborting keeps the suite from running unfiltered while appearing filtered.
    if (*PGTA2JPEG_REFUSE_SYSCALLS == '\0') {
        std::fprintf(stderr, "PGTA2JPEG_REFUSE is set, but refuse_syscalls is not built here\n");
        std::abort();
    }
    return refused;
}

}  // namespace

std::vector<std::string> programCommand() {
    if (const char* refused = refusedCalls()) {
        // Argument form for exec: the filter, its CALL:ANSWER list, then the program, which
        // refuse_syscalls execs in its own process.
        return {PGTA2JPEG_REFUSE_SYSCALLS, refused, PGTA2JPEG_PROGRAM};
    }
    return {PGTA2JPEG_PROGRAM};
}

ProgramRun runProgram(const std::filesystem::path& folder, const std::string& shellPrefix,
                      const std::string& arguments) {
    // Putting the streams in the folder's parent keeps them out of the folder the program works
    // in.
    const std::filesystem::path streams = folder.parent_path();
    // Input comes from /dev/null, so any read ends at once; shellPrefix and arguments are inserted
    // unquoted, as shell text.
    std::string command = "cd " + shellQuote(folder.string()) + " && " + shellPrefix + " " +
                          shellQuote(PGTA2JPEG_PROGRAM) + " " + arguments + " </dev/null >" +
                          shellQuote((streams / "stdout").string()) + " 2>" +
                          shellQuote((streams / "stderr").string());
    // The whole shell command runs under the filter, which every process it
    // starts inherits: a prefix that changes the user then starts the
    // program itself, as it does without the filter.
    if (const char* refused = refusedCalls()) {
        command = shellQuote(PGTA2JPEG_REFUSE_SYSCALLS) + " " + shellQuote(refused) +
                  " /bin/sh -c " + shellQuote(command);
    }
    const int status = std::system(command.c_str());
    ProgramRun run;
    // system returns a wait status: a normal exit gives its code, death by a signal gives 128 plus
    // the signal number, e.g. signal 9 gives 137.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The line end is already LF, so out and err are the raw bytes.
    run.out = run.rawOut = readWhole(streams / "stdout");
    run.err = run.rawErr = readWhole(streams / "stderr");
    return run;
}

std::filesystem::path makeTemporaryFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pgta2jpeg-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place with a unique suffix and creates the folder;
    // the string's buffer is writable since C++17.
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

std::string utf8Name(const std::filesystem::path& path) {
    // Names are bytes here and are taken as already being UTF-8.
    return path.filename().string();
}

std::filesystem::path pathFromUtf8(const std::string& name) {
    return name;
}

bool testsRunOnWindows() {
    return false;
}

bool makeFifo(const std::filesystem::path& path) {
    return ::mkfifo(path.c_str(), 0644) == 0;
}

std::string asAnotherUser() {
    // setpriv switches the real and effective user and group and clears supplementary groups, so
    // the converter meets file permissions as a non-root user.
    return ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
}

std::filesystem::path exactPath(const std::filesystem::path& path) {
    return path;
}

FileDates datesOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    // Seconds and nanoseconds combine into one count, e.g. 1 s and 500'000'000 ns give
    // 1'500'000'000; a failed stat gives modified 0.
    return {info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec, std::nullopt};
}

bool setDates(const std::filesystem::path& path, const FileDates& dates) {
    // Both dates given: some FUSE file systems take a left-out access time
    // as a reason to set the modification time to now.
    const timespec modified{dates.modified / 1'000'000'000, dates.modified % 1'000'000'000};
    // Splitting back: 1'500'000'000 gives {1, 500'000'000}; created is ignored.
    const timespec times[2] = {modified, modified};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

HeldFile::~HeldFile() = default;

std::unique_ptr<HeldFile> holdFile(const std::filesystem::path& /*path*/,
                                   std::optional<int> /*releaseAfterMilliseconds*/) {
    // No sharing rules to imitate, so no holder is started and callers get null.
    return nullptr;
}

std::unique_ptr<MountedFolder> smallDiskAt(const std::filesystem::path& folder) {
    auto disk = std::make_unique<MountedFolder>();
    // Only root may mount; otherwise folder stays empty and whyNone says why.
    if (::geteuid() != 0) {
        disk->whyNone = "mounting a small file system needs root";
    } else if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
        disk->whyNone = "cannot mount a small file system here";
    } else {
        disk->folder = folder;
        // The lambda keeps its own copy of the path for the later unmount.
        disk->takeAway = [folder] { ::umount(folder.c_str()); };
    }
    return disk;
}
