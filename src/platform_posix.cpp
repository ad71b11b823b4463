// POSIX implementation of the platform layer (Linux and the other Unixes).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <utility>

#include "flush_error.h"
#include "platform.h"

namespace platform {

namespace {

// The temporary files pending and their folders, for the signal handler to
// remove. Plain values, because the handler may only make async-signal-safe
// calls: a slot is free while its folder is 0, and otherwise holds the
// folder's descriptor plus one.
std::array<std::array<char, 16>, maxPendingOutputs> pendingTempNames{};
std::array<volatile std::sig_atomic_t, maxPendingOutputs> pendingTempFolders{};

// Every signal that ends the process by default and that a program may
// catch, the real-time ones included: each removes the temporary file
// first. Those a fault raises (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGSYS, SIGTRAP) are left as they are, and so is SIGXFSZ, which the
// program ignores to see a write fail instead.
sigset_t listCleanupSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                   SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE}) {
        sigaddset(&set, signalNumber);
    }
#if defined(SIGIO)
    sigaddset(&set, SIGIO);
#endif
#if defined(SIGPWR)
    sigaddset(&set, SIGPWR);
#endif
#if defined(SIGSTKFLT)
    sigaddset(&set, SIGSTKFLT);
#endif
#if defined(SIGEMT)
    sigaddset(&set, SIGEMT);
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        sigaddset(&set, signalNumber);
    }
#endif
    return set;
}

const sigset_t& cleanupSignals() {
    static const sigset_t set = listCleanupSignals();
    return set;
}

extern "C" void removePendingAndDie(int signalNumber) {
    // Nothing can be done here about a failure: the process ends either way.
    for (std::size_t slot = 0; slot < maxPendingOutputs; ++slot) {
        const int folderPlusOne = pendingTempFolders[slot];
        if (folderPlusOne > 0) {
            static_cast<void>(::unlinkat(folderPlusOne - 1, pendingTempNames[slot].data(), 0));
        }
    }
    static_cast<void>(::signal(signalNumber, SIG_DFL));
    static_cast<void>(::raise(signalNumber));
}

