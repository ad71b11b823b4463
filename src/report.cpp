/*
 * Turns each Outcome into one report line. Conversions and skipped non-Snapmatic files go to
 * standard output, and failures go to the error stream. Input failures name the input, and output
 * failures name the output. Both names pass through quoteName, so the bytes of any file name are
 * shown escaped.
 */
#include "report.h"

#include <string>

#include "platform.h"
#include "quote_name.h"

void reportOutcome(Outcome outcome, const std::filesystem::path& input,
                   const std::filesystem::path& output) {
    // Both names are quoted before the switch, even for outcomes whose line uses one name or
    // neither.
    const std::string inputName = quoteName(platform::pathText(input));
    const std::string outputName = quoteName(platform::pathText(output));
    using platform::Stream;
    switch (outcome) {
        case Outcome::converted:
            platform::writeLine(Stream::output,
                                inputName + " has been successfully converted into jpeg.");
            break;
        case Outcome::notSnapmatic:
            platform::writeLine(Stream::output,
                                inputName + " is not a valid Snapmatic file. Skipping...");
            break;
        // A passed-over input writes no line at all.
        case Outcome::passedOver: break;
        case Outcome::openFailed:
            platform::writeLine(Stream::error, "Failed to open file: " + inputName);
            break;
        case Outcome::readFailed:
            platform::writeLine(Stream::error, "Failed to read file: " + inputName);
            break;
        case Outcome::createFailed:
            platform::writeLine(Stream::error, "Failed to create output file: " + outputName);
            break;
        case Outcome::writeFailed:
            platform::writeLine(Stream::error, "Failed to write output file: " + outputName);
            break;
    }
}
