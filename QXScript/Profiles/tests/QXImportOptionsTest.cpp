/*
 * Checks how import options keep a field map, a list of field keys each with a mapping number, in
 * step with a table whose fields come and go. The fixture adds and deletes fields in committed
 * schema edits, builds options around a given map and compares the result as text. Fixed cases
 * cover the stored form, the default mappings, syncing with the schema and fitting the map to a
 * column count; a randomized test then compares the last two with a small model. The final test
 * stores options for a table and for a script step and reads both back after the table has grown.
 */
#include "QXScript/Profiles/QXImportOptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/tests/FieldCatalogTestSupport.h"
#include "DBEngine/Fields/tests/FieldTestSupport.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXScript/Scripts/ScriptStepList.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using FieldCatalogTest::Key5;
using Entry = QXImportFieldMapEntry;

// Takes ints so that values such as 0x80 and embedded zeros can be listed without casts or a
// separate length.
std::string B(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += char(b);
    return out;
}

// A key's bytes start with its length, which does not count itself, hence the + 1. A key of length
// 3 gives four bytes.
std::string Bytes(const HBAbstractKey& key) { return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1); }

// A map as text: each entry's key serial (0 for none) and mapping.
std::string Describe(const std::vector<Entry>& map) {
    // Serial 0 stands for an unknown key, so a field at serial 5 with mapping 0 followed by an
    // unmapped entry reads "5:0 0:1 ".
    std::string out;
    for (const Entry& e : map)
        out += std::to_string(e.mFieldKey == KUnknown ? 0 : e.mFieldKey.GetSerialKeyValue()) + ":" +
               std::to_string(e.mMapping) + " ";
    return out;
}

// A table whose fields are committed, and edited in schema edits of their own.
class ImportOptionsFile : public FieldCatalogTest::FieldCatalogFile {
protected:
    // The base set-up leaves a schema open. It is committed and released here because Edit opens a
    // schema of its own for each change, and the options under test must see committed fields.
    void SetUp() override {
        FieldCatalogFile::SetUp();
        mCatalog = nullptr;
        ASSERT_EQ(mSchema->Commit(nullptr), 0);
        mSchema.reset();
    }
    // An ASSERT that fails inside the change returns from that function alone, so the commit below
    // still runs; the failure is recorded all the same.
    void Edit(const std::function<void(DBFieldCatalog&)>& change) {
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.Open(), 0);
        DBFieldCatalog* fields = schema.GetFieldCatalog(Key5(kTable), false);
        ASSERT_NE(fields, nullptr);
        ASSERT_EQ(fields->Open(), 0);
        change(*fields);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    // Returns the new field's serial, which the tests use to name it in maps. If a step fails
    // before the serial is read, the result is 0, the same number Describe prints for an unknown
    // key.
    uint64_t Add(const char* name, DBField::FieldType type = DBField::kNormal, unsigned long options = 0,
                 uint64_t summarized = 0) {
        uint64_t serial = 0;
        Edit([&](DBFieldCatalog& fields) {
            DBField field(fields, KNull);
            ASSERT_EQ(field.Create(nullptr), 0);
            field.SetName(CatalogTest::Text(name));
            field.SetFieldType(type);
            field.SetDataType(kDBText);
            field.SetOptions(options);
            if (type == DBField::kSummary) {
                // A count of the summarized field.
                DBField::SummaryDef def;
                // The target is given by its field key alone; the table part stays unknown, and
                // the auxiliary field is unknown in both parts.
                def.mKind = 3;
                HBSerialKey<5> unknown;
                unknown = KUnknown;
                def.mSummarized = DBFieldSpec(unknown, Key5(summarized), 1);
                def.mAuxiliary = DBFieldSpec(unknown, unknown, 1);
                field.SetDataType(kDBNumber);
                field.SetMemberData(KSummary, &def, sizeof def);
            }
            ASSERT_EQ(field.Commit(true, nullptr), 0);
            serial = field.GetKey().GetSerialKeyValue();
        });
        return serial;
    }
    // Deleting leaves the serial in the caller's hands, so a test can still put the dead key into
    // a map and see how the options treat it.
    void Remove(uint64_t serial) {
        Edit([&](DBFieldCatalog& fields) {
            DBField field(fields, CatalogTest::Serial(serial));
            ASSERT_EQ(field.Delete(nullptr), 0);
        });
    }
    // Options for the table holding exactly the map given.
    std::unique_ptr<QXImportOptions> With(const std::vector<Entry>& map, bool mapNew) {
        // The order matters: SetTable fills the map with the table's fields, so the given map has
        // to be assigned after it. Passing false means that stored options are not looked for.
        auto options = std::make_unique<QXImportOptions>(*mUser);
        options->SetTable(Key5(kTable), false);
        options->GetFieldMap() = map;
        options->SetMapNewFields(mapNew);
        return options;
    }
};

