/*
 * Keeps a file's font table: it issues the 16-bit ids, finds an id by font name and code set, and
 * adds entries. CreateNewEntry drives an addition: it opens the catalog if need be, creates the
 * entry, stores its code set and name, then commits. A search tries the id remembered in mFound
 * first and falls back to the catalog's name list; either way the entry itself is read before its
 * id is given out. The map is shared under mFoundMutex, while GenerateMemberKey relies on the
 * catalog's open edit.
 */
#include "DBEngine/Schema/DBFontCatalog.h"

#include <cstring>
#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

namespace {

using Iterator = DBMemberTypedIterator<DBFontEntry>;
using AnyKey = HBKey<HBAbstractKey::kMaxLength>;

// A placeholder key for members made before a real one is known: the iterators are handed such a
// member, and SearchForNameAndCodeSet replaces the key through SetKey.
constexpr uint16_t kPrototypeId = 0xFFFF;
// Opening the table for an addition: attempts, and the pause after each failed one.
constexpr int kOpenAttempts = 3;
// The pause follows the last failed attempt too, so a CreateNewEntry that cannot open the catalog
// holds its thread for at least 3 x 250 = 750 ms.
constexpr unsigned long kOpenRetryPause = 250;

// A stored font id: 03 02 hi lo; false for anything else.
bool ReadFontId(const HBAbstractKey& key, uint16_t& id) {
    // Byte 0 counts the bytes after it and byte 1 those of the sub-key, so 03 02 01 04 reads as
    // 0x0104 = 260. On a mismatch id keeps the caller's value.
    const unsigned char* bytes = key.Bytes();
    if (bytes[0] != 3 || bytes[1] != 2) return false;
    id = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
    return true;
}

// The code set of an entry, kNoCodeSet when it has none.
uint16_t CodeSetOf(const DBFontEntry& entry) {
    uint8_t codeSet = 0;
    return entry.GetCodeSet(codeSet) ? codeSet : DBFontCatalog::kNoCodeSet;
}

}  // namespace

// ---- DBFontCatalog ----

DBFontCatalog::DBFontCatalog(const DBFileUser& fileUser)
    : DBCatalog(fileUser, KFontList, kFetchCatalogFirst), M_DBNameList(static_cast<DBCatalog&>(*this)) {}

// Must run here, while mFound and this class's overrides still exist; by the time the base
// destructor runs, both are gone.
DBFontCatalog::~DBFontCatalog() { LeaveFileUser(); }

void DBFontCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KFontList; }

// The length leaves out the count byte, so a full id (03 02 hi lo) has length 3. Shorter keys pass
// here as well, but ReadFontId does not take them.
bool DBFontCatalog::ValidateMemberKey(const HBAbstractKey& key) { return key.Length() <= 3 && key.IsValid(); }

DBCatalogMember* DBFontCatalog::MakeMember(const HBAbstractKey& key) { return new DBFontEntry(*this, key); }

DBCatalog::DBMemberIterator* DBFontCatalog::MakeIterator(OrderingID ordering) {
    if (ordering != kKeyOrder) return nullptr;
    return new DBKeyIterator<DBFontCatalog, DBFontEntry>(new DBFontEntry(*this, kPrototypeId),
                                                         DBMemberIterator::kBeginning);
}

Iterator* DBFontCatalog::MakeFontIterator() {
    return new DBKeyIterator<DBFontCatalog, DBFontEntry>(new DBFontEntry(*this, kPrototypeId),
                                                         DBMemberIterator::kBeginning);
}

DBError DBFontCatalog::GenerateMemberKey(HBAbstractKey& key) {
    if (!IsOpen()) return -1;
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return -1;
    DBError result = 0;
    AnyKey stored;
    const int found = pos.Get(KSerNum, stored, HBAbstractKey::kMaxLength + 1);
    uint16_t counter = 0;
    const bool has = found == HBPosition::kValue && ReadFontId(stored, counter) && stored.Length() == 3;
    // No counter at all is a table that has issued nothing, not damage: has and damaged are both
    // false and the first id is 0. A node, or a value of another shape, is damage, because the
    // last id issued cannot be told from it.
    const bool damaged = found == HBPosition::kNode || (found == HBPosition::kValue && !has);
    if (key.IsEmpty()) {
        if (damaged || (has && counter == 0xFFFF)) {
            result = -1;
        } else {
            // A stored 03 02 00 07 makes the next id 8. The counter is written before key is set,
            // so a failed Put leaves key empty and hands out no id.
            const HBInt16Key issued(has ? static_cast<uint16_t>(counter + 1) : 0);
            if (pos.Put(KSerNum, issued))
                key = issued;
            else
                result = -1;
        }
    } else {
        uint16_t wanted = 0;
        if (!ReadFontId(key, wanted) || key.Length() != 3 || MemberExists(key)) {
            // A sound counter only rises here: at 5, reserving 9 moves it to 9 and the next issued
            // id is 10, while reserving 3 leaves it at 5. Lowering it would let ids already in use
            // be issued again.
            result = -1;
        } else if (!has || counter < wanted) {
            // A damaged counter is replaced by the reserved id: it counts on from there.
            if (!pos.Put(KSerNum, HBInt16Key(wanted))) result = -1;
        }
    }
    // Undoes SetupNodePos. The branches above set result instead of returning so that each of them
    // passes through here.
    pos.Disassociate();
    Release();
    return result;
}

