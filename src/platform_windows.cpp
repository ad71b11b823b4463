// Windows implementation of the platform layer (64-bit, built with MinGW-w64).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "flush_error.h"
#include "held_file.h"
#include "platform.h"
#include "verbatim_path.h"

namespace platform {

namespace {

HANDLE nativeHandle(const File& file) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): File keeps the HANDLE as an integer.
    return reinterpret_cast<HANDLE>(file.handle);
}

std::intptr_t handleValue(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// The temporary files pending, for the console control handler (which runs
// on a thread of its own) to remove when the window closes or Ctrl+C is
// pressed: the folder of the pass, ended by a backslash, and each pending
// name in a slot of its own, set before the slot is marked active.
constexpr std::size_t longestPath = 32768;
constexpr std::size_t longestTempName = 16;
std::array<wchar_t, longestPath> pendingTempFolder{};
std::array<std::array<wchar_t, longestTempName>, maxPendingOutputs> pendingTempNames{};
std::array<std::atomic<bool>, maxPendingOutputs> pendingTempActive{};

BOOL WINAPI removePendingOnControl(DWORD /*event*/) {
    // Opened with FILE_SHARE_DELETE, each file goes as soon as its handle
    // closes, which the end of the process does.
    std::array<wchar_t, longestPath + longestTempName> path{};
    for (std::size_t slot = 0; slot < maxPendingOutputs; ++slot) {
        if (!pendingTempActive[slot].exchange(false)) continue;
        const std::wstring_view folder{pendingTempFolder.data()};
        const std::wstring_view name{pendingTempNames[slot].data()};
        std::copy(name.begin(), name.end(), std::copy(folder.begin(), folder.end(), path.begin()));
        path[folder.size() + name.size()] = L'\0';
        DeleteFileW(path.data());
    }
    return FALSE;  // and let the default handler end the process
}

// Records the folder of the pass for the control handler. It is written
// only while no slot is active, so the handler never reads it half-written.
bool recordPendingFolder(const Folder& folder) {
    std::wstring path = folder.systemPath.native();
    if (path.empty() || path.back() != L'\\') path += L'\\';
    if (path.size() + longestTempName >= longestPath) return false;
    if (std::wstring_view{pendingTempFolder.data()} == path) return true;
    if (std::any_of(pendingTempActive.begin(), pendingTempActive.end(),
                    [](const std::atomic<bool>& active) { return active.load(); })) {
        return false;
    }
    std::copy(path.begin(), path.end(), pendingTempFolder.begin());
    pendingTempFolder[path.size()] = L'\0';
    return true;
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// The full verbatim path of `name` in `folder`.
std::filesystem::path inFolder(const Folder& folder, const std::filesystem::path& name) {
    return folder.systemPath / name;
}

// A replace or removal that fails because another program holds the file
// is retried with short, growing waits, about two seconds in all; any other
// failure is final at once.
template <typename Attempt>
bool retryWhileHeld(const std::filesystem::path& target, Attempt attempt) {
    using namespace std::chrono_literals;
    constexpr std::array waits{10ms, 20ms, 40ms, 80ms, 160ms, 320ms, 500ms, 870ms};
    for (const auto wait : waits) {
        if (attempt()) return true;
        const DWORD error = GetLastError();  // before GetFileAttributesW sets its own
        if (!isWorthWaitingFor(error, GetFileAttributesW(target.c_str()))) return false;
        std::this_thread::sleep_for(wait);
    }
    return attempt();
}

bool writeAll(HANDLE out, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30U));
        DWORD written = 0;
        if (WriteFile(out, data, chunk, &written, nullptr) == 0 || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// The absolute form of `path`, as the system resolves it against the
// working directory.
std::optional<std::wstring> fullPathOf(const std::filesystem::path& path) {
    const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) return std::nullopt;
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length) return std::nullopt;
    full.resize(written);
    return full;
}

// Whether a report line (or any other) has been written.
bool anyLineWritten = false;

// Started from Explorer, the program is alone on a console of its own,
// reading from it and writing to it, and the window closes as soon as it
// exits.
bool aloneOnConsole() {
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1 && isConsole(GetStdHandle(STD_INPUT_HANDLE)) &&
           isConsole(GetStdHandle(STD_OUTPUT_HANDLE));
}

