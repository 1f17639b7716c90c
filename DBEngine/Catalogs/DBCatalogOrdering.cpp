/*
 * Maintains a catalog's name, custom-order and digest lists and looks members up through them.
 * GetOrderedListKey picks the node a list lives under, and Update brings that list in line with
 * one member's commit or deletion. In the name and custom lists the member key is the entry's
 * data, so a member's present entry is found by scanning, without knowing its old name or
 * position. The digest index instead keeps a node of member keys below each digest. The orderings
 * work on a list between a successful SetupListPos and one ReleaseListPos on every way out; a
 * failed setup is not released.
 */
#include "DBEngine/Catalogs/DBCatalogOrdering.h"

#include <cstring>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

using EntryKey = HBKey<HBAbstractKey::kMaxLength>;
// Entry data read back as a key: room for any value a list may hold, so that an
// over-long one is seen whole and refused rather than cut to something plausible.
constexpr unsigned short kDataLimit = HBAbstractKey::kMaxLength;

}  // namespace

// ---- the base ----

DBMemberOrdering::DBMemberOrdering(DBCatalog& catalog) : mCatalog(&catalog) { catalog.AddMemberOrdering(*this); }

// memberKey is written only on success, so callers must test the result before using it.
bool DBMemberOrdering::ReadMemberKey(const HBAbstractKey& data, HBAbstractKey& memberKey) {
    if (!DBCatalog::DBMemberIterator::IsMemberKey(data)) return false;
    memberKey = data;
    return true;
}

bool DBMemberOrdering::SetupListPos(HBPosition& pos) const {
    return mCatalog->GetDataPos(pos, GetOrderedListKey(), true);
}

// The position lets go of the list node first, and only then is the catalog released. Calling this
// without a successful SetupListPos would give back a hold that was not taken.
void DBMemberOrdering::ReleaseListPos(HBPosition& pos) const {
    pos.Disassociate();
    mCatalog->Release();
}

// ShiftItemPosition returns nothing, so it records its change here, while Update reports changes
// through its result.
void DBMemberOrdering::MarkCatalogChanged() const { mCatalog->mChanged = true; }

namespace {

// The entry whose data names the member, walking from the first.
bool FindEntry(HBPosition& list, const HBAbstractKey& memberKey, HBAbstractKey& entryKey) {
    EntryKey entry, data;
    HBSerialKey<7> member;
    list.GetBegin();
    // A linear walk, because the lists are sorted by text or position and not by member. If a
    // member is listed twice, the entry with the lowest key wins.
    while (list.GetNext(entry, data, kDataLimit) != HBPosition::kNoEntry) {
        if (DBMemberOrdering::ReadMemberKey(data, member) && member == memberKey) {
            entryKey = entry;
            return true;
        }
    }
    return false;
}

}  // namespace

// On false, entryKey keeps its old value. On true it is a key that
// DBOrderedListIterator::SetIteratorAt can be given.
bool DBMemberOrdering::FindOrderedKey(const HBAbstractKey& memberKey, HBAbstractKey& entryKey) const {
    HBPosition list;
    if (!SetupListPos(list)) return false;
    const bool found = FindEntry(list, memberKey, entryKey);
    ReleaseListPos(list);
    return found;
}

// ---- the ordered-list iterator ----

bool DBMemberOrdering::DBOrderedListIterator::StepEntry(HBPosition& pos, bool forward,
                                                        HBAbstractKey& memberKey) const {
    EntryKey entry, data;
    const int found = forward ? pos.GetNext(entry, data, kDataLimit) : pos.GetPrev(entry, data, kDataLimit);
    if (found == HBPosition::kNoEntry) return false;
    // An entry that names no member still counts as a step: the caller gets KNull with true, so
    // one bad entry does not look like the end of the list.
    if (found != HBPosition::kValue || !ReadMemberKey(data, memberKey)) memberKey = KNull;
    return true;
}

bool DBMemberOrdering::DBOrderedListIterator::SetIteratorAt(const HBAbstractKey& entryKey) {
    Refresh();
    mIndex = kUnknownIndex;
    // Cleared before the lookup, so that a missing, unreadable or unaccepted entry leaves the
    // iterator without a current member.
    mHasCurrent = false;
    EntryKey data;
    HBSerialKey<7> member;
    if (mListPos.Get(entryKey, data, kDataLimit) != HBPosition::kValue || !ReadMemberKey(data, member) ||
        !IsAccepted(member))
        return false;
    mCurrentKey = member;
    mHasCurrent = true;
    return true;
}

