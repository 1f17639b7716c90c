#pragma once
// What the catalog fuzz targets share: a plain catalog of plain members at the value-list
// catalog's path, and small helpers to check an invariant and spell key paths and bytes.

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Keys/HBKey.h"
#include "fuzz/StorageFuzz.h"

namespace Quarn::CatalogFuzz {

using Path = HBKey<HBAbstractKey::kMaxLength>;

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

inline Path Join(std::initializer_list<const HBAbstractKey*> parts) {
    Path path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

}  // namespace Quarn::CatalogFuzz
