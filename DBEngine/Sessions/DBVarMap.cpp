// Variables by name, and their stored form in a file user's cache file.

#include "DBEngine/Sessions/DBVarMap.h"

#include <algorithm>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/Unicode.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

// A stored key of a value, its length byte included, is at most this long.
constexpr unsigned kMaxStoredKey = 32;
// The types a variable's value can have: none, text, number, date, time, timestamp and
// container.
constexpr int kLastVarType = kDBContainer;

PathKey ItemKey(const HBAbstractKey& key) {
    PathKey path{std::in_place, 0};
    path.Concat(KState, KItems, key);
    return path;
}

HBSerialKey<5> NoTable() {
    HBSerialKey<5> table{std::in_place, 0};
    table = KUnknown;
    return table;
}

}  // namespace

bool DBVarMap::VarLessThan::operator()(const unistring& a, const unistring& b) const {
    // Compared unit by unit without case over the common length, so that a name holding a
    // NUL is not cut short there; then the shorter name first.
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const unsigned short x[2] = {a[i], 0};
        const unsigned short y[2] = {b[i], 0};
        if (x[0] == y[0]) continue;
        if (const int order = Unicode::StringCaseCompare(x, y, 1); order != 0) return order < 0;
    }
    return a.size() < b.size();
}

DBVarMap::~DBVarMap() = default;

void DBVarMap::ClearVariables() { mMap.clear(); }

void DBVarMap::MoveVariablesFrom(DBVarMap& other) {
    if (&other == this) {
        ClearVariables();
        return;
    }
    ClearVariables();
    mMap.swap(other.mMap);
}

bool DBVarMap::DeleteVariable(const unistring& name) { return mMap.erase(name) > 0; }

DBData* DBVarMap::GetVariableValue(const unistring& name) const {
    const auto found = mMap.find(name);
    return found == mMap.end() ? nullptr : found->second.get();
}

void DBVarMap::SetVariableValue(const unistring& name, DBData* value) {
    const auto found = mMap.find(name);
    if (found == mMap.end()) {
        mMap.emplace(name, std::unique_ptr<DBData>(value));
        return;
    }
    // The same object back after a change in place stays; another one replaces the old
    // value, which would otherwise be lost.
    if (found->second.get() != value) found->second.reset(value);
}

bool StreamOutVarMap(SwapOStream& stream, const DBFileUser& fileUser, const DBVarMap& map) {
    HBFile* cache = fileUser.GetCacheFile();
    HBPosition root;
    if (!map.empty() && (!cache || !root.SetAnchorToRoot(cache))) return false;
    const HBSerialKey<5> table = NoTable();
    bool saved = true;
    for (const auto& [name, value] : map) {
        // An empty name would read back as the end of the map.
        if (name.empty()) continue;
        // A fresh node for each value: a temporary name may still be in use.
        HBKey<11> key{std::in_place, 0};
        PathKey path;
        do {
            cache->GetNextTempKey(key);
            path = ItemKey(key);
        } while (root.Get(path) != HBPosition::kNoEntry);

        SCSUCompressFromUnistring compress(name);
        stream.Put(compress);
        const DBDataType type = value ? value->GetDataType() : kDBNone;
        const unsigned char typeByte = static_cast<unsigned char>(type >= 0 && type <= kLastVarType ? type : kDBNone);
        stream.PutBytes(&typeByte, 1);
        stream.PutBytes(key.Bytes(), key.Length() + 1u);
        if (value && !value->IsEmpty() && value->Save(fileUser, root, path, DBDataType(typeByte), table) != 0)
            saved = false;
    }
    const unistring end;
    SCSUCompressFromUnistring compress(end);
    stream.Put(compress);
    if (!map.empty()) root.Disassociate();
    return saved && stream.GetOStream().good();
}

void StreamInVarMap(SwapIStream& stream, const DBFileUser& fileUser, DBVarMap& map) {
    HBFile* cache = fileUser.GetCacheFile();
    HBPosition root;
    const bool anchored = cache && root.SetAnchorToRoot(cache);
    const HBSerialKey<5> table = NoTable();
    for (;;) {
        unistring name;
        SCSUExpandToUnistring expand(name);
        if (!stream.Get(expand) || name.empty()) break;
        unsigned char type = 0;
        unsigned char raw[kMaxStoredKey] = {};
        if (!stream.GetBytes(&type, 1) || type > kLastVarType) break;
        if (!stream.GetBytes(raw, 1) || raw[0] == 0 || raw[0] >= kMaxStoredKey) break;
        if (!stream.GetBytes(raw + 1, raw[0]) || !HBAbstractKey::IsValid(raw)) break;
        PathKey key{std::in_place, 0};
        key = raw;
        auto value = std::make_unique<DBData>();
        if (anchored) (void)value->Load(fileUser, root, ItemKey(key), DBDataType(type), 65535, table);
        map.SetVariableValue(name, value.release());
    }
    if (anchored) root.Disassociate();
}

}  // namespace Quarn
