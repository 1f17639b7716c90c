#include "DBEngine/Schema/DBFontCatalog.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using CatalogTest::MakePath;
using CatalogTest::Path;
using CatalogTest::Std;
using CatalogTest::Text;

constexpr uint16_t kNone = DBFontCatalog::kNoCodeSet;

class DBFontCatalogTest : public CatalogTest::CatalogFile {
protected:
    void TearDown() override {
        DBResource::CloseResource();
        CatalogTest::CatalogFile::TearDown();
    }
    DBFontCatalog& Fonts() { return *mUser->GetFontCatalog(); }
    // Adds a font through the table's own addition; its id.
    uint16_t Add(const char* name, uint16_t codeSet) {
        DBFontEntry entry(Fonts(), KNull);
        EXPECT_EQ(entry.CreateNewEntry(Text(name), codeSet), 0);
        return entry.GetFontId();
    }
    // The counter under the table's data node, as stored.
    std::string Counter() { return StoredBytes(MakePath({&KFontList, &KIndex, &KSerNum})); }
    void PutCounter(uint16_t value) {
        HBPosition index(mStorage.get(), MakePath({&KFontList, &KIndex}));
        ASSERT_TRUE(index.Put(KSerNum, HBInt16Key(value)));
        index.Disassociate();
        mUser->NotifyCatalogChange(KNull, false);
    }
    std::vector<uint16_t> Ids() {
        std::vector<uint16_t> ids;
        std::unique_ptr<DBMemberTypedIterator<DBFontEntry>> it(Fonts().MakeFontIterator());
        while (it->Next(1)) ids.push_back(it->Current()->GetFontId());
        return ids;
    }

    LockTest::ScriptedLockManager mLocks;
};

TEST_F(DBFontCatalogTest, FontsGetIdsFromZeroAndAreStoredUnderTheirIds) {
    EXPECT_EQ(Add("Helvetica", DBFontEntry::kRoman), 0);
    EXPECT_EQ(Add("Osaka", DBFontEntry::kJapanese), 1);
    EXPECT_EQ(Add("Symbol", kNone), 2);
    EXPECT_EQ(Ids(), (std::vector<uint16_t>{0, 1, 2}));
    // Keys stored as values keep their sub-key form: 03 02 00 02 is stored as 02 00 02.
    EXPECT_EQ(Counter(), std::string("\x02\x00\x02", 3));

    const HBInt16Key osaka(1), symbol(2);
    EXPECT_EQ(StoredBytes(MakePath({&KFontList, &KItems, &osaka, &KStatus})), std::string("\x01\x04", 2));
    EXPECT_EQ(Stored(MakePath({&KFontList, &KItems, &symbol, &KStatus})), HBPosition::kNoEntry);
    DBFontEntry entry(Fonts(), 1);
    EXPECT_EQ(Std(entry.GetName()), "Osaka");
    uint8_t codeSet = 99;
    EXPECT_TRUE(entry.GetCodeSet(codeSet));
    EXPECT_EQ(codeSet, DBFontEntry::kJapanese);
    DBFontEntry none(Fonts(), 2);
    EXPECT_FALSE(none.GetCodeSet(codeSet));
    EXPECT_EQ(codeSet, DBFontEntry::kJapanese);  // untouched
    EXPECT_FALSE(Fonts().IsOpen());
}

