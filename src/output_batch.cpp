#include "output_batch.h"

#include <algorithm>
#include <utility>

namespace {

bool isFull(const OutputBatch& batch) {
    return batch.entries.size() >= batchFileLimit || batch.unflushedBytes >= batchByteLimit;
}

Outcome publish(OutputBatch::Entry& entry) {
    switch (platform::publishOutput(*entry.output, entry.outputName)) {
        case platform::PublishOutcome::published: return Outcome::converted;
        case platform::PublishOutcome::writeFailed: return Outcome::writeFailed;
        case platform::PublishOutcome::renameFailed: return Outcome::createFailed;
    }
    return Outcome::writeFailed;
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
    for (OutputBatch::Entry& entry : batch.entries) {
        const Outcome outcome = entry.output ? publish(entry) : entry.outcome;
        entry.output.reset();  // a temporary that failed goes now
        reportOutcome(outcome, entry.input, entry.outputName);
    }
    batch.entries.clear();
    batch.unflushedBytes = 0;
}
