#include "DBEngine/Sets/DBRidList.h"

#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

DBRidList::DBRidList(const HBPosition& parent, const HBAbstractKey& key, bool create) {
    Initialize(parent, key, create);
}

bool DBRidList::Initialize(const HBPosition& parent, const HBAbstractKey& key, bool create) {
    mPosition.Invalidate();
    if (!parent.IsValid()) return false;
    // SetAnchor answers whether it made the node; either way the position tells.
    const bool found = create ? (mPosition.SetAnchor(parent, key), true) : mPosition.GetAnchor(parent, key);
    if (!found || !mPosition.IsValid()) {
        mPosition.Invalidate();
        return false;
    }
    return true;
}

void DBRidList::Disassociate() { mPosition.Invalidate(); }

bool DBRidList::IsRecordId(const HBAbstractKey& rid) {
    return rid != KBegin && rid != KEnd && rid.SubKeyCount() == 1 && rid.IsValidSerialKey();
}

bool DBRidList::IsSet(const HBSerialKey<9>& rid) const {
    return IsAssociated() && IsRecordId(rid) && mPosition.Get(rid) == HBPosition::kValue;
}

bool DBRidList::IsClear() const {
    HBSerialKey<9> first;
    return !NextAfter(DBRow::MakeKey(KBegin), first);
}

DBError DBRidList::Add(const HBSerialKey<9>& rid) {
    if (!IsRecordId(rid)) return DBError::kRecordMissing;
    if (!IsAssociated() || !mPosition.Put(rid, nullptr, 0)) return kNoStorage;
    return 0;
}

bool DBRidList::Remove(const HBSerialKey<9>& rid) {
    if (!IsSet(rid)) return false;
    return mPosition.Delete(rid);
}

DBError DBRidList::Clear() {
    if (!IsAssociated()) return 0;
    return mPosition.DeleteBelow() || IsClear() ? DBError(0) : DBError(kNoStorage);
}

bool DBRidList::Step(bool forward, HBSerialKey<9>& rid) const {
    HBKey<HBAbstractKey::kMaxLength> key;
    NullBlobProxy nothing;
    for (;;) {
        const int found = forward ? mPosition.GetNext(key, nothing) : mPosition.GetPrev(key, nothing);
        if (found == HBPosition::kNoEntry) return false;
        // Only ids (empty values under a record id) are the list's; anything else under
        // the node is passed over.
        if (found == HBPosition::kValue && key.Length() < sizeof rid.mKeyString && IsRecordId(key)) {
            rid = key;
            return true;
        }
    }
}

bool DBRidList::NextAfter(const HBSerialKey<9>& after, HBSerialKey<9>& rid) const {
    if (!IsAssociated() || after == KEnd) return false;
    HBSerialKey<9> found;
    if (after == KBegin || !IsRecordId(after)) {
        mPosition.GetBegin();
        if (!Step(true, found)) return false;
        // A key below every id (KBegin) starts the walk; anything else is no place in it.
        if (after != KBegin && !(found > after)) return false;
        rid = found;
        return true;
    }
    // The search leaves the walk at the id's place, whether it is there or not.
    mPosition.Get(after);
    while (Step(true, found)) {
        if (found > after) {
            rid = found;
            return true;
        }
    }
    return false;
}

bool DBRidList::PrevBefore(const HBSerialKey<9>& before, HBSerialKey<9>& rid) const {
    if (!IsAssociated() || before == KBegin) return false;
    HBSerialKey<9> found;
    if (before == KEnd || !IsRecordId(before)) {
        mPosition.GetEnd();
        if (!Step(false, found)) return false;
        if (before != KEnd && !(found < before)) return false;
        rid = found;
        return true;
    }
    mPosition.Get(before);
    while (Step(false, found)) {
        if (found < before) {
            rid = found;
            return true;
        }
    }
    return false;
}

long long DBRidList::GetCount() const {
    long long count = 0;
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (NextAfter(rid, rid)) ++count;
    return count;
}

DBError DBRidList::OrRids(const DBAbstractRidList& other) {
    if (&other == this) return 0;
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (other.NextAfter(rid, rid))
        if (DBError error = Add(rid); error != 0) return error;
    return 0;
}

DBError DBRidList::DiffRids(const DBAbstractRidList& a, const DBAbstractRidList& b) {
    if (&a == this) {
        // Removing while walking: each step starts from the id last looked at.
        HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
        if (&b == this) return Clear();
        while (NextAfter(rid, rid))
            if (b.IsSet(rid)) Remove(rid);
        return 0;
    }
    if (&b == this) {
        // a without this list's own ids: gather them aside first.
        HBTempPosition aside(mPosition.GetFilePtr());
        DBRidList result(aside, KNull, true);
        if (DBError error = result.DiffRids(a, *this); error != 0) return error;
        if (DBError error = Clear(); error != 0) return error;
        return OrRids(result);
    }
    if (DBError error = Clear(); error != 0) return error;
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (a.NextAfter(rid, rid))
        if (!b.IsSet(rid))
            if (DBError error = Add(rid); error != 0) return error;
    return 0;
}

}  // namespace Quarn
