// The parts of the platform layer's handle types that every platform shares.
#include <utility>

#include "platform.h"

namespace platform {

File::File(File&& other) noexcept : handle(std::exchange(other.handle, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        closeFile(*this);
        handle = std::exchange(other.handle, -1);
    }
    return *this;
}

File::~File() {
    closeFile(*this);
}

PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : file(std::move(other.file)), tempPath(std::exchange(other.tempPath, {})) {}

}  // namespace platform
