// The parts of the platform layer that every platform shares.
#include <random>
#include <string_view>
#include <utility>

#include "platform.h"

namespace platform {

File::File(File&& other) noexcept : handle(std::exchange(other.handle, -1)) {}

// Closes what this file held before taking the other's handle, so the earlier handle is not
// leaked.
File& File::operator=(File&& other) noexcept {
    // A self-move would otherwise close the handle and then take back -1.
    if (this != &other) {
        closeFile(*this);
        handle = std::exchange(other.handle, -1);
    }
    return *this;
}

File::~File() {
    closeFile(*this);
}

// The moved-from output is left with an empty temporary name, so its destructor returns at once
// instead of deleting the file or freeing its slot.
PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : folder(other.folder),
      file(std::move(other.file)),
      tempName(std::exchange(other.tempName, {})),
      slot(other.slot) {}

// Returns ".pgta-" plus six random lowercase letters or digits, such as ".pgta-k3x9a0"; callers
// try a new name when one already exists.
std::filesystem::path temporaryFileName() {
    // Seeded once and shared by every call.
    static std::mt19937_64 generator{std::random_device{}()};
    constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string name = ".pgta-";
    for (int i = 0; i < 6; ++i) name += alphabet[pick(generator)];
    return name;
}

}  // namespace platform
