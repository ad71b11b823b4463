// Everything the converter needs from the operating system. One source file
// per platform implements it; the build picks the one that applies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Installs the process-wide handlers the converter relies on (cleanup of a
// half-written output on interruption, write errors reported instead of
// signals, console set-up). Called once, first thing in main.
void prepareProcess();

// Ends the run the way the platform's users expect (on Windows, a console
// window opened just for the program stays open until Enter is pressed).
void finishProcess();

// An open file, closed when this goes out of scope.
struct File {
    std::intptr_t handle = -1;

    File() = default;
    explicit File(std::intptr_t nativeHandle) : handle(nativeHandle) {}
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    [[nodiscard]] bool isOpen() const { return handle != -1; }
};

// Closes the file now; false when the system reports that the close failed
// (for a file just written, data may then be lost).
bool closeFile(File& file);

// The folder a pass works in. Every name is resolved against it: on POSIX
// it is held open, so that a folder renamed or moved during the pass still
// receives its outputs and no path length limit applies; on Windows (where
// a working directory cannot be renamed) it is the verbatim absolute path,
// so that names keep trailing dots and spaces and long paths work.
struct Folder {
    File handle;                       // POSIX: the open folder
    std::filesystem::path systemPath;  // Windows: the \\?\ form of its path
    bool inMemory = false;             // on a file system with no disk (tmpfs)
};

// Opens the folder at `path` (relative to the working directory).
std::optional<Folder> openFolder(const std::filesystem::path& path);

// An entry of a listing, with the type the listing gives without following
// links: `unknown` for a symbolic link, and where the file system does not say.
enum class EntryType { regularFile, other, unknown };

struct Entry {
    std::filesystem::path name;
    EntryType type;
};

// Calls `visit` with every entry of `folder` but "." and "..", in the order
// the system lists them; false when the listing failed.
bool forEachEntry(const Folder& folder, const std::function<void(const Entry& entry)>& visit);

// Whether `entry` of `folder` is a regular file, symbolic links followed:
// as the listing said, or else as the system says now; an entry that is
// gone or cannot be asked about is not.
bool isRegularFile(const Folder& folder, const Entry& entry);

// An input's dates and permissions, which its output takes over, in the
// system's own form: on POSIX the permission bits and the modification time
// (seconds, nanoseconds); on Windows the creation and last-write times as
// FILETIME ticks.
struct Stamp {
    std::uint32_t permissions = 0666;
    std::array<std::int64_t, 2> times{};
};

// Which file a name leads to: the same two values for the same file, as
// long as it exists.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

// `gone`: no entry of that name any more (removed or renamed since it was
// listed). `outOfHandles`: the process may open no more files for now.
enum class InputKind { regularFile, notRegularFile, gone, unopenable, outOfHandles };

struct Input {
    InputKind kind;
    File file;
    Stamp stamp;
    std::uint64_t size = 0;  // when it was opened
    FileIdentity identity;
    std::uint32_t linkCount = 1;  // the names the file has (hard links)
};

// Opens `name` in `folder` for reading without ever blocking (a FIFO put in
// a file's place must not stall the pass) and checks on the open file that
// it is a regular file.
Input openInput(const Folder& folder, const std::filesystem::path& name);

// Reads the next bytes of `file`: the count, 0 at end of file, nothing on error.
std::optional<std::size_t> readSome(const File& file, std::span<std::uint8_t> into);

// A name that an output will take, as mayBeMarkedFile needs it: on POSIX
// the identity of the file it leads to now, links followed; on Windows
// nothing, since finding a file's identity there means opening it, which
// costs more than converting a small file does (under Wine, several times
// more), and the names are compared instead.
struct NameMark {
    std::optional<FileIdentity> identity;
};
NameMark markName(const Folder& folder, const std::filesystem::path& name);

