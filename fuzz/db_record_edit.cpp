// Records edited through the record cursor in one transaction, over field definitions,
// stored records and stored modification counts from the input (sound or damaged): a
// script of field writes, opens, releases and flushes. Every write answers the code its
// field and repetition call for; a value written reads back through its cursor until the
// next write of that repetition; the database file is never written by an edit; record
// locks are held once per opened record and all given back at the end.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Cursors/tests/MemoryRowSet.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Files/FreeSpaceProbe.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Path;

namespace {

std::u16string UnitsOf(const TextBuffer& text) {
    const unsigned long n = text.GetLength();
    return n ? std::u16string(reinterpret_cast<const char16_t*>(text.GetPointer(0, n)), n) : std::u16string();
}

const HBSerialKey<5> kTable(129);
constexpr int kFields = 4;
constexpr uint64_t kRecords = 3;

// Grants every lock and counts those held.
class CountingLocks : public DBLockManager {
public:
    using DBLockManager::Lock;
    using DBLockManager::Unlock;
    DBError Lock(DBLockType type, const DBFileUser& user, const HBAbstractKey& path, unsigned long,
                 HBAbstractKey* modCount, std::unique_ptr<DBLock>& lock) override {
        if (modCount) *modCount = HBKey<1>(std::in_place, 0);
        lock = std::make_unique<DBLock>(user, path, type);
        if (type == kSharedEdit) ++mRecordLocks;
        return 0;
    }
    DBError Upgrade(DBLock&, DBLockType, unsigned long) override { return 0; }
    DBError Unlock(DBLock& lock, unsigned long) override {
        if (lock.mType == kSharedEdit) --mRecordLocks;
        return 0;
    }
    int mRecordLocks = 0;
};

class Proxy : public DBTableProxy {
public:
    explicit Proxy(const DBFileUser& user) : mUser(user) {}
    const DBFileUser& GetFileUser() const override { return mUser; }
    const HBSerialKey<5>& GetTableKey() const override { return kTable; }
    int GetRowAccessLevel(int) const override { return 1; }
    void ProcessNotifications() const override {}
    DBFieldCatalog* PeekFieldCatalog() const override { return nullptr; }
    uint32_t GetChangeCount() const override { return mChanges; }
    DBError GetGlobalRowPos(HBPosition& position) const override {
        HBPosition root;
        if (!root.SetAnchorToRoot(mUser.GetTempFile())) return DBError::kFileMissing;
        Path path{std::in_place, 0};
        path.Concat(kTable, KGlobal);
        position.SetAnchor(root, path);
        return position.IsValid() ? 0 : DBError::kRecordMissing;
    }
    const DBFileUser& mUser;
    // Raised by the target after every write, as the table's notice handling will.
    uint32_t mChanges = 0;
};

class User : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    DBTableProxy* GetTableProxy(const HBSerialKey<5>&) const override { return mProxy; }
    DBTableProxy* mProxy = nullptr;
};

int64_t Plenty(const File&) { return int64_t(1) << 40; }

Path RecordPath(uint64_t id) {
    Path path{std::in_place, 0};
    path.Concat(kTable, KItems, HBSerialKey<9>(id));
    return path;
}

// A modification count as stored: sound, absent or the input's bytes.
void StoreModCount(HBPosition& record, StorageFuzz::Reader& in) {
    const uint8_t choice = in.Byte();
    if (choice < 0x40) return;
    if (choice < 0xC0) {
        record.Put(KModCount, HBSerialKey<9>(1 + in.Byte() % 8));
        return;
    }
    const std::string bytes = CatalogFuzz::Bytes(in, 12);
    record.Put(KModCount, bytes.data(), uint32_t(bytes.size()));
}