// ---- the name index ----

const HBAbstractKey& M_DBNameList::GetOrderedListKey() const { return KNameList; }

void M_DBNameList::MakeTextKey(const unistring& name, HBAbstractKey& textKey) {
    EntryKey key;
    key.SetTextKeyValue(name, Locale::kCatalog, 210);
    textKey = key;
}

bool M_DBNameList::MakeDuplicateKey(const HBAbstractKey& textKey, const HBAbstractKey& memberKey,
                                    HBAbstractKey& duplicate) {
    // With an empty text key there is no sub-key to extend, so the member key alone tells such
    // entries apart.
    if (textKey.IsEmpty()) {
        duplicate = memberKey;
        return true;
    }
    if (textKey.SubKeyCount() != 1 || !DBCatalog::DBMemberIterator::IsMemberKey(memberKey)) return false;
    // Byte 0 of a key is its total length and byte 1 the length of its first sub-key. A text of 5
    // bytes and a serial of 1 byte give raw[0] = 7 and raw[1] = 6, followed by the 5 text bytes
    // and the serial byte.
    const unsigned text = textKey.Bytes()[1], serial = memberKey.Bytes()[1];
    // The grown sub-key must still fit a key any list entry can be read into.
    if (text + serial + 1 >= HBAbstractKey::kMaxLength) return false;
    unsigned char raw[HBAbstractKey::kMaxLength + 1];
    raw[0] = static_cast<unsigned char>(text + serial + 1);
    raw[1] = static_cast<unsigned char>(text + serial);
    std::memcpy(raw + 2, textKey.Bytes() + 2, text);
    std::memcpy(raw + 2 + text, memberKey.Bytes() + 2, serial);
    duplicate = raw;
    return true;
}

bool M_DBNameList::Update(const DBCatalogMember& member, bool deleted) {
    EntryKey textKey;
    if (deleted) {
        textKey = KNull;
    } else {
        MakeTextKey(member.GetName(), textKey);
    }
    HBPosition list;
    if (!SetupListPos(list)) return false;
    bool changed = false;
    EntryKey entry, duplicate;
    // The old entry is found through the member key, so a rename needs no knowledge of the former
    // name.
    if (FindEntry(list, member.GetKey(), entry)) {
        const bool hasDuplicate = !deleted && MakeDuplicateKey(textKey, member.GetKey(), duplicate);
        // Either form counts as unchanged. A member under the duplicate form therefore stays there
        // after the plain entry's owner is gone, and GetKeyByName has to cope with duplicates that
        // have no plain entry.
        if (!deleted && (entry == textKey || (hasDuplicate && entry == duplicate))) {
            // The name's key did not change: the member keeps its entry.
            ReleaseListPos(list);
            return false;
        }
        changed = list.Delete(entry) || changed;
    }
    if (!deleted) {
        // The first member to take a text key gets the plain entry and later ones the grown form.
        // The old entry is already deleted here, so the member does not collide with itself.
        if (list.Get(textKey) == HBPosition::kNoEntry) {
            changed = list.Put(textKey, member.GetKey()) || changed;
        } else if (MakeDuplicateKey(textKey, member.GetKey(), duplicate)) {
            changed = list.Put(duplicate, member.GetKey()) || changed;
        }
    }
    ReleaseListPos(list);
    return changed;
}

