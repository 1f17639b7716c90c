#include "DBEngine/Find/DBRequestSet.h"

#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/DBRequestCursor.h"
#include "DBEngine/Find/DBRequestValidator.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

DBRequestSet::DBRequestSet(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey, const DBTableProxy& proxy,
                           const HBAbstractKey& setKey, const HBAbstractKey& serial)
    : DBRowSet(fileUser, tableKey, proxy, setKey, serial.IsEmpty(), false) {
    mSetKey.ExtractLast(mSetSerial);
    if (mError != 0) return;
    mRequestIdList.Initialize(mPosition, KItems, true);
    ReloadMetaTree(nullptr, false);
}

DBRequestSet::~DBRequestSet() {
    if (mKeepStored || !mPosition.IsValid()) return;
    // The list lets go of its node before the node goes.
    mRequestIdList.Disassociate();
    HBPosition root;
    if (HBFile* temp = mFileUser->GetTempFile(); temp && root.SetAnchorToRoot(temp)) root.Delete(mSetKey);
}

std::unique_ptr<DBCursor> DBRequestSet::MakeCursor() const {
    DBRequestSetPtr self(const_cast<DBRequestSet*>(this));
    return std::make_unique<DBRequestCursor>(self, DBRow::MakeKey(KBegin));
}

void DBRequestSet::LoadSet(const HBPosition& source, const HBAbstractKey& key, bool dropOrder) {
    if (mError != 0) return;
    // The copy lands over the list's node: the list is tied to it again afterwards, so
    // that nothing it cached survives.
    mRequestIdList.Disassociate();
    DBRowSet::LoadSet(source, key, dropOrder);
    mRequestIdList.Initialize(mPosition, KItems, true);
}

void DBRequestSet::SaveSet(const HBPosition& target, const HBAbstractKey& key) const {
    HBPosition to(target);
    if (mError != 0) {
        to.Delete(key);
        return;
    }
    FlushToDisk();
    // The saved form is exactly the two children: what a former save left goes first.
    if (!key.IsEmpty()) to.Delete(key);
    HBKey<HBAbstractKey::kMaxLength> items{std::in_place, 0};
    HBKey<HBAbstractKey::kMaxLength> requests{std::in_place, 0};
    items.Concat(key, KItems);
    requests.Concat(key, KRequests);
    if (mPosition.Get(KItems) != HBPosition::kNoEntry) to.CopyFrom(mPosition, KItems, items, 0, nullptr);
    if (mPosition.Get(KRequests) != HBPosition::kNoEntry) to.CopyFrom(mPosition, KRequests, requests, 0, nullptr);
}

void DBRequestSet::ClearSet() {
    HBSerialKey<9> unknown;
    unknown = KUnknown;
    SetDefaultRowKey(unknown);
    if (mRequestIdList.IsClear()) return;
    // The id counter below KRequests goes too: new ids start again from the first.
    mPosition.Delete(KRequests);
    mPosition.Delete(KJoinResults);
    mRequestIdList.Clear();
    ClearOrder(true);
    SetDefaultRowKey(unknown);
}

void DBRequestSet::Copy(const DBRequestSetPtr& other) {
    if (!other || other.Get() == this) return;
    // The other list's cached block is written first, so that its stored node is whole.
    if (other->mRequestIdList.LockedHasStorage()) other->mRequestIdList.FlushCache();
    other->FlushToDisk();
    HBPosition source(other->GetPosition());
    LoadSet(source, KNull, other->GetFileUser() != GetFileUser());
}

DBError DBRequestSet::ExpandVariables(DBTransaction& transaction) {
    if (!mFileUser) return 0;
    DBError result = 0;
    DBData value;
    OverrideValidationErrors handler;
    const DBVarMap& globals = mFileUser->GetGlobalVars();
    const DBVarMap& locals = mFileUser->GetScopedVars();
    DBRequestSetPtr self(this);
    DBRequestCursor cursor(self, DBRow::MakeKey(KBegin));
    std::vector<DBFieldSpec> specs;
    // Every request is walked: an empty one among them holds nothing to expand, and the
    // requests after it still need their names replaced.
    while (result == 0 && cursor.GetNext()) {
        specs.clear();
        DBRowDataIterator fields;
        if (fields.Reset(cursor, false) != 0) continue;
        // The fields are gathered first: storing a criterion changes the node walked.
        for (DBFieldSpec spec; fields.GetNext(spec);) specs.push_back(spec);
        for (const DBFieldSpec& spec : specs) {
            const DBField field(*mFileUser, spec);
            if (cursor.GetData(value, spec, field, 0xFFFF, 0xFFFF) != 0) continue;
            if (!DBCalcScan::ExpandVariables(*value.operator->(), globals, locals)) continue;
            result = cursor.PutData(transaction, value, spec, field, &handler, true);
            if (result != 0) break;
        }
    }
    return result;
}

DBError DBRequestSetPtr::Reset(const DBFileUser& fileUser, const HBSerialKey<5>& occurrence,
                               const HBAbstractKey& serial) {
    Set(nullptr);
    DBTableProxy* proxy = fileUser.GetTableProxy(occurrence);
    if (!proxy) return DBError::kTableMissing;
    HBKey<64> setKey{std::in_place, 0};
    setKey.Concat(occurrence, KList, serial);
    const DBError status = proxy->GetStatus();
    // Finding, making and registering happen under the proxy's lock, so that two callers
    // never make two objects for one set key.
    MutexHolder hold(proxy->GetRowSetLock());
    DBRequestSet* set = nullptr;
    // Only a request set answers under a request set's key.
    if (!serial.IsEmpty()) set = dynamic_cast<DBRequestSet*>(proxy->FindRowSet(fileUser, setKey));
    if (!set) {
        set = new DBRequestSet(fileUser, occurrence, *proxy, setKey, serial);
        proxy->AddRowSet(set);
    }
    Set(set);
    set->TakeStatus(status);
    return set->GetError();
}

}  // namespace Quarn