// Every record node of the database file's table, as bytes, to see that edits leave it.
std::string Snapshot(HBFile* file) {
    std::string all;
    HBPosition root;
    Check(root.SetAnchorToRoot(file));
    for (uint64_t id = 1; id <= kRecords; ++id) {
        HBPosition record;
        if (!record.GetAnchor(root, RecordPath(id))) continue;
        HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
        char bytes[256];
        uint32_t length = 0;
        record.GetBegin();
        while (record.GetNext(key, bytes, length, sizeof bytes) != HBPosition::kNoEntry) {
            all.append(reinterpret_cast<const char*>(key.Bytes()), size_t(key.Length()) + 1);
            all.append(bytes, length < sizeof bytes ? length : sizeof bytes);
            all.push_back('|');
        }
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("record_edit.qx7");
    static CountingLocks locks;
    static const bool installed = (DBLockManager::Install(&locks), FreeSpaceProbe::Install(&Plenty), true);
    (void)installed;
    StorageFuzz::Reader in{data, size};

    // The fields: type, options and repetitions from the input; every one holds text.
    HBPosition root;
    Check(root.SetAnchorToRoot(setting.file.get()));
    CatalogFuzz::StartTable(root, kTable);
    struct Shape {
        bool normal, global, unstored;
        int repetitions;
    } shapes[kFields + 1];
    for (int n = 1; n <= kFields; ++n) {
        const uint8_t bits = in.Byte();
        DBField::FieldDefinition definition;
        definition.mFieldType = (bits & 3) == 3 ? DBField::kCalculation : DBField::kNormal;
        definition.mDataType = uint8_t(kDBText);
        definition.mOptions = ((bits & 4) ? uint32_t(DBField::kGlobal) : 0u) | ((bits & 8) ? uint32_t(DBField::kUnstored) : 0u);
        definition.mMaxRepetitions = uint16_t(1 + (bits >> 4) % 3);
        shapes[n] = {definition.mFieldType == DBField::kNormal, (bits & 4) != 0, (bits & 8) != 0,
                     definition.mMaxRepetitions};
        Path path{std::in_place, 0};
        path.Concat(kTable, KCatalog, KItems, HBSerialKey<5>(n));
        HBPosition node;
        node.SetAnchor(root, path);
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        node.Put(KType, bytes, sizeof bytes);
    }
    // The records, with their stored modification counts.
    for (uint64_t id = 1; id <= kRecords; ++id) {
        HBPosition record(root, RecordPath(id));
        StoreModCount(record, in);
        record.Put(HBSerialKey<5>(9), "x", 1);
    }
    root.Disassociate();

    RefCountedObjPtr<User> user = new User(Locale(Locale::kEnglish), &setting.session, &setting.database);
    Proxy proxy(*user);
    user->mProxy = &proxy;
    {
        // Copies in the temporary file left from before, with counts of their own.
        HBPosition tempRoot;
        Check(tempRoot.SetAnchorToRoot(user->GetTempFile()));
        for (uint64_t id = 1; id <= kRecords; ++id) {
            tempRoot.Delete(RecordPath(id));
            if (in.Byte() & 1) {
                HBPosition copy(tempRoot, RecordPath(id));
                StoreModCount(copy, in);
            }
        }
    }
    RefCountedObjPtr<DBFieldCatalog> catalog = new DBFieldCatalog(*user, kTable, false);
    const std::string before = Snapshot(setting.file.get());
    const bool lockless = in.Byte() & 1;

    {
        DBTransaction transaction;
        DBRowSetPtr set(new CursorTest::MemoryRowSet(user.Get(), kTable, {1, 2, 3}));
        std::unique_ptr<DBRecordCursor> cursors[kRecords + 1];
        for (uint64_t id = 1; id <= kRecords; ++id) {
            cursors[id] = std::make_unique<DBRecordCursor>();
            cursors[id]->SetRowSet(set);
            cursors[id]->Set(HBSerialKey<9>(id));
            if (lockless) cursors[id]->SetAccessFlags(DBCursor::kCursorNoRecordLocks);
        }
        // (record, field, repetition) -> the text last written; record 0 for globals.
        std::map<std::tuple<uint64_t, int, int>, std::u16string> model;
        std::set<uint64_t> opened;
        for (int step = 0; step < 24 && in.More(); ++step) {
            const uint8_t op = in.Byte();
            const uint64_t id = 1 + (op >> 2) % kRecords;
            const DBRecordCursor& cursor = *cursors[id];
            switch (op & 3) {
                case 0:
                case 1: {
                    const int n = 1 + in.Byte() % kFields;
                    const int repetition = int(in.Byte() % 5);
                    std::u16string text;
                    for (int i = in.Byte() % 6; i > 0; --i) text.push_back(char16_t(u'a' + in.Byte() % 26));
                    DBField field(*catalog, HBSerialKey<5>(n));
                    DBData value;
                    Check(value.SetAsText(reinterpret_cast<const unsigned short*>(text.data()), text.size(),
                                          user->GetLocale(), kDBText) == 0);
                    const DBFieldSpec spec(kTable, HBSerialKey<5>(n), short(repetition));
                    const DBError error = cursor.PutData(transaction, value, spec, field, nullptr, false);
                    const Shape& shape = shapes[n];
                    int expected = 0;
                    if (!shape.normal) expected = 201;
                    else if (repetition < 1 || repetition > shape.repetitions) expected = 111;
                    else if (shape.unstored) expected = 5;
                    Check(error.Code() == expected);
                    if (expected != 0) break;
                    ++proxy.mChanges;
                    model[{shape.global ? 0 : id, n, repetition}] = text;
                    if (!shape.global) opened.insert(id);
                    break;
                }
                case 2:
                    Check(cursor.OpenRow(transaction) == 0);
                    opened.insert(id);
                    break;
                case 3:
                    cursor.Flush();
                    break;
            }
            // Whatever was written reads back through the cursors.
            for (const auto& [where, text] : model) {
                const auto& [record, n, repetition] = where;
                DBField field(*catalog, HBSerialKey<5>(n));
                DBData value;
                const DBRecordCursor& reader = *cursors[record == 0 ? id : record];
                Check(reader.GetData(value, DBFieldSpec(kTable, HBSerialKey<5>(n), short(repetition)), field, 0, 0) == 0);
                Check(UnitsOf(value.GetAsText().GetTextBuffer()) == text);
            }
            Check(locks.mRecordLocks == (lockless ? 0 : int(opened.size())));
        }
        DBRecordCursor::ReleaseRowLocks(transaction, 0);
        Check(locks.mRecordLocks == 0);
    }
    Check(Snapshot(setting.file.get()) == before);
    return 0;
}
