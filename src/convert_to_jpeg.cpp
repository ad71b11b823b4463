#include <memory>
#include <optional>
#include <string>

#include "output_batch.h"
#include "pgta2jpeg.h"
#include "platform.h"
#include "report.h"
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

// Creates a temporary file for an output, once the outputs waiting in
// `batch`, which hold files open, are published, if the process may open
// no more files.
platform::NewOutput createAfterBatch(const platform::Folder& folder, const platform::Stamp& stamp,
                                     OutputBatch& batch) {
    platform::NewOutput created = platform::createPendingOutput(folder, stamp);
    if (created.output || !created.outOfHandles || !holdsOutputs(batch)) return created;
    publishBatch(batch);
    return platform::createPendingOutput(folder, stamp);
}

// Writes `source` from `offset` to its end into a temporary file, which
// joins `batch` to get the name `target`. Nothing: it waits there, and the
// batch reports it.
std::optional<Outcome> writeImage(const platform::Folder& folder, platform::Input& source,
                                  std::uint64_t offset, const std::filesystem::path& input,
                                  const std::filesystem::path& target,
                                  std::span<std::uint8_t> buffer, OutputBatch& batch) {
    platform::NewOutput created = createAfterBatch(folder, source.stamp, batch);
    if (!created.output) return Outcome::createFailed;
    platform::PendingOutput& output = *created.output;
    switch (platform::copyToEnd(source.file, offset, source.size, output.file, buffer)) {
        case platform::CopyOutcome::copied: break;
        case platform::CopyOutcome::readFailed: return Outcome::readFailed;
        case platform::CopyOutcome::writeFailed: return Outcome::writeFailed;
    }
    platform::closeFile(source.file);
    platform::giveDates(output, source.stamp);
    platform::startWriteback(output);
    addOutput(batch, std::move(output), input, target,
              source.size > offset ? source.size - offset : 0);
    return std::nullopt;
}

// Opens `input`, once the outputs waiting in `batch` are published where it
// must wait for them: when it is a file that they replace, so that it is
// read as the earlier files made it, or when they hold the files the
// process may have open.
platform::Input openAfterBatch(const platform::Folder& folder, const platform::Entry& input,
                               OutputBatch& batch) {
    platform::Input source = platform::openInput(folder, input.name);
    const bool mustWait =
        holdsOutputs(batch) && (source.kind == platform::InputKind::outOfHandles ||
                                (source.kind == platform::InputKind::regularFile &&
                                 willReplace(batch, folder, input, source)));
    if (!mustWait) return source;
    platform::closeFile(source.file);
    publishBatch(batch);
    return platform::openInput(folder, input.name);
}

std::optional<Outcome> extractImage(const platform::Folder& folder, const platform::Entry& input,
                                    const std::filesystem::path& outputName,
                                    const std::vector<std::uint8_t>& jpegSignature,
                                    std::span<std::uint8_t> buffer, OutputBatch& batch) {
    platform::Input source = openAfterBatch(folder, input, batch);
    switch (source.kind) {
        case platform::InputKind::regularFile: break;
        case platform::InputKind::notRegularFile:
        case platform::InputKind::gone: return Outcome::passedOver;
        case platform::InputKind::unopenable:
        case platform::InputKind::outOfHandles: return Outcome::openFailed;
    }
    const SearchResult match = findInStream(
        [&source](std::span<std::uint8_t> into) { return platform::readSome(source.file, into); },
        jpegSignature, buffer, firstReadSize);
    switch (match.outcome) {
        case SearchOutcome::found: break;
        case SearchOutcome::notFound: return Outcome::notSnapmatic;
        case SearchOutcome::readFailed: return Outcome::readFailed;
    }
    return writeImage(folder, source, match.offset, input.name, outputName, buffer, batch);
}

}  // namespace

ConversionBuffer makeConversionBuffer(const std::vector<std::uint8_t>& jpegSignature) {
    const std::size_t size = largestReadSize + streamSearchOverhead(jpegSignature.size());
    // Left uninitialised: only the pages that reads reach are ever touched.
    ConversionBuffer buffer{std::make_unique_for_overwrite<std::uint8_t[]>(size), {}};
    buffer.bytes = {buffer.storage.get(), size};
    return buffer;
}

void convertToJpeg(const platform::Folder& folder, const platform::Entry& input,
                   const std::vector<std::uint8_t>& jpegSignature, std::span<std::uint8_t> buffer,
                   OutputBatch& batch) {
    const std::filesystem::path outputName = outputNameFor(input.name);
    const std::optional<Outcome> settled =
        extractImage(folder, input, outputName, jpegSignature, buffer, batch);
    if (settled) addReport(batch, *settled, input.name, outputName);
}