// A window that shows nothing but the prompt leaves the user guessing: it is
// most often the program started in the folder it was unpacked to.
void explainEmptyPass() {
    writeLine(Stream::output, "No Snapmatic files (names beginning with PGTA) in \"" +
                                  pathText(shownPath(fullPathOf(L".").value_or(L""))) +
                                  "\". Put pgta2jpeg.exe in the folder that holds them and "
                                  "start it there.");
}

void waitForEnter() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    writeLine(Stream::output, "Press Enter to close this window.");
    FlushConsoleInputBuffer(input);
    wchar_t typed[64];
    DWORD count = 0;
    while (ReadConsoleW(input, typed, 64, &count, nullptr) != 0 && count > 0) {
        if (std::wstring_view{typed, count}.find(L'\r') != std::wstring_view::npos ||
            std::wstring_view{typed, count}.find(L'\n') != std::wstring_view::npos) {
            return;
        }
    }
}

}  // namespace

bool closeFile(File& file) {
    if (!file.isOpen()) return true;
    const BOOL closed = CloseHandle(nativeHandle(file));
    file.handle = -1;
    return closed != 0;
}

void prepareProcess() {
    SetConsoleCtrlHandler(removePendingOnControl, TRUE);
}

void finishProcess() {
    if (!aloneOnConsole()) return;
    if (!anyLineWritten) explainEmptyPass();
    waitForEnter();
}

namespace {

EntryType typeOf(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryType::unknown;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return EntryType::other;
    }
    return EntryType::regularFile;
}

}  // namespace

std::optional<Folder> openFolder(const std::filesystem::path& path) {
    const std::optional<std::wstring> full = fullPathOf(path);
    if (!full) return std::nullopt;
    Folder folder;
    folder.systemPath = verbatimPath(*full);
    const DWORD attributes = GetFileAttributesW(folder.systemPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::nullopt;
    }
    return folder;
}

bool forEachEntry(const Folder& folder, const std::function<void(const Entry& entry)>& visit) {
    WIN32_FIND_DATAW found{};
    const HANDLE listing =
        FindFirstFileExW(inFolder(folder, L"*").c_str(), FindExInfoBasic, &found,
                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    const std::unique_ptr<void, decltype(&FindClose)> closer{listing, FindClose};
    do {
        const std::wstring_view name{found.cFileName};
        if (name != L"." && name != L"..") {
            visit({std::filesystem::path{name}, typeOf(found.dwFileAttributes)});
        }
    } while (FindNextFileW(listing, &found) != 0);
    return GetLastError() == ERROR_NO_MORE_FILES;
}

namespace {

// What the system says of the file or folder that `name` in `folder` leads
// to, links followed; nothing when it is gone or cannot be asked about.
std::optional<BY_HANDLE_FILE_INFORMATION> informationOf(const Folder& folder,
                                                        const std::filesystem::path& name) {
    const File target{
        handleValue(CreateFileW(inFolder(folder, name).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr))};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!target.isOpen() || GetFileInformationByHandle(nativeHandle(target), &info) == 0) {
        return std::nullopt;
    }
    return info;
}

}  // namespace

bool isRegularFile(const Folder& folder, const Entry& entry) {
    if (entry.type != EntryType::unknown) return entry.type == EntryType::regularFile;
    // A link: ask the file it leads to.
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = informationOf(folder, entry.name);
    return info && (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace {

std::int64_t ticksOf(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32U) |
                                     time.dwLowDateTime);
}

FILETIME fileTimeOf(std::int64_t ticks) {
    const auto bits = static_cast<std::uint64_t>(ticks);
    return {static_cast<DWORD>(bits & 0xFFFFFFFFU), static_cast<DWORD>(bits >> 32U)};
}

FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow};
}

}  // namespace

