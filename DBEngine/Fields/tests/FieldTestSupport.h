#pragma once
// A database file with one file user whose privilege, privilege-set and table-proxy
// answers a test sets, and helpers to write a field's stored records byte by byte and to
// make fields with a definition, for the field tests.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn::FieldTest {

using CatalogTest::Path;
using CatalogTest::Text;

// A privilege set that gives every field the same access and counts the questions.
class CountingPrivileges : public DBPrivileges {
public:
    int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey&) const override {
        ++mAsked;
        return mAccess;
    }
    int GetRowAccessLevel(const HBSerialKey<5>&, int) const override { return 1; }

    int mAccess = 3;
    mutable int mAsked = 0;
};

// The privilege-set catalog: one set (mName) names every field when mUses is set.
class FixedPrivilegeSets : public DBPrivilegesCatalogAccess {
public:
    DBError FindFieldReference(const std::vector<HBSerialKey<5>>&, const HBSerialKey<5>&, HBSerialKey<5>& set,
                               unistring& name) const override {
        set = KUnknown;
        if (!mUses) return 0;
        set = HBSerialKey<5>(1);
        name = mName;
        return 0;
    }

    bool mUses = false;
    unistring mName = Text("Data Entry");
};

// A table proxy whose table key a test sets (KUnknown: the table is gone).
class FixedTableProxy : public DBTableProxy {
public:
    explicit FixedTableProxy(const DBFileUser& user) : mUser(user) { mTable = KUnknown; }
    const DBFileUser& GetFileUser() const override { return mUser; }
    const HBSerialKey<5>& GetTableKey() const override { return mTable; }
    int GetRowAccessLevel(int) const override { return 1; }
    void ProcessNotifications() const override {}
    DBFieldCatalog* PeekFieldCatalog() const override { return nullptr; }

    const DBFileUser& mUser;
    HBSerialKey<5> mTable;
};

// A file user whose seams answer what the test sets; by default as a plain file user. Base
// is the kind of file user it is (a host's, for the tests of calls a host performs).
template <class Base = DBFileUser>
class TestFileUserOn : public Base {
public:
    using Base::Base;
    bool HasGlobalAccess() const override { return mGlobal; }
    DBPrivilegesRef GetPrivileges() const override { return mGlobal ? nullptr : mPrivileges; }
    const DBPrivilegesCatalogAccess* GetPrivilegesCatalog() const override { return mPrivilegeSets; }
    bool IsUserSpoofed() const override { return mSpoofed; }
    // The proxy set (or the one mProxyOf picks for the table), or none: the session's
    // table manager makes none for these tests.
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        return mProxyOf ? mProxyOf(table) : mProxy;
    }
    DBError OnDataRequest(const DBCursor& cursor, const DBField& field, short repetition,
                          DBData& data) const override {
        if (mOnCursorDataRequest) return mOnCursorDataRequest(cursor, field, repetition, data);
        return mOnDataRequest ? mOnDataRequest(field, repetition, data)
                              : Base::OnDataRequest(cursor, field, repetition, data);
    }
    // The change hooks the table proxies called, in order.
    struct DataChange {
        unsigned long kind;
        const DBTableProxy* proxy;
        std::vector<uint64_t> ids;  // the record, or the listed records
        bool field;                 // a field was named
    };
    void OnDataChange(const unsigned long& kind, const DBTableProxy& proxy, const HBSerialKey<9>* rid,
                      const DBFieldSpec* spec) const override {
        DataChange change{kind, &proxy, {}, spec != nullptr};
        if (rid) change.ids.push_back(rid->GetSerialKeyValue());
        mDataChanges.push_back(std::move(change));
    }
    void OnDataChange(const unsigned long& kind, const DBTableProxy& proxy, const DBRidList& rids, DBRidListIter&,
                      const DBFieldSpec* spec) const override {
        DataChange change{kind, &proxy, {}, spec != nullptr};
        HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
        while (rids.NextAfter(rid, rid)) change.ids.push_back(rid.GetSerialKeyValue());
        mDataChanges.push_back(std::move(change));
    }
    // The find-request notices, in order: kind, request id (0 for none), whether a field
    // was named.
    struct RequestChange {
        unsigned long kind;
        uint64_t id;
        bool field;
        bool operator==(const RequestChange&) const = default;
    };
    void OnFindRequestChange(unsigned long kind, const DBTableProxy&, const DBRequestSet&,
                             const HBSerialKey<9>* request, const DBFieldSpec* spec) const override {
        mRequestChanges.push_back({kind, request ? request->GetSerialKeyValue() : 0, spec != nullptr});
    }
    // How many changes of the kind reached the hooks.
    int CountDataChanges(unsigned long kind) const {
        int n = 0;
        for (const DataChange& change : mDataChanges) n += change.kind == kind;
        return n;
    }

    bool mGlobal = true;
    bool mSpoofed = false;
    const DBPrivileges* mPrivileges = nullptr;
    const DBPrivilegesCatalogAccess* mPrivilegeSets = nullptr;
    DBTableProxy* mProxy = nullptr;
    std::function<DBTableProxy*(const HBSerialKey<5>&)> mProxyOf;
    // The value typed on screen, when set.
    std::function<DBError(const DBField&, short, DBData&)> mOnDataRequest;
    // The same for a hook that asks the cursor which record is read (before mOnDataRequest).
    std::function<DBError(const DBCursor&, const DBField&, short, DBData&)> mOnCursorDataRequest;
    mutable std::vector<DataChange> mDataChanges;
    mutable std::vector<RequestChange> mRequestChanges;
};
using TestFileUser = TestFileUserOn<>;

