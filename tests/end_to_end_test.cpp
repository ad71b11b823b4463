// Runs the built program in a fresh folder per case and checks the exact
// report lines on each stream, the files it wrote and that nothing else in
// the folder changed.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "folder_fixture.h"

namespace {

// ---- One input file per case: the cut, the name rule, the skip line ----

struct SingleFileCase {
    std::string label;
    std::string name;
    Bytes content;
    std::string quoted;  // the name as the report shows it
    bool convertible;
    Bytes image;  // what the output must hold
};

void PrintTo(const SingleFileCase& c, std::ostream* os) {
    *os << c.label;
}

class SingleFile : public Folder, public testing::WithParamInterface<SingleFileCase> {};

// Windows names hold no control characters, quotation marks, backslashes
// or bytes outside UTF-8.
bool nameExistsOnlyOnPosix(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || c == '"' || c == '\\' || byte >= 0xF5;
    });
}

TEST_P(SingleFile, WritesTheImageOrSkips) {
    const SingleFileCase& c = GetParam();
    if (nameExistsOnlyOnPosix(c.name)) SKIP_ON_WINDOWS("the name cannot exist there");
    put(c.name, c.content);
    // FAT and NTFS names hold no invalid UTF-8, and FAT names no quotation
    // marks, backslashes or control characters.
    if (std::error_code error; !fs::exists(exactPath(work) / pathFromUtf8(c.name), error)) {
        GTEST_SKIP() << "the file system cannot hold this name";
    }
    if (c.convertible) {
        expectRun({converted(c.quoted)}, {}, {{outputNameOf(c.name), c.image}});
    } else {
        expectRun({skipped(c.quoted)}, {}, {});
    }
}

const Bytes exifHead =
    "\xFF\xD8\xFF\xE1\x00\x10"
    "Exif\0\0"s;
const Bytes jfif2 = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x02\x01"s;

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleFile,
    testing::Values(
        SingleFileCase{"snapmatic", "PGTA5X", snapmaticWith(realJpeg()), "\"PGTA5X\"", true,
                       realJpeg() + Bytes(64, '\0') + "JSON\0{\"loc\":1}TITL\0Photo"s},
        SingleFileCase{"exactly_prefix", "PGTA", realJpeg(), "\"PGTA\"", true, realJpeg()},
        SingleFileCase{"cut_at_first_of_two", "PGTA2", "head" + signature + "mid" + signature,
                       "\"PGTA2\"", true, signature + "mid" + signature},
        SingleFileCase{"last_dot_only", "PGTA5.a.b", "x" + signature, "\"PGTA5.a.b\"", true,
                       signature},
        SingleFileCase{"trailing_dot", "PGTA5.", signature + "z", "\"PGTA5.\"", true,
                       signature + "z"},
        SingleFileCase{"trailing_space", "PGTA5 ", "y" + signature + " ", "\"PGTA5 \"", true,
                       signature + " "},
        SingleFileCase{"extension", "PGTA.txt", signature, "\"PGTA.txt\"", true, signature},
        SingleFileCase{"exif_with_jfif_later", "PGTAexif", exifHead + "aa" + signature + "bb",
                       "\"PGTAexif\"", true, signature + "bb"},
        SingleFileCase{"quote_and_backslash", R"(PGTA"q\b)", signature, R"("PGTA\"q\\b")", true,
                       signature},
        SingleFileCase{"terminal_escape", "PGTA\x1b]2;pwned\x07\n.x", signature,
                       R"("PGTA\x1b]2;pwned\x07\n.x")", true, signature},
        SingleFileCase{"not_utf8", "PGTA\xff\xfe", signature, R"("PGTA\xff\xfe")", true, signature},
        SingleFileCase{"non_ascii", "PGTA\u00e9\U0001F600.x", signature,
                       "\"PGTA\u00e9\U0001F600.x\"", true, signature},
        SingleFileCase{"accent", "PGTA\u00e9", signature, "\"PGTA\u00e9\"", true, signature},
        SingleFileCase{"cjk", "PGTA\u65e5\u672c", "x" + signature, "\"PGTA\u65e5\u672c\"", true,
                       signature},
        SingleFileCase{"empty", "PGTAempty", "", "\"PGTAempty\"", false, ""},
        SingleFileCase{"eleven_bytes", "PGTA11", signature.substr(0, 11), "\"PGTA11\"", false, ""},
        SingleFileCase{"ends_in_partial", "PGTAp", Bytes(5000, '\xFF') + signature.substr(0, 11),
                       "\"PGTAp\"", false, ""},
        SingleFileCase{"exif_only", "PGTAe", exifHead + Bytes(100, 'x'), "\"PGTAe\"", false, ""},
        SingleFileCase{"jfif_major_2", "PGTAj2", jfif2 + Bytes(100, 'x'), "\"PGTAj2\"", false, ""}),
    [](const testing::TestParamInfo<SingleFileCase>& info) { return info.param.label; });

