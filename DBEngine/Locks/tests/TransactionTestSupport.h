#pragma once
// A database file with two tables for record transactions: table 129 with three indexed
// fields (a text, a number, a text), table 130 with an indexed text and a text that must
// not be empty at commit. Each table has a proxy keeping its master list, records written
// straight into the file, and cursors on row sets that take new records. The lock manager
// is the fixture's scripted one; values are typed through the cursor and read back from
// the database file.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Cursors/tests/MemoryRowSet.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Fields/tests/FieldTestSupport.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/tests/IndexPostings.h"
#include "DBEngine/Sets/tests/SetTestSupport.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Files/FreeSpaceProbe.h"

namespace Quarn::TransactionTest {

using CatalogTest::Path;
using CursorTest::Rid;

inline HBSerialKey<5> Key5(uint64_t n) { return HBSerialKey<5>(n); }

// A file user whose proxies are the test's, one per table.
class TablesUser : public FieldTest::TestFileUser {
public:
    using FieldTest::TestFileUserOn<>::TestFileUserOn;
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        auto found = mProxies.find(table.GetSerialKeyValue());
        if (found != mProxies.end()) return found->second;
        // Temporary tables (those of value lists) get the session's proxies.
        return DBTableProxy::IsTempTableId(table) ? DBFileUser::GetTableProxy(table) : nullptr;
    }
    std::map<uint64_t, DBTableProxy*> mProxies;
};

using CursorTest::GrowingSet;

class TwoTables : public FieldTest::FieldFile {
protected:
    static constexpr uint64_t kTableA = 129, kTableB = 130;
    // Fields: of A, 1 text, 2 number, 3 text, all indexed; of B, 1 indexed text, 2 a text
    // that must not be empty.
    static constexpr uint64_t kText = 1, kNumber = 2, kNote = 3, kName = 1, kRequired = 2;
    static constexpr int kRequiredFailed = 509;

    void SetUp() override {
        FieldTest::FieldFile::SetUp();
        mPreviousProbe = FreeSpaceProbe::Install(&Enough);
        mCatalog = nullptr;
        DropUser();
        mFile = std::make_unique<DBFile>(mStorage.get());
        auto user = std::make_unique<TablesUser>(Locale(Locale::kEnglish), &mSession, mFile.get());
        mTables = user.get();
        mTestUser = user.get();
        mUser = std::move(user);
        mUser->AddReference();  // sets hold counted references to it
        mCatalog = new DBFieldCatalog(*mUser, Table(), false);

        const unsigned long valueIndex = DBField::kIndexKind0;
        StoreField(kText, Def(kDBText, 0, valueIndex), Key5(kTableA));
        StoreField(kNumber, Def(kDBNumber, 0, valueIndex), Key5(kTableA));
        StoreField(kNote, Def(kDBText, 0, valueIndex), Key5(kTableA));
        StoreField(kName, Def(kDBText, 0, valueIndex), Key5(kTableB));
        StoreField(kRequired, Def(kDBText, DBField::kNotEmpty | DBField::kValidateAlways, 0), Key5(kTableB));
        // Table B checks its required field at every commit.
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path list{std::in_place, 0};
        list.Concat(KCatalog, KAliases, KIndex, KDependencies, Key5(kTableB));
        list.Append(KRequired);
        HBPosition required(root, list);
        HBPosition always(required, KBegin);
        ASSERT_TRUE(always.PutNode(Key5(kRequired)));
        ASSERT_TRUE(required.PutNode(Key5(kRequired)));
        always.Disassociate();
        required.Disassociate();
        root.Disassociate();

        for (uint64_t table : {kTableA, kTableB}) {
            mProxies[table] = std::make_unique<SetTest::StoredTableProxy>(*mUser, Key5(table));
            mTables->mProxies[table] = mProxies[table].get();
            mSets[table] = RefCountedObjPtr<GrowingSet>(new GrowingSet(mUser.get(), Key5(table), {}));
        }
    }
    void TearDown() override {
        for (auto& [table, proxy] : mProxies) proxy->ClearIndexSets();
        mSets.clear();
        if (mTables) mTables->mProxies.clear();
        mProxies.clear();
        FreeSpaceProbe::Install(mPreviousProbe);
        FieldTest::FieldFile::TearDown();
    }
    static int64_t Enough(const File&) { return DBSession::sMinDiskSpaceForWrites; }
    static FieldTest::Definition Def(DBDataType type, unsigned long validation, unsigned long options) {
        FieldTest::Definition definition;
        definition.mData = type;
        definition.mValidation = validation;
        definition.mOptions = options;
        return definition;
    }

