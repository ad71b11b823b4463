#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "flush_error.h"
#include "held_file.h"
#include "platform.h"

namespace {

// ---- Names as UTF-8 text ----

struct NameCase {
    std::wstring native;
    std::string utf8;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    for (const char byte : c.utf8) {
        if (byte >= 0x20 && byte < 0x7F) {
            *os << byte;
        } else {
            *os << "_x" << std::hex << (static_cast<unsigned>(byte) & 0xFFU) << std::dec;
        }
    }
}

class PathText : public testing::TestWithParam<NameCase> {};

TEST_P(PathText, ConvertsUtf16NamesToUtf8) {
    EXPECT_EQ(platform::pathText(std::filesystem::path{GetParam().native}), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathText,
    testing::Values(
        NameCase{L"PGTA5", "PGTA5"},
        // The ends of the one-, two- and three-byte forms.
        NameCase{L"PGTA\x7F", "PGTA\x7F"}, NameCase{L"PGTA\x80", "PGTA\xc2\x80"},
        NameCase{L"PGTA\u07FF", "PGTA\xdf\xbf"}, NameCase{L"PGTA\u0800", "PGTA\xe0\xa0\x80"},
        NameCase{L"PGTA\uFFFF", "PGTA\xef\xbf\xbf"}, NameCase{L"PGTA\u00e9", "PGTA\xc3\xa9"},
        NameCase{L"PGTA\u65e5\u672c", "PGTA\xe6\x97\xa5\xe6\x9c\xac"},
        // Surrogate pairs, at both ends of both ranges, as one four-byte character.
        NameCase{L"PGTA\xD800\xDC00", "PGTA\xf0\x90\x80\x80"},      // U+10000
        NameCase{L"PGTA\xD800\xDFFF", "PGTA\xf0\x90\x8f\xbf"},      // U+103FF
        NameCase{L"PGTA\xDBFF\xDC00", "PGTA\xf4\x8f\xb0\x80"},      // U+10FC00
        NameCase{L"PGTA\xDBFF\xDFFF", "PGTA\xf4\x8f\xbf\xbf"},      // U+10FFFF
        NameCase{L"PGTA\xD83D\xDC00", "PGTA\xf0\x9f\x90\x80"},      // U+1F400, an emoji
        NameCase{L"PGTA\xD840\xDC00", "PGTA\xf0\xa0\x80\x80"},      // U+20000, CJK Extension B
        NameCase{L"PGTA\xD83D\xDE00.x", "PGTA\xf0\x9f\x98\x80.x"},  // U+1F600
        // A lone surrogate keeps its three-byte form, which reports escape.
        NameCase{L"PGTA\xD800x", "PGTA\xed\xa0\x80x"},
        NameCase{L"PGTA\xDBFFx", "PGTA\xed\xaf\xbfx"}, NameCase{L"PGTA\xDC00", "PGTA\xed\xb0\x80"},
        NameCase{L"PGTA\xDFFF", "PGTA\xed\xbf\xbf"},
        NameCase{L"PGTA\xDBFF", "PGTA\xed\xaf\xbf"},  // a lead at the end of the name
        NameCase{L"PGTA\xD800\xD800\xDC00", "PGTA\xed\xa0\x80\xf0\x90\x80\x80"},  // two leads
        NameCase{L"PGTA\xDC00\xD800", "PGTA\xed\xb0\x80\xed\xa0\x80"}));  // trail, then lead

// ---- Waiting for a file another program holds ----

struct WaitCase {
    std::string label;
    DWORD error;
    DWORD targetAttributes;
    bool waits;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.label;
}

class WaitRule : public testing::TestWithParam<WaitCase> {};

TEST_P(WaitRule, WaitsOnlyWhereAnotherProgramMayReleaseTheFile) {
    EXPECT_EQ(isWorthWaitingFor(GetParam().error, GetParam().targetAttributes), GetParam().waits);
}

constexpr DWORD gone = INVALID_FILE_ATTRIBUTES;
constexpr DWORD plain = FILE_ATTRIBUTE_NORMAL;
constexpr DWORD archived = FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD readOnly = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD folder = FILE_ATTRIBUTE_DIRECTORY;

// Windows and Wine do not always answer alike (Windows gives a sharing
// violation when a scanner holds a temporary file being deleted), so the
// rule is tested here for every answer it may meet.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitRule,
    testing::Values(
        WaitCase{"sharing_violation_on_a_file", ERROR_SHARING_VIOLATION, archived, true},
        WaitCase{"sharing_violation_name_gone", ERROR_SHARING_VIOLATION, gone, true},
        WaitCase{"sharing_violation_read_only", ERROR_SHARING_VIOLATION, readOnly, true},
        WaitCase{"lock_violation_on_a_file", ERROR_LOCK_VIOLATION, plain, true},
        WaitCase{"lock_violation_name_gone", ERROR_LOCK_VIOLATION, gone, true},
        WaitCase{"access_denied_plain_file", ERROR_ACCESS_DENIED, plain, true},
        WaitCase{"access_denied_archived_file", ERROR_ACCESS_DENIED, archived, true},
        WaitCase{"access_denied_hidden_file", ERROR_ACCESS_DENIED,
                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, true},
        WaitCase{"access_denied_name_gone", ERROR_ACCESS_DENIED, gone, true},
        WaitCase{"access_denied_read_only_file", ERROR_ACCESS_DENIED, readOnly, false},
        WaitCase{"access_denied_read_only_alone", ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_READONLY,
                 false},
        WaitCase{"access_denied_folder", ERROR_ACCESS_DENIED, folder, false},
        WaitCase{"access_denied_read_only_folder", ERROR_ACCESS_DENIED,
                 folder | FILE_ATTRIBUTE_READONLY, false},
        WaitCase{"path_not_found", ERROR_PATH_NOT_FOUND, gone, false},
        WaitCase{"file_not_found", ERROR_FILE_NOT_FOUND, gone, false},
        WaitCase{"disk_full", ERROR_DISK_FULL, archived, false},
        WaitCase{"handle_disk_full", ERROR_HANDLE_DISK_FULL, archived, false},
        WaitCase{"invalid_name", ERROR_INVALID_NAME, gone, false},
        WaitCase{"file_exists", ERROR_ALREADY_EXISTS, archived, false}),
    [](const testing::TestParamInfo<WaitCase>& info) { return info.param.label; });

// ---- A flush that fails ----

struct FlushCase {
    std::string label;
    DWORD error;
    bool mayLoseData;
};

void PrintTo(const FlushCase& c, std::ostream* os) {
    *os << c.label;
}

class FlushRule : public testing::TestWithParam<FlushCase> {};

TEST_P(FlushRule, FailsTheOutputUnlessTheFileSystemCannotFlush) {
    EXPECT_EQ(flushFailureMayLoseData(GetParam().error), GetParam().mayLoseData);
}

// Windows' own answers are here as well as Wine's: Wine gives
// ERROR_INVALID_FUNCTION only for a flush its file systems never refuse.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlushRule,
    testing::Values(FlushCase{"no_flush_in_the_file_system", ERROR_INVALID_FUNCTION, false},
                    FlushCase{"not_supported", ERROR_NOT_SUPPORTED, false},
                    FlushCase{"invalid_parameter_as_wine_says_einval", ERROR_INVALID_PARAMETER,
                              false},
                    FlushCase{"device_not_ready_as_wine_says_eio", ERROR_NOT_READY, true},
                    FlushCase{"io_device_error", ERROR_IO_DEVICE, true},
                    FlushCase{"delayed_write_failed_on_a_share", ERROR_NETNAME_DELETED, true},
                    FlushCase{"disk_full", ERROR_DISK_FULL, true},
                    FlushCase{"gen_failure", ERROR_GEN_FAILURE, true}),
    [](const testing::TestParamInfo<FlushCase>& info) { return info.param.label; });

