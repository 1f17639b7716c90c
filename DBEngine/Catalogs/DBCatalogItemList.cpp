#include "DBEngine/Catalogs/DBCatalogItemList.h"

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {
using CalcKey = HBKey<HBAbstractKey::kMaxLength>;
}

DBCatalogItemList::DBCatalogItemList(DBCatalogMember& owner) : mOwner(&owner) { mAutoDelete = 0; }

const DBFileUser& DBCatalogItemList::GetFileUser() const { return mOwner->GetCatalog().GetFileUser(); }

DBCatalogItemList::~DBCatalogItemList() { ReleaseDataPos(); }

bool DBCatalogItemList::GrabOwnerPos(HBPosition& pos) const {
    return mOwner->SetupNodePos(pos, mOwner->GetDataPosKey());
}

void DBCatalogItemList::ReleaseOwnerPos(HBPosition& pos) const {
    pos.Disassociate();
    mOwner->Release();
}

HBPosition& DBCatalogItemList::GetDataPos() const {
    if (mDataPos.IsValid(false)) return mDataPos;
    if (mDataPos.GetFilePtr()) ReleaseOwnerPos(mDataPos);
    HBPosition owner;
    if (!GrabOwnerPos(owner)) return mDataPos;
    // The owner's hold passes to the cached position, which releases it.
    mDataPos.SetAnchor(owner, KItems);
    if (!mDataPos.IsValid(false)) {
        mDataPos.Disassociate();
        ReleaseOwnerPos(owner);
        return mDataPos;
    }
    owner.Disassociate();
    mDataPos.IgnoreBySafeDelete(mAllowNotifications);
    return mDataPos;
}

void DBCatalogItemList::ReleaseDataPos() const {
    if (mDataPos.GetFilePtr()) ReleaseOwnerPos(mDataPos);
}

void DBCatalogItemList::SetAllowNotifications(bool allow) {
    mAllowNotifications = allow;
    if (!allow) GetDataPos();
    if (mDataPos.GetFilePtr()) mDataPos.IgnoreBySafeDelete(allow);
}

Locale DBCatalogItemList::GetLocale() const {
    if (mUseSystemLocale) return Locale(Locale::kSystem);
    return mOwner->GetCatalog().GetFileUser().GetLocale();
}

void DBCatalogItemList::MakeDataKey(HBAbstractKey& key) const {
    if (!key.IsEmpty()) return;
    HBPosition& items = GetDataPos();
    if (items.GetFilePtr()) key.GenerateSerialKey(items);
}

void DBCatalogItemList::DeleteExtendedData(const HBAbstractKey& key) const {
    HBPosition& items = GetDataPos();
    if (items.GetFilePtr()) items.Delete(key);
}

void DBCatalogItemList::MakeCalculationKey(const HBAbstractKey& item, short n, CalcKey& key) {
    key = item;
    key.Append(HBInt16Key(static_cast<uint16_t>(n)));
    key.Append(KFormula);
}

unsigned long DBCatalogItemList::CalculationFlags(DBDataType resultType, long extraFlags) {
    return (resultType != kDBNumber ? 1ul : 0ul) | static_cast<unsigned long>(extraFlags);
}

RefCountedObjPtr<DBCalcFormula> DBCatalogItemList::GetCalculation(const HBAbstractKey& item, short n) const {
    if (item.IsEmpty()) return nullptr;
    HBPosition& items = GetDataPos();
    if (!items.GetFilePtr()) return nullptr;
    CalcKey key;
    MakeCalculationKey(item, n, key);
    return DBCalcFormula::Get(mOwner->GetCatalog().GetFileUser(), items, key);
}

DBError DBCatalogItemList::SetCalculation(const HBAbstractKey& item, const HBSerialKey<5>& table, const Text& text,
                                          DBDataType resultType, short n, long extraFlags) const {
    HBPosition& items = GetDataPos();
    CalcKey key;
    MakeCalculationKey(item, n, key);
    const DBFileUser& fileUser = mOwner->GetCatalog().GetFileUser();
    return DBCalcFormula::Set(items, key, text, table, fileUser.GetTableAliasCatalog(), GetLocale(),
                              CalculationFlags(resultType, extraFlags));
}

DBError DBCatalogItemList::GetCalculationText(const HBAbstractKey& item, HBSerialKey<5>& table, Text& text,
                                              short n) const {
    if (item.IsEmpty()) {
        text.Delete(0, text.GetLength());
        return 0;
    }
    HBPosition& items = GetDataPos();
    CalcKey key;
    MakeCalculationKey(item, n, key);
    const DBFileUser& fileUser = mOwner->GetCatalog().GetFileUser();
    text.Delete(0, text.GetLength());  // an item without a calculation reads as an empty text
    return DBCalcFormula::Get(items, key, text, table, fileUser.GetTableAliasCatalog(), GetLocale());
}

}  // namespace Quarn
