#include <system_error>

#include "pgta2jpeg.h"
#include "platform.h"
#include "quote_name.h"

namespace {

bool convertWorkingDirectory() {
    std::error_code error;
    const std::filesystem::path workingDirectory = std::filesystem::current_path(error);
    if (error) {
        platform::writeLine(platform::Stream::error, "Failed to read directory: " + quoteName("."));
        return false;
    }
    const std::vector<std::uint8_t> jpegSignature = hexStringToBytes("FFD8FFE000104A4649460001");
    return processPGTAFiles(workingDirectory, jpegSignature);
}

}  // namespace

int main() {
    platform::prepareProcess();
    const bool converted = convertWorkingDirectory();
    platform::finishProcess();
    return converted ? 0 : 1;
}