// ---- The scan ----

TEST_F(Folder, KeepsNamesThatDifferOnlyByTrailingDotsOrSpaces) {
    put("PGTA5", signature + "plain");
    put("PGTA5 ", signature + "space");
    put("PGTA5..", signature + "dots");
    put("PGTA6.", "x" + signature + "dot");
    expectRun({converted("\"PGTA5\""), converted("\"PGTA5 \""), converted("\"PGTA5..\""),
               converted("\"PGTA6.\"")},
              {},
              {{"PGTA5_img.jpeg", signature + "plain"},
               {"PGTA5 _img.jpeg", signature + "space"},
               {"PGTA5._img.jpeg", signature + "dots"},
               {"PGTA6_img.jpeg", signature + "dot"}});
}

TEST_F(Folder, EndsEveryLineAsThePlatformsConsoleProgramsDo) {
    put("PGTA1", "no image");
    put("PGTA2", signature);
    fs::create_directory(work / "PGTA2_img.jpeg");
    const ProgramRun result = runProgram(work);
    EXPECT_EQ(result.rawOut, skipped("\"PGTA1\"") + lineEnd());
    EXPECT_EQ(result.rawErr, "Failed to create output file: \"PGTA2_img.jpeg\""s + lineEnd());
}

TEST_F(Folder, EmptyFolderGivesNoLineAndNoFile) {
    expectRun({}, {}, {});
}

TEST_F(Folder, PassesOverNamesWithoutThePrefixAndFolders) {
    put("pgta5", signature);
    put("xPGTA5", signature);
    put("photo.jpg", signature);
    fs::create_directory(work / "PGTAdir");
    std::ofstream{work / "PGTAdir" / "PGTAinner", std::ios::binary} << signature;
    expectRun({}, {}, {});
    EXPECT_FALSE(fs::exists(work / "PGTAdir" / "PGTAinner_img.jpeg"));
}

TEST_F(Folder, PassesOverLinksToFoldersDanglingLinksAndFifos) {
    SKIP_ON_WINDOWS("symbolic links and FIFOs");
    SKIP_UNLESS_FOLDER_HAS(Feature::symbolicLinks);
    SKIP_UNLESS_FOLDER_HAS(Feature::fifos);
    fs::create_directory(work / "dir");
    fs::create_directory_symlink("dir", work / "PGTAlinkdir");
    fs::create_symlink("missing", work / "PGTAdangling");
    ASSERT_TRUE(makeFifo(work / "PGTAfifo"));
    expectRun({}, {}, {});
}

TEST_F(Folder, ConvertsThroughALinkAndNamesTheOutputAfterTheLink) {
    SKIP_ON_WINDOWS("symbolic links");
    SKIP_UNLESS_FOLDER_HAS(Feature::symbolicLinks);
    put("target.bin", "abc" + signature);
    fs::create_symlink("target.bin", work / "PGTA-link.x");
    expectRun({converted("\"PGTA-link.x\"")}, {}, {{"PGTA-link_img.jpeg", signature}});
}

TEST_F(Folder, IgnoresArguments) {
    put("PGTA1", signature);
    expectRun({converted("\"PGTA1\"")}, {}, {{"PGTA1_img.jpeg", signature}}, "",
              "--help -x PGTA1 /");
}