bool M_DBNameList::GetKeyByName(const unistring& name, HBAbstractKey& key, bool anyMember) const {
    EntryKey textKey;
    MakeTextKey(name, textKey);
    HBPosition list;
    if (!SetupListPos(list)) {
        key = KUnknown;
        return false;
    }
    const unsigned text = textKey.Bytes()[1];
    // Members the user may not access are passed over, not treated as a miss, so a later duplicate
    // can still be found.
    auto counts = [&](const HBAbstractKey& member) { return anyMember || mCatalog->HasAccessToMember(member); };
    EntryKey entry, data;
    HBSerialKey<7> member;
    bool found = false;
    // The plain entry, then the duplicate forms right after it. Without a plain entry the
    // duplicates are found by walking up to the text key.
    const bool plain = list.Get(textKey, data, kDataLimit) == HBPosition::kValue;
    if (plain && ReadMemberKey(data, member) && counts(member)) {
        found = true;
    } else {
        if (!plain) list.GetBegin();
        while (list.GetNext(entry, data, kDataLimit) != HBPosition::kNoEntry) {
            if (!plain && entry.Compare(textKey) < 0) continue;
            // Met when the text key exists but does not hold a plain value; the duplicates come
            // after it.
            if (entry == textKey) continue;
            // A duplicate: the text key's sub-key grown by the member's serial bytes.
            if (entry.Length() <= textKey.Length() || entry.SubKeyCount() != 1 ||
                std::memcmp(entry.Bytes() + 2, textKey.Bytes() + 2, text) != 0 || !ReadMemberKey(data, member))
                break;
            // A longer name can begin with the same bytes, so the rest must be exactly the serial
            // of the member the entry names. With 5 text bytes and a 1-byte serial, the sub-key
            // must be 6 bytes long and end in that serial byte.
            const unsigned serial = member.Bytes()[1];
            if (entry.Bytes()[1] != text + serial ||
                std::memcmp(entry.Bytes() + 2 + text, member.Bytes() + 2, serial) != 0)
                break;
            if (counts(member)) {
                found = true;
                break;
            }
        }
    }
    ReleaseListPos(list);
    if (found) {
        key = member;
    } else {
        key = KUnknown;
    }
    return found;
}

// Asks with anyMember true, so a name held by a member the user cannot access still counts as
// taken.
bool M_DBNameList::IsNameUnique(const unistring& name, const HBAbstractKey& memberKey) const {
    HBSerialKey<7> found;
    if (!GetKeyByName(name, found, true)) return true;
    return found == memberKey;
}

// ---- the custom order ----

const HBAbstractKey& M_DBCustomList::GetOrderedListKey() const { return KCustomList; }

// The key is 5, 4 and four bytes with the highest first: 5 4 0 0 1 2 is position 258. Position 0
// is refused, as places start at 1. A key of another shape leaves position untouched.
bool M_DBCustomList::ReadPosition(const HBAbstractKey& entryKey, uint32_t& position) {
    const unsigned char* k = entryKey.Bytes();
    if (k[0] != 5 || k[1] != 4) return false;
    position = uint32_t(k[2]) << 24 | uint32_t(k[3]) << 16 | uint32_t(k[4]) << 8 | k[5];
    return position != 0;
}

namespace {

// The position after the highest one in the list (1 when it holds none). A damaged list
// may already hold the highest position a key can name: the new entry then takes the
// free position nearest below the run of positions at the top, so that it is listed.
uint32_t NextPosition(HBPosition& list) {
    EntryKey entry, data;
    uint32_t position = 0, free = 0xFFFFFFFF;
    bool top = false;
    list.GetEnd();
    while (list.GetPrev(entry, data, kDataLimit) != HBPosition::kNoEntry) {
        if (!M_DBCustomList::ReadPosition(entry, position)) continue;
        // The normal case: a last entry at 7 gives 8. Entries whose keys are no positions were
        // skipped above.
        if (!top && position != 0xFFFFFFFF) return position + 1;
        top = true;
        // With entries at 5, 0xFFFFFFFE and 0xFFFFFFFF, free steps down past the top two and
        // 0xFFFFFFFD is returned. If every position were taken, free would reach 0, which Update
        // treats as no room.
        if (position != free) return free;
        --free;
    }
    return top ? free : 1;
}

}  // namespace

bool M_DBCustomList::Update(const DBCatalogMember& member, bool deleted) {
    HBPosition list;
    if (!SetupListPos(list)) return false;
    EntryKey entry;
    const bool has = FindEntry(list, member.GetKey(), entry);
    if (has != deleted) {
        // Nothing to add for a deletion; a committed member keeps its place.
        ReleaseListPos(list);
        return false;
    }
    if (!has) {
        const uint32_t next = NextPosition(list);
        const bool stored = next != 0 && list.Put(HBInt32Key(next), member.GetKey());
        ReleaseListPos(list);
        // Runs after the release because ShiftItemPosition sets up the list itself. With a shift
        // of -2, a member added at 8 ends at 6, and those at 6 and 7 move to 7 and 8.
        if (stored && member.IsNew() && mNewItemShift < 0) ShiftItemPosition(next, mNewItemShift);
        return stored;
    }
    // Removes one entry per call. For a member listed twice, RecoverBalancedFolders repeats the
    // call until it returns false.
    list.Delete(entry);
    uint32_t position = 0;
    if (ReadPosition(entry, position)) {
        // Close the gap: every later entry moves up one place.
        EntryKey data;
        // Deleting 3 from 1 to 5 copies 4 to 3 and 5 to 4, then stops at the missing 6. The test
        // for 0 ends the loop when next wraps past the highest position.
        for (uint32_t next = position + 1; next != 0; ++next) {
            if (list.Get(HBInt32Key(next), data, kDataLimit) != HBPosition::kValue) break;
            list.Put(HBInt32Key(next - 1), data);
            list.Delete(HBInt32Key(next));
        }
    }
    ReleaseListPos(list);
    return true;
}

