// Outputs written ahead of their names. A batch of them is written before
// the first is flushed, so that the disk takes their writes together rather
// than one flush after another; then every output of the batch is flushed,
// and then, in the order of the files, each is renamed and reported. Every
// output is still on the disk before it has its name, and the report lines
// keep the order of the files, the lines of files without an output waiting
// with the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform.h"
#include "report.h"

// A batch ends at this many files, or once this many bytes of its outputs
// may not be on the disk yet: a crash leaves at most a batch of temporary
// files, and the lines never lag far behind.
constexpr std::size_t batchFileLimit = platform::maxPendingOutputs;
constexpr std::uint64_t batchByteLimit = std::uint64_t{32} << 20U;

struct OutputBatch {
    struct Entry {
        Outcome outcome;  // settled, unless `output` waits
        std::filesystem::path input;
        std::filesystem::path outputName;
        std::optional<platform::PendingOutput> output;
        // The output name as it was when the output joined, for telling
        // whether an input is the file its rename will replace.
        platform::NameMark replaced;
    };
    std::vector<Entry> entries;
    std::uint64_t unflushedBytes = 0;
};

// Adds `output`, written whole with `size` bytes and given its dates, to
// get the name `outputName`; the batch is published once it is full.
void addOutput(OutputBatch& batch, platform::PendingOutput output,
               const std::filesystem::path& input, const std::filesystem::path& outputName,
               std::uint64_t size);

// Reports `outcome` after the lines of the outputs still waiting, or at
// once when none waits.
void addReport(OutputBatch& batch, Outcome outcome, const std::filesystem::path& input,
               const std::filesystem::path& outputName);

// Whether the batch will replace `input`, opened through `entry` in
// `folder`: read now, it would not yet be what the earlier outputs make it.
bool willReplace(const OutputBatch& batch, const platform::Folder& folder,
                 const platform::Entry& entry, const platform::Input& input);

// Whether an output waits in the batch.
bool holdsOutputs(const OutputBatch& batch);

// Flushes every output waiting, then renames and reports each, in order,
// with the lines that wait with them.
void publishBatch(OutputBatch& batch);
