/*
 * Checks that entries kept in a ListedEntries come back from forEachKeptEntry in the order they
 * were kept, each with its native name and type. The cases are a short mixed listing, a large
 * listing spanning many blocks, and an empty one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "listed_entries.h"

namespace {

using platform::Entry;
using platform::EntryType;
using Name = std::filesystem::path::string_type;

// Round trip: keeps each entry in order, then collects what forEachKeptEntry hands back.
std::vector<Entry> keptAndReadBack(const std::vector<Entry>& listed) {
    ListedEntries entries;
    for (const Entry& entry : listed) keepEntry(entries, entry);
    std::vector<Entry> back;
    forEachKeptEntry(entries, [&back](const Entry& entry) { back.push_back(entry); });
    return back;
}

void expectSameEntries(const std::vector<Entry>& back, const std::vector<Entry>& listed) {
    // ASSERT, so the indexing below never runs past a shorter result.
    ASSERT_EQ(back.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(back[i].name.native(), listed[i].name.native()) << i;
        EXPECT_EQ(back[i].type, listed[i].type) << i;
    }
}

// Each char becomes one name unit, so only ASCII text gives the same name on every platform.
Name nameOf(const std::string& text) {
    return Name(text.begin(), text.end());
}

TEST(ListedEntries, GivesBackEveryEntryInOrderWithItsType) {
    // Covers both types, dots in a name, one unit 0xE9 beyond ASCII, and a name of 4 plus 251
    // characters.
    const std::vector<Entry> listed{
        {nameOf("PGTA5"), EntryType::regularFile},
        {nameOf("PGTA"), EntryType::unknown},
        {nameOf("PGTA5.a.b"), EntryType::regularFile},
        {nameOf("PGTA ") + Name(1, static_cast<Name::value_type>(0xE9)), EntryType::unknown},
        {nameOf("PGTA" + std::string(251, 'n')), EntryType::regularFile},  // a name's longest
    };
    expectSameEntries(keptAndReadBack(listed), listed);
}

TEST(ListedEntries, KeepsAFolderOfVeryManyNamesAcrossBlocks) {
    // Names of every length up to the longest, so that records end at every
    // place in a block and some of them meet its end exactly.
    std::vector<Entry> listed;
    for (int i = 0; i < 40000; ++i) {
        // Every third entry is unknown, so types mix within each block.
        const auto type = i % 3 == 0 ? EntryType::unknown : EntryType::regularFile;
        // i % 252 gives 0 to 251 x's, and the appended index keeps all 40000 names distinct.
        listed.push_back({nameOf("PGTA" + std::string(static_cast<std::size_t>(i % 252), 'x') +
                                 std::to_string(i)),
                          type});
    }
    expectSameEntries(keptAndReadBack(listed), listed);
}

TEST(ListedEntries, KeepsNothingForAnEmptyListing) {
    EXPECT_TRUE(keptAndReadBack({}).empty());
}

}  // namespace
