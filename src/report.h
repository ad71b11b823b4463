// The console report: one line for the outcome of each file.
#pragma once

#include <filesystem>

enum class Outcome {
    converted,
    notSnapmatic,
    passedOver,  // gone or no longer a regular file when opened: as if the scan had seen that
    openFailed,
    readFailed,
    createFailed,
    writeFailed,
};

// Writes the line for `outcome` of the file named `input`, whose output is
// named `output` (nothing for an input passed over).
void reportOutcome(Outcome outcome, const std::filesystem::path& input,
                   const std::filesystem::path& output);