TEST_F(ImportOptionsFile, StreamFormAndShortRecords) {
    QXImportOptions options(*mUser);
    EXPECT_EQ(options.GetTableKey(), KUnknown);
    const HBKey<4> table(std::in_place, 3, 2, 0x80, 0x81);
    const HBKey<3> first(std::in_place, 2, 1, 5), second(std::in_place, 2, 1, 6);
    // The layout is the table key with its length byte, one byte each for action, flags and
    // character set, a 16-bit count of 3, and then per entry a key and a mapping byte. The middle
    // entry has an unknown key.
    const std::string stored = Bytes(table) + B({2, 9, 6, 0, 3}) + Bytes(first) + B({0}) + Bytes(KUnknown) + B({1}) +
                               Bytes(second) + B({2});
    {
        BufferSwapIStream in(stored.data(), stored.data() + stored.size());
        ASSERT_TRUE(options.Read(in));
    }
    EXPECT_EQ(options.GetTableKey(), table);
    EXPECT_EQ(options.GetImportAction(), 2);
    EXPECT_EQ(options.GetFlags(), 9);
    EXPECT_EQ(options.GetCharacterSet(), 6);
    ASSERT_EQ(options.GetFieldMap().size(), 3u);
    EXPECT_EQ(options.GetFieldMap()[2].mMapping, 2);
    EXPECT_EQ(options.GetFieldMap()[1].mEntryFlag, 1);
    StringSwapStream out;
    ASSERT_TRUE(options.Write(out));
    EXPECT_EQ(out.str(), stored);

    // No count, a key longer than 5 bytes, or entries cut short: the read fails.
    const std::string cases[] = {stored.substr(0, 7), B({6, 1, 2, 3, 4, 5, 6}) + stored.substr(4),
                                 stored.substr(0, stored.size() - 1)};
    // Seven bytes hold the 4-byte table key and the three single bytes, so the count is missing.
    // The second case swaps in a key of length 6, and the third lacks just the last mapping byte.
    for (const std::string& bytes : cases) {
        QXImportOptions other(*mUser);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        EXPECT_FALSE(other.Read(in)) << bytes.size();
    }
    QXImportOptions noCount(*mUser);
    {
        BufferSwapIStream in(stored.data(), stored.data() + 7);
        EXPECT_FALSE(noCount.Read(in));
        EXPECT_TRUE(noCount.GetFieldMap().empty());
    }

    // From the file: a record without its count restores the defaults and an empty map.
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    const HBKey<3> at(std::in_place, 2, 1, 0x33);
    // Stores the same seven bytes as a record in the file.
    ASSERT_TRUE(root.Put(at, stored.data(), 7) != 0);
    QXImportOptions loaded(*mUser);
    // Action, flags and map are first moved away from their defaults, so that the checks below
    // show the failed read resetting them and not merely leaving them alone. Values 2, 9 and 6
    // from the short record must not survive either.
    loaded.SetImportAction(1);
    loaded.SetFlag(QXImportOptions::kMatchNames, true);
    loaded.GetFieldMap().resize(4);
    EXPECT_FALSE(loaded.Read(root, at));
    EXPECT_EQ(loaded.GetImportAction(), 0);
    EXPECT_EQ(loaded.GetFlags(), 0);
    EXPECT_EQ(loaded.GetCharacterSet(), 2);
    EXPECT_TRUE(loaded.GetFieldMap().empty());
}