Input openInput(const Folder& folder, const std::filesystem::path& name) {
    const HANDLE opened = CreateFileW(inFolder(folder, name).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
            case ERROR_FILE_NOT_FOUND: return {InputKind::gone, File{}, {}, 0, {}};
            case ERROR_TOO_MANY_OPEN_FILES: return {InputKind::outOfHandles, File{}, {}, 0, {}};
            default: return {InputKind::unopenable, File{}, {}, 0, {}};
        }
    }
    File file{handleValue(opened)};
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(opened) != FILE_TYPE_DISK || GetFileInformationByHandle(opened, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {InputKind::notRegularFile, File{}, {}, 0, {}};
    }
    Stamp stamp;
    stamp.times = {ticksOf(info.ftCreationTime), ticksOf(info.ftLastWriteTime)};
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32U) | info.nFileSizeLow;
    return {InputKind::regularFile, std::move(file),    stamp, size,
            identityFrom(info),     info.nNumberOfLinks};
}

std::optional<std::size_t> readSome(const File& file, std::span<std::uint8_t> into) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1U << 30U));
    DWORD count = 0;
    if (ReadFile(nativeHandle(file), into.data(), wanted, &count, nullptr) == 0) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        return std::nullopt;
    }
    return count;
}

PendingOutput::~PendingOutput() {
    if (tempName.empty()) return;
    pendingTempActive[slot] = false;
    // Still open, the file is marked for deletion through the program's own
    // handle, which shares it with no other program for reading or writing:
    // nothing else can be holding it, and it goes as the handle closes.
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool marked =
        file.isOpen() && SetFileInformationByHandle(nativeHandle(file), FileDispositionInfo,
                                                    &disposition, sizeof disposition) != 0;
    closeFile(file);
    if (marked) return;
    const std::filesystem::path path = inFolder(*folder, tempName);
    retryWhileHeld(path, [&path] { return DeleteFileW(path.c_str()) != 0; });
}

NameMark markName(const Folder& /*folder*/, const std::filesystem::path& /*name*/) {
    return {};
}

bool mayBeMarkedFile(const Folder& folder, const Entry& entry, const Input& input,
                     const std::filesystem::path& name, const NameMark& /*mark*/) {
    // Names are compared as the file system compares them: in any case,
    // by the system's table of upper case.
    if (CompareStringOrdinal(entry.name.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) {
        return true;
    }
    if (entry.type != EntryType::unknown && input.linkCount <= 1) return false;
    // A link, or a file of several names: whether it is that file now.
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = informationOf(folder, name);
    return info && identityFrom(*info) == input.identity;
}

NewOutput createPendingOutput(const Folder& folder, const Stamp& /*stamp*/) {
    const auto freeSlot = std::find_if(pendingTempActive.begin(), pendingTempActive.end(),
                                       [](const std::atomic<bool>& active) { return !active; });
    if (freeSlot == pendingTempActive.end()) return {std::nullopt, true};
    const auto slot = static_cast<std::size_t>(freeSlot - pendingTempActive.begin());
    if (!recordPendingFolder(folder)) return {};
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::filesystem::path candidate = temporaryFileName();
        const std::filesystem::path path = inFolder(folder, candidate);
        // A new output takes its folder's permissions, as any new file does.
        const HANDLE created =
            CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (created == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return {std::nullopt, error == ERROR_TOO_MANY_OPEN_FILES};
        }
        const std::wstring& name = candidate.native();
        std::copy(name.begin(), name.end(), pendingTempNames[slot].begin());
        pendingTempNames[slot][name.size()] = L'\0';
        pendingTempActive[slot] = true;
        PendingOutput output;
        output.folder = &folder;
        output.file = File{handleValue(created)};
        output.tempName = std::move(candidate);
        output.slot = slot;
        return {std::move(output)};
    }
    return {};
}

CopyOutcome copyToEnd(const File& from, std::uint64_t offset, std::uint64_t /*sizeWhenOpened*/,
                      const File& to, std::span<std::uint8_t> scratch) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (SetFilePointerEx(nativeHandle(from), position, nullptr, FILE_BEGIN) == 0) {
        return CopyOutcome::readFailed;
    }
    for (;;) {
        const std::optional<std::size_t> count = readSome(from, scratch);
        if (!count) return CopyOutcome::readFailed;
        if (*count == 0) return CopyOutcome::copied;
        if (!writeAll(nativeHandle(to), scratch.data(), *count)) return CopyOutcome::writeFailed;
    }
}

