#include "pgta2jpeg.h"
#include "platform.h"

int main() {
    platform::prepareProcess();
    const std::vector<std::uint8_t> jpegSignature = hexStringToBytes("FFD8FFE000104A4649460001");
    // The working directory, held by the pass itself rather than by its
    // absolute path, which may change or be too long to use.
    const bool converted = processPGTAFiles(".", jpegSignature);
    platform::finishProcess();
    return converted ? 0 : 1;
}