TEST_F(Folder, ConvertsEveryFileAndEarlierOutputsOnASecondRun) {
    put("PGTA5X", snapmaticWith(realJpeg()));
    put("PGTA6", "no image here");
    static_cast<void>(run());
    const Bytes image = files()["PGTA5X_img.jpeg"];
    ASSERT_TRUE(image.starts_with(signature));
    const Outcome second = run();
    EXPECT_EQ(second.err, Lines{});
    EXPECT_TRUE(std::count(second.out.begin(), second.out.end(), converted("\"PGTA5X\"")) == 1);
    EXPECT_TRUE(std::count(second.out.begin(), second.out.end(), skipped("\"PGTA6\"")) == 1);
    EXPECT_TRUE(
        std::count(second.out.begin(), second.out.end(), converted("\"PGTA5X_img.jpeg\"")) == 1);
    EXPECT_EQ(second.files.at("PGTA5X_img.jpeg"), image);
    EXPECT_EQ(second.files.at("PGTA5X_img_img.jpeg"), image);
    EXPECT_FALSE(second.files.count("PGTA6_img.jpeg"));
}

// ---- Replacing outputs safely ----

TEST_F(Folder, ReplacesAnExistingOutput) {
    put("PGTA7", "x" + signature + "new");
    put("PGTA7_img.jpeg", signature + "old");
    const Outcome outcome = run();
    EXPECT_EQ(outcome.err, Lines{});
    for (const auto& line : {converted("\"PGTA7\""), converted("\"PGTA7_img.jpeg\"")}) {
        EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), line), 1) << line;
    }
    EXPECT_EQ(outcome.files.at("PGTA7_img.jpeg"), signature + "new");
    // The earlier output is an input too: converted before or after its
    // replacement, depending on where the listing yields it.
    const Bytes copy = outcome.files.at("PGTA7_img_img.jpeg");
    EXPECT_TRUE(copy == signature + "old" || copy == signature + "new") << copy;
}

TEST_F(Folder, ReplacesALinkAtTheOutputNameInsteadOfWritingThroughIt) {
    SKIP_ON_WINDOWS("symbolic links");
    SKIP_UNLESS_FOLDER_HAS(Feature::symbolicLinks);
    const Bytes victim = "precious, no image";
    std::ofstream{root / "victim", std::ios::binary} << victim;
    put("PGTA8", signature + "8");
    fs::create_symlink(root / "victim", work / "PGTA8_img.jpeg");
    const Outcome outcome = run();
    EXPECT_EQ(readFile(root / "victim"), victim);
    EXPECT_FALSE(fs::is_symlink(work / "PGTA8_img.jpeg"));
    EXPECT_EQ(outcome.files.at("PGTA8_img.jpeg"), signature + "8");
    EXPECT_TRUE(std::count(outcome.out.begin(), outcome.out.end(), converted("\"PGTA8\"")) == 1);
}

TEST_F(Folder, NeverDestroysAnInputHardLinkedToItsOutputName) {
    SKIP_ON_WINDOWS("hard links made by the test");
    SKIP_UNLESS_FOLDER_HAS(Feature::hardLinks);
    const Bytes input = "lead" + signature + "9";
    put("PGTA9", input);
    fs::create_hard_link(work / "PGTA9", work / "PGTA9_img.jpeg");
    const Outcome outcome = run();
    EXPECT_EQ(outcome.files.at("PGTA9"), input);
    EXPECT_EQ(outcome.files.at("PGTA9_img.jpeg"), signature + "9");
}

TEST_F(Folder, ReportsAnOutputNameHeldByADirectory) {
    put("PGTA10", signature);
    fs::create_directory(work / "PGTA10_img.jpeg");
    expectRun({}, {"Failed to create output file: \"PGTA10_img.jpeg\""}, {});
}

