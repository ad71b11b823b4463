#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "program_runner.h"

namespace {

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
    for (const char c : text) quoted += c == '\'' ? std::string{"'\\''"} : std::string{c};
    return quoted + "'";
}

std::vector<std::string> programCommand() {
    std::vector<std::string> command;
    if (const char* refused = std::getenv("PGTA2JPEG_REFUSE"); refused != nullptr && *refused) {
        if (*PGTA2JPEG_REFUSE_SYSCALLS == '\0') {
            std::fprintf(stderr,
                         "PGTA2JPEG_REFUSE is set, but refuse_syscalls is not built here\n");
            std::abort();
        }
        command = {PGTA2JPEG_REFUSE_SYSCALLS, refused};
    }
    command.emplace_back(PGTA2JPEG_PROGRAM);
    return command;
}

ProgramRun runProgram(const std::filesystem::path& folder, const std::string& shellPrefix,
                      const std::string& arguments) {
    const std::filesystem::path streams = folder.parent_path();
    std::string program;
    for (const std::string& word : programCommand()) program += shellQuote(word) + " ";
    const std::string command = "cd " + shellQuote(folder.string()) + " && " + shellPrefix + " " +
                                program + arguments + " </dev/null >" +
                                shellQuote((streams / "stdout").string()) + " 2>" +
                                shellQuote((streams / "stderr").string());
    const int status = std::system(command.c_str());
    ProgramRun run;
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = run.rawOut = readWhole(streams / "stdout");
    run.err = run.rawErr = readWhole(streams / "stderr");
    return run;
}

std::filesystem::path makeTemporaryFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pgta2jpeg-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

std::string utf8Name(const std::filesystem::path& path) {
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
    return ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
}

std::filesystem::path exactPath(const std::filesystem::path& path) {
    return path;
}

FileDates datesOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec, std::nullopt};
}

bool setDates(const std::filesystem::path& path, const FileDates& dates) {
    // Both dates given: some FUSE file systems take a left-out access time
    // as a reason to set the modification time to now.
    const timespec modified{dates.modified / 1'000'000'000, dates.modified % 1'000'000'000};
    const timespec times[2] = {modified, modified};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

HeldFile::~HeldFile() = default;

std::unique_ptr<HeldFile> holdFile(const std::filesystem::path& /*path*/, int /*milliseconds*/) {
    return nullptr;
}