TEST_F(DBFontCatalogTest, GivenIdsRaiseTheCounterOnlyUpwards) {
    PutCounter(3);
    ASSERT_EQ(Fonts().Open(), 0);
    const struct {
        uint16_t id;
        const char* counter;
    } cases[] = {{7, "\x03\x02\x00\x07"}, {2, "\x03\x02\x00\x07"}, {9, "\x03\x02\x00\x09"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        HBInt16Key key(c.id);
        EXPECT_EQ(Fonts().GenerateMemberKey(key), 0);
        HBPosition index;
        ASSERT_TRUE(Fonts().SetupNodePos(index, KIndex));
        HBKey<8> counter;
        ASSERT_EQ(index.Get(KSerNum, counter, 8), HBPosition::kValue);
        index.Disassociate();
        Fonts().Release();
        EXPECT_EQ(CatalogTest::CatalogFile::KeyBytes(counter), std::string(c.counter, 4));
    }
    Fonts().Abort();
}

TEST_F(DBFontCatalogTest, IdsAreRefusedOutsideAnEditForIdsInUseAndAtTheEndOfTheCounter) {
    const uint16_t first = Add("Helvetica", 0);
    HBKey<4> fresh{std::in_place, 0};
    EXPECT_EQ(Fonts().GenerateMemberKey(fresh), -1);  // the table is not open
    ASSERT_EQ(Fonts().Open(), 0);
    HBInt16Key used(first);
    EXPECT_EQ(Fonts().GenerateMemberKey(used), -1);
    Fonts().Abort();

    // A full counter does not wrap onto ids in use.
    PutCounter(0xFFFF);
    DBFontEntry entry(Fonts(), KNull);
    EXPECT_EQ(entry.CreateNewEntry(Text("Times"), 0), -1);
    EXPECT_EQ(Ids(), (std::vector<uint16_t>{first}));
    PutCounter(0xFFFE);
    EXPECT_EQ(Add("Times", 0), 0xFFFF);
}

TEST_F(DBFontCatalogTest, SearchMatchesTheExactNameAndCodeSet) {
    const uint16_t roman = Add("Helvetica", 0);
    const uint16_t greek = Add("Helvetica", 1);
    const uint16_t bare = Add("Helvetica", kNone);
    const uint16_t lower = Add("helvetica", 0);
    const uint16_t courier = Add("Courier", 0);
    const struct {
        const char* name;
        uint16_t codeSet;
        bool found;
        uint16_t id;
    } cases[] = {
        {"Helvetica", 0, true, roman},  {"Helvetica", 1, true, greek},   {"Helvetica", kNone, true, bare},
        {"helvetica", 0, true, lower},  {"helvetica", 1, false, 0},      {"Helvetica", 2, false, 0},
        {"Courier", 0, true, courier},  {"Courier", kNone, false, 0},    {"Courier New", 0, false, 0},
        {"HELVETICA", 0, false, 0},     {"", kNone, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.codeSet));
        uint16_t id = 0xABCD;
        EXPECT_EQ(Fonts().SearchForNameAndCodeSet(Text(c.name), c.codeSet, id), c.found);
        EXPECT_EQ(id, c.found ? c.id : 0xABCD);
    }
}

// Random additions, code-set changes and renames of entries between searches, each search
// repeated so that the ids found before are asked again, against a map of the fonts.
TEST_F(DBFontCatalogTest, SearchFollowsAModelThroughAdditionsAndChanges) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const char* const names[] = {"Arial", "arial", "Times", "Times New Roman", "Courier"};
    const uint16_t codeSets[] = {0, 1, 4, kNone};
    std::map<std::pair<std::string, uint16_t>, uint16_t> model;
    std::map<uint16_t, std::pair<std::string, uint16_t>> byId;
    auto pick = [&](auto& from) { return from[random() % std::size(from)]; };
    for (int step = 0; step < 300; ++step) {
        const std::string name = pick(names);
        const uint16_t codeSet = pick(codeSets);
        const auto pair = std::make_pair(name, codeSet);
        const int action = int(random() % 6);
        if (action == 0) {
            DBFontEntry entry(Fonts(), KNull);
            const DBError error = entry.CreateNewEntry(Text(name.c_str()), codeSet);
            ASSERT_EQ(int(error), model.count(pair) ? 12 : 0) << step;
            if (error == 0) byId[model[pair] = entry.GetFontId()] = pair;
        } else if (action == 1 && !byId.empty()) {
            // An entry takes another name or code set, unless another entry has that pair.
            auto at = byId.begin();
            std::advance(at, random() % byId.size());
            const uint16_t id = at->first;
            DBFontEntry entry(Fonts(), id);
            ASSERT_EQ(int(entry.Open()), 0);
            if (random() % 2) {
                ASSERT_EQ(int(entry.SetName(Text(name.c_str()))), 0);
            } else {
                entry.SetCodeSet(uint8_t(codeSet == kNone ? 2 : codeSet));
            }
            const auto changed = std::make_pair(Std(entry.GetName()), [&] {
                uint8_t stored = 0;
                return entry.GetCodeSet(stored) ? uint16_t(stored) : kNone;
            }());
            const bool taken = model.count(changed) && model[changed] != id;
            const DBError error = entry.Commit(true, nullptr);
            ASSERT_EQ(int(error), taken ? 12 : 0) << step;
            if (error == 0) {
                model.erase(at->second);
                byId[id] = changed;
                model[changed] = id;
            }
        } else {
            for (int again = 0; again < 2; ++again) {
                uint16_t id = 0xABCD;
                const bool found = Fonts().SearchForNameAndCodeSet(Text(name.c_str()), codeSet, id);
                const auto expected = model.find(pair);
                ASSERT_EQ(found, expected != model.end()) << step << " " << name << " " << codeSet;
                if (found) {
                    ASSERT_EQ(id, expected->second) << step;
                }
            }
        }
    }
}

