#include <system_error>

#include "pgta2jpeg.h"
#include "platform.h"
#include "quote_name.h"

namespace {

bool isRegularFile(const std::filesystem::directory_entry& entry) {
    std::error_code error;                // a vanished or unreadable entry is no regular file
    return entry.is_regular_file(error);  // follows symbolic links
}

bool hasSnapmaticPrefix(const std::filesystem::directory_entry& entry) {
    return platform::pathText(entry.path().filename()).starts_with("PGTA");
}

bool reportUnreadable(const std::filesystem::path& directory) {
    platform::writeLine(platform::Stream::error,
                        "Failed to read directory: " + quoteName(platform::pathText(directory)));
    return false;
}

}  // namespace

bool processPGTAFiles(const std::filesystem::path& directory,
                      const std::vector<std::uint8_t>& jpegSignature) {
    std::error_code error;
    std::filesystem::directory_iterator entry{directory, error};
    if (error) return reportUnreadable(directory);
    for (const std::filesystem::directory_iterator end; entry != end; entry.increment(error)) {
        if (error) return reportUnreadable(directory);
        if (isRegularFile(*entry) && hasSnapmaticPrefix(*entry)) {
            convertToJpeg(entry->path(), jpegSignature);
        }
    }
    if (error) return reportUnreadable(directory);
    return true;
}
