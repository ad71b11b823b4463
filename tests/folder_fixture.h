// A fresh folder per test, the converter run in it, and what it left.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "program_runner.h"

namespace fs = std::filesystem;
using namespace std::string_literals;
using Bytes = std::string;
using Lines = std::vector<std::string>;
// Regular files by name; a symbolic link appears as "-> target".
using Files = std::map<std::string, Bytes>;

extern const Bytes signature;

// The bytes of a file, or `unreadable` where reading it fails partway.
extern const Bytes unreadable;
Bytes readFile(const fs::path& path);
// A small real JFIF JPEG.
const Bytes& realJpeg();
// A Snapmatic-like file: a header, the image, then metadata blocks.
Bytes snapmaticWith(const Bytes& image);
Lines sortedLines(const std::string& text);
std::string converted(const std::string& quotedName);
std::string skipped(const std::string& quotedName);
std::string outputNameOf(const std::string& name);
// The name inside the quotation marks of a report line.
std::string quotedNameIn(const std::string& line);

// What a case may need of the file system its folder is on: the suite also
// runs on file systems that lack some of these (exFAT has no links and no
// holes; NTFS and exFAT keep permission bits only through mount options).
enum class Feature { permissionBits, symbolicLinks, hardLinks, fifos, sparseFiles };
// Whether `folder` has it, found by trying it there.
bool folderHas(const fs::path& folder, Feature feature);
const char* nameOf(Feature feature);
#define SKIP_UNLESS_FOLDER_HAS(feature) \
    if (!folderHas(work, feature)) GTEST_SKIP() << "the file system has no " << nameOf(feature)

struct Outcome {
    Lines out;
    Lines err;
    Files files;  // what the folder holds afterwards
};

class Folder : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void put(const std::string& name, const Bytes& content) const;
    [[nodiscard]] Files files() const;
    [[nodiscard]] Outcome run(const std::string& shellPrefix = "",
                              const std::string& arguments = "");

    // Runs the program and expects exactly `out` and `err` (in any order)
    // and a folder holding what it held before plus `written`.
    void expectRun(Lines out, Lines err, const Files& written, const std::string& shellPrefix = "",
                   const std::string& arguments = "");

    // With a limit on the space an output may take (set up by the caller or
    // by `shellPrefix`), an image of `largeImageSize` bytes cannot be written
    // while small ones can: expects the failure line for the large one, its
    // earlier output left as it was, and the small file still converted.
    void expectFailedWriteKeepsEarlierOutput(std::size_t largeImageSize,
                                             const std::string& shellPrefix = "");

    fs::path root;
    fs::path work;
};