TEST_F(Folder, ReportsAnEarlierOutputThatCannotBeReplaced) {
    if (!testsRunOnWindows()) GTEST_SKIP() << "a rename replaces read-only files on POSIX";
    put("PGTA20", "x" + signature);
    put("PGTA20_img.jpeg", "read-only, no image");
    fs::permissions(work / "PGTA20_img.jpeg",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    expectRun({skipped("\"PGTA20_img.jpeg\"")},
              {"Failed to create output file: \"PGTA20_img.jpeg\""}, {});
}

// An earlier output held open by another program for a moment (a viewer, a
// virus scanner) is replaced once it is released, within about 2 seconds;
// held longer, it stays as it was and the pass goes on.
TEST_F(Folder, WaitsForAnEarlierOutputHeldForAMoment) {
    if (!testsRunOnWindows()) GTEST_SKIP() << "POSIX systems let a rename replace an open file";
    put("PGTA21", "x" + signature + "new");
    put("PGTA21_img.jpeg", "earlier, no image");
    const Outcome outcome = [&] {
        // Released only once the program has failed to replace it and is
        // waiting, so that every run goes through the wait.
        const auto held = holdFile(work / "PGTA21_img.jpeg", 300);
        EXPECT_TRUE(held);
        return run();
    }();
    EXPECT_EQ(outcome.err, Lines{});
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), converted("\"PGTA21\"")), 1);
    EXPECT_EQ(outcome.files.at("PGTA21_img.jpeg"), signature + "new");
    EXPECT_FALSE(std::any_of(outcome.files.begin(), outcome.files.end(),
                             [](const auto& file) { return file.first.starts_with(".pgta-"); }));
}

TEST_F(Folder, GivesUpOnAnEarlierOutputHeldTooLongAndGoesOn) {
    if (!testsRunOnWindows()) GTEST_SKIP() << "POSIX systems let a rename replace an open file";
    put("PGTA22", "x" + signature + "new");
    put("PGTA22_img.jpeg", "earlier, no image");
    put("PGTA23", "x" + signature + "next");
    const auto held = holdFile(work / "PGTA22_img.jpeg");  // for the whole run
    ASSERT_TRUE(held);
    expectRun({skipped("\"PGTA22_img.jpeg\""), converted("\"PGTA23\"")},
              {"Failed to create output file: \"PGTA22_img.jpeg\""},
              {{"PGTA23_img.jpeg", signature + "next"}});
}

// ---- What an output takes over: the photo's date and its privacy ----

struct ModeCase {
    std::string label;
    const char* umask;
    fs::perms input;
    std::optional<fs::perms> earlierOutput;  // a regular file already at the output name
    fs::perms output;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.label;
}

class OutputMode : public Folder, public testing::WithParamInterface<ModeCase> {};

TEST_P(OutputMode, FollowsTheInputOrTheOutputItReplaces) {
    SKIP_ON_WINDOWS("POSIX permission bits");
    SKIP_UNLESS_FOLDER_HAS(Feature::permissionBits);
    const ModeCase& c = GetParam();
    put("PGTAm", "x" + signature);
    fs::permissions(work / "PGTAm", c.input);
    if (c.earlierOutput) {
        put("PGTAm_img.jpeg", "earlier, no image");
        fs::permissions(work / "PGTAm_img.jpeg", *c.earlierOutput);
    }
    static_cast<void>(run("umask "s + c.umask + ";"));
    EXPECT_EQ(readFile(work / "PGTAm_img.jpeg"), signature);
    EXPECT_EQ(fs::symlink_status(work / "PGTAm_img.jpeg").permissions(), c.output);
}