// Keeps the cleanup signals out while the record of the temporary file and
// the file itself come or go together.
struct CleanupSignalsBlocked {
    sigset_t previous{};
    CleanupSignalsBlocked() { ::sigprocmask(SIG_BLOCK, &cleanupSignals(), &previous); }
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

// Copies in the kernel up to `end` (the size the file had when opened) as
// far as it will, advancing `offset`. Its word on where the file ends is
// not taken: some file systems answer 0 before the end (FUSE ones with
// direct I/O, after a short read; others for files of unknown size), and
// an error may be on either side. The buffered copy then goes on from
// `offset`, to an end that a read finds; stopping at `end` here spares the
// kernel's copy the call that would answer 0.
void copyInKernel(int from, off_t& offset, off_t end, int to) {
#if defined(__linux__)
    while (offset < end) {
        // Modest steps: a signal waits for the step under way to end, and a
        // step may be slowed to the speed of the disk.
        constexpr off_t step = off_t{4} << 20U;
        const auto wanted = static_cast<std::size_t>(std::min(step, end - offset));
        const ssize_t copied = ::copy_file_range(from, &offset, to, nullptr, wanted, 0);
        if (copied > 0) continue;
        if (copied < 0 && errno == EINTR) continue;
        return;
    }
#else
    (void)from, (void)offset, (void)end, (void)to;
#endif
}

// Waits until what was written to `file`, and its dates, are on the disk.
// False when that may have lost some of it; true also where the file
// system cannot flush at all.
bool flushToDisk(int file) {
    for (;;) {
        if (::fsync(file) == 0) return true;
        if (errno == EINTR) continue;
        return !flushFailureMayLoseData(static_cast<unsigned long>(errno));
    }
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
    const sigset_t& caught = cleanupSignals();
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (sigismember(&caught, signalNumber) != 1) continue;
        struct sigaction current {};
        ::sigaction(signalNumber, nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;  // ignored by whoever started us
        struct sigaction action {};
        action.sa_handler = removePendingAndDie;
        action.sa_mask = caught;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void finishProcess() {}

namespace {

EntryType typeOf(const dirent& entry) {
#if defined(DT_REG)
    switch (entry.d_type) {
        case DT_REG: return EntryType::regularFile;
        case DT_LNK:
        case DT_UNKNOWN: return EntryType::unknown;
        default: return EntryType::other;
    }
#else
    (void)entry;
    return EntryType::unknown;
#endif
}

// Whether the folder is on a file system held in memory (tmpfs, ramfs),
// where no write ever waits for a disk.
bool isInMemory(int folder) {
#if defined(__linux__)
    constexpr decltype(statfs::f_type) tmpfsMagic = 0x01021994;
    constexpr decltype(statfs::f_type) ramfsMagic = 0x858458f6;
    struct statfs info {};
    return ::fstatfs(folder, &info) == 0 &&
           (info.f_type == tmpfsMagic || info.f_type == ramfsMagic);
#else
    (void)folder;
    return false;
#endif
}

}  // namespace

std::optional<Folder> openFolder(const std::filesystem::path& path) {
    const int opened = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return std::nullopt;
    Folder folder;
    folder.handle = File{opened};
    // A folder already removed (the working directory of a shell that
    // outlived it) lists as empty: say that it is gone instead.
    struct stat info {};
    if (::fstat(opened, &info) != 0 || info.st_nlink == 0) return std::nullopt;
    folder.inMemory = isInMemory(opened);
    return folder;
}

bool forEachEntry(const Folder& folder, const std::function<void(const Entry& entry)>& visit) {
    // The listing reads through a descriptor of its own, so that closing it
    // leaves the folder's descriptor open.
    const int listed = ::fcntl(fd(folder.handle), F_DUPFD_CLOEXEC, 0);
    if (listed < 0) return false;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing{::fdopendir(listed), ::closedir};
    if (!listing) {
        ::close(listed);
        return false;
    }
    ::rewinddir(listing.get());
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) return errno == 0;
        const std::string_view name{entry->d_name};
        if (name != "." && name != "..") visit({std::filesystem::path{name}, typeOf(*entry)});
    }
}

bool isRegularFile(const Folder& folder, const Entry& entry) {
    if (entry.type != EntryType::unknown) return entry.type == EntryType::regularFile;
    struct stat info {};
    return ::fstatat(fd(folder.handle), entry.name.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode);
}

Input openInput(const Folder& folder, const std::filesystem::path& name) {
    const int opened =
        ::openat(fd(folder.handle), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened < 0) {
        if (errno == ENOENT) return {InputKind::gone, File{}, {}, 0, {}};
        const bool outOfHandles = errno == EMFILE || errno == ENFILE;
        return {outOfHandles ? InputKind::outOfHandles : InputKind::unopenable, File{}, {}, 0, {}};
    }
    File file{opened};
    struct stat info {};
    if (::fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
        return {InputKind::notRegularFile, File{}, {}, 0, {}};
    }
#if defined(POSIX_FADV_SEQUENTIAL)
    // A file no larger than Linux's first readahead (128 KiB) gains nothing
    // from the hint, and a folder of many small files would pay a call each.
    constexpr off_t firstReadahead = off_t{128} << 10U;
    if (info.st_size > firstReadahead) ::posix_fadvise(opened, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    Stamp stamp;
    stamp.permissions = info.st_mode & 0666U;
    stamp.times = {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    return {InputKind::regularFile,
            std::move(file),
            stamp,
            static_cast<std::uint64_t>(info.st_size),
            {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
            static_cast<std::uint32_t>(info.st_nlink)};
}

std::optional<std::size_t> readSome(const File& file, std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t count = ::read(fd(file), into.data(), into.size());
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return std::nullopt;
    }
}

PendingOutput::~PendingOutput() {
    if (tempName.empty()) return;
    closeFile(file);
    const CleanupSignalsBlocked blocked;
    ::unlinkat(fd(folder->handle), tempName.c_str(), 0);
    pendingTempFolders[slot] = 0;
}

NameMark markName(const Folder& folder, const std::filesystem::path& name) {
    struct stat info {};
    if (::fstatat(fd(folder.handle), name.c_str(), &info, 0) != 0) return {};
    return {FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                         static_cast<std::uint64_t>(info.st_ino)}};
}

bool mayBeMarkedFile(const Folder& /*folder*/, const Entry& /*entry*/, const Input& input,
                     const std::filesystem::path& /*name*/, const NameMark& mark) {
    return mark.identity == input.identity;
}

NewOutput createPendingOutput(const Folder& folder, const Stamp& stamp) {
    const auto freeSlot = std::find(pendingTempFolders.begin(), pendingTempFolders.end(), 0);
    if (freeSlot == pendingTempFolders.end()) return {std::nullopt, true};
    const auto slot = static_cast<std::size_t>(freeSlot - pendingTempFolders.begin());
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::filesystem::path candidate = temporaryFileName();
        static_assert(sizeof ".pgta-XXXXXX" <= sizeof pendingTempNames[0]);
        const CleanupSignalsBlocked blocked;
        // The mode asked for here is the input's read and write bits, which
        // the system narrows by the umask, as for a copy.
        const int created =
            ::openat(fd(folder.handle), candidate.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, stamp.permissions);
        if (created < 0) {
            if (errno == EEXIST) continue;
            return {std::nullopt, errno == EMFILE || errno == ENFILE};
        }
        std::memcpy(pendingTempNames[slot].data(), candidate.c_str(),
                    candidate.native().size() + 1);
        pendingTempFolders[slot] = fd(folder.handle) + 1;
        PendingOutput output;
        output.folder = &folder;
        output.file = File{created};
        output.tempName = std::move(candidate);
        output.slot = slot;
        return {std::move(output)};
    }
    return {};
}

CopyOutcome copyToEnd(const File& from, std::uint64_t offset, std::uint64_t sizeWhenOpened,
                      const File& to, std::span<std::uint8_t> scratch) {
    auto position = static_cast<off_t>(offset);
    copyInKernel(fd(from), position, static_cast<off_t>(sizeWhenOpened), fd(to));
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

void startWriteback(const PendingOutput& output) {
#if defined(__linux__)
    // The disk then writes the outputs of a batch while the next ones are
    // made, and each flush finds its file written or on its way. In memory
    // there is nothing to write back, and the call would cost each output.
    if (output.folder->inMemory) return;
    static_cast<void>(::sync_file_range(fd(output.file), 0, 0, SYNC_FILE_RANGE_WRITE));
#else
    (void)output;
#endif
}

namespace {

// An output that replaces an earlier regular file keeps that file's
// permission bits, as writing into it in place would have.
bool keepEarlierPermissions(const PendingOutput& output, const std::filesystem::path& target) {
    struct stat earlier {};
    struct stat written {};
    if (::fstatat(fd(output.folder->handle), target.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(earlier.st_mode) || ::fstat(fd(output.file), &written) != 0) {
        return true;  // nothing there to keep, or a link, which is replaced
    }
    const mode_t wanted = earlier.st_mode & 0777U;
    return (written.st_mode & 0777U) == wanted || ::fchmod(fd(output.file), wanted) == 0;
}

}  // namespace

void giveDates(const PendingOutput& output, const Stamp& stamp) {
    // The access time is given too (now, as a fresh file has it anyway):
    // with it left out, some FUSE file systems (exfat-fuse) set the
    // modification time to now instead.
    const std::array<timespec, 2> times{timespec{0, UTIME_NOW},
                                        timespec{stamp.times[0], stamp.times[1]}};
    static_cast<void>(::futimens(fd(output.file), times.data()));
}

bool settleOutput(PendingOutput& output, const std::filesystem::path& target) {
    // Without the earlier file's narrower rights the output must not appear.
    if (!keepEarlierPermissions(output, target)) return false;
    // Only a whole image may get the output's name: after a crash or a
    // power cut the name holds the image, an earlier one, or nothing.
    return flushToDisk(fd(output.file)) && closeFile(output.file);
}

bool renameOutput(PendingOutput& output, const std::filesystem::path& target) {
    const CleanupSignalsBlocked blocked;
    const int folder = fd(output.folder->handle);
    if (::renameat(folder, output.tempName.c_str(), folder, target.c_str()) != 0) return false;
    output.tempName.clear();
    pendingTempFolders[output.slot] = 0;
    return true;
}

void flushFolder(const Folder& folder) {
    // A failure leaves the renames where the system's own writeback puts
    // them; every output was whole before it got its name.
    static_cast<void>(flushToDisk(fd(folder.handle)));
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