// The definition of a field in a few words.
struct Definition {
    DBField::FieldType mType = DBField::kNormal;
    DBDataType mData = kDBText;
    unsigned long mOptions = 0;
    unsigned long mValidation = 0;
    uint16_t mRepetitions = 1;
    uint8_t mAutoEnterKind = 0;
    uint32_t mLanguage = 0;

    DBField::FieldDefinition Stored() const {
        DBField::FieldDefinition definition;
        definition.mFieldType = mType;
        definition.mDataType = uint8_t(mData);
        definition.mOptions = uint32_t(mOptions);
        definition.mValidationOptions = uint32_t(mValidation);
        definition.mMaxRepetitions = mRepetitions;
        definition.mAutoEnterKind = mAutoEnterKind;
        definition.mIndexLanguage = mLanguage;
        return definition;
    }
};

class FieldFile : public CatalogTest::CatalogFile {
protected:
    void SetUp() override {
        CatalogTest::CatalogFile::SetUp();
        UseLocale(Locale::kEnglish);
    }
    void TearDown() override {
        mCatalog = nullptr;
        CatalogTest::CatalogFile::TearDown();
    }

    // Makes the file user anew with a locale, and the table's field catalog on it.
    void UseLocale(Locale::Type locale) {
        mCatalog = nullptr;
        DropUser();
        mFile = std::make_unique<DBFile>(mStorage.get());
        auto user = std::make_unique<TestFileUser>(Locale(locale), &mSession, mFile.get());
        mTestUser = user.get();
        mUser = std::move(user);
        mCatalog = new DBFieldCatalog(*mUser, Table(), false);
    }

    // Base tables' keys (first serial byte 0x80 to 0xCF).
    static HBSerialKey<5> Table() { return HBSerialKey<5>(129); }
    static HBSerialKey<5> OtherTable() { return HBSerialKey<5>(130); }
    static HBSerialKey<5> FieldKey(uint64_t n) { return HBSerialKey<5>(n); }

    // The path of a field's node in the file: table, KCatalog, KItems, field.
    static Path NodePath(const HBAbstractKey& table, const HBAbstractKey& field) {
        Path path{std::in_place, 0};
        path.Concat(table, KCatalog, KItems, field);
        return path;
    }