constexpr fs::perms mode(unsigned bits) {
    return static_cast<fs::perms>(bits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputMode,
    testing::Values(ModeCase{"private", "022", mode(0600), {}, mode(0600)},
                    ModeCase{"group_readable", "022", mode(0640), {}, mode(0640)},
                    ModeCase{"usual", "022", mode(0644), {}, mode(0644)},
                    ModeCase{"world_writable", "022", mode(0666), {}, mode(0644)},
                    ModeCase{"executable", "022", mode(0777), {}, mode(0644)},
                    ModeCase{"read_only", "022", mode(0444), {}, mode(0444)},
                    ModeCase{"umask_002", "002", mode(0666), {}, mode(0664)},
                    ModeCase{"umask_027", "027", mode(0666), {}, mode(0640)},
                    ModeCase{"replaced_narrowed", "022", mode(0644), mode(0600), mode(0600)},
                    ModeCase{"replaced_wider", "022", mode(0600), mode(0664), mode(0664)},
                    ModeCase{"replaced_despite_umask", "077", mode(0644), mode(0644), mode(0644)}),
    [](const testing::TestParamInfo<ModeCase>& info) { return info.param.label; });

TEST_F(Folder, ALinkAtTheOutputNameLendsItsTargetNoPermissions) {
    SKIP_ON_WINDOWS("symbolic links");
    SKIP_UNLESS_FOLDER_HAS(Feature::symbolicLinks);
    SKIP_UNLESS_FOLDER_HAS(Feature::permissionBits);
    put("PGTAl", signature);
    fs::permissions(work / "PGTAl", mode(0600));
    put("open.txt", "world-readable");
    fs::permissions(work / "open.txt", mode(0666));
    fs::create_symlink("open.txt", work / "PGTAl_img.jpeg");
    static_cast<void>(run("umask 022;"));
    EXPECT_FALSE(fs::is_symlink(work / "PGTAl_img.jpeg"));
    EXPECT_EQ(fs::status(work / "PGTAl_img.jpeg").permissions(), mode(0600));
    EXPECT_EQ(readFile(work / "open.txt"), "world-readable");
}

TEST_F(Folder, GivesTheOutputThePhotosDates) {
    put("PGTAd", "x" + signature + "dated");
    // Dates with nanoseconds (a creation date too, where files have one);
    // read back, they are what the file system keeps of them: to the
    // nanosecond on ext4, XFS, btrfs and tmpfs, 100 ns on NTFS, 10 ms or a
    // second on exFAT. An output dated at the time of the run (as some FUSE
    // file systems date a file when only its modification time is set)
    // fails here.
    constexpr std::int64_t day = 86'400'000'000'000;
    ASSERT_TRUE(setDates(work / "PGTAd", {19'000 * day + 123'456'789, 18'000 * day + 987'654'321}));
    const FileDates kept = datesOf(work / "PGTAd");
    ASSERT_LT(std::abs(kept.modified - (19'000 * day + 123'456'789)), 2'000'000'000);
    static_cast<void>(run());
    EXPECT_EQ(datesOf(work / "PGTAd_img.jpeg").modified, kept.modified);
    EXPECT_EQ(datesOf(work / "PGTAd_img.jpeg").created, kept.created);
    // A second run's copy of the output carries the same dates.
    static_cast<void>(run());
    EXPECT_EQ(datesOf(work / "PGTAd_img_img.jpeg").modified, kept.modified);
    EXPECT_EQ(datesOf(work / "PGTAd_img_img.jpeg").created, kept.created);
    EXPECT_EQ(datesOf(work / "PGTAd").modified, kept.modified);
}

// ---- Failures of one file: a line on standard error, the pass goes on ----

const std::string asNobody = asAnotherUser();

TEST_F(Folder, ReportsAnUnreadableInputAndGoesOn) {
    SKIP_ON_WINDOWS("another user");
    SKIP_UNLESS_FOLDER_HAS(Feature::permissionBits);
    put("PGTA12locked", signature);
    fs::permissions(work / "PGTA12locked", fs::perms::none);
    put("PGTA12", "x" + signature);
    fs::permissions(work, fs::perms{0777});
    expectRun({converted("\"PGTA12\"")}, {"Failed to open file: \"PGTA12locked\""},
              {{"PGTA12_img.jpeg", signature}}, asNobody);
}

TEST_F(Folder, ReportsAReadOnlyFolder) {
    SKIP_ON_WINDOWS("another user");
    SKIP_UNLESS_FOLDER_HAS(Feature::permissionBits);
    put("PGTA13", signature);
    put("PGTA13b", "no image");
    fs::permissions(work, fs::perms{0555});
    expectRun({skipped("\"PGTA13b\"")}, {"Failed to create output file: \"PGTA13_img.jpeg\""}, {},
              asNobody);
}

TEST_F(Folder, ReportsAReadErrorInsteadOfSkippingOrTruncating) {
    SKIP_ON_WINDOWS("/proc");
    SKIP_UNLESS_FOLDER_HAS(Feature::symbolicLinks);
    fs::create_symlink("/proc/self/mem", work / "PGTA14mem");
    put("PGTA14", signature);
    expectRun({converted("\"PGTA14\"")}, {"Failed to read file: \"PGTA14mem\""},
              {{"PGTA14_img.jpeg", signature}});
}

TEST_F(Folder, DiskFullLeavesNoPartialOutputAndTheEarlierOneIntact) {
    const std::unique_ptr<MountedFolder> disk = smallDiskAt(work);
    if (disk->folder.empty()) {
        GTEST_SKIP() << disk->whyNone
                     << "; on POSIX the file size limit case covers a failed write";
    }
    work = disk->folder;
    expectFailedWriteKeepsEarlierOutput(150 * 1024);  // the inputs leave less than that free
}

TEST_F(Folder, ReportsAFailedWriteAndKeepsTheEarlierOutput) {
    SKIP_ON_WINDOWS("resource limits");
    // 16 blocks of 512 bytes: small outputs pass, a 64 KiB one does not.
    expectFailedWriteKeepsEarlierOutput(64 * 1024, "ulimit -f 16;");
}

TEST_F(Folder, HoldsOnlyABlockOfALargeInputInMemory) {
    SKIP_ON_WINDOWS("resource limits");
    if (PGTA2JPEG_SANITIZED) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
    SKIP_UNLESS_FOLDER_HAS(Feature::sparseFiles);
    // 1 GiB of holes, then the image: more than the address space allows.
    const Bytes tail = signature + "end of a large file";
    {
        std::ofstream out{work / "PGTA16", std::ios::binary};
        out.seekp((std::streamoff{1} << 30U));
        out << tail;
    }
    const ProgramRun result = runProgram(work, "ulimit -v 65536;");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, converted("\"PGTA16\"") + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(work / "PGTA16_img.jpeg"), tail);
    EXPECT_EQ(fs::file_size(work / "PGTA16"), (std::uintmax_t{1} << 30U) + tail.size());
}

// ---- On a file system that reads short or fails partway ----
//
// As FUSE file systems (phones, network drives, cloud folders) may: a read
// gives fewer bytes than asked although the file goes on, or fails partway;
// a write fails partway, or a flush; a rename or a date is refused.

// A photo `size` bytes long: the real JPEG, then bytes that differ from
// place to place, so that a block left out or copied twice shows.
Bytes photoOf(std::size_t size) {
    Bytes photo = realJpeg();
    std::uint32_t state = 12345;
    while (photo.size() < size) {
        state = state * 1664525U + 1013904223U;
        photo += static_cast<char>(state >> 24U);
    }
    return photo;
}

struct ShortReadCase {
    std::string name;
    Bytes content;
    Bytes image;
};

TEST_F(Folder, WritesEveryImageWholeWhenReadsComeBackShort) {
    const std::unique_ptr<MountedFolder> faulty = faultyFolder();
    if (faulty->folder.empty()) GTEST_SKIP() << faulty->whyNone;
    work = faulty->folder;
    constexpr std::size_t KiB = 1024;
    constexpr std::size_t MiB = 1024 * KiB;
    // The image starts on both sides of the search's first read (16 KiB)
    // and of the doubled ones after it, of a page, of a FUSE request
    // (128 KiB) and of the 1 MiB buffer; the longest images go past one
    // step of the kernel's copy (4 MiB).
    const std::vector<std::pair<std::size_t, std::size_t>> offsetAndSize{
        {0, 300 * KiB},         {292, 87 * KiB},           {4095, 90 * KiB},
        {4096, 90 * KiB},       {16 * KiB - 12, 40 * KiB}, {16 * KiB - 6, 40 * KiB},
        {16 * KiB, 40 * KiB},   {16 * KiB + 1, 40 * KiB},  {48 * KiB - 6, 70 * KiB},
        {48 * KiB, 70 * KiB},   {128 * KiB - 6, 5 * KiB},  {128 * KiB, 130 * KiB},
        {MiB - 6, 200 * KiB},   {MiB + 1, 200 * KiB},      {292, 4 * MiB + 4097},
        {70 * KiB, 9 * MiB + 1}};
    std::vector<ShortReadCase> cases{
        {"PGTA5X", snapmaticWith(realJpeg()),
         realJpeg() + Bytes(64, '\0') + "JSON\0{\"loc\":1}TITL\0Photo"s}};
    for (const auto& [offset, size] : offsetAndSize) {
        const Bytes image = photoOf(size);
        cases.push_back({"PGTAat" + std::to_string(offset) + "-" + std::to_string(size),
                         Bytes(offset, 'x') + image, image});
    }
    put(".faults", "short-reads\n");
    for (const ShortReadCase& c : cases) put(c.name, c.content);
    const Outcome outcome = run();
    EXPECT_EQ(outcome.err, Lines{});
    for (const ShortReadCase& c : cases) {
        EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), converted('"' + c.name + '"')),
                  1)
            << c.name;
        const auto output = outcome.files.find(outputNameOf(c.name));
        ASSERT_NE(output, outcome.files.end()) << c.name;
        EXPECT_TRUE(output->second == c.image)
            << c.name << ": " << output->second.size() << " bytes written of " << c.image.size();
    }
    EXPECT_EQ(outcome.out.size(), cases.size());
    EXPECT_EQ(outcome.files.size(), 1 + 2 * cases.size());  // with .faults
}