TEST_F(ImportOptionsFile, DefaultMappingByFieldKindAndAccess) {
    const uint64_t text = Add("Text");
    const uint64_t calc = Add("Calc", DBField::kCalculation);
    const uint64_t summary = Add("Total", DBField::kSummary, 0, text);
    QXImportOptions options(*mUser);
    options.SetTable(Key5(kTable), false);
    // A new table's map takes every field in creation order; only the modifiable normal
    // field is imported.
    EXPECT_TRUE(options.GetMapNewFields());
    // Mapping 0 means imported and 1 not imported. The calculation and the summary field stay in
    // the map, since a map lists fields that cannot be imported too.
    EXPECT_EQ(Describe(options.GetFieldMap()), std::to_string(text) + ":0 " + std::to_string(calc) + ":1 " +
                                                  std::to_string(summary) + ":1 ");
    options.SetMapNewFields(false);
    options.RebuildOrder(DBCatalog::kKeyOrder);
    // With new fields turned off, the rebuilt map gives 1 even to the normal text field that got 0
    // before.
    EXPECT_EQ(options.GetFieldMap()[0].mMapping, 1);

    // For a user whose privileges leave the field read-only, nothing is imported by default.
    FieldTest::TestFileUser restricted(Locale(Locale::kEnglish), &mSession, mFile.get());
    FieldTest::CountingPrivileges privileges;
    restricted.mGlobal = false;
    restricted.mPrivileges = &privileges;
    // The first entry is the text field, which would be imported on the strength of its kind.
    // Access 3 leaves it at 0, while access 2 turns it to 1.
    for (int access : {2, 3}) {
        privileges.mAccess = access;
        QXImportOptions limited(restricted);
        limited.SetTable(Key5(kTable), false);
        ASSERT_FALSE(limited.GetFieldMap().empty());
        EXPECT_EQ(limited.GetFieldMap()[0].mMapping, access == 3 ? 0 : 1) << access;
    }
}

TEST_F(ImportOptionsFile, SyncWithSchemaFollowsTheTable) {
    const uint64_t a = Add("A"), b = Add("B"), c = Add("C");
    // A stored map naming a field deleted since keeps that entry's place, unknown.
    Remove(b);
    {
        // B goes in with mapping 0 and comes out as unknown with mapping 1. Its place must stay,
        // because an entry's position in the map decides which source column it takes, and C would
        // otherwise move up by one.
        auto options = With({Entry(Key5(a), 0), Entry(Key5(b), 0), Entry(Key5(c), 2)}, true);
        options->SyncWithSchema();
        EXPECT_EQ(Describe(options->GetFieldMap()),
                  std::to_string(a) + ":0 0:1 " + std::to_string(c) + ":2 ");
    }
    // Two new fields take the place of all three trailing unmapped entries; loaded maps
    // add new fields as not imported.
    const uint64_t d = Add("D"), e = Add("E");
    for (bool mapNew : {true, false}) {
        // Trailing unmapped entries are dropped before new fields are appended, so five entries
        // become four: A and C keep their mappings, and D and E follow directly after them.
        auto options = With({Entry(Key5(a), 0), Entry(Key5(c), 0), Entry(), Entry(), Entry()}, mapNew);
        options->SyncWithSchema();
        const std::string m = mapNew ? "0" : "1";
        EXPECT_EQ(Describe(options->GetFieldMap()), std::to_string(a) + ":0 " + std::to_string(c) + ":0 " +
                                                       std::to_string(d) + ":" + m + " " + std::to_string(e) + ":" +
                                                       m + " ");
    }
    // The same table again reloads nothing; a new table's map is left alone.
    auto options = With({Entry(Key5(e), 0), Entry(Key5(a), 1)}, false);
    options->SetTable(Key5(kTable), true);
    // The existing order and mappings survive, with E still first. Syncing still takes place, so
    // the missing fields C and D are appended in creation order with mapping 1.
    EXPECT_EQ(Describe(options->GetFieldMap()),
              std::to_string(e) + ":0 " + std::to_string(a) + ":1 " + std::to_string(c) + ":1 " + std::to_string(d) + ":1 ");
    options->SetTable(QXImportOptions::KNewTable, false);
    options->GetFieldMap() = {Entry()};
    options->SyncWithSchema();
    // A new table has no fields to sync with, so even the single unmapped entry stays.
    EXPECT_EQ(options->GetFieldMap().size(), 1u);
}

