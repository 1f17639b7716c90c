#pragma once
// What the catalog fuzz targets share: the file, lock manager, database file and session
// they work in, a plain catalog of plain members at the value-list catalog's path, and
// small helpers to check an invariant and spell key paths and bytes.

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "fuzz/StorageFuzz.h"

namespace Quarn::CatalogFuzz {

using Path = HBKey<HBAbstractKey::kMaxLength>;

// Grants every lock: the targets are about the stored bytes, not about conflicts.
class GrantingLockManager : public DBLockManager {
public:
    DBError Lock(DBLockType type, const DBFileUser& user, const HBAbstractKey& path, unsigned long, HBAbstractKey*,
                 std::unique_ptr<DBLock>& lock) override {
        lock = std::make_unique<DBLock>(user, path, type);
        return 0;
    }
    DBError Upgrade(DBLock&, DBLockType, unsigned long) override { return 0; }
    DBError Unlock(DBLock&, unsigned long) override { return 0; }
};

// A fresh storage file, made once per target, with a granting lock manager installed and
// the database file and session a file user is made on.
struct Setting {
    explicit Setting(const char* fileName)
        : file((unistring::SetupEncodingTable(), StorageFuzz::FreshFile(fileName))), database(file.get()), session(1) {
        DBLockManager::Install(&locks);
    }
    std::unique_ptr<HBFile> file;
    GrantingLockManager locks;
    DBFile database;
    DBSession session;
};

class PlainCatalog : public DBCatalog {
public:
    explicit PlainCatalog(const DBFileUser& user) : DBCatalog(user, KValueLists, 0) {}
    ~PlainCatalog() override { LeaveFileUser(); }
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override { return new DBCatalogMember(*this, key); }
    void GetCatalogKeyPath(HBAbstractKey& path) const override { path = KValueLists; }
};

inline void Check(bool ok) {
    if (!ok) std::abort();
}

// Fewer than most input bytes, after a count byte.
inline std::string Bytes(StorageFuzz::Reader& in, int most) {
    std::string bytes;
    const int n = in.Byte() % most;
    for (int i = 0; i < n; ++i) bytes.push_back(char(in.Byte()));
    return bytes;
}

// A key of up to most bytes from the input, whatever its bytes say.
inline HBKey<255> RawKey(StorageFuzz::Reader& in, unsigned most) {
    HBKey<255> key{std::in_place, 0};
    const unsigned length = in.Byte() % (most + 1);
    key.Bytes()[0] = static_cast<unsigned char>(length);
    for (unsigned i = 1; i <= length; ++i) key.Bytes()[i] = in.Byte();
    return key;
}

inline Path Join(std::initializer_list<const HBAbstractKey*> parts) {
    Path path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

// Empties a table's node and makes its field catalog exist (its index node holds a value),
// so that each input starts from a table without fields.
inline void StartTable(HBPosition& root, const HBAbstractKey& table) {
    root.Delete(table);
    Path catalogIndex = Join({&table, &KCatalog, &KIndex});
    HBPosition node;
    node.SetAnchor(root, catalogIndex);
    node.Put(KModCount, HBSerialKey<5>(1));
    node.Disassociate();
}

}  // namespace Quarn::CatalogFuzz