// ---- A folder whose listing yields entries made while it is read ----

// As FAT, exFAT and linear ext4 directories list (and XFS often): the
// faulty file system's live listing gives the entries in the order they
// were made, a few per request, reading the folder anew for each, so that
// every output made during a pass is listed later in that pass.
class LiveListing : public Folder {
protected:
    void SetUp() override {
        Folder::SetUp();
        faulty = faultyFolder();
        if (faulty->folder.empty()) GTEST_SKIP() << faulty->whyNone;
        work = faulty->folder;
    }

    std::unique_ptr<MountedFolder> faulty;
};

TEST_F(LiveListing, ConvertsWhatTheFolderHeldWhenThePassBegan) {
    constexpr int inputs = 50;
    Lines firstLines;
    Lines secondLines;
    Files firstOutputs;
    Files secondOutputs;
    for (int i = 0; i < inputs; ++i) {
        const std::string name = "PGTA5" + std::to_string(1000 + i);
        const Bytes image = signature + std::to_string(i);
        put(name, "header" + image);
        firstLines.push_back(converted('"' + name + '"'));
        firstOutputs[name + "_img.jpeg"] = image;
        secondLines.push_back(converted('"' + name + '"'));
        secondLines.push_back(converted('"' + name + "_img.jpeg\""));
        secondOutputs[name + "_img_img.jpeg"] = image;
    }
    put(".faults", "live-listing\n");
    expectRun(firstLines, {}, firstOutputs);
    // A second run: one more generation, and only one.
    expectRun(secondLines, {}, secondOutputs);
    EXPECT_EQ(files().size(), std::size_t{1 + 3 * inputs});  // with .faults
}

