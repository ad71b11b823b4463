// A folder passed through as a FUSE file system that misbehaves on purpose,
// for the cases of reads that come back short or fail partway, writes that
// fail, and renames or dates that are refused:
//
//   faulty_fs [--short-reads] BACKING MOUNTPOINT [FUSE OPTIONS...]
//
// A folder may hold a file ".faults" (never faulty itself) whose lines set
// the faults of the files in that folder. It is read when a file is opened
// (for what is done through it; the folder itself, for its listing), and
// when a rename, or a date by name, is asked for:
//
//   short-reads             every read returns part of what was asked
//   read-error NAME OFFSET  reads of NAME fail with EIO from OFFSET on
//   write-error OFFSET      writes fail with EIO from OFFSET on
//   fsync-error ERRNO SIZE  a flush (fsync) of a file that holds SIZE bytes
//                           or more fails with ERRNO: EIO, EINVAL or
//                           EOPNOTSUPP
//   refuse-rename NAME      a rename onto NAME fails with EPERM
//   refuse-dates            setting dates fails with EPERM
//   live-listing            the folder lists as FAT, exFAT and linear ext4
//                           directories do: its entries in the order they
//                           were made, a few per request, the folder read
//                           anew at each, so that an entry made during a
//                           listing is listed later in it
//   remove-when-listed NAME WHEN
//                           in a live listing, NAME is removed as soon as
//                           the entry WHEN has been handed out (NAME itself,
//                           say: listed, then gone)
//
// --short-reads makes every read short, in every folder. A short read gives
// from one byte up to one less than the file system has at hand, never the
// whole rest of the file at once; its size follows from the offset alone, so
// that a run can be repeated. A read or a write that reaches the offset of
// an error stops short of it, and the next one fails there. Every file is
// opened for direct I/O, as FUSE file systems of network drives, phones and
// cloud folders often are: a read then gives the program exactly what the
// file system returned, short or not.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

int backing = -1;  // the folder passed through
bool shortReadsEverywhere = false;