namespace {

// NtFlushBuffersFileEx, which Windows 8 and later have, found at run time
// as Git for Windows finds it.
using FlushBuffersFileEx = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, IO_STATUS_BLOCK*);

FlushBuffersFileEx findFlushBuffersFileEx() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return nullptr;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): how GetProcAddress is used.
    return reinterpret_cast<FlushBuffersFileEx>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtFlushBuffersFileEx")));
}

}  // namespace

void startWriteback(const PendingOutput& output) {
    // Writes the file's data out, without its metadata and without asking
    // the disk to empty its cache: the part of a flush that takes the disk's
    // time is then done for each output as it is made, and the full flush
    // before its rename (FlushFileBuffers, which by Windows' documentation
    // puts the file's data and size on the disk) has little left to do.
    constexpr ULONG fileDataOnly = 0x1;  // FLUSH_FLAGS_FILE_DATA_ONLY
    static const FlushBuffersFileEx flushBuffersFileEx = findFlushBuffersFileEx();
    if (flushBuffersFileEx == nullptr) return;
    IO_STATUS_BLOCK status{};
    flushBuffersFileEx(nativeHandle(output.file), fileDataOnly, nullptr, 0, &status);
}

void giveDates(const PendingOutput& output, const Stamp& stamp) {
    const FILETIME created = fileTimeOf(stamp.times[0]);
    const FILETIME written = fileTimeOf(stamp.times[1]);
    SetFileTime(nativeHandle(output.file), &created, nullptr, &written);
}

bool settleOutput(PendingOutput& output, const std::filesystem::path& /*target*/) {
    // Only a whole image may get the output's name: after a crash or a
    // power cut the name holds the image, an earlier one, or nothing. Each
    // output has a full flush of its own, not one for the whole batch after
    // the data-only ones (as Git for Windows does): Windows documents that
    // FlushFileBuffers puts that file's data and size on the disk, while
    // that one flush also covers other files is how NTFS behaves, not a
    // rule of the system, and other file systems (FAT on a card) may not.
    return FlushFileBuffers(nativeHandle(output.file)) != 0 ||
           !flushFailureMayLoseData(GetLastError());
}

bool renameOutput(PendingOutput& output, const std::filesystem::path& target) {
    const std::filesystem::path from = inFolder(*output.folder, output.tempName);
    const std::filesystem::path to = inFolder(*output.folder, target);
    // Windows refuses to replace a read-only file; asking first keeps that
    // rule where the file system would not enforce it.
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return false;
    }
    // Renamed while still open, so that no other program can open it in
    // between; written through, so that the new name is on the disk when
    // the call returns.
    const bool moved = retryWhileHeld(to, [&] {
        return MoveFileExW(from.c_str(), to.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    });
    if (!moved) return false;
    pendingTempActive[output.slot] = false;
    output.tempName.clear();
    closeFile(output.file);  // its bytes are on the disk already
    return true;
}

void flushFolder(const Folder& folder) {
    // Windows writes each rename through; Wine does not, and makes them
    // durable when the folder itself is flushed.
    const File handle{
        handleValue(CreateFileW(folder.systemPath.c_str(), FILE_ADD_FILE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr))};
    if (handle.isOpen()) FlushFileBuffers(nativeHandle(handle));
}

std::string pathText(const std::filesystem::path& path) {
    // UTF-16 to UTF-8; a lone surrogate, which Windows names may hold, is
    // kept as its three-byte form so that the report escapes it.
    const std::wstring& wide = path.native();
    std::string text;
    text.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        std::uint32_t unit = static_cast<std::uint16_t>(wide[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
            const std::uint32_t next = static_cast<std::uint16_t>(wide[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            }
        }
        appendUtf8(text, unit);
    }
    return text;
}

void writeLine(Stream stream, std::string_view line) {
    const HANDLE out =
        GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    anyLineWritten = true;
    std::string text{line};
    if (!isConsole(out)) {
        // A file or a pipe carries the UTF-8 bytes, unbuffered, each line
        // ended as text-mode console programs end theirs on Windows.
        text += "\r\n";
        writeAll(out, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        return;
    }
    text += '\n';
    // A console shows any name correctly through its wide interface,
    // whatever its code page.
    const int wideLength =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        wideLength);
    DWORD written = 0;
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

}  // namespace platform
