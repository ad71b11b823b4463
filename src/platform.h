// Everything the converter needs from the operating system. One source file
// per platform implements it; the build picks the one that applies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

enum class InputKind { regularFile, notRegularFile, unopenable };

struct Input {
    InputKind kind;
    File file;
};

// Opens `path` for reading without ever blocking (a FIFO put in a file's
// place must not stall the pass) and checks on the open file that it is a
// regular file.
Input openInput(const std::filesystem::path& path);

// Reads the next bytes of `file`: the count, 0 at end of file, nothing on error.
std::optional<std::size_t> readSome(const File& file, std::span<std::uint8_t> into);

// An output being written under a temporary name in its folder. Until
// publishOutput succeeds, leaving scope (or the process being interrupted)
// removes the temporary file.
struct PendingOutput {
    File file;
    std::filesystem::path tempPath;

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

// Creates an empty temporary file in `directory` with the permissions of any
// new file; its name never begins with "PGTA".
std::optional<PendingOutput> createPendingOutput(const std::filesystem::path& directory);

enum class CopyOutcome { copied, readFailed, writeFailed };

// Copies `from`, starting at `offset`, to its end into `to`. `scratch` is
// the buffer for the copy where the system cannot copy by itself.
CopyOutcome copyToEnd(const File& from, std::uint64_t offset, const File& to,
                      std::span<std::uint8_t> scratch);

// Closes the pending output and renames it onto `target`, replacing what the
// name held (a symbolic link there is replaced, never followed).
enum class PublishOutcome { published, closeFailed, renameFailed };
PublishOutcome publishOutput(PendingOutput& output, const std::filesystem::path& target);

// `path` as UTF-8 text. Names that are not valid text keep their bytes, so
// that a report can show them escaped.
std::string pathText(const std::filesystem::path& path);

enum class Stream { output, error };

// Writes `line` and a newline to the stream and flushes it at once.
void writeLine(Stream stream, std::string_view line);

}  // namespace platform