// Listed after the file whose output replaces it, an earlier output, or a
// link to it, is read as that conversion left it, as when each file is done
// before the next one begins.
TEST_F(LiveListing, ReadsAnEarlierOutputAsTheFileBeforeItLeftIt) {
    put("PGTA5", "x" + signature + "new");
    put("PGTA5_img.jpeg", signature + "old");
    Lines out{converted("\"PGTA5\""), converted("\"PGTA5_img.jpeg\"")};
    Files written{{"PGTA5_img.jpeg", signature + "new"}, {"PGTA5_img_img.jpeg", signature + "new"}};
    if (folderHas(work, Feature::symbolicLinks)) {
        fs::create_symlink("PGTA5_img.jpeg", work / "PGTAlink");
        out.push_back(converted("\"PGTAlink\""));
        written["PGTAlink_img.jpeg"] = signature + "new";
    }
    put(".faults", "live-listing\n");
    expectRun(out, {}, written);
}

TEST_F(LiveListing, PassesOverAFileGoneByItsTurn) {
    put("PGTAgone", "x" + signature + "gone");
    put("PGTAstays", "x" + signature + "stays");
    // Removed as soon as the program's listing has yielded it. The test
    // must not list the folder before the run, which would remove it.
    const Bytes faults = "live-listing\nremove-when-listed PGTAgone PGTAgone\n";
    put(".faults", faults);
    const Outcome outcome = run();
    EXPECT_EQ(outcome.out, Lines{converted("\"PGTAstays\"")});
    EXPECT_EQ(outcome.err, Lines{});
    EXPECT_EQ(outcome.files, (Files{{".faults", faults},
                                    {"PGTAstays", "x" + signature + "stays"},
                                    {"PGTAstays_img.jpeg", signature + "stays"}}));
}

