#include "output_batch.h"

#include <algorithm>
#include <utility>

namespace {

bool isFull(const OutputBatch& batch) {
    return batch.entries.size() >= batchFileLimit || batch.unflushedBytes >= batchByteLimit;
}

}  // namespace

void addOutput(OutputBatch& batch, platform::PendingOutput output,
               const std::filesystem::path& input, const std::filesystem::path& outputName,
               std::uint64_t size) {
    const platform::NameMark replaced = platform::markName(*output.folder, outputName);
    batch.entries.push_back({Outcome::converted, input, outputName, std::move(output), replaced});
    batch.unflushedBytes += size;
    if (isFull(batch)) publishBatch(batch);
}

void addReport(OutputBatch& batch, Outcome outcome, const std::filesystem::path& input,
               const std::filesystem::path& outputName) {
    if (batch.entries.empty()) {
        reportOutcome(outcome, input, outputName);
        return;
    }
    batch.entries.push_back({outcome, input, outputName, std::nullopt, {}});
    if (isFull(batch)) publishBatch(batch);
}

bool willReplace(const OutputBatch& batch, const platform::Folder& folder,
                 const platform::Entry& entry, const platform::Input& input) {
    return std::any_of(batch.entries.begin(), batch.entries.end(),
                       [&](const OutputBatch::Entry& waiting) {
                           return waiting.output &&
                                  platform::mayBeMarkedFile(folder, entry, input,
                                                            waiting.outputName, waiting.replaced);
                       });
}

bool holdsOutputs(const OutputBatch& batch) {
    return !batch.entries.empty();
}

void publishBatch(OutputBatch& batch) {
    // Every output is flushed before the first is renamed. A rename is a
    // change of the folder, which the next flush would have to write to the
    // disk's journal before its own file; flushes that follow one another
    // find the journal written by the first of them.
    for (OutputBatch::Entry& entry : batch.entries) {
        if (entry.output && !platform::settleOutput(*entry.output, entry.outputName)) {
            entry.output.reset();  // its temporary goes now; the earlier output stays
            entry.outcome = Outcome::writeFailed;
        }
    }
    for (OutputBatch::Entry& entry : batch.entries) {
        if (entry.output && !platform::renameOutput(*entry.output, entry.outputName)) {
            entry.outcome = Outcome::createFailed;
        }
        entry.output.reset();  // a temporary that failed goes now
        reportOutcome(entry.outcome, entry.input, entry.outputName);
    }
    batch.entries.clear();
    batch.unflushedBytes = 0;
}
