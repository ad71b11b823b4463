// Runs the built converter in a folder and collects what it reported.
#pragma once

#include <filesystem>
#include <string>

struct ProgramRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// Runs the program with `folder` as its working directory. `shellPrefix` is
// put before the command (to change a limit or the user), `arguments` after it.
ProgramRun runProgram(const std::filesystem::path& folder, const std::string& shellPrefix = "",
                      const std::string& arguments = "");

// Quotes `text` for the shell that runProgram uses.
std::string shellQuote(const std::string& text);

// A new, empty folder of the test's own; empty path on failure.
std::filesystem::path makeTemporaryFolder();

// A file name as UTF-8 text, and back.
std::string utf8Name(const std::filesystem::path& path);
std::filesystem::path pathFromUtf8(const std::string& name);
