#include <system_error>

#include "pgta2jpeg.h"
#include "platform.h"
#include "quote_name.h"

int main() {
    platform::prepareProcess();
    std::error_code error;
    const std::filesystem::path workingDirectory = std::filesystem::current_path(error);
    if (error) {
        platform::writeLine(platform::Stream::error, "Failed to read directory: " + quoteName("."));
        return 1;
    }
    const std::vector<std::uint8_t> jpegSignature = hexStringToBytes("FFD8FFE000104A4649460001");
    return processPGTAFiles(workingDirectory, jpegSignature) ? 0 : 1;
}