// Must cover the same fields as FoundFont's equality. Two fonts with the same hash are still told
// apart by that comparison, so a collision costs time and not a wrong id.
size_t DBFontCatalog::FoundFontHash::operator()(const FoundFont& font) const {
    // FNV-1a over the units and the code set.
    uint64_t hash = 0xCBF29CE484222325ull;
    auto mix = [&hash](unsigned value) {
        hash ^= value;
        hash *= 0x100000001B3ull;
    };
    for (unsigned short unit : font.mName) mix(unit);
    mix(font.mCodeSet);
    return static_cast<size_t>(hash);
}

bool DBFontCatalog::SearchForNameAndCodeSet(const unistring& name, uint16_t codeSet, uint16_t& fontId) {
    DBFontEntry entry(*this, kPrototypeId);
    // Both values are read on one position on the entry's node, the code set first: it is
    // one small value, where most entries of a name differ.
    auto holds = [&](const HBAbstractKey& key) {
        entry.SetKey(key);
        HBPosition node;
        if (!entry.SetupNodePos(node, entry.GetDataPosKey())) return false;
        HBKey<8> stored;
        const bool hasCodeSet = node.Get(KStatus, stored, 8) == HBPosition::kValue && stored.Bytes()[0] == 2;
        // kNoCodeSet lies above the range of a byte, so an entry without a code set matches only a
        // search for none, never one for a stored value.
        bool same = (hasCodeSet ? stored.Bytes()[2] : kNoCodeSet) == codeSet;
        unistring entryName;
        if (same) {
            if (!node.IsWholeValue(node.Get(KName, entryName))) entryName.clear();  // as GetName reads it
            same = entryName == name;
        }
        node.Disassociate();
        entry.Release();
        return same;
    };
    FoundFont wanted{name, codeSet};
    bool remembered = false;
    uint16_t id = 0;
    {
        // The lock covers the lookup alone; the entry is read after it is released, so other
        // searches do not wait for file access.
        MutexHolder hold(mFoundMutex);
        if (auto at = mFound.find(wanted); at != mFound.end()) {
            remembered = true;
            id = at->second;
        }
    }
    // Ids are never reused and no two entries share a name and code set, so an entry read
    // back with both is the answer.
    if (remembered && holds(HBInt16Key(id))) {
        fontId = id;
        return true;
    }

    // The entries listed under the name's text key: the plain entry, then the duplicate
    // forms (the text key grown by the member's serial bytes) right after it.
    std::vector<AnyKey> members;
    {
        AnyKey textKey, listed, data, member;
        M_DBNameList::MakeTextKey(name, textKey);
        HBPosition list;
        if (!SetupListPos(list)) return false;
        // The text's byte count. With 5 bytes of text and member 03 02 00 07, the plain key is 06
        // 05 and the text; the duplicate form is 08 07, the text, then 00 07. The checks below
        // test just that: length 5 + 2 = 7, the same text in front, the member's serial bytes
        // behind.
        const unsigned text = textKey.Bytes()[1];
        const bool plain = list.Get(textKey, data, HBAbstractKey::kMaxLength) == HBPosition::kValue;
        if (plain && ReadMemberKey(data, member)) members.push_back(member);
        // Duplicate forms can be listed without the plain entry. The walk then starts at the
        // beginning of the list and skips the keys that sort before the text key; it relies on the
        // list's key order.
        if (!plain) list.GetBegin();
        while (list.GetNext(listed, data, HBAbstractKey::kMaxLength) != HBPosition::kNoEntry) {
            if (!plain && listed.Compare(textKey) < 0) continue;
            if (listed == textKey) continue;
            if (listed.Length() <= textKey.Length() || listed.SubKeyCount() != 1 ||
                std::memcmp(listed.Bytes() + 2, textKey.Bytes() + 2, text) != 0 || !ReadMemberKey(data, member))
                break;
            const unsigned serial = member.Bytes()[1];
            if (listed.Bytes()[1] != text + serial ||
                std::memcmp(listed.Bytes() + 2 + text, member.Bytes() + 2, serial) != 0)
                break;
            members.push_back(member);
        }
        ReleaseListPos(list);
    }
    // The list only narrows the choice. Members listed under one text key can differ in code set,
    // so holds decides on the exact name and code set. It runs after the list position is
    // released.
    for (const AnyKey& member : members) {
        if (!ReadFontId(member, id) || !holds(member)) continue;
        fontId = id;
        MutexHolder hold(mFoundMutex);
        // Dropping the whole map keeps it within 4096 fonts and loses nothing but time: a
        // forgotten font is found through the list again. The assignment below also replaces a
        // remembered id that no longer held.
        if (mFound.size() >= kMaxFoundFonts) mFound.clear();
        mFound[std::move(wanted)] = id;
        return true;
    }
    return false;
}