// ---- The dates an output takes over ----

std::int64_t ticksOf(const FILETIME& time) {
    ULARGE_INTEGER ticks{};
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = time.dwHighDateTime;
    return static_cast<std::int64_t>(ticks.QuadPart);
}

FILETIME fileTimeOf(std::int64_t ticks) {
    ULARGE_INTEGER value{};
    value.QuadPart = static_cast<ULONGLONG>(ticks);
    return {value.LowPart, value.HighPart};
}

struct Dates {
    std::int64_t created;
    std::int64_t modified;
};

std::optional<Dates> datesOf(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) == 0) return std::nullopt;
    return Dates{ticksOf(data.ftCreationTime), ticksOf(data.ftLastWriteTime)};
}

// FILETIME ticks (100 ns since 1601) of two dates years apart.
constexpr std::int64_t taken2019 = 131'959'152'000'000'000;   // 2019-03-01 12:00 UTC
constexpr std::int64_t copied2022 = 133'063'344'000'000'000;  // 2022-08-30 12:00 UTC

class PublishOutput : public testing::Test {
protected:
    void SetUp() override {
        folderPath = std::filesystem::temp_directory_path() /
                     ("pgta2jpeg-dates-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directory(folderPath);
    }
    void TearDown() override { std::filesystem::remove_all(folderPath); }

    // Whether this file system keeps a creation date of its own: Windows'
    // do; Wine reads the modification date back in its place.
    [[nodiscard]] bool keepsCreationDates() const {
        const std::filesystem::path probe = folderPath / "probe";
        const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        const FILETIME created = fileTimeOf(taken2019);
        const FILETIME modified = fileTimeOf(copied2022);
        SetFileTime(file, &created, nullptr, &modified);
        CloseHandle(file);
        const std::optional<Dates> kept = datesOf(probe);
        std::filesystem::remove(probe);
        return kept && kept->created == taken2019;
    }

    std::filesystem::path folderPath;
};

// Copied from a card or another disk, a photo gets a new creation date and
// keeps its modification date: its output must carry the same two dates,
// each in its place, or galleries sort the outputs by when they were copied.
TEST_F(PublishOutput, GivesTheOutputTheInputsModificationAndCreationDates) {
    const std::optional<platform::Folder> folder = platform::openFolder(folderPath);
    ASSERT_TRUE(folder);
    platform::Stamp stamp;
    stamp.times = {copied2022, taken2019};  // created when copied, modified when taken
    {
        platform::NewOutput created = platform::createPendingOutput(*folder, stamp);
        ASSERT_TRUE(created.output);
        platform::giveDates(*created.output, stamp);
        ASSERT_TRUE(platform::settleOutput(*created.output, L"PGTAd_img.jpeg"));
        ASSERT_TRUE(platform::renameOutput(*created.output, L"PGTAd_img.jpeg"));
    }
    const std::optional<Dates> dates = datesOf(folderPath / L"PGTAd_img.jpeg");
    ASSERT_TRUE(dates);
    EXPECT_EQ(dates->modified, taken2019);
    if (keepsCreationDates()) {
        EXPECT_EQ(dates->created, copied2022);
    } else {
        std::cout << "The file system keeps no creation date of its own (as under Wine): "
                     "only the modification date is checked.\n";
    }
}

// The same temporary folder.
class OpenInput : public PublishOutput {};

TEST_F(OpenInput, TellsAnInputThatIsGoneFromOneThatCannotBeOpened) {
    const std::optional<platform::Folder> folder = platform::openFolder(folderPath);
    ASSERT_TRUE(folder);
    // Removed or renamed since the listing: passed over without a line.
    EXPECT_EQ(platform::openInput(*folder, L"PGTAgone").kind, platform::InputKind::gone);
    // A name in a folder that is not there is no listed entry: that is a failure.
    EXPECT_EQ(platform::openInput(*folder, L"PGTAnone\\PGTA5").kind,
              platform::InputKind::unopenable);
}

// An input that an output waiting in a batch will replace must wait for
// it. Windows names are one in any case; a file of several names (hard
// links) or a link is told by its identity.
class MarkedFile : public PublishOutput {};

TEST_F(MarkedFile, IsTheNameInAnyCaseOrTheSameFileByAnotherName) {
    const std::optional<platform::Folder> folder = platform::openFolder(folderPath);
    ASSERT_TRUE(folder);
    std::ofstream{folderPath / L"PGTA5_img.jpeg"} << "earlier";
    std::ofstream{folderPath / L"PGTAother"} << "other";
    ASSERT_NE(CreateHardLinkW((folderPath / L"PGTAhard").c_str(),
                              (folderPath / L"PGTA5_img.jpeg").c_str(), nullptr),
              0);
    struct Case {
        const wchar_t* listed;
        const wchar_t* opened;  // the name the file is opened by
        bool expected;
    };
    for (const Case& c :
         {Case{L"PGTA5_IMG.JPEG", L"PGTA5_img.jpeg", true},
          Case{L"PGTA5_img.jpeg", L"PGTA5_img.jpeg", true}, Case{L"PGTAhard", L"PGTAhard", true},
          Case{L"PGTAother", L"PGTAother", false}}) {
        const platform::Input input = platform::openInput(*folder, c.opened);
        ASSERT_EQ(input.kind, platform::InputKind::regularFile);
        const platform::NameMark mark = platform::markName(*folder, L"PGTA5_img.jpeg");
        EXPECT_EQ(platform::mayBeMarkedFile(*folder, {c.listed, platform::EntryType::regularFile},
                                            input, L"PGTA5_img.jpeg", mark),
                  c.expected)
            << std::filesystem::path{c.listed}.string();
    }
}

}  // namespace
