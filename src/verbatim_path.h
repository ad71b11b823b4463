// The form of a Windows path that the system takes exactly as written.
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