// A path of the mount ("/a/b") as a path relative to `backing`.
std::string relative(const char* path) {
    const std::string_view inside{path};
    return inside == "/" ? std::string{"."} : std::string{inside.substr(1)};
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string{"."} : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::string_view faultsName = ".faults";

struct Faults {
    bool shortReads = false;
    std::optional<off_t> readErrorAt;
    std::optional<off_t> writeErrorAt;
    std::optional<std::pair<int, off_t>> fsyncError;  // (errno, from that size on)
    bool refuseRename = false;
    bool refuseDates = false;
    // Of a folder:
    bool liveListing = false;
    std::vector<std::pair<std::string, std::string>> removeWhenListed;  // (name, when)
};

std::string faultsText(const std::string& folder) {
    const int file =
        ::openat(backing, (folder + "/" + std::string{faultsName}).c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return {};
    std::string text;
    char block[4096];
    for (ssize_t count; (count = ::read(file, block, sizeof block)) > 0;) {
        text.append(block, static_cast<std::size_t>(count));
    }
    ::close(file);
    return text;
}

int errnoNamed(const std::string& name) {
    if (name == "EINVAL") return EINVAL;
    if (name == "EOPNOTSUPP") return EOPNOTSUPP;
    return EIO;
}

// The faults that `.faults` in `folder` sets for the file `name` there, or
// for the folder itself where `name` is empty.
Faults faultsIn(const std::string& folder, const std::string& name) {
    Faults faults;
    faults.shortReads = shortReadsEverywhere;
    if (name == faultsName) return faults;
    std::istringstream lines{faultsText(folder)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words{line};
        std::string kind;
        std::string target;
        std::string when;
        long long offset = 0;
        words >> kind;
        if (kind == "short-reads") {
            faults.shortReads = true;
        } else if (kind == "read-error" && words >> target >> offset && target == name) {
            faults.readErrorAt = offset;
        } else if (kind == "write-error" && words >> offset) {
            faults.writeErrorAt = offset;
        } else if (kind == "fsync-error" && words >> target >> offset) {
            faults.fsyncError = {errnoNamed(target), offset};
        } else if (kind == "refuse-rename" && words >> target && target == name) {
            faults.refuseRename = true;
        } else if (kind == "refuse-dates") {
            faults.refuseDates = true;
        } else if (kind == "live-listing") {
            faults.liveListing = true;
        } else if (kind == "remove-when-listed" && words >> target >> when) {
            faults.removeWhenListed.emplace_back(target, when);
        }
    }
    return faults;
}

// The faults that `.faults` beside `path` sets for the file `path`.
Faults faultsFor(const std::string& path) {
    return faultsIn(folderOf(path), nameOf(path));
}

// The order in which entries were made, for live listings: a number for
// every path, counted up as entries are made through the mount (and given
// to entries made otherwise when a listing first meets them). Numbers 1 and
// 2 are the offsets of "." and "..".
std::mutex madeLock;
std::map<std::string, std::uint64_t> madeAt;
std::uint64_t lastMade = 2;

void noteMade(const std::string& path) {
    const std::lock_guard<std::mutex> held{madeLock};
    madeAt[path] = ++lastMade;
}

void noteRemoved(const std::string& path) {
    const std::lock_guard<std::mutex> held{madeLock};
    madeAt.erase(path);
}

// A rename onto a name that exists keeps that name's place in the folder;
// onto a new name, the entry is made anew, at the end.
void noteRenamed(const std::string& from, const std::string& to) {
    const std::lock_guard<std::mutex> held{madeLock};
    madeAt.erase(from);
    if (madeAt.count(to) == 0) madeAt[to] = ++lastMade;
}

// What a file or a folder was opened with.
struct OpenFile {
    int fd;
    Faults faults;
    DIR* listing = nullptr;  // for a folder
    std::string path;        // for a folder
};

OpenFile& openFile(const fuse_file_info* info) {
    return *reinterpret_cast<OpenFile*>(info->fh);  // NOLINT(performance-no-int-to-ptr)
}

int result(int returned) {
    return returned < 0 ? -errno : 0;
}

// New entries belong to whoever made them, as on any file system, although
// this process (run as root) makes them.
void giveToCaller(const std::string& path) {
    const fuse_context* caller = fuse_get_context();
    if (::geteuid() == 0 && caller->uid != 0) {
        static_cast<void>(
            ::fchownat(backing, path.c_str(), caller->uid, caller->gid, AT_SYMLINK_NOFOLLOW));
    }
}

// Between 1 and `available` - 1 bytes, mostly large, now and then only a few.
std::size_t shortLength(off_t offset, std::size_t available) {
    std::uint64_t mixed = static_cast<std::uint64_t>(offset) + 0x9E3779B97F4A7C15U;
    mixed = (mixed ^ (mixed >> 30U)) * 0xBF58476D1CE4E5B9U;
    mixed = (mixed ^ (mixed >> 27U)) * 0x94D049BB133111EBU;
    mixed ^= mixed >> 31U;
    const std::size_t most = available - 1;
    if (mixed % 4 == 0) return 1 + (mixed >> 8U) % std::min<std::size_t>(most, 16);
    return 1 + (mixed >> 8U) % most;
}

int getattrOf(const char* path, struct stat* info, fuse_file_info* file) {
    if (file != nullptr) return result(::fstat(openFile(file).fd, info));
    return result(::fstatat(backing, relative(path).c_str(), info, AT_SYMLINK_NOFOLLOW));
}

int readlinkOf(const char* path, char* into, std::size_t size) {
    const ssize_t length = ::readlinkat(backing, relative(path).c_str(), into, size - 1);
    if (length < 0) return -errno;
    into[length] = '\0';
    return 0;
}

int mknodOf(const char* path, mode_t mode, dev_t device) {
    const std::string at = relative(path);
    const int made = S_ISFIFO(mode) ? ::mkfifoat(backing, at.c_str(), mode)
                                    : ::mknodat(backing, at.c_str(), mode, device);
    if (made == 0) {
        giveToCaller(at);
        noteMade(at);
    }
    return result(made);
}

int mkdirOf(const char* path, mode_t mode) {
    const std::string at = relative(path);
    const int made = ::mkdirat(backing, at.c_str(), mode);
    if (made == 0) {
        giveToCaller(at);
        noteMade(at);
    }
    return result(made);
}

int unlinkOf(const char* path) {
    const std::string at = relative(path);
    const int removed = ::unlinkat(backing, at.c_str(), 0);
    if (removed == 0) noteRemoved(at);
    return result(removed);
}

int rmdirOf(const char* path) {
    const std::string at = relative(path);
    const int removed = ::unlinkat(backing, at.c_str(), AT_REMOVEDIR);
    if (removed == 0) noteRemoved(at);
    return result(removed);
}

int symlinkOf(const char* target, const char* path) {
    const std::string at = relative(path);
    const int made = ::symlinkat(target, backing, at.c_str());
    if (made == 0) {
        giveToCaller(at);
        noteMade(at);
    }
    return result(made);
}

int renameOf(const char* from, const char* to, unsigned int flags) {
    const std::string target = relative(to);
    if (faultsFor(target).refuseRename) return -EPERM;
    const std::string source = relative(from);
    const int renamed = ::renameat2(backing, source.c_str(), backing, target.c_str(), flags);
    if (renamed == 0) noteRenamed(source, target);
    return result(renamed);
}

int linkOf(const char* from, const char* to) {
    const std::string at = relative(to);
    const int made = ::linkat(backing, relative(from).c_str(), backing, at.c_str(), 0);
    if (made == 0) noteMade(at);
    return result(made);
}

int chmodOf(const char* path, mode_t mode, fuse_file_info* file) {
    if (file != nullptr) return result(::fchmod(openFile(file).fd, mode));
    return result(::fchmodat(backing, relative(path).c_str(), mode, 0));
}

int chownOf(const char* path, uid_t user, gid_t group, fuse_file_info* file) {
    if (file != nullptr) return result(::fchown(openFile(file).fd, user, group));
    return result(::fchownat(backing, relative(path).c_str(), user, group, AT_SYMLINK_NOFOLLOW));
}

int truncateOf(const char* path, off_t size, fuse_file_info* file) {
    if (file != nullptr) return result(::ftruncate(openFile(file).fd, size));
    const int opened = ::openat(backing, relative(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (opened < 0) return -errno;
    const int truncated = result(::ftruncate(opened, size));
    ::close(opened);
    return truncated;
}

int utimensOf(const char* path, const timespec times[2], fuse_file_info* file) {
    if (file != nullptr) {
        if (openFile(file).faults.refuseDates) return -EPERM;
        return result(::futimens(openFile(file).fd, times));
    }
    const std::string at = relative(path);
    if (faultsFor(at).refuseDates) return -EPERM;
    return result(::utimensat(backing, at.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int keepOpen(const std::string& path, int fd, fuse_file_info* file) {
    if (fd < 0) return -errno;
    file->fh = reinterpret_cast<std::uint64_t>(new OpenFile{fd, faultsFor(path), nullptr, {}});
    file->direct_io = 1;
    return 0;
}

int openOf(const char* path, fuse_file_info* file) {
    const std::string at = relative(path);
    return keepOpen(at, ::openat(backing, at.c_str(), file->flags | O_CLOEXEC), file);
}

int createOf(const char* path, mode_t mode, fuse_file_info* file) {
    const std::string at = relative(path);
    const int created = ::openat(backing, at.c_str(), file->flags | O_CREAT | O_CLOEXEC, mode);
    if (created >= 0) {
        giveToCaller(at);
        noteMade(at);
    }
    return keepOpen(at, created, file);
}

int readOf(const char* /*path*/, char* into, std::size_t size, off_t offset, fuse_file_info* file) {
    const OpenFile& open = openFile(file);
    if (open.faults.readErrorAt) {
        if (offset >= *open.faults.readErrorAt) return -EIO;
        size = std::min<std::size_t>(size, *open.faults.readErrorAt - offset);
    }
    const ssize_t count = ::pread(open.fd, into, size, offset);
    if (count < 0) return -errno;
    if (open.faults.shortReads && count > 1) {
        return static_cast<int>(shortLength(offset, static_cast<std::size_t>(count)));
    }
    return static_cast<int>(count);
}

int writeOf(const char* /*path*/, const char* from, std::size_t size, off_t offset,
            fuse_file_info* file) {
    const OpenFile& open = openFile(file);
    if (open.faults.writeErrorAt) {
        if (offset >= *open.faults.writeErrorAt) return -EIO;
        size = std::min<std::size_t>(size, *open.faults.writeErrorAt - offset);
    }
    const ssize_t count = ::pwrite(open.fd, from, size, offset);
    return count < 0 ? -errno : static_cast<int>(count);
}

int statfsOf(const char* /*path*/, struct statvfs* info) {
    return result(::fstatvfs(backing, info));
}

int releaseOf(const char* /*path*/, fuse_file_info* file) {
    const OpenFile* open = &openFile(file);
    ::close(open->fd);
    delete open;
    return 0;
}

int fsyncOf(const char* /*path*/, int dataOnly, fuse_file_info* file) {
    const int fd = openFile(file).fd;
    if (const auto& error = openFile(file).faults.fsyncError) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_size >= error->second) return -error->first;
    }
    return result(dataOnly != 0 ? ::fdatasync(fd) : ::fsync(fd));
}

int opendirOf(const char* path, fuse_file_info* file) {
    const std::string at = relative(path);
    const int opened = ::openat(backing, at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return -errno;
    DIR* listing = ::fdopendir(opened);
    if (listing == nullptr) {
        ::close(opened);
        return -errno;
    }
    file->fh = reinterpret_cast<std::uint64_t>(new OpenFile{opened, faultsIn(at, ""), listing, at});
    return 0;
}

std::string inFolder(const std::string& folder, const std::string& name) {
    return folder == "." ? name : folder + "/" + name;
}

struct ListedEntry {
    std::uint64_t made;
    std::string name;
    struct stat info;
};

// The entries of `folder`, read from `listing` anew, in the order they were made.
std::vector<ListedEntry> entriesInOrderMade(DIR* listing, const std::string& folder) {
    std::vector<ListedEntry> entries;
    ::rewinddir(listing);
    for (const dirent* entry; (entry = ::readdir(listing)) != nullptr;) {
        const std::string_view name{entry->d_name};
        if (name == "." || name == "..") continue;
        ListedEntry listed{0, std::string{name}, {}};
        listed.info.st_ino = entry->d_ino;
        listed.info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        entries.push_back(std::move(listed));
    }
    std::sort(entries.begin(), entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
    {
        const std::lock_guard<std::mutex> held{madeLock};
        for (ListedEntry& entry : entries) {
            auto [known, fresh] = madeAt.try_emplace(inFolder(folder, entry.name), lastMade + 1);
            if (fresh) ++lastMade;
            entry.made = known->second;
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.made < b.made; });
    return entries;
}

// A few entries per request, those made after the one at `offset`, which
// is where the last request ended.
int readLiveListing(const OpenFile& open, void* buffer, fuse_fill_dir_t fill, off_t offset) {
    constexpr std::size_t entriesPerRequest = 3;
    const auto none = static_cast<fuse_fill_dir_flags>(0);
    struct stat folderInfo {};
    folderInfo.st_mode = S_IFDIR;
    if (offset < 1 && fill(buffer, ".", &folderInfo, 1, none) != 0) return 0;
    if (offset < 2 && fill(buffer, "..", &folderInfo, 2, none) != 0) return 0;
    std::size_t handedOut = 0;
    for (const ListedEntry& entry : entriesInOrderMade(open.listing, open.path)) {
        if (entry.made <= static_cast<std::uint64_t>(offset)) continue;
        if (handedOut == entriesPerRequest) break;
        const auto at = static_cast<off_t>(entry.made);
        if (fill(buffer, entry.name.c_str(), &entry.info, at, none) != 0) break;
        ++handedOut;
        for (const auto& [name, when] : open.faults.removeWhenListed) {
            if (when != entry.name) continue;
            const std::string removed = inFolder(open.path, name);
            if (::unlinkat(backing, removed.c_str(), 0) == 0) noteRemoved(removed);
        }
    }
    return 0;
}

int readdirOf(const char* /*path*/, void* buffer, fuse_fill_dir_t fill, off_t offset,
              fuse_file_info* file, fuse_readdir_flags /*flags*/) {
    const OpenFile& open = openFile(file);
    if (open.faults.liveListing) return readLiveListing(open, buffer, fill, offset);
    DIR* listing = open.listing;
    ::rewinddir(listing);
    errno = 0;
    for (const dirent* entry; (entry = ::readdir(listing)) != nullptr;) {
        struct stat info {};
        info.st_ino = entry->d_ino;
        info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &info, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) {
            return 0;
        }
    }
    return -errno;
}

int releasedirOf(const char* /*path*/, fuse_file_info* file) {
    const OpenFile* open = &openFile(file);
    ::closedir(open->listing);
    delete open;
    return 0;
}

void* initOf(fuse_conn_info* /*connection*/, fuse_config* config) {
    config->use_ino = 1;
    // A file removed while open goes at once, as on a local disk, instead
    // of lingering as a ".fuse_hidden" file in its folder.
    config->hard_remove = 1;
    config->nullpath_ok = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return nullptr;
}

fuse_operations operations() {
    fuse_operations ops{};
    ops.getattr = getattrOf;
    ops.readlink = readlinkOf;
    ops.mknod = mknodOf;
    ops.mkdir = mkdirOf;
    ops.unlink = unlinkOf;
    ops.rmdir = rmdirOf;
    ops.symlink = symlinkOf;
    ops.rename = renameOf;
    ops.link = linkOf;
    ops.chmod = chmodOf;
    ops.chown = chownOf;
    ops.truncate = truncateOf;
    ops.open = openOf;
    ops.read = readOf;
    ops.write = writeOf;
    ops.statfs = statfsOf;
    ops.release = releaseOf;
    ops.fsync = fsyncOf;
    ops.opendir = opendirOf;
    ops.readdir = readdirOf;
    ops.releasedir = releasedirOf;
    ops.init = initOf;
    ops.create = createOf;
    ops.utimens = utimensOf;
    return ops;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> fuseArguments{argv[0]};
    int next = 1;
    if (next < argc && std::string_view{argv[next]} == "--short-reads") {
        shortReadsEverywhere = true;
        ++next;
    }
    if (argc - next < 2) {
        std::fprintf(stderr,
                     "usage: faulty_fs [--short-reads] BACKING MOUNTPOINT [FUSE OPTIONS...]\n");
        return 2;
    }
    backing = ::open(argv[next], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backing < 0) {
        std::fprintf(stderr, "faulty_fs: cannot open %s: %s\n", argv[next], std::strerror(errno));
        return 1;
    }
    for (int i = next + 1; i < argc; ++i) fuseArguments.push_back(argv[i]);
    ::umask(0);  // the modes asked for are already narrowed by the caller's umask
    const fuse_operations ops = operations();
    return fuse_main(static_cast<int>(fuseArguments.size()), fuseArguments.data(), &ops, nullptr);
}
