#include <array>
#include <optional>
#include <string>

#include "pgta2jpeg.h"
#include "platform.h"
#include "quote_name.h"
#include "signature_search.h"

namespace {

// Large enough that a read costs little next to its bytes, small enough
// that memory stays flat whatever the size of the input.
constexpr std::size_t blockSize = std::size_t{1} << 17U;

// The stem (the name up to its last dot) followed by "_img.jpeg", formed on
// the native name so that its bytes pass unchanged into the output name.
std::filesystem::path outputNameFor(const std::filesystem::path& input) {
    std::filesystem::path::string_type name = input.filename().native();
    const auto lastDot = name.rfind(std::filesystem::path::value_type{'.'});
    if (lastDot != std::filesystem::path::string_type::npos) name.erase(lastDot);
    std::filesystem::path output{name};
    output += "_img.jpeg";
    return output;
}

void report(platform::Stream stream, const std::string& first, const std::string& second) {
    platform::writeLine(stream, first + second);
}

}  // namespace

void convertToJpeg(const std::filesystem::path& input,
                   const std::vector<std::uint8_t>& jpegSignature) {
    const std::string inputName = quoteName(platform::pathText(input.filename()));
    platform::Input source = platform::openInput(input);
    if (source.kind == platform::InputKind::notRegularFile) return;
    if (source.kind == platform::InputKind::unopenable) {
        report(platform::Stream::error, "Failed to open file: ", inputName);
        return;
    }

    std::vector<std::uint8_t> buffer(blockSize);
    const SearchResult match = findInStream(
        [&source](std::span<std::uint8_t> into) { return platform::readSome(source.file, into); },
        jpegSignature, buffer);
    if (match.outcome == SearchOutcome::readFailed) {
        report(platform::Stream::error, "Failed to read file: ", inputName);
        return;
    }
    if (match.outcome == SearchOutcome::notFound) {
        report(platform::Stream::output, inputName, " is not a valid Snapmatic file. Skipping...");
        return;
    }

    const std::filesystem::path outputName = outputNameFor(input);
    const std::string quotedOutput = quoteName(platform::pathText(outputName));
    std::optional<platform::PendingOutput> output =
        platform::createPendingOutput(input.parent_path());
    if (!output) {
        report(platform::Stream::error, "Failed to create output file: ", quotedOutput);
        return;
    }
    switch (platform::copyToEnd(source.file, match.offset, output->file, buffer)) {
        case platform::CopyOutcome::copied: break;
        case platform::CopyOutcome::readFailed:
            report(platform::Stream::error, "Failed to read file: ", inputName);
            return;
        case platform::CopyOutcome::writeFailed:
            report(platform::Stream::error, "Failed to write output file: ", quotedOutput);
            return;
    }
    platform::closeFile(source.file);
    switch (platform::publishOutput(*output, input.parent_path() / outputName)) {
        case platform::PublishOutcome::published: break;
        case platform::PublishOutcome::closeFailed:
            report(platform::Stream::error, "Failed to write output file: ", quotedOutput);
            return;
        case platform::PublishOutcome::renameFailed:
            report(platform::Stream::error, "Failed to create output file: ", quotedOutput);
            return;
    }
    report(platform::Stream::output, inputName, " has been successfully converted into jpeg.");
}
