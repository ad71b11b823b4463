#include "verbatim_path.h"

#include <algorithm>

std::wstring verbatimPath(std::wstring_view absolute) {
    std::wstring path{absolute};
    std::replace(path.begin(), path.end(), L'/', L'\\');
    constexpr std::wstring_view verbatim = L"\\\\?\\";
    constexpr std::wstring_view device = L"\\\\.\\";
    if (path.starts_with(verbatim)) {
        // Already the system's own form.
    } else if (path.starts_with(device)) {
        path.replace(0, device.size(), verbatim);
    } else if (path.starts_with(L"\\\\")) {
        // Only the two leading backslashes are replaced: \\server\share becomes
        // \\?\UNC\server\share.
        path.replace(0, 2, L"\\\\?\\UNC\\");
    } else {
        path.insert(0, verbatim);
    }
    // C:\ and \\?\C:\ keep the separator that makes them a root.
    const auto isDriveRoot = [&path, verbatim] {
        // A drive root here is exactly seven characters with the colon at index 5, as in \\?\C:\.
        return path.size() == verbatim.size() + 3 && path[verbatim.size() + 1] == L':';
    };
    while (path.size() > verbatim.size() && path.back() == L'\\' && !isDriveRoot()) {
        path.pop_back();
    }
    return path;
}

std::wstring shownPath(std::wstring_view absolute) {
    std::wstring path = verbatimPath(absolute);
    constexpr std::wstring_view share = L"\\\\?\\UNC\\";
    if (path.starts_with(share)) return L"\\\\" + path.substr(share.size());
    return path.substr(std::wstring_view{L"\\\\?\\"}.size());
}