struct FaultCase {
    std::string label;
    std::string faults;   // the folder's .faults
    std::string failure;  // the line for PGTAbad; none where it still converts
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.label;
}

class FileSystemFault : public Folder, public testing::WithParamInterface<FaultCase> {};

TEST_P(FileSystemFault, FailsThatFileAloneOrStillConvertsIt) {
    const FaultCase& c = GetParam();
    const std::unique_ptr<MountedFolder> faulty = faultyFolder();
    if (faulty->folder.empty()) GTEST_SKIP() << faulty->whyNone;
    work = faulty->folder;
    // 60 KiB before the image and 240 KiB of image: a read error at 40,000
    // falls in the search, one at 200,000 in the copy, and a write error at
    // 100,000 in the output.
    const Bytes image = photoOf(240 * 1024);
    put("PGTAbad", Bytes(60 * 1024, 'x') + image);
    put("PGTAnext", "x" + signature + "next");
    if (c.failure.empty()) {
        put(".faults", c.faults);
        expectRun({converted("\"PGTAbad\""), converted("\"PGTAnext\"")}, {},
                  {{"PGTAbad_img.jpeg", image}, {"PGTAnext_img.jpeg", signature + "next"}});
        return;
    }
    // An earlier output, itself an input, which must stay as it was.
    const Bytes earlier = signature + "earlier";
    put("PGTAbad_img.jpeg", earlier);
    put(".faults", c.faults);  // last: the faults hold for files opened from now on
    expectRun({converted("\"PGTAbad_img.jpeg\""), converted("\"PGTAnext\"")}, {c.failure},
              {{"PGTAbad_img_img.jpeg", earlier}, {"PGTAnext_img.jpeg", signature + "next"}});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSystemFault,
    testing::Values(FaultCase{"read_error_in_the_search", "read-error PGTAbad 40000\n",
                              "Failed to read file: \"PGTAbad\""},
                    FaultCase{"read_error_in_the_copy", "read-error PGTAbad 200000\n",
                              "Failed to read file: \"PGTAbad\""},
                    FaultCase{"short_reads_then_a_read_error",
                              "short-reads\nread-error PGTAbad 200000\n",
                              "Failed to read file: \"PGTAbad\""},
                    FaultCase{"write_error", "write-error 100000\n",
                              "Failed to write output file: \"PGTAbad_img.jpeg\""},
                    // A flush that fails after the writes went well: data lost on
                    // the way to the disk, or a file system that cannot flush.
                    FaultCase{"flush_error", "fsync-error EIO 100000\n",
                              "Failed to write output file: \"PGTAbad_img.jpeg\""},
                    FaultCase{"flush_not_supported", "fsync-error EOPNOTSUPP 100000\n", ""},
                    FaultCase{"flush_invalid_for_the_file", "fsync-error EINVAL 100000\n", ""},
                    FaultCase{"refused_rename", "refuse-rename PGTAbad_img.jpeg\n",
                              "Failed to create output file: \"PGTAbad_img.jpeg\""},
                    FaultCase{"refused_dates", "refuse-dates\n", ""}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.label; });

// ---- Failures of the scan ----

TEST_F(Folder, ExitsWithStatusOneWhenTheFolderCannotBeListed) {
    SKIP_ON_WINDOWS("another user");
    SKIP_UNLESS_FOLDER_HAS(Feature::permissionBits);
    fs::permissions(work, fs::perms{0311});
    const ProgramRun result = runProgram(work, asNobody);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Failed to read directory: \"" + work.string() + "\"\n");
}

TEST_F(Folder, ExitsWithStatusOneWhenTheWorkingDirectoryIsGone) {
    SKIP_ON_WINDOWS("removing the working directory");
    const ProgramRun result = runProgram(work, "rmdir \"$PWD\" &&");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Failed to read directory: \".\"\n");
}

}  // namespace
