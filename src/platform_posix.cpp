// POSIX implementation of the platform layer (Linux and the other Unixes).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform.h"

namespace platform {

namespace {

// The temporary file being written, for the signal handler to remove. A
// plain buffer, because the handler may only make async-signal-safe calls.
std::array<char, 4096> pendingTempPath{};
volatile std::sig_atomic_t pendingTempActive = 0;

constexpr std::array cleanupSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void removePendingAndDie(int signalNumber) {
    // Nothing can be done here about a failure: the process ends either way.
    if (pendingTempActive != 0) static_cast<void>(::unlink(pendingTempPath.data()));
    static_cast<void>(::signal(signalNumber, SIG_DFL));
    static_cast<void>(::raise(signalNumber));
}

// Keeps the cleanup signals out while the record of the temporary file and
// the file itself come or go together.
struct CleanupSignalsBlocked {
    sigset_t previous{};
    CleanupSignalsBlocked() {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signalNumber : cleanupSignals) sigaddset(&blocked, signalNumber);
        ::sigprocmask(SIG_BLOCK, &blocked, &previous);
    }
    CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
    CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;
    ~CleanupSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }
};

int fd(const File& file) {
    return static_cast<int>(file.handle);
}

bool writeAll(int out, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(out, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies in the kernel where it can; reports false where it could not even
// start, so that the caller copies through a buffer from `offset` on.
bool copyInKernel(int from, off_t& offset, int to) {
#if defined(__linux__)
    bool copiedAny = false;
    for (;;) {
        // Modest steps: a signal waits for the step under way to end, and a
        // step may be slowed to the speed of the disk.
        constexpr std::size_t step = std::size_t{4} << 20U;
        const ssize_t copied = ::copy_file_range(from, &offset, to, nullptr, step, 0);
        if (copied > 0) {
            copiedAny = true;
            continue;
        }
        if (copied < 0 && errno == EINTR) continue;
        // An error, or end of file on the first call (which some file
        // systems report for files of unknown size): the buffered copy
        // picks up from `offset` and tells which side failed.
        return copied == 0 && copiedAny;
    }
#else
    (void)from, (void)offset, (void)to;
    return false;
#endif
}

}  // namespace

bool closeFile(File& file) {
    if (!file.isOpen()) return true;
    const int result = ::close(fd(file));
    file.handle = -1;
    return result == 0;
}

void prepareProcess() {
    // A file size limit then fails the write, which is reported, instead of
    // killing the process halfway through an output.
    // Should that fail, the limit still stops a write, only less gracefully.
    static_cast<void>(::signal(SIGXFSZ, SIG_IGN));
    for (const int signalNumber : cleanupSignals) {
        struct sigaction current {};
        ::sigaction(signalNumber, nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;  // ignored by whoever started us
        struct sigaction action {};
        action.sa_handler = removePendingAndDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void finishProcess() {}

Input openInput(const std::filesystem::path& path) {
    const int opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened < 0) return {InputKind::unopenable, File{}};
    File file{opened};
    struct stat info {};
    if (::fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
        return {InputKind::notRegularFile, File{}};
    }
#if defined(POSIX_FADV_SEQUENTIAL)
    ::posix_fadvise(opened, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return {InputKind::regularFile, std::move(file)};
}

std::optional<std::size_t> readSome(const File& file, std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t count = ::read(fd(file), into.data(), into.size());
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return std::nullopt;
    }
}

PendingOutput::~PendingOutput() {
    if (tempPath.empty()) return;
    closeFile(file);
    const CleanupSignalsBlocked blocked;
    ::unlink(tempPath.c_str());
    pendingTempActive = 0;
}

std::optional<PendingOutput> createPendingOutput(const std::filesystem::path& directory) {
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::filesystem::path candidate = directory / temporaryFileName();
        if (candidate.native().size() >= pendingTempPath.size()) return std::nullopt;
        const CleanupSignalsBlocked blocked;
        const int created =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (created < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        std::memcpy(pendingTempPath.data(), candidate.c_str(), candidate.native().size() + 1);
        pendingTempActive = 1;
        PendingOutput output;
        output.file = File{created};
        output.tempPath = std::move(candidate);
        return output;
    }
    return std::nullopt;
}

CopyOutcome copyToEnd(const File& from, std::uint64_t offset, const File& to,
                      std::span<std::uint8_t> scratch) {
    auto position = static_cast<off_t>(offset);
    if (copyInKernel(fd(from), position, fd(to))) return CopyOutcome::copied;
    for (;;) {
        const ssize_t count = ::pread(fd(from), scratch.data(), scratch.size(), position);
        if (count < 0) {
            if (errno == EINTR) continue;
            return CopyOutcome::readFailed;
        }
        if (count == 0) return CopyOutcome::copied;
        if (!writeAll(fd(to), scratch.data(), static_cast<std::size_t>(count))) {
            return CopyOutcome::writeFailed;
        }
        position += count;
    }
}

PublishOutcome publishOutput(PendingOutput& output, const std::filesystem::path& target) {
    if (!closeFile(output.file)) return PublishOutcome::closeFailed;
    const CleanupSignalsBlocked blocked;
    if (::rename(output.tempPath.c_str(), target.c_str()) != 0) return PublishOutcome::renameFailed;
    output.tempPath.clear();
    pendingTempActive = 0;
    return PublishOutcome::published;
}

std::string pathText(const std::filesystem::path& path) {
    return path.native();
}

void writeLine(Stream stream, std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text += '\n';
    // One write per line, straight to the descriptor: nothing is buffered.
    writeAll(stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO,
             reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace platform