TEST_F(ImportOptionsFile, SetColumnCountKeepsNamedEntries) {
    const uint64_t a = Add("A");
    const std::string A = std::to_string(a);
    const struct {
        uint64_t columns;
        std::string after;
    } cases[] = {
        {0, A + ":0 " + A + ":2 "},                      // trailing unmapped go, mappings stay
        {1, A + ":0 " + A + ":1 "},                      // beyond the source: not imported
        {3, A + ":0 " + A + ":2 0:1 "},
        {4, A + ":0 " + A + ":2 0:1 0:1 "},
        {6, A + ":0 " + A + ":2 0:1 0:1 0:1 0:1 "},
    };
    // The map has four entries, the same field named twice and two unmapped ones. Shrinking
    // removes unmapped entries from the end and stops at the first named one, so the map can stay
    // longer than the column count; growing appends unmapped entries with mapping 1.
    for (const auto& c : cases) {
        auto options = With({Entry(Key5(a), 0), Entry(Key5(a), 2), Entry(), Entry()}, false);
        options->SetColumnCount(c.columns);
        EXPECT_EQ(Describe(options->GetFieldMap()), c.after) << c.columns;
    }
    auto options = With({}, false);
    // The count is limited to 65535, the most that the 16-bit count of the stored form can hold.
    // Without a limit, this call would ask for 2^40 entries.
    options->SetColumnCount(uint64_t(1) << 40);
    EXPECT_EQ(options->GetFieldMap().size(), 65535u);
}

// The map operations against a model of the list, over random maps and tables that gain
// and lose fields.
TEST_F(ImportOptionsFile, MapOperationsMatchAModel) {
    // The seed goes into the trace of each round, so a failing run can be repeated.
    const unsigned seed = TestSeed();
    std::mt19937 random(seed);
    std::vector<uint64_t> fields, gone;
    for (int i = 0; i < 4; ++i) fields.push_back(Add(("F" + std::to_string(i)).c_str()));
    // Gives a number from 0 to n - 1. n must not be 0, because n - 1 would wrap; the callers check
    // that a list has elements before they pick from it.
    auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(random)); };
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        // A field is deleted only while at least two exist, so the table never becomes empty. New
        // serials go to the end and erasing keeps the order, so the list stays in creation order,
        // which the model of syncing relies on.
        if (pick(2) == 0 || fields.size() < 2) {
            fields.push_back(Add(("N" + std::to_string(round)).c_str()));
        } else {
            const size_t at = pick(fields.size());
            Remove(fields[at]);
            gone.push_back(fields[at]);
            fields.erase(fields.begin() + long(at));
        }
        for (int trial = 0; trial < 8; ++trial) {
            std::vector<Entry> map;
            for (size_t n = pick(8); n > 0; --n) {
                const size_t kind = pick(3);
                const int32_t mapping = int32_t(pick(3));
                // The three kinds are a living field, a deleted field and an unmapped entry.
                // Before the first deletion, the second kind falls through to the third. The same
                // field may be picked more than once.
                if (kind == 0 && !fields.empty()) map.emplace_back(Key5(fields[pick(fields.size())]), mapping);
                else if (kind == 1 && !gone.empty()) map.emplace_back(Key5(gone[pick(gone.size())]), mapping);
                else map.emplace_back(KUnknown, mapping);
            }
            const bool mapNew = pick(2) == 0;

            // The model of SyncWithSchema.
            std::vector<std::pair<uint64_t, int32_t>> model;
            for (const Entry& e : map) {
                const uint64_t key = e.mFieldKey == KUnknown ? 0 : e.mFieldKey.GetSerialKeyValue();
                const bool live = std::find(fields.begin(), fields.end(), key) != fields.end();
                // A deleted field becomes unknown with mapping 1, whereas an entry that was
                // unknown from the start keeps its random mapping.
                model.emplace_back(live ? key : 0, live || key == 0 ? e.mMapping : 1);
            }
            for (uint64_t field : fields) {
                // The continue comes before the trimming, so trailing unmapped entries are removed
                // only when a field is really missing. If the map names each field already, they
                // stay.
                if (std::any_of(model.begin(), model.end(), [&](auto& m) { return m.first == field; })) continue;
                while (!model.empty() && model.back().first == 0) model.pop_back();
                model.emplace_back(field, mapNew ? 0 : 1);
            }
            auto options = With(map, mapNew);
            options->SyncWithSchema();
            std::string expected;
            for (auto& [key, mapping] : model) expected += std::to_string(key) + ":" + std::to_string(mapping) + " ";
            ASSERT_EQ(Describe(options->GetFieldMap()), expected);

            // The model of SetColumnCount.
            const uint64_t columns = pick(10);
            // This step carries on from the synced model, just as the options object carries its
            // synced map into SetColumnCount.
            if (columns < model.size()) {
                while (model.size() > columns && model.back().first == 0) model.pop_back();
                // A count of 0 trims the end but leaves the mappings alone. For 2 columns and four
                // named entries, the entries at index 2 and 3 turn to mapping 1.
                if (columns != 0)
                    for (size_t i = columns; i < model.size(); ++i) model[i].second = 1;
            } else {
                model.resize(columns, {0, 1});
            }
            options->SetColumnCount(columns);
            expected.clear();
            for (auto& [key, mapping] : model) expected += std::to_string(key) + ":" + std::to_string(mapping) + " ";
            ASSERT_EQ(Describe(options->GetFieldMap()), expected) << "columns " << columns;
        }
    }
}

