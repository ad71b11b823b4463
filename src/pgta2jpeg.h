// The three steps of a conversion run: decode the signature, scan a folder,
// extract the JPEG of one Snapmatic file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "output_batch.h"
#include "platform.h"

// Decodes hexadecimal text two characters at a time, each pair read as by
// strtol in base 16; an odd last character forms a byte of its own.
std::vector<std::uint8_t> hexStringToBytes(const std::string& hex);

// The memory conversions read through. A pass makes one and lends it to
// every conversion: a fresh allocation this large for each file would be
// mapped and zero-filled anew every time on Windows. Its pages are left
// untouched until reads reach them.
struct ConversionBuffer {
    std::unique_ptr<std::uint8_t[]> storage;
    std::span<std::uint8_t> bytes;
};
ConversionBuffer makeConversionBuffer(const std::vector<std::uint8_t>& jpegSignature);

// Writes the JPEG inside the file `input`, an entry of the listing of
// `folder`, beside it, and its one report line. The output joins `batch`, and gets its name and its
// line when the batch is published; the line of a file without an output
// waits behind those of the outputs before it. `buffer` comes from
// makeConversionBuffer.
void convertToJpeg(const platform::Folder& folder, const platform::Entry& input,
                   const std::vector<std::uint8_t>& jpegSignature, std::span<std::uint8_t> buffer,
                   OutputBatch& batch);

// Converts every regular file in `directory` whose name begins with "PGTA",
// holding the folder open for the whole pass. Returns false, after printing
// why, when the folder cannot be opened or listed.
[[nodiscard]] bool processPGTAFiles(const std::filesystem::path& directory,
                                    const std::vector<std::uint8_t>& jpegSignature);
