#include <memory>
#include <optional>
#include <string>

#include "pgta2jpeg.h"
#include "platform.h"
#include "quote_name.h"
#include "signature_search.h"

namespace {

// The image of a Snapmatic file starts a few hundred bytes in, so the first
// read is small; while the signature is not found the reads double, up to a
// size at which a read costs little next to its bytes and memory still
// stays flat whatever the size of the input.
constexpr std::size_t firstReadSize = std::size_t{16} << 10U;
constexpr std::size_t largestReadSize = std::size_t{1} << 20U;

// The stem (the name up to its last dot) followed by "_img.jpeg", formed on
// the native name so that its bytes pass unchanged into the output name.
std::filesystem::path outputNameFor(const std::filesystem::path& input) {
    std::filesystem::path::string_type name = input.native();
    const auto lastDot = name.rfind(std::filesystem::path::value_type{'.'});
    if (lastDot != std::filesystem::path::string_type::npos) name.erase(lastDot);
    std::filesystem::path output{name};
    output += "_img.jpeg";
    return output;
}

enum class Outcome {
    converted,
    notSnapmatic,
    passedOver,  // gone or no longer a regular file when opened: as if the scan had seen that
    openFailed,
    readFailed,
    createFailed,
    writeFailed,
};

// Writes `source` from `offset` to its end under `target`, whole or not at all.
Outcome writeImage(const platform::Folder& folder, platform::Input& source, std::uint64_t offset,
                   const std::filesystem::path& target, std::span<std::uint8_t> buffer) {
    std::optional<platform::PendingOutput> output =
        platform::createPendingOutput(folder, source.stamp);
    if (!output) return Outcome::createFailed;
    switch (platform::copyToEnd(source.file, offset, source.size, output->file, buffer)) {
        case platform::CopyOutcome::copied: break;
        case platform::CopyOutcome::readFailed: return Outcome::readFailed;
        case platform::CopyOutcome::writeFailed: return Outcome::writeFailed;
    }
    platform::closeFile(source.file);
    switch (platform::publishOutput(*output, target, source.stamp)) {
        case platform::PublishOutcome::published: return Outcome::converted;
        case platform::PublishOutcome::writeFailed: return Outcome::writeFailed;
        case platform::PublishOutcome::renameFailed: return Outcome::createFailed;
    }
    return Outcome::writeFailed;
}

Outcome extractImage(const platform::Folder& folder, const std::filesystem::path& input,
                     const std::filesystem::path& outputName,
                     const std::vector<std::uint8_t>& jpegSignature,
                     std::span<std::uint8_t> buffer) {
    platform::Input source = platform::openInput(folder, input);
    if (source.kind == platform::InputKind::notRegularFile ||
        source.kind == platform::InputKind::gone) {
        return Outcome::passedOver;
    }
    if (source.kind == platform::InputKind::unopenable) return Outcome::openFailed;
    const SearchResult match = findInStream(
        [&source](std::span<std::uint8_t> into) { return platform::readSome(source.file, into); },
        jpegSignature, buffer, firstReadSize);
    switch (match.outcome) {
        case SearchOutcome::found: break;
        case SearchOutcome::notFound: return Outcome::notSnapmatic;
        case SearchOutcome::readFailed: return Outcome::readFailed;
    }
    return writeImage(folder, source, match.offset, outputName, buffer);
}

void report(Outcome outcome, const std::filesystem::path& input,
            const std::filesystem::path& output) {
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

}  // namespace

ConversionBuffer makeConversionBuffer(const std::vector<std::uint8_t>& jpegSignature) {
    const std::size_t size = largestReadSize + streamSearchOverhead(jpegSignature.size());
    // Left uninitialised: only the pages that reads reach are ever touched.
    ConversionBuffer buffer{std::make_unique_for_overwrite<std::uint8_t[]>(size), {}};
    buffer.bytes = {buffer.storage.get(), size};
    return buffer;
}

void convertToJpeg(const platform::Folder& folder, const std::filesystem::path& input,
                   const std::vector<std::uint8_t>& jpegSignature, std::span<std::uint8_t> buffer) {
    const std::filesystem::path outputName = outputNameFor(input);
    report(extractImage(folder, input, outputName, jpegSignature, buffer), input, outputName);
}