    // A record stored straight in the file: its values and its place in the master lists.
    void Seed(uint64_t table, uint64_t id, const std::map<uint64_t, std::string>& values) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path{std::in_place, 0};
        path.Concat(Key5(table), KItems, Rid(id));
        HBPosition record(root, path);
        for (const auto& [field, text] : values) {
            DBField definition(*mUser, Key5(table), Key5(field));
            DBData value;
            ASSERT_EQ(0, int(value.SetAsText(text, mUser->GetLocale(), definition.GetDataType())));
            HBKey<HBAbstractKey::kMaxLength> key;
            DBFieldSpec(Key5(table), Key5(field), 1).GetFieldRepetitionKey(key);
            ASSERT_EQ(0, int(value.Save(*mUser, record, key, definition.GetDataType(), Key5(table))));
        }
        ASSERT_TRUE(record.Put(KModCount, HBSerialKey<9>(1)));
        record.Disassociate();
        // The table's issued ids go past the record's, as if it had been created.
        HBPosition items;
        Path itemsPath{std::in_place, 0};
        itemsPath.Concat(Key5(table), KItems);
        ASSERT_TRUE(items.GetAnchor(root, itemsPath));
        // A counter short of the id is set to it at once: ids may be far apart.
        HBSerialKey<9> issued{std::in_place, 0};
        ASSERT_TRUE(issued.GenerateSerialKey(items));
        if (issued.GetSerialKeyValue() < id) {
            ASSERT_TRUE(items.Put(KSerNum, HBSerialKey<9>(id)));
        }
        Path listPath{std::in_place, 0};
        listPath.Concat(Key5(table), KMasterList);
        DBRidList(mStorage.get(), listPath, false).Add(Rid(id));
        mProxies[table]->mMaster->Add(Rid(id));
        mSets[table]->AddRow(DBRow(Rid(id), 0), DBRow(DBRow::MakeKey(KEnd), 0));
    }

    // Builds the value index of every indexed field from the seeded records.
    void BuildIndexes() {
        for (auto [table, field] : {std::pair{kTableA, kText}, std::pair{kTableA, kNumber}, std::pair{kTableA, kNote},
                                    std::pair{kTableB, kName}}) {
            // The set is made in error 107 (no index yet) and builds it.
            DBIndexSetPtr set;
            (void)set.Reset(*mUser, Key5(table), Key5(field));
            ASSERT_TRUE(set) << table << "/" << field;
            ASSERT_EQ(0, int(set->IndexAll(DBField::kIndexKind0))) << table << "/" << field;
        }
    }
    DBRecordCursor On(uint64_t table, uint64_t id) {
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(mSets[table].Get()));
        cursor.Set(id == 0 ? DBRow::MakeKey(KEnd) : Rid(id));
        return cursor;
    }
    DBError Type(DBTransaction& transaction, uint64_t table, uint64_t id, uint64_t field, const std::string& text) {
        DBRecordCursor cursor = On(table, id);
        DBField definition(*mUser, Key5(table), Key5(field));
        DBData value;
        EXPECT_EQ(0, int(value.SetAsText(text, mUser->GetLocale(), definition.GetDataType())));
        return cursor.PutData(transaction, value, DBFieldSpec(Key5(table), Key5(field), 1), definition, nullptr,
                              false);
    }
    // Creates a record; its id, 0 when refused.
    uint64_t Create(DBTransaction& transaction, uint64_t table) {
        DBRecordCursor cursor = On(table, 0);
        if (cursor.Create(transaction, nullptr, true) != 0) return 0;
        return cursor.GetRowKey().GetSerialKeyValue();
    }
    // Deletes a record as the cascade does for a record without related ones.
    DBError Delete(DBTransaction& transaction, uint64_t table, uint64_t id) {
        DBRecordCursor cursor = On(table, id);
        if (transaction.GetRowState(cursor) != DBTransaction::kRowStateNew) {
            if (DBError error = cursor.LockRow(transaction); error != 0) return error;
        }
        transaction.AddRow(cursor, DBTransaction::kRowStateDeleted, true);
        return 0;
    }

    // The stored record as field -> text; absent when the file holds no record.
    bool StoredRecord(uint64_t table, uint64_t id, std::map<uint64_t, std::string>& out) {
        out.clear();
        HBPosition root, record;
        Path path{std::in_place, 0};
        path.Concat(Key5(table), KItems, Rid(id));
        if (!root.SetAnchorToRoot(mStorage.get()) || !record.GetAnchor(root, path)) return false;
        for (uint64_t field : {uint64_t(1), uint64_t(2), uint64_t(3)}) {
            HBKey<HBAbstractKey::kMaxLength> key;
            DBFieldSpec(Key5(table), Key5(field), 1).GetFieldRepetitionKey(key);
            if (record.Get(key) == HBPosition::kNoEntry) continue;
            DBField definition(*mUser, Key5(table), Key5(field));
            DBData value;
            if (value.Load(*mUser, record, key, definition.GetDataType(), 0, Key5(table)) != 0) continue;
            const std::u16string units = ValueTest::Chars(value.GetAsText());
            out[field] = std::string(units.begin(), units.end());
        }
        return true;
    }
    std::vector<uint64_t> StoredMasterList(uint64_t table) {
        Path listPath{std::in_place, 0};
        listPath.Concat(Key5(table), KMasterList);
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        if (root.Get(listPath) == HBPosition::kNoEntry) return {};
        DBRidList list(mStorage.get(), listPath, false);
        std::vector<uint64_t> ids;
        HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
        while (list.NextAfter(rid, rid)) ids.push_back(rid.GetSerialKeyValue());
        return ids;
    }
    // How many entries of a field's value index list each record, read back from the file.
    std::map<uint64_t, int> IndexPostings(uint64_t table, uint64_t field) {
        HBPosition root;
        if (!root.SetAnchorToRoot(mStorage.get())) return {};
        return IndexTest::ValueIndexPostings(root, Key5(table), Key5(field));
    }

    TablesUser* mTables = nullptr;
    std::map<uint64_t, std::unique_ptr<SetTest::StoredTableProxy>> mProxies;
    std::map<uint64_t, RefCountedObjPtr<GrowingSet>> mSets;
    FreeSpaceProbe::Probe mPreviousProbe = nullptr;
};

}  // namespace Quarn::TransactionTest
