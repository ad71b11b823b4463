/*
 * Builds the folder that each converter test runs in and the helpers its cases share. SetUp makes
 * a temporary root with a work folder inside it, and put writes inputs there. run launches the
 * program in work and returns its sorted output lines together with the files left behind, and
 * expectRun compares all three against what the case expects. TearDown gives the owner full rights
 * again before removing everything. Free helpers build inputs and expected report lines, and
 * folderHas probes the work folder's file system so a case can skip what it lacks.
 */
#include "folder_fixture.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

const Bytes signature = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01"s;
const Bytes unreadable = "<read error>";

Bytes readFile(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    Bytes content;
    std::array<char, 64 * 1024> block;
    // A read that fills less than a block fails the first test, but gcount still counts the tail,
    // so the second test appends it. The next call extracts nothing and ends the loop.
    while (in.read(block.data(), block.size()) || in.gcount() > 0) {
        content.append(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Only badbit picks the marker, not the failbit and eofbit that end every read. A file that
    // cannot be opened sets only failbit, so it yields empty content.
    return in.bad() ? unreadable : content;
}

const Bytes& realJpeg() {
    // Read once, on the first call, and then shared by every test in the process.
    static const Bytes jpeg = readFile(fs::path{PGTA2JPEG_FIXTURES} / "tiny.jpg");
    return jpeg;
}

Bytes snapmaticWith(const Bytes& image) {
    // The s literal keeps the NULs after JSON and TITL, which a plain char pointer would cut off.
    // The header is 292 bytes of 0x01, and the image is followed by 64 zero bytes.
    return Bytes(292, '\x01') + image + Bytes(64, '\0') + "JSON\0{\"loc\":1}TITL\0Photo"s;
}

Lines sortedLines(const std::string& text) {
    Lines lines;
    std::istringstream in{text};
    // getline drops each newline, so text ending in one gives no trailing empty line. Sorting
    // makes the order in which the program printed irrelevant.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string converted(const std::string& quotedName) {
    return quotedName + " has been successfully converted into jpeg.";
}

std::string skipped(const std::string& quotedName) {
    return quotedName + " is not a valid Snapmatic file. Skipping...";
}

// The name inside the quotation marks of a report line.
std::string quotedNameIn(const std::string& line) {
    const auto open = line.find('"');
    const auto close = line.rfind('"');
    // The first and last quotes are used, so a name holding quotes comes back whole: x "a"b" y
    // gives a"b. Fewer than two quotes give an empty string.
    return open == std::string::npos || close <= open ? ""
                                                      : line.substr(open + 1, close - open - 1);
}

std::string outputNameOf(const std::string& name) {
    const auto dot = name.rfind('.');
    // Only the last dot is cut: PGTA5.a.b becomes PGTA5.a_img.jpeg, and PGTAbig becomes
    // PGTAbig_img.jpeg.
    return (dot == std::string::npos ? name : name.substr(0, dot)) + "_img.jpeg";
}

bool folderHas(const fs::path& folder, Feature feature) {
    const fs::path probe = folder / ".probe";
    const fs::path other = folder / ".probe2";
    // Every probe acts on this file. Both names are removed at the end whatever happened.
    std::ofstream{probe, std::ios::binary} << "probe";
    std::error_code error;
    bool has = false;
    switch (feature) {
        case Feature::permissionBits:
            fs::permissions(probe, fs::perms{0640}, error);
            // The mode is read back because a call can succeed without the bits being kept.
            has = !error && fs::status(probe).permissions() == fs::perms{0640};
            break;
        case Feature::symbolicLinks:
            // The relative target keeps the link pointing inside the folder.
            fs::create_symlink(".probe", other, error);
            has = !error;
            break;
        case Feature::hardLinks:
            fs::create_hard_link(probe, other, error);
            has = !error;
            break;
        case Feature::fifos: has = makeFifo(other); break;
        case Feature::sparseFiles:
            // Larger than the images the file system stage makes: without
            // holes there, this fails at once, the space not being there.
            fs::resize_file(probe, std::uintmax_t{4} << 30U, error);
            has = !error;
            break;
    }
    fs::remove(probe, error);
    fs::remove(other, error);
    return has;
}

const char* nameOf(Feature feature) {
    switch (feature) {
        case Feature::permissionBits: return "permission bits of its own";
        case Feature::symbolicLinks: return "symbolic links";
        case Feature::hardLinks: return "hard links";
        case Feature::fifos: return "FIFOs";
        case Feature::sparseFiles: return "sparse files";
    }
    // Reached only for a value outside the enumerators, such as one made by a cast.
    return "such feature";
}

void Folder::SetUp() {
    root = makeTemporaryFolder();
    // An ASSERT in SetUp stops the test before work is built on an empty path.
    ASSERT_FALSE(root.empty());
    work = root / "work";
    fs::create_directory(work);
    fs::permissions(root, fs::perms{0755});
}

void Folder::TearDown() {
    std::error_code ignored;
    const fs::path exactRoot = exactPath(root);  // names may end in dots or spaces
    for (const auto& entry : fs::recursive_directory_iterator{exactRoot, ignored}) {
        // Restores owner rights that a case may have removed, so remove_all can enter and delete
        // everything. Links are skipped because permissions would follow them to their targets.
        if (!entry.is_symlink()) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(exactRoot, ignored);
}

void Folder::put(const std::string& name, const Bytes& content) const {
    std::ofstream{exactPath(work) / pathFromUtf8(name), std::ios::binary} << content;
}

Files Folder::files() const {
    Files found;
    for (const auto& entry : fs::directory_iterator{exactPath(work)}) {
        const std::string name = utf8Name(entry.path());
        if (entry.is_symlink()) {
            // A link is recorded by its target, not read through, so it never compares equal to a
            // copy of the file it points at.
            found[name] = "-> " + utf8Name(fs::read_symlink(entry.path()));
        } else if (entry.is_regular_file()) {
            found[name] = readFile(entry.path());
        } else {
            // Folders, FIFOs and other entries that are neither links nor regular files.
            found[name] = "<not a file>";
        }
    }
    return found;
}

Outcome Folder::run(const std::string& shellPrefix, const std::string& arguments) {
    const ProgramRun result = runProgram(work, shellPrefix, arguments);
    // EXPECT rather than ASSERT, so a failing exit status still lets the lines and files be
    // compared.
    EXPECT_EQ(result.exitStatus, 0);
    return {sortedLines(result.out), sortedLines(result.err), files()};
}

void Folder::expectRun(Lines out, Lines err, const Files& written, const std::string& shellPrefix,
                       const std::string& arguments) {
    // Snapshot taken before the run: entries not in written are expected unchanged, and those in
    // written are added or replaced.
    Files expected = files();
    for (const auto& [name, content] : written) expected[name] = content;
    const Outcome outcome = run(shellPrefix, arguments);
    // Sorted because run sorts the lines it returns.
    std::sort(out.begin(), out.end());
    std::sort(err.begin(), err.end());
    EXPECT_EQ(outcome.out, out);
    EXPECT_EQ(outcome.err, err);
    EXPECT_EQ(outcome.files, expected);
}

void Folder::expectFailedWriteKeepsEarlierOutput(std::size_t largeImageSize,
                                                 const std::string& shellPrefix) {
    const Bytes earlier = signature + "earlier";
    // The leading x moves the signature one byte in. The outputs expected below hold the bytes
    // from the signature onward, so this output would carry largeImageSize more bytes.
    put("PGTAbig", "x" + signature + Bytes(largeImageSize, 'L'));
    put("PGTAbig_img.jpeg", earlier);  // itself an input: its copy is small enough
    put("PGTAsmall", signature + "s");
    // PGTAbig_img.jpeg is in the snapshot and not in written, so it must keep earlier. Its own
    // conversion is expected as PGTAbig_img_img.jpeg.
    expectRun({converted("\"PGTAbig_img.jpeg\""), converted("\"PGTAsmall\"")},
              {"Failed to write output file: \"PGTAbig_img.jpeg\""},
              {{"PGTAbig_img_img.jpeg", earlier}, {"PGTAsmall_img.jpeg", signature + "s"}},
              shellPrefix);
}