// Whether `input`, opened through the listed `entry`, is the file that
// `name`, marked by `mark`, led to, or may be: on Windows, whether the two
// names are one as the file system compares them, or else, for a link or a
// file with several names, whether it is that file now.
bool mayBeMarkedFile(const Folder& folder, const Entry& entry, const Input& input,
                     const std::filesystem::path& name, const NameMark& mark);

// At most this many outputs are pending at once: the interruption handlers
// keep the names of as many temporary files to remove.
constexpr std::size_t maxPendingOutputs = 64;

// An output being written under a temporary name in its folder. Until
// renameOutput succeeds, leaving scope (or the process being interrupted)
// removes the temporary file.
struct PendingOutput {
    const Folder* folder = nullptr;
    File file;
    std::filesystem::path tempName;
    std::size_t slot = 0;  // where the interruption handlers find its name

    PendingOutput() = default;
    PendingOutput(PendingOutput&& other) noexcept;
    PendingOutput& operator=(PendingOutput&&) = delete;
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput();
};

// A fresh name for a temporary file: ".pgta-" and six random letters or
// digits. It never begins with "PGTA" and is shorter than any output name,
// so it fits wherever the output name would.
std::filesystem::path temporaryFileName();

// Creates an empty temporary file in `folder`, readable only as the input
// `stamp` was (less the umask, on POSIX); its name never begins with "PGTA".
// `outOfHandles`: it failed because the process may open no more files
// (or maxPendingOutputs are pending), which publishing some mends.
struct NewOutput {
    std::optional<PendingOutput> output;
    bool outOfHandles = false;
};
NewOutput createPendingOutput(const Folder& folder, const Stamp& stamp);

enum class CopyOutcome { copied, readFailed, writeFailed };

// Copies `from`, starting at `offset`, to its end into `to`: the end that a
// read finds, whatever size `from` had when opened (`sizeWhenOpened`, which
// tells the system's own copy where to stop). `scratch` is the buffer for
// the copy where the system does not copy by itself.
CopyOutcome copyToEnd(const File& from, std::uint64_t offset, std::uint64_t sizeWhenOpened,
                      const File& to, std::span<std::uint8_t> scratch);

// Gives the written output the input's dates, which galleries sort by. A
// file system that keeps no dates refuses this, and the output is still the
// image. Done as soon as the output is written: its metadata then reaches
// the disk with its bytes, and the flush before its rename has no change
// of its own to write (which on XFS would cost a write of the log for each
// output).
void giveDates(const PendingOutput& output, const Stamp& stamp);

// Asks the system to start writing what `output` holds to the disk, without
// waiting: a later flush then finds it written, or on its way. A hint only,
// where the system takes one.
void startWriteback(const PendingOutput& output);

// Does for the pending output what must come before it gets the name
// `target`: on POSIX, gives it the permission bits of the regular file the
// name holds, if any; waits until its bytes and dates are on the disk; on
// POSIX, closes it. False when the flush or the close says data were lost:
// the output must not get its name.
bool settleOutput(PendingOutput& output, const std::filesystem::path& target);

// Renames the settled output onto `target` in its folder, replacing what
// the name held (a symbolic link there is replaced, never followed), and
// closes it if it is still open (on Windows, where it stays open so that no
// other program opens it before it has its name); false when the name
// cannot be taken.
bool renameOutput(PendingOutput& output, const std::filesystem::path& target);

// Waits until the renames of the outputs published in `folder` are on the
// disk, so that every output reported survives a crash or a power cut once
// the program has ended. A failure is not reported: each output was whole
// on the disk before it got its name.
void flushFolder(const Folder& folder);

// `path` as UTF-8 text. Names that are not valid text keep their bytes, so
// that a report can show them escaped.
std::string pathText(const std::filesystem::path& path);

enum class Stream { output, error };

// Writes `line` and a newline to the stream and flushes it at once.
void writeLine(Stream stream, std::string_view line);

}  // namespace platform