// ---- DBFontEntry ----

DBFontEntry::DBFontEntry(DBFontCatalog& catalog, uint16_t fontId) : DBCatalogMember(catalog, HBInt16Key(fontId)) {}

DBFontEntry::DBFontEntry(DBFontCatalog& catalog, const HBAbstractKey& key) : DBCatalogMember(catalog, key) {}

DBFontEntry::~DBFontEntry() = default;

// Gives 0 when the key is not a font id; 0 is also the first id issued, so the result alone does
// not show that an entry exists.
uint16_t DBFontEntry::GetFontId() const {
    uint16_t id = 0;
    ReadFontId(GetKey(), id);
    return id;
}

bool DBFontEntry::GetCodeSet(uint8_t& codeSet) const {
    HBKey<8> stored;
    if (!GetMemberData(KStatus, stored, 8)) return false;
    const unsigned char* bytes = stored.Bytes();
    if (bytes[0] != 2) return false;
    codeSet = bytes[2];
    return true;
}

void DBFontEntry::SetCodeSet(uint8_t codeSet) { SetMemberData(KStatus, HBKey<3>(std::in_place, 2, 1, codeSet)); }

DBError DBFontEntry::SetName(const unistring& name) {
    SetMemberData(KName, name);
    return 0;
}

DBError DBFontEntry::Delete(InteractiveErrorHandler*) { return -1; }

// Compares this entry with each other one in the table, so the cost grows with the number of
// fonts. Its own key is skipped, since the walk may meet the entry being committed.
DBError DBFontEntry::DoCommitProcessing(InteractiveErrorHandler*) {
    const unistring name = GetName();
    const uint16_t codeSet = CodeSetOf(*this);
    std::unique_ptr<Iterator> entries(GetFontCatalog().MakeFontIterator());
    while (entries->Next(1)) {
        const DBFontEntry* other = entries->Current();
        if (other->GetKey() == GetKey()) continue;
        if (other->GetName() == name && CodeSetOf(*other) == codeSet) return DBMemberName::kDuplicateName;
    }
    return 0;
}

DBError DBFontEntry::CreateNewEntry(const unistring& name, uint16_t codeSet) {
    DBFontCatalog& catalog = GetFontCatalog();
    const bool wasOpen = catalog.IsOpen();
    DBError error = 0;
    // Only an edit opened here is committed or aborted here. When the caller already has the
    // catalog open, the new entry stays part of that edit and the caller ends it.
    if (!wasOpen) {
        for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
            error = catalog.Open();
            if (error == 0) break;
            Thread::Sleep(kOpenRetryPause);
        }
        if (error != 0) return error;
    }
    error = Create(nullptr);
    if (error == 0) {
        // Tested before the cast, which would turn kNoCodeSet (0xFFFF) into a stored code set of
        // 255.
        if (codeSet != DBFontCatalog::kNoCodeSet) SetCodeSet(static_cast<uint8_t>(codeSet));
        error = SetName(name);
        if (error != 0)
            Abort();
        else
            error = Commit(true, nullptr);
    }
    if (!wasOpen) {
        if (error == 0)
            error = catalog.Commit(true, nullptr);
        else
            catalog.Abort();
    }
    return error;
}

void DBFontEntry::GetSubstituteNames(const unistring& fontName, std::vector<unistring>& names) {
    const uint32_t count = DBResource::GetStringCount(kSubstituteGroup);
    // Appends to names without clearing it, so a caller can gather substitutes for several fonts.
    // One font may match several strings and get a name from each.
    for (uint32_t id = 0; id < count; ++id) {
        if (DBResource::GetResourceString(kSubstituteGroup, id, 1).CaseInsensitiveEqual(fontName))
            names.push_back(DBResource::GetResourceString(kSubstituteGroup, id, 2));
    }
}

}  // namespace Quarn
