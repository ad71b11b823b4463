// Windows implementation of the platform layer (64-bit, built with MinGW-w64).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <utility>

#include "platform.h"

namespace platform {

namespace {

HANDLE nativeHandle(const File& file) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): File keeps the HANDLE as an integer.
    return reinterpret_cast<HANDLE>(file.handle);
}

std::intptr_t handleValue(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// The temporary file being written, for the console control handler (which
// runs on a thread of its own) to remove when the window closes or Ctrl+C
// is pressed.
std::array<wchar_t, 32768> pendingTempPath{};
std::atomic<bool> pendingTempActive{false};

BOOL WINAPI removePendingOnControl(DWORD /*event*/) {
    // Opened with FILE_SHARE_DELETE, the file goes as soon as its handle
    // closes, which the end of the process does.
    if (pendingTempActive.exchange(false)) DeleteFileW(pendingTempPath.data());
    return FALSE;  // and let the default handler end the process
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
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

void waitForEnterIfAlone() {
    // Started from Explorer, the program is alone on a console of its own,
    // which closes as soon as it exits: keep it open until Enter is pressed.
    DWORD processes[2];
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (GetConsoleProcessList(processes, 2) != 1 || !isConsole(input)) return;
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
    waitForEnterIfAlone();
}

Input openInput(const std::filesystem::path& path) {
    const HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return {InputKind::unopenable, File{}};
    File file{handleValue(opened)};
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(opened) != FILE_TYPE_DISK || GetFileInformationByHandle(opened, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {InputKind::notRegularFile, File{}};
    }
    return {InputKind::regularFile, std::move(file)};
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
    if (tempPath.empty()) return;
    pendingTempActive = false;
    closeFile(file);
    DeleteFileW(tempPath.c_str());
}

std::optional<PendingOutput> createPendingOutput(const std::filesystem::path& directory) {
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::filesystem::path candidate = directory / temporaryFileName();
        if (candidate.native().size() >= pendingTempPath.size()) return std::nullopt;
        const HANDLE created =
            CreateFileW(candidate.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (created == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return std::nullopt;
        }
        std::copy(candidate.native().begin(), candidate.native().end(), pendingTempPath.begin());
        pendingTempPath[candidate.native().size()] = L'\0';
        pendingTempActive = true;
        PendingOutput output;
        output.file = File{handleValue(created)};
        output.tempPath = std::move(candidate);
        return output;
    }
    return std::nullopt;
}

CopyOutcome copyToEnd(const File& from, std::uint64_t offset, const File& to,
                      std::span<std::uint8_t> scratch) {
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

PublishOutcome publishOutput(PendingOutput& output, const std::filesystem::path& target) {
    if (!closeFile(output.file)) return PublishOutcome::closeFailed;
    // Windows refuses to replace a read-only file; asking first keeps that
    // rule where the file system would not enforce it.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return PublishOutcome::renameFailed;
    }
    if (MoveFileExW(output.tempPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        return PublishOutcome::renameFailed;
    }
    pendingTempActive = false;
    output.tempPath.clear();
    return PublishOutcome::published;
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
    std::string text{line};
    text += '\n';
    if (!isConsole(out)) {
        // A file or a pipe carries the UTF-8 bytes, unbuffered.
        writeAll(out, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        return;
    }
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
