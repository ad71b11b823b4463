/*
 * Checks two conversions of Windows absolute paths against one table: verbatimPath gives the
 * "\\?\" form, with "\\?\UNC\" for shares, and shownPath gives the plain form. Each PathCase row
 * feeds both parameterized tests, so every new row needs both expected strings. The rows pin down
 * that forward slashes become backslashes and trailing separators are dropped except at a drive
 * root.
 */
#include "verbatim_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PathCase {
    const char* label;
    std::wstring absolute;
    std::wstring verbatim;  // what verbatimPath makes of it
    std::wstring shown;     // what shownPath makes of it
};

// Makes test output name a failing case by its label rather than dumping its wide strings.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.label;
}

class WindowsPath : public testing::TestWithParam<PathCase> {};

TEST_P(WindowsPath, FormsThePathTheSystemTakesAsWritten) {
    EXPECT_EQ(verbatimPath(GetParam().absolute), GetParam().verbatim);
}

TEST_P(WindowsPath, FormsThePathExplorerShows) {
    EXPECT_EQ(shownPath(GetParam().absolute), GetParam().shown);
}

// One 300-character component, so the long cases pass the 260-character MAX_PATH limit.
const std::wstring longName(300, L'x');

// The name generator uses each label as the test name, so labels must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsPath,
    testing::Values(
        PathCase{"drive_letter", L"C:\\Users\\me\\Pictures", L"\\\\?\\C:\\Users\\me\\Pictures",
                 L"C:\\Users\\me\\Pictures"},
        PathCase{"drive_root", L"D:\\", L"\\\\?\\D:\\", L"D:\\"},
        PathCase{"trailing_separator", L"C:\\Photos\\", L"\\\\?\\C:\\Photos", L"C:\\Photos"},
        PathCase{"forward_slashes", L"C:/Photos/2026/", L"\\\\?\\C:\\Photos\\2026",
                 L"C:\\Photos\\2026"},
        PathCase{"forward_slashes_no_trailing", L"C:/Photos/2026", L"\\\\?\\C:\\Photos\\2026",
                 L"C:\\Photos\\2026"},
        PathCase{"unc_share", L"\\\\server\\share\\Photos", L"\\\\?\\UNC\\server\\share\\Photos",
                 L"\\\\server\\share\\Photos"},
        PathCase{"unc_share_root", L"\\\\server\\share\\", L"\\\\?\\UNC\\server\\share",
                 L"\\\\server\\share"},
        PathCase{"already_verbatim", L"\\\\?\\C:\\Photos", L"\\\\?\\C:\\Photos", L"C:\\Photos"},
        PathCase{"verbatim_unc", L"\\\\?\\UNC\\nas\\p\\", L"\\\\?\\UNC\\nas\\p", L"\\\\nas\\p"},
        PathCase{"verbatim_root", L"\\\\?\\C:\\", L"\\\\?\\C:\\", L"C:\\"},
        PathCase{"device_form", L"\\\\.\\C:\\Photos", L"\\\\?\\C:\\Photos", L"C:\\Photos"},
        PathCase{"trailing_dot_and_space_kept", L"C:\\a.\\b ", L"\\\\?\\C:\\a.\\b ", L"C:\\a.\\b "},
        PathCase{"long", L"C:\\" + longName, L"\\\\?\\C:\\" + longName, L"C:\\" + longName},
        PathCase{"long_verbatim", L"\\\\?\\C:\\" + longName, L"\\\\?\\C:\\" + longName,
                 L"C:\\" + longName}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.label; });

}  // namespace
