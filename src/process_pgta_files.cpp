#include <system_error>

#include "listed_entries.h"
#include "pgta2jpeg.h"
#include "platform.h"
#include "quote_name.h"

namespace {

bool hasSnapmaticPrefix(const std::filesystem::path& name) {
    return platform::pathText(name).starts_with("PGTA");
}

// The folder as a user knows it: its absolute path where the system can
// tell it, else the name it was given.
std::string shownName(const std::filesystem::path& directory) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::canonical(directory, error);
    return quoteName(platform::pathText(error ? directory : absolute));
}

bool reportUnreadable(const std::filesystem::path& directory) {
    platform::writeLine(platform::Stream::error,
                        "Failed to read directory: " + shownName(directory));
    return false;
}

}  // namespace

bool processPGTAFiles(const std::filesystem::path& directory,
                      const std::vector<std::uint8_t>& jpegSignature) {
    const std::optional<platform::Folder> folder = platform::openFolder(directory);
    if (!folder) return reportUnreadable(directory);
    // The whole listing is read before the first conversion: some file
    // systems (XFS, ext4, FAT) list entries made during a listing, and every
    // output's name begins with "PGTA" too.
    ListedEntries candidates;
    const bool listed = platform::forEachEntry(*folder, [&](const platform::Entry& entry) {
        if (hasSnapmaticPrefix(entry.name)) keepEntry(candidates, entry);
    });
    const ConversionBuffer buffer = makeConversionBuffer(jpegSignature);
    OutputBatch batch;
    batch.entries.reserve(batchFileLimit);
    forEachKeptEntry(candidates, [&](const platform::Entry& entry) {
        if (platform::isRegularFile(*folder, entry)) {
            convertToJpeg(*folder, entry, jpegSignature, buffer.bytes, batch);
        }
    });
    publishBatch(batch);
    // The last renames too are on the disk before the program ends, so a
    // card can be taken out once it has.
    platform::flushFolder(*folder);
    return listed || reportUnreadable(directory);
}