TEST_F(DBFontCatalogTest, EntriesAreNeitherDeletedNorDuplicated) {
    const uint16_t id = Add("Helvetica", 0);
    DBFontEntry entry(Fonts(), id);
    EXPECT_EQ(entry.Delete(nullptr), -1);
    EXPECT_TRUE(entry.Exists());

    // The same name and code set again is refused at commit; none against one is no clash.
    const struct {
        const char* what;
        uint16_t codeSet;
        int result;
    } cases[] = {{"same", 0, 12}, {"none", kNone, 0}, {"none again", kNone, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DBFontEntry added(Fonts(), KNull);
        EXPECT_EQ(added.CreateNewEntry(Text("Helvetica"), c.codeSet), c.result);
    }
    EXPECT_EQ(Ids().size(), 2u);
    EXPECT_FALSE(Fonts().IsOpen());
}

TEST_F(DBFontCatalogTest, AnAdditionTriesToOpenTheTableThreeTimes) {
    const struct {
        int conflicts;
        int result;
    } cases[] = {{2, 0}, {3, 8003}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conflicts);
        mLocks.mConflicts = c.conflicts;
        mLocks.mCalls.clear();
        DBFontEntry entry(Fonts(), KNull);
        EXPECT_EQ(entry.CreateNewEntry(Text("Geneva"), 0), c.result);
        EXPECT_EQ(mLocks.CountCalls("lock"), 3);
        EXPECT_FALSE(Fonts().IsOpen());
    }
    EXPECT_EQ(Ids().size(), 1u);
}

TEST_F(DBFontCatalogTest, AnAdditionInsideAnOpenTableLeavesItOpen) {
    ASSERT_EQ(Fonts().Open(), 0);
    EXPECT_EQ(Add("Geneva", 0), 0);
    EXPECT_TRUE(Fonts().IsOpen());
    Fonts().Abort();
    EXPECT_TRUE(Ids().empty());
}

TEST_F(DBFontCatalogTest, OnlyKeyOrderIsOffered) {
    Add("Geneva", 0);
    std::unique_ptr<DBCatalog::DBMemberIterator> keys(Fonts().MakeIterator(DBCatalog::kKeyOrder));
    ASSERT_TRUE(keys);
    EXPECT_TRUE(keys->Next(1));
    for (auto ordering : {DBCatalog::kNameOrder, DBCatalog::kCustomOrder, DBCatalog::kFieldTypeOrder})
        EXPECT_EQ(Fonts().MakeIterator(ordering), nullptr);
    const struct {
        std::string key;
        bool valid;
    } cases[] = {{std::string("\x03\x02\x00\x07", 4), true},
                 {std::string("\x02\x01\x07", 3), true},
                 {std::string("\x04\x03\x00\x00\x07", 5), false},
                 {std::string("\x03\x01\x07\x00", 4), false}};
    for (const auto& c : cases) {
        Path key;
        key = reinterpret_cast<const unsigned char*>(c.key.data());
        EXPECT_EQ(Fonts().ValidateMemberKey(key), c.valid) << c.key.size();
    }
}

TEST_F(DBFontCatalogTest, SubstituteNamesComeFromTheEngineStrings) {
    std::vector<unistring> names;
    DBFontEntry::GetSubstituteNames(Text("Helvetica"), names);
    EXPECT_TRUE(names.empty());  // no engine strings open

    HBFile strings(PathOf("strings.dls"));
    ASSERT_TRUE(strings.CreateOpen(nullptr));
    HBPosition root(&strings, KNull);
    const char* rows[][2] = {{"Helvetica", "Arial"}, {"Times", "Liberation Serif"}, {"HELVETICA", "Nimbus Sans"}};
    for (unsigned long id = 0; id < 3; ++id)
        for (unsigned long item = 1; item <= 2; ++item)
            ASSERT_TRUE(DBResource::PutResourceString(root, DBFontEntry::kSubstituteGroup, id, item,
                                                      Text(rows[id][item - 1])));
    root.Disassociate();
    ASSERT_TRUE(strings.Close());
    ASSERT_TRUE(DBResource::OpenResource(PathOf("strings.dls")));

    DBFontEntry::GetSubstituteNames(Text("helvetica"), names);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(Std(names[0]), "Arial");
    EXPECT_EQ(Std(names[1]), "Nimbus Sans");
    names.clear();
    DBFontEntry::GetSubstituteNames(Text("Courier"), names);
    EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace Quarn