    // Writes raw bytes under a key word in a field's node, making the node.
    void PutRaw(const HBAbstractKey& field, const HBAbstractKey& word, const void* bytes, size_t length,
                const HBAbstractKey& table = Table()) {
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        node.SetAnchor(root, NodePath(table, field));
        node.Put(word, bytes, uint32_t(length));
        node.Disassociate();
        mUser->NotifyCatalogChange(NodePath(table, field), true);
    }
    void PutRaw(const HBAbstractKey& field, const HBAbstractKey& word, const std::string& bytes,
                const HBAbstractKey& table = Table()) {
        PutRaw(field, word, bytes.data(), bytes.size(), table);
    }
    // Makes the table's field catalog exist: its index node holds a value.
    void StoreCatalog(const HBAbstractKey& table) {
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path{std::in_place, 0};
        path.Concat(table, KCatalog, KIndex);
        node.SetAnchor(root, path);
        node.Put(KModCount, HBSerialKey<5>(1));
        node.Disassociate();
    }
    void PutName(const HBAbstractKey& field, const char* name) {
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        node.SetAnchor(root, NodePath(Table(), field));
        node.Put(KName, Text(name));
        node.Disassociate();
    }
    // Writes a text under a key word in a field's node of the table.
    void PutText(uint64_t field, const HBAbstractKey& word, const char* text) {
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        node.SetAnchor(root, NodePath(Table(), FieldKey(field)));
        ASSERT_TRUE(node.Put(word, Text(text)));
        node.Disassociate();
        mUser->NotifyCatalogChange(NodePath(Table(), FieldKey(field)), true);
    }
    // Puts one entry into a table's trigger list of a key: when the key changes, the
    // dependent field follows, in the order of the order keys.
    void Trigger(const HBAbstractKey& list, uint64_t order, uint8_t type, uint8_t flags, uint64_t dependent,
                 const HBAbstractKey& table = Table()) {
        unsigned char bytes[DBDepend::DBTriggerRec::kMaxRead];
        const uint32_t size = DBDepend::DBTriggerRec(type, flags, FieldKey(dependent)).Write(bytes);
        ASSERT_GT(size, 0u);
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path{std::in_place, 0};
        path.Concat(KCatalog, KAliases, KIndex, KDependencies, table);
        path.Append(list);
        HBPosition node(root, path);
        ASSERT_TRUE(node.Put(HBSerialKey<11>(order), bytes, size));
        node.Disassociate();
        root.Disassociate();
    }
    // The 26 stored bytes of a definition.
    static std::string Bytes(const DBField::FieldDefinition& definition) {
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    // Stores a field of the table with its definition under KType and returns its key.
    HBSerialKey<5> StoreField(uint64_t n, const Definition& definition, const HBAbstractKey& table = Table()) {
        StoreCatalog(table);
        PutRaw(FieldKey(n), KType, Bytes(definition.Stored()), table);
        return FieldKey(n);
    }
    // A field object of the table's catalog whose in-memory definition is set, nothing
    // stored (the setters do not write outside an edit).
    std::unique_ptr<DBField> MakeField(uint64_t n, const Definition& definition) {
        auto field = std::make_unique<DBField>(*mCatalog, FieldKey(n));
        field->SetFieldType(definition.mType);
        field->SetDataType(definition.mData);
        field->SetOptions(definition.mOptions);
        field->SetValidationOptions(definition.mValidation);
        field->SetMaxRepetitions(definition.mRepetitions);
        field->SetAutoEnterKind(definition.mAutoEnterKind);
        field->SetIndexLanguage(definition.mLanguage);
        return field;
    }

    // A 14-byte field spec as stored inside the records.
    static std::string SpecBytes(const HBSerialKey<5>& table, const HBSerialKey<5>& field, uint16_t repetition) {
        std::string bytes(14, '\0');
        std::memcpy(&bytes[0], table.Bytes(), size_t(table.Length()) + 1);
        std::memcpy(&bytes[6], field.Bytes(), size_t(field.Length()) + 1);
        bytes[12] = char(repetition >> 8);
        bytes[13] = char(repetition);
        return bytes;
    }
    static std::string KeyBytes6(const HBAbstractKey& key) {
        std::string bytes(6, '\0');
        std::memcpy(&bytes[0], key.Bytes(), size_t(key.Length()) + 1);
        return bytes;
    }
    // The 30-byte summary record.
    static std::string SummaryBytes(uint8_t kind, uint8_t options, const HBSerialKey<5>& summarizedTable,
                                    const HBSerialKey<5>& summarized, const HBSerialKey<5>& auxTable,
                                    const HBSerialKey<5>& aux) {
        std::string bytes;
        bytes += char(kind);
        bytes += char(options);
        bytes += SpecBytes(summarizedTable, summarized, 1);
        bytes += SpecBytes(auxTable, aux, 1);
        return bytes;
    }
    // Writes a definition into a field open for editing.
    static void Define(DBField& field, const Definition& definition) {
        field.SetFieldType(definition.mType);
        field.SetDataType(definition.mData);
        field.SetOptions(definition.mOptions);
        field.SetValidationOptions(definition.mValidation);
        field.SetMaxRepetitions(definition.mRepetitions);
        field.SetAutoEnterKind(definition.mAutoEnterKind);
        field.SetIndexLanguage(definition.mLanguage);
    }
    // A new field of the table with a name and a definition, committed through a schema
    // edit of its own; its key.
    HBSerialKey<5> CommitField(const char* name, const Definition& definition) {
        HBSerialKey<5> key = Unknown();
        DBSchema schema(*mUser);
        DBFieldCatalog* catalog = schema.GetFieldCatalog(Table(), false);
        EXPECT_NE(catalog, nullptr);
        if (!catalog) return key;
        EXPECT_EQ(0, catalog->Open());
        DBField field(*catalog, KNull);
        EXPECT_EQ(0, field.Create(nullptr));
        // A name with spaces at its ends is kept with the warning.
        const unistring text = Text(name);
        const bool spaced = !text.empty() && (text[0] == u' ' || text.back() == u' ');
        EXPECT_EQ(spaced ? 8200 : 0, field.SetName(text)) << name;
        Define(field, definition);
        EXPECT_EQ(0, field.Commit(true, nullptr)) << name;
        key = field.GetKey();
        // A field that needs a pass over the records leaves its work pending (3); the
        // tests start from none.
        const DBError committed = schema.Commit(nullptr);
        EXPECT_TRUE(committed == 0 || committed == 3) << name << " " << committed;
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path deferred{std::in_place, 0};
        deferred.Concat(Table(), KCatalog, KIndex, KDeferred);
        root.Delete(deferred);
        root.Disassociate();
        mUser->NotifyCatalogChange(deferred, true);
        return key;
    }

    static HBSerialKey<5> Unknown() {
        HBSerialKey<5> key;
        key = KUnknown;
        return key;
    }

    LockTest::ScriptedLockManager mLocks;
    TestFileUser* mTestUser = nullptr;
    RefCountedObjPtr<DBFieldCatalog> mCatalog;
};

}  // namespace Quarn::FieldTest
