/*
 * Checks the catalogs' key words against the bytes they must have in a file. One table pairs words
 * with their bytes as hex text, and two tests walk it: the first compares raw bytes, the second
 * rebuilds the words with the storage engine's key types, so table and encoding have to agree.
 * Further tests join two-step paths from their parts and make sure that words used under one
 * parent stay distinct. The last test fixes the file type and the signature. A listed word whose
 * bytes change fails here, because its row still holds the old ones.
 */
#include "DBEngine/Catalogs/DBGlobals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace Quarn {
namespace {

// Reads hex numbers separated by white space until the text ends or a token is no hex number: "02
// 01 FF" gives 0x02, 0x01, 0xFF, and an empty text gives no bytes. The cast keeps the low eight
// bits, so a row must write each byte as its own number.
std::vector<unsigned char> ParseHex(const char* text) {
    std::vector<unsigned char> bytes;
    std::istringstream in(text);
    // Not an unsigned char, because the stream reads a char type as a single character: "02" would
    // come out as the characters 0 and 2 instead of the number 2.
    unsigned value;
    while (in >> std::hex >> value) bytes.push_back(static_cast<unsigned char>(value));
    return bytes;
}

// Copies the key together with its leading count byte. Length() leaves that byte out, hence the +
// 1: KTableCatalog has length 4 and gives the five bytes 04 01 03 01 10, while KNull has length 0
// and still gives the one byte 00.
std::vector<unsigned char> BytesOf(const HBAbstractKey& key) {
    return std::vector<unsigned char>(key.Bytes(), key.Bytes() + key.Length() + 1);
}

struct WordRow {
    const char* name;
    // Held by reference to the common base, so that words of one to five stored bytes fit in one
    // table.
    const HBAbstractKey& word;
    const char* bytes;  // as the file stores them
};

// Every two-byte and two-step word, every word at a byte extreme, each group of words
// sharing bytes, the counter words, and a sample of the rest across the groups.
const WordRow kWordRows[] = {
    // Storage engine's words, used as they are.
    {"KNull", KNull, "00"},
    {"KBegin", KBegin, "02 01 00"},
    {"KUnknown", KUnknown, "02 01 00"},
    {"KSerNum", KSerNum, "02 01 00"},
    {"KEnd", KEnd, "02 01 FF"},
    {"KTemp", KTemp, "03 02 FF 00"},
    // Catalog framework.
    {"KIndex", KIndex, "02 01 01"},
    {"KNameList", KNameList, "02 01 01"},
    {"KCustomList", KCustomList, "02 01 03"},
    {"KCount", KCount, "02 01 04"},
    {"KItems", KItems, "02 01 05"},
    {"KTypeList", KTypeList, "02 01 06"},
    {"KList", KList, "02 01 07"},
    {"KGlobal", KGlobal, "02 01 08"},
    {"KName", KName, "02 01 10"},
    {"KLastViewOrdering", KLastViewOrdering, "02 01 20"},
    {"KModCount", KModCount, "02 01 FC"},
    {"KModified", KModified, "02 01 FE"},
    {"KCatalog", KCatalog, "02 01 03"},
    // Catalog paths.
    {"KLayoutDefs", KLayoutDefs, "02 01 04"},
    {"KScriptDefs", KScriptDefs, "02 01 11"},
    {"KValueLists", KValueLists, "02 01 21"},
    {"KFontList", KFontList, "02 01 19"},
    {"KTableCatalog", KTableCatalog, "04 01 03 01 10"},
    {"KTableAliasCatalog", KTableAliasCatalog, "04 01 03 01 11"},
    {"KRelationCatalog", KRelationCatalog, "04 01 03 01 FB"},
    {"KLibrary", KLibrary, "02 01 1F"},
    {"KFileReferences", KFileReferences, "02 01 20"},
    {"KAccess", KAccess, "02 01 17"},
    {"KUserAccounts", KUserAccounts, "04 01 17 01 01"},
    {"KPrivileges", KPrivileges, "04 01 17 01 02"},
    {"KPrivilegeExtensions", KPrivilegeExtensions, "04 01 17 01 03"},
    {"KAuthFiles", KAuthFiles, "04 01 17 01 04"},
    {"KGlobalFunctions", KGlobalFunctions, "02 01 10"},
    {"KCustomMenuSets", KCustomMenuSets, "02 01 40"},
    {"KCustomMenus", KCustomMenus, "02 01 41"},
    // Field definitions and calculations.
    {"KAlias", KAlias, "02 01 04"},
    {"KLookupValue", KLookupValue, "02 01 0B"},
    {"KValidateFormula", KValidateFormula, "02 01 19"},
    {"KMaxValue", KMaxValue, "02 01 22"},
    {"KDataModCount", KDataModCount, "02 01 FB"},
    {"KDeferred", KDeferred, "02 01 FD"},
    {"KAutoSummary", KAutoSummary, "03 02 FF 00"},
    {"KSum", KSum, "02 01 03"},
    {"KMin", KMin, "02 01 01"},
    {"KMax", KMax, "02 01 02"},
    // Dependency tables.
    {"KDependencies", KDependencies, "02 01 0E"},
    {"KRelationDepend", KRelationDepend, "02 01 00"},
    {"KCreation", KCreation, "03 02 FF 00"},
    {"KCreationPure", KCreationPure, "03 02 FF 01"},
    {"KModification", KModification, "03 02 FF 02"},
    {"KDependencyVersion", KDependencyVersion, "03 02 FF 03"},
    {"KDirect", KDirect, "03 02 FF F0"},
    {"KValidation", KValidation, "03 02 FF F1"},
    {"KContainer", KContainer, "03 02 FF FA"},
    {"KSummaryFields", KSummaryFields, "03 02 FF FB"},
    {"KRequired", KRequired, "03 02 FF FC"},
    {"KPure", KPure, "03 02 FF FE"},
    // File references and external sources.
    {"KODBCFlags", KODBCFlags, "02 01 72"},
    {"KSsoSpn", KSsoSpn, "02 01 79"},
    {"KOmbrelTenant", KOmbrelTenant, "02 01 80"},
    {"KPathString", KPathString, "02 01 82"},
    {"KBlob", KBlob, "02 01 83"},
    // Saved state, layouts and scripts.
    {"KImportOrder", KImportOrder, "02 01 84"},
    {"KMailOptions", KMailOptions, "02 01 89"},
    {"KSSpellOptions", KSSpellOptions, "02 01 0B"},
    {"KDefaults", KDefaults, "02 01 18"},
    {"KFilter", KFilter, "02 01 25"},
    {"KCFConditions", KCFConditions, "02 01 8A"},
    {"KExternalOptions", KExternalOptions, "02 01 8B"},
    {"KScriptTriggers", KScriptTriggers, "02 01 30"},
    {"KTabOrder", KTabOrder, "02 01 15"},
    // Record sets, sorting, indexes, statistics.
    {"KMasterList", KMasterList, "02 01 0D"},
    {"KAll", KAll, "02 01 FF"},
    {"KFlags", KFlags, "02 01 F0"},
    {"KHistogram", KHistogram, "02 01 50"},
    {"KnTuples", KnTuples, "02 01 55"},
    {"KnAdded", KnAdded, "02 01 56"},
    {"KnDeleted", KnDeleted, "02 01 57"},
    {"KnEmpty", KnEmpty, "02 01 58"},
    {"KnInvalid", KnInvalid, "02 01 59"},
    {"KRidList", KRidList, "02 01 A5"},
    {"KRidList3", KRidList3, "02 01 A7"},
    // Tables, occurrences, relationships.
    {"KTables", KTables, "02 01 10"},
    {"KAliases", KAliases, "02 01 11"},
    {"KRelations", KRelations, "02 01 FB"},
    {"KDescription", KDescription, "02 01 03"},
    {"KRefCount", KRefCount, "02 01 12"},
    // Query programs and other subsystems.
    {"KOpcode", KOpcode, "02 01 00"},
    {"KExcludeRows", KExcludeRows, "02 01 10"},
    {"KFalse", KFalse, "02 01 00"},
    {"KTrue", KTrue, "02 01 01"},
    {"KNotifications", KNotifications, "02 01 F2"},
    {"KClientUserData", KClientUserData, "02 01 5D"},
    {"KClientUserDataRequests", KClientUserDataRequests, "02 01 5E"},
    {"KAvailable", KAvailable, "02 01 24"},
};

// The words are constants, there before any code that runs at start-up.
static_assert(KTableCatalog.mKeyString[4] == 0x10 && KUserAccounts.mKeyString[2] == 0x17);
// Index 0 is the count and index 1 the size of the step, so in 03 02 FF FE the low byte of the
// 16-bit value sits at index 3.
static_assert(KPure.mKeyString[3] == 0xFE);

// EXPECT lets the loop go on after a mismatch, so one run names all the words that differ.
TEST(DBGlobals, KeyWordsHoldTheirFileBytes) {
    for (const WordRow& row : kWordRows) EXPECT_EQ(BytesOf(row.word), ParseHex(row.bytes)) << row.name;
}

// The words agree with the storage engine's own key makers: one-byte words with the key
// of one byte, two-byte words with the 16-bit key, two-step words with the concatenation
// of their parts.
TEST(DBGlobals, KeyWordsAgreeWithTheStorageEnginesKeyMakers) {
    for (const WordRow& row : kWordRows) {
        // The number of stored bytes, count byte included, picks the key maker below. KNull has
        // one byte and matches no branch, so for it the validity check is the whole test.
        const std::vector<unsigned char> bytes = ParseHex(row.bytes);
        ASSERT_TRUE(row.word.IsValid()) << row.name;
        if (bytes.size() == 3) {
            // bytes[0] is the count and bytes[1] the step size; the value itself starts at index
            // 2.
            EXPECT_EQ(row.word, HBKey<3>(bytes[2])) << row.name;
        } else if (bytes.size() == 4) {
            // The high byte is stored first: FF 02 in KModification becomes 0xFF02.
            EXPECT_EQ(row.word, HBInt16Key(static_cast<uint16_t>(bytes[2] << 8 | bytes[3]))) << row.name;
        } else if (bytes.size() == 5) {
            HBKey<HBAbstractKey::kMaxLength> joined;
            // In 04 01 03 01 10 the bytes at 1 and 3 are the sizes of the two steps, so the values
            // to join are 03 at index 2 and 10 at index 4.
            ASSERT_TRUE(joined.Concat(HBKey<3>(bytes[2]), HBKey<3>(bytes[4])));
            EXPECT_EQ(row.word, joined) << row.name;
            // Counts steps, not bytes: a four-byte path of two one-byte steps gives 2.
            EXPECT_EQ(row.word.SubKeyCount(), 2) << row.name;
        }
    }
}

// Builds each path a second way, from the named words for its parts instead of from hex text. This
// ties the path to those words: if KCatalog changed alone, the three paths below it would no
// longer match.
TEST(DBGlobals, SchemaAndAccessCatalogPathsAreTheirPartsJoined) {
    struct Path {
        const HBAbstractKey& word;
        const HBAbstractKey& first;
        const HBAbstractKey& second;
    };
    // Last steps of the four paths under KAccess, which are given here as plain numbers.
    const HBKey<3> one(1), two(2), three(3), four(4);
    const Path paths[] = {
        {KTableCatalog, KCatalog, KTables},  {KTableAliasCatalog, KCatalog, KAliases},
        {KRelationCatalog, KCatalog, KRelations}, {KUserAccounts, KAccess, one},
        {KPrivileges, KAccess, two},         {KPrivilegeExtensions, KAccess, three},
        {KAuthFiles, KAccess, four},
    };
    for (const Path& path : paths) {
        HBKey<HBAbstractKey::kMaxLength> joined;
        joined = path.first;
        // Appending adds the second key's steps and its length, not its count byte: 02 01 03 and
        // 02 01 10 become 04 01 03 01 10.
        joined += path.second;
        EXPECT_EQ(path.word, joined) << path.word;
        EXPECT_TRUE(path.word.Contains(path.first)) << path.word;
    }
}

// Words of one group (the children of one parent node) must differ from each other.
TEST(DBGlobals, WordsSharingAParentDiffer) {
    // Equal bytes are fine in different groups, since the parent tells such words apart:
    // KLastViewOrdering and KFileReferences are both 02 01 20. A new word belongs in the group of
    // its parent node, as a clash is found within a group and nowhere else.
    const std::vector<std::vector<const HBAbstractKey*>> groups = {
        // Children of a catalog's data node.
        {&KNameList, &KCustomList, &KCount, &KList, &KGlobal, &KName, &KLastViewOrdering, &KModCount},
        // Catalog paths at the file's root.
        {&KLayoutDefs, &KScriptDefs, &KValueLists, &KFontList, &KCatalog, &KLibrary, &KFileReferences, &KAccess,
         &KGlobalFunctions, &KCustomMenuSets, &KCustomMenus},
        // A table's dependency data.
        {&KRelationDepend, &KCreation, &KCreationPure, &KModification, &KDependencyVersion, &KDirect, &KValidation,
         &KContainer, &KSummaryFields, &KRequired, &KPure, &KAll},
        // A field's node.
        {&KAlias, &KFormula, &KPolish, &KEntry, &KLookup, &KSummary, &KLookupValue, &KSerialValue, &KAutoValue,
         &KExternal, &KMessage, &KValidateFormula, &KMinValue, &KMaxValue, &KDataModCount},
        // A query program's step.
        {&KOpcode, &KSrc, &KDest, &KDelList, &KFileId, &KTableKey, &KProjList, &KFileIsGlobalAccess,
         &KLookupHigher, &KFieldKey, &KExcludeRows, &KModPath},
    };
    // Starting j at i + 1 compares each pair once and no word with itself. A failure prints the
    // group's number, counted from 0, and the shared key.
    for (size_t g = 0; g < groups.size(); ++g)
        for (size_t i = 0; i < groups[g].size(); ++i)
            for (size_t j = i + 1; j < groups[g].size(); ++j)
                EXPECT_NE(*groups[g][i], *groups[g][j]) << "group " << g << ": " << *groups[g][i];
}

// Type and signature are separate constants that happen to read the same, so each is checked by
// itself.
TEST(DBGlobals, DatabaseFilesAreTypedAndSignedZVD7) {
    EXPECT_EQ(QXDBFileType.AsString(), "ZVD7");
    EXPECT_EQ(QXSignature.AsString(), "ZVD7");
}

}  // namespace
}  // namespace Quarn
