// The entries a pass converts, taken from the folder's listing before the
// first conversion: an output written during the pass is then never an
// input of that same pass, whether or not the listing would have yielded it.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "platform.h"

// Names with their listed types, kept compactly for folders of very many
// files: records one after another in blocks of fixed size, so that growing
// never copies what is already kept.
struct ListedEntries {
    using Unit = std::filesystem::path::value_type;
    std::vector<std::vector<Unit>> blocks;
};

void keepEntry(ListedEntries& entries, const platform::Entry& entry);

// Calls `visit` with every kept entry, in the order they were kept.
void forEachKeptEntry(const ListedEntries& entries,
                      const std::function<void(const platform::Entry& entry)>& visit);
