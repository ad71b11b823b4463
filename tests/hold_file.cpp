// Holds a file open the way an image viewer or a virus scanner does (other
// readers and writers allowed, deletion and renaming over it not), as the
// tests of held outputs need:
//   hold_file PATH READY [LINGER_MS]
// creates READY once PATH is open, then holds PATH until it is ended or,
// with LINGER_MS, until a temporary file of the converter (".pgta-...") has
// stayed beside PATH for that long: the converter, having written it, has
// then failed to rename it over PATH at least once and is waiting to try
// again, however long it took to start.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

bool temporaryFileIn(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    const HANDLE listing = FindFirstFileW((folder + L"\\.pgta-*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) return false;
    FindClose(listing);
    return true;
}

void waitForALingeringTemporaryFile(const std::wstring& folder, ULONGLONG linger) {
    ULONGLONG seenSince = 0;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (!temporaryFileIn(folder)) {
            seenSince = 0;
        } else if (seenSince == 0) {
            seenSince = now;
        } else if (now - seenSince >= linger) {
            return;
        }
        Sleep(2);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && argc != 4) return 2;
    const HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 1;
    const HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(ready);
    if (argc == 4) {
        std::wstring folder{argv[1]};
        folder.erase(folder.find_last_of(L'\\'));
        waitForALingeringTemporaryFile(folder, std::wcstoull(argv[3], nullptr, 10));
    } else {
        Sleep(INFINITE);
    }
    CloseHandle(held);
    return 0;
}
