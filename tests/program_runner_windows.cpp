#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fstream>
#include <iterator>

#include "program_runner.h"

namespace {

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
}

std::wstring widen(const std::string& utf8) {
    // Two passes: with no buffer the call returns the number of UTF-16 units, then a string of
    // that size is filled; with an explicit length no terminator is counted, and empty text gives
    // an empty string.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

HANDLE inheritable(const wchar_t* path, DWORD access, DWORD disposition) {
    // An inheritable handle reaches the child when CreateProcessW is told to inherit handles;
    // sharing read and write lets others open the file meanwhile.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Lines ended by CR LF as lines ended by LF; a bare LF stays, which the
// tests of line ends catch.
std::string withoutCarriageReturns(const std::string& text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR is dropped only when an LF follows it, e.g. "a\r\nb\r" becomes "a\nb\r".
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    }
    return lines;
}

}  // namespace

const char* lineEnd() {
    return "\r\n";
}

std::string shellQuote(const std::string& text) {
    // Double quotes keep a path with spaces as one command-line argument.
    return '"' + text + '"';
}

// Runs the program directly, with its streams in files and standard input
// from NUL (never a console, so it never waits for Enter). Windows has no
// shell prefixes: the cases that need one are skipped there.
ProgramRun runProgram(const std::filesystem::path& folder, const std::string& /*shellPrefix*/,
                      const std::string& arguments) {
    const std::filesystem::path streams = folder.parent_path();
    const HANDLE input = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE output = inheritable((streams / "stdout").c_str(), GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE error = inheritable((streams / "stderr").c_str(), GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // STARTF_USESTDHANDLES makes the child take the three handles below as its streams.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    // The program path is quoted so a space in it cannot split it; arguments are passed as given,
    // already in command-line form.
    std::wstring commandLine = L"\"" + widen(PGTA2JPEG_PROGRAM) + L"\" " + widen(arguments);
    PROCESS_INFORMATION process{};
    ProgramRun run;
    // The child starts in folder and inherits the handles (TRUE). If starting fails, exitStatus
    // stays -1 and the streams read back are the empty files CREATE_ALWAYS made.
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       folder.c_str(), &startup, &process) != 0) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        // A crash leaves an exception code above INT_MAX, which turns negative in this cast.
        run.exitStatus = static_cast<int>(status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // Closing this process's copies ends its own hold on the files before they are read.
    CloseHandle(input);
    CloseHandle(output);
    CloseHandle(error);
    // rawOut and rawErr keep CR LF for the tests of line ends.
    run.rawOut = readWhole(streams / "stdout");
    run.rawErr = readWhole(streams / "stderr");
    run.out = withoutCarriageReturns(run.rawOut);
    run.err = withoutCarriageReturns(run.rawErr);
    return run;
}

std::filesystem::path makeTemporaryFolder() {
    return makeFolderIn(std::filesystem::temp_directory_path(), "pgta2jpeg-test-");
}

bool testsRunOnWindows() {
    return true;
}

bool makeFifo(const std::filesystem::path& /*path*/) {
    return false;
}

std::string asAnotherUser() {
    return "";
}

std::string utf8Name(const std::filesystem::path& path) {
    // The UTF-8 bytes of the name are copied unchanged from char8_t into char; pathFromUtf8 copies
    // them back.
    const std::u8string name = path.filename().u8string();
    return {name.begin(), name.end()};
}

std::filesystem::path pathFromUtf8(const std::string& name) {
    return std::filesystem::path{std::u8string{name.begin(), name.end()}};
}

std::filesystem::path exactPath(const std::filesystem::path& path) {
    return L"\\\\?\\" + std::filesystem::absolute(path).make_preferred().native();
}

namespace {

// FILETIME counts 100 ns from 1601.
constexpr std::int64_t ticksFrom1601To1970 = 116'444'736'000'000'000LL;

std::int64_t nanosecondsOf(const FILETIME& time) {
    // Joins the two 32-bit halves into one tick count, moves the epoch to 1970 and turns 100 ns
    // ticks into nanoseconds: the 1970 offset plus 15'000'000 ticks gives 1'500'000'000 ns.
    const auto ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32U) | time.dwLowDateTime);
    return (ticks - ticksFrom1601To1970) * 100;
}

FILETIME fileTimeOf(std::int64_t nanoseconds) {
    // The division drops anything below 100 ns, so a round trip keeps multiples of 100 ns only.
    const auto ticks = static_cast<std::uint64_t>(nanoseconds / 100 + ticksFrom1601To1970);
    return {static_cast<DWORD>(ticks & 0xFFFFFFFFU), static_cast<DWORD>(ticks >> 32U)};
}

}  // namespace

FileDates datesOf(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(exactPath(path).c_str(), GetFileExInfoStandard, &data) == 0) {
        // A failed lookup gives modified 0 and no creation date.
        return {};
    }
    return {nanosecondsOf(data.ftLastWriteTime), nanosecondsOf(data.ftCreationTime)};
}

bool setDates(const std::filesystem::path& path, const FileDates& dates) {
    // FILE_WRITE_ATTRIBUTES is all SetFileTime needs; sharing every mode lets the open succeed
    // while others have the file open.
    const HANDLE file = CreateFileW(exactPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const FILETIME modified = fileTimeOf(dates.modified);
    // Without a creation date the creation time is set to the modification time; the access time
    // (nullptr) is left as it is.
    const FILETIME created = fileTimeOf(dates.created.value_or(dates.modified));
    const bool set = SetFileTime(file, &created, nullptr, &modified) != 0;
    CloseHandle(file);
    return set;
}

HeldFile::~HeldFile() {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the process handle, kept as an integer.
    const auto handle = reinterpret_cast<HANDLE>(process);
    TerminateProcess(handle, 0);  // nothing when it has ended by itself
    // Waiting before closing makes sure the holder has ended, and the file is released, by the
    // time the destructor returns.
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

std::unique_ptr<HeldFile> holdFile(const std::filesystem::path& path,
                                   std::optional<int> releaseAfterMilliseconds) {
    const std::filesystem::path ready = path.parent_path().parent_path() / "held";
    // The marker lives two levels above path; an old one is removed first so it cannot pass for
    // this holder's readiness.
    std::filesystem::remove(ready);
    std::wstring commandLine = L"\"" + widen(PGTA2JPEG_HOLD_FILE) + L"\" \"" +
                               exactPath(path).native() + L"\" \"" + ready.native() + L"\"";
    if (releaseAfterMilliseconds) commandLine += L" " + std::to_wstring(*releaseAfterMilliseconds);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // No handles are inherited, and the holder runs in the test's own working directory.
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &started) == 0) {
        return nullptr;
    }
    // Only the process handle is kept, stored as an integer in HeldFile.
    CloseHandle(started.hThread);
    auto held = std::make_unique<HeldFile>();
    held->process = reinterpret_cast<std::intptr_t>(started.hProcess);
    // Polls every 10 ms, up to 1000 times (about 10 s), for the marker.
    for (int wait = 0; wait < 1000 && !std::filesystem::exists(ready); ++wait) Sleep(10);
    // Returning null here destroys held, whose destructor ends the holder that never became ready.
    if (!std::filesystem::exists(ready)) return nullptr;
    return held;
}

std::unique_ptr<MountedFolder> smallDiskAt(const std::filesystem::path& /*folder*/) {
    // folder is unused: the folder is made on the mount at PGTA2JPEG_SMALL_DISK.
    return folderOnTestRunMount(PGTA2JPEG_SMALL_DISK, "tests/small_disk.sh");
}