TEST_F(ImportOptionsFile, StepImportSpecAndTableOptionsInTheFile) {
    const uint64_t a = Add("A"), b = Add("B");
    QXImportOptions options(*mUser);
    options.SetTable(Key5(kTable), true);  // nothing stored: a fresh map
    // Index 1 is field B, since a fresh map is in creation order. Mapping 2 differs from both
    // default values, so it can only come back from storage.
    options.GetFieldMap()[1].mMapping = 2;
    options.SetImportAction(2);
    ASSERT_TRUE(options.Save());
    const uint64_t c = Add("C");
    QXImportOptions loaded(*mUser);
    loaded.SetTable(Key5(kTable), true);
    // Loading stored options turns the mapping of new fields off. Field C, added after the save,
    // therefore arrives with mapping 1 and is not imported unasked.
    EXPECT_FALSE(loaded.GetMapNewFields());
    EXPECT_EQ(loaded.GetImportAction(), 2);
    EXPECT_EQ(Describe(loaded.GetFieldMap()),
              std::to_string(a) + ":0 " + std::to_string(b) + ":2 " + std::to_string(c) + ":1 ");

    // The step's own options, read only with its settings flag.
    CatalogTest::PlainCatalog catalog(*mUser, 0);
    DBCatalogMember owner(catalog, KNull);
    ASSERT_EQ(owner.Create(nullptr), 0);
    ASSERT_EQ(owner.Commit(true, nullptr), 0);
    ScriptStepList list(owner);
    list.SetLoaded();
    ASSERT_TRUE(list.Reserve(1));
    ScriptStep& step = *list.GetStepPtr(0);
    // Setting a text, even an empty one, gives the step its parameter key. It has to come before
    // the path is built, since the step's options lie below that key.
    step.SetTextData(list, unistring(), 1);
    HBKey<HBAbstractKey::kMaxLength> path;
    path.Concat(step.GetParamKey(), KImportOrder);
    ASSERT_TRUE(options.Write(list.GetDataPos(), path));
    QXImportOptions fromStep(*mUser);
    step.GetImportSpec(list, fromStep);
    // The options are already stored under the step at this point. Without the flag they are not
    // read, and the target keeps its unknown table.
    EXPECT_EQ(fromStep.GetTableKey(), KUnknown);
    step.SetFlag(ScriptStep::kHasSettings, true);
    step.GetImportSpec(list, fromStep);
    EXPECT_EQ(fromStep.GetTableKey(), Key5(kTable));
    // The map written above was built before C existed and held two entries. The third shows that
    // the step's options are synced with the table after reading.
    EXPECT_EQ(fromStep.GetFieldMap().size(), 3u);
}

}  // namespace
}  // namespace Quarn