void M_DBCustomList::ShiftItemPosition(unsigned long position, long delta) {
    if (delta == 0 || position == 0 || position > 0xFFFFFFFFul) return;
    HBPosition list;
    if (!SetupListPos(list)) return;
    EntryKey moved, data;
    if (list.Get(HBInt32Key(uint32_t(position)), moved, kDataLimit) != HBPosition::kValue) {
        ReleaseListPos(list);
        return;
    }
    const long long step = delta > 0 ? 1 : -1;
    // Negating as unsigned gives the right distance even for the lowest long, which has no
    // positive counterpart.
    const unsigned long long count = delta > 0 ? (unsigned long long)delta : 0ull - (unsigned long long)delta;
    long long hole = (long long)position;
    // Each neighbour is copied into the hole and its own place becomes the next hole. The walk
    // ends early at either end of the range or at a missing entry, so a large delta only moves the
    // entry as far as it can go.
    for (unsigned long long i = 0; i < count; ++i) {
        const long long neighbour = hole + step;
        if (neighbour < 1 || neighbour > 0xFFFFFFFFll) break;
        if (list.Get(HBInt32Key(uint32_t(neighbour)), data, kDataLimit) != HBPosition::kValue) break;
        list.Put(HBInt32Key(uint32_t(hole)), data);
        hole = neighbour;
    }
    // After the first copy the moved entry exists only in memory, so this write must follow the
    // loop on every path.
    list.Put(HBInt32Key(uint32_t(hole)), moved);
    ReleaseListPos(list);
    MarkCatalogChanged();
}

// ---- the content-digest index ----

const HBAbstractKey& M_DBCrcIndex::GetOrderedListKey() const { return KGlobal; }

bool M_DBCrcIndex::Update(const DBCatalogMember& member, bool deleted) {
    HBPosition list;
    if (!SetupListPos(list)) return false;
    bool changed = false;
    // A new member is not looked for. For others the groups are searched by member key, since the
    // digest they were filed under is not at hand.
    if (!member.IsNew()) {
        EntryKey digest;
        NullBlobProxy nothing;
        list.GetBegin();
        while (list.GetNext(digest, nothing) != HBPosition::kNoEntry) {
            HBPosition group;
            if (!group.GetAnchor(list, digest)) continue;
            const bool found = group.Get(member.GetKey()) != HBPosition::kNoEntry;
            if (found) {
                group.Delete(member.GetKey());
                EntryKey other;
                group.GetBegin();
                const bool empty = group.GetNext(other, nothing) == HBPosition::kNoEntry;
                // The group position is let go before the digest node it stands on may be deleted.
                group.Disassociate();
                // Emptied groups are removed, so a digest does not stay listed without members.
                if (empty) list.Delete(digest);
                // Set even if the same digest is stored again below, so a commit with unchanged
                // content still reports a change.
                changed = true;
                break;
            }
            group.Disassociate();
        }
    }
    if (!deleted) {
        // Read one byte more than a digest holds, so that a longer value is refused.
        unsigned char bytes[17];
        unsigned long length = 0;
        // A member whose value is missing or not 16 bytes long is left out of the index, and any
        // entry it had is already gone.
        if (member.GetMemberData(KCount, bytes, length, sizeof bytes) && length == 16) {
            HBKey<18> digest;
            // 17 is the key's length: one byte for the sub-key length, 16, and the 16 digest
            // bytes.
            unsigned char raw[18] = {17, 16};
            std::memcpy(raw + 2, bytes, 16);
            digest = raw;
            HBPosition group;
            // SetAnchor's result is dropped; whether the digest node can be used is decided by the
            // GetAnchor after it.
            const bool anchored = (group.SetAnchor(list, digest), group.GetAnchor(list, digest));
            if (anchored && group.Put(member.GetKey(), nullptr, 0)) changed = true;
            group.Disassociate();
        }
    }
    ReleaseListPos(list);
    return changed;
}

}  // namespace Quarn
