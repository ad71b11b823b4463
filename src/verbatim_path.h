// The forms of a Windows path: the one the system takes exactly as written,
// and the one a user knows.
#pragma once

#include <string>
#include <string_view>

// The \\?\ form of an absolute Windows path (as GetFullPathNameW gives it):
// the system then applies none of its path rules to it, so that names keep
// trailing dots and spaces and no length limit of 260 characters applies.
// C:\dir gives \\?\C:\dir, \\server\share\dir gives \\?\UNC\server\share\dir,
// and a path already in that form stays as it is. Forward slashes become
// backslashes and a trailing separator goes, but for a drive's root (C:\).
std::wstring verbatimPath(std::wstring_view absolute);

// A path as Explorer's address bar shows it: a drive letter (C:\dir) or a
// share (\\server\share\dir), single backslashes, no \\?\ or \\.\ prefix,
// no trailing separator but for a drive's root.
std::wstring shownPath(std::wstring_view absolute);
