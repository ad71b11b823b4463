#include "listed_entries.h"

#include <algorithm>
#include <cstddef>

namespace {

// 128 KiB of names (64 KiB on POSIX): a few thousand entries a block.
constexpr std::size_t blockUnits = std::size_t{64} << 10U;

}  // namespace

// A record is the entry's type as one unit, its name, then a zero unit,
// which no file name holds.
void keepEntry(ListedEntries& entries, const platform::Entry& entry) {
    const auto& name = entry.name.native();
    const std::size_t recordUnits = name.size() + 2;
    if (entries.blocks.empty() ||
        entries.blocks.back().capacity() - entries.blocks.back().size() < recordUnits) {
        entries.blocks.emplace_back().reserve(std::max(blockUnits, recordUnits));
    }
    std::vector<ListedEntries::Unit>& block = entries.blocks.back();
    block.push_back(static_cast<ListedEntries::Unit>(entry.type));
    block.insert(block.end(), name.begin(), name.end());
    block.push_back(ListedEntries::Unit{0});
}

void forEachKeptEntry(const ListedEntries& entries,
                      const std::function<void(const platform::Entry& entry)>& visit) {
    for (const std::vector<ListedEntries::Unit>& block : entries.blocks) {
        for (auto record = block.begin(); record != block.end();) {
            const auto type = static_cast<platform::EntryType>(*record);
            const auto nameEnd = std::find(record + 1, block.end(), ListedEntries::Unit{0});
            visit({std::filesystem::path::string_type{record + 1, nameEnd}, type});
            record = nameEnd + 1;
        }
    }
}
