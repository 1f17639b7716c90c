#include "DBEngine/Schema/DBAccess.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

namespace {

// The first byte of a table key's serial sub-key tells its kind.
unsigned char KindByte(const HBAbstractKey& table) { return table.Length() >= 2 ? table.Bytes()[2] : 0; }

}  // namespace

DBAccess::DBAccess() = default;

DBAccess::DBAccess(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    if ((KindByte(table) & 0xF0) == 0xE0 || table == KUnknown) {
        for (int& level : mLevels) level = 1;
        mFieldAccess = 3;
    } else {
        // A stored set of a file that is not open cannot be reached and gives no records.
        if (const DBPrivilegesRef privileges = fileUser.GetPrivileges()) {
            if (const auto* set = dynamic_cast<const DBPrivilegeSet*>(privileges.Get())) {
                set->GetTableAccess(table, *this);
            } else {
                // A set known only by its answers: levels without calculations, so a
                // level limited by calculation reads as none.
                for (int s = kCreate; s <= kDelete; ++s) {
                    const int level = privileges->GetRowAccessLevel(table, s) & 3;
                    mLevels[s] = level == 2 ? 0 : level;
                }
            }
        }
    }
    mFileUser = &fileUser;
}

DBAccess::DBAccess(const DBAccess& other) : RefCountedObj() { *this = other; }

DBAccess& DBAccess::operator=(const DBAccess& other) {
    if (this == &other) return *this;
    for (int s = 0; s < 4; ++s) {
        mLevels[s] = other.mLevels[s];
        // Formulas do not change once loaded, so the copy shares them.
        mCalcs[s] = other.mCalcs[s];
    }
    mFieldAccess = other.mFieldAccess;
    mFileUser = other.mFileUser;
    return *this;
}

DBAccess::~DBAccess() = default;

void DBAccess::InitMembers() {
    for (int s = 0; s < 4; ++s) {
        mLevels[s] = 0;
        mCalcs[s] = nullptr;
    }
    mFieldAccess = 1;
    mFileUser = nullptr;
}

int DBAccess::GetRowAccessLevel(Selector selector) const {
    if (mFileUser && mFileUser->HasGlobalAccess()) return 1;
    return mLevels[selector & 3];
}

bool DBAccess::HasAnyAccess() const {
    if (mFileUser && mFileUser->HasGlobalAccess()) return true;
    for (int level : mLevels)
        if (level != 0) return true;
    return false;
}

bool DBAccess::HasFullAccess(const DBFileUser& fileUser) {
    // A thread acting for a guest has full access only while one of that guest's access
    // calculations runs; a guest without a record has none.
    if (fileUser.IsUserSpoofed()) {
        const RefCountedObjPtr<NetGuestFile> guest = fileUser.GetSpoofedNetGuestFile();
        return guest && guest->IsEvaluating();
    }
    return fileUser.HasGlobalAccess();
}

namespace {

// Full access for the time of an access calculation: the guest's record is marked as
// evaluating on a thread acting for a guest, else the file user works under the
// full-access set and goes back to its account's set afterwards.
class EvaluationAccess {
public:
    explicit EvaluationAccess(const DBFileUser& fileUser) {
        if (fileUser.IsUserSpoofed()) {
            mGuest = fileUser.GetSpoofedNetGuestFile();
            if (mGuest) mGuest->BeginEvaluating();
        } else {
            mUser = const_cast<DBFileUser*>(&fileUser);
            mAccount = mUser->GetUserAccountKey();
            mUser->SetPrivileges(mAccount, true);
        }
    }
    EvaluationAccess(const EvaluationAccess&) = delete;
    EvaluationAccess& operator=(const EvaluationAccess&) = delete;
    ~EvaluationAccess() {
        if (mGuest) mGuest->EndEvaluating();
        if (mUser) mUser->SetPrivileges(mAccount, false);
    }

private:
    RefCountedObjPtr<NetGuestFile> mGuest;
    DBFileUser* mUser = nullptr;
    HBKey<31> mAccount{std::in_place, 0};
};

}  // namespace

bool DBAccess::Evaluate(Selector selector, const DBFileUser& fileUser, const DBCursor& cursor) const {
    const DBCalcFormula* calc = mCalcs[selector & 3].Get();
    DBData* result = cursor.GetUtilityBuffer();
    if (!calc || !result) return false;
    const EvaluationAccess access(fileUser);
    return calc->Solve(*result, &cursor, nullptr, nullptr, nullptr, nullptr, 65535) == 0 && result->GetAsBoolean();
}

bool DBAccess::IsOwnRecord(const DBFileUser& fileUser, const DBCursor& cursor) {
    const DBTableProxy* proxy = cursor.GetTableProxy();
    HBFile* temp = proxy ? fileUser.GetTempFile() : nullptr;
    if (!temp) return false;
    const HBSerialKey<9>& rid = cursor.GetRowKey();
    if (rid.IsEmpty()) return false;
    // The mark record creation leaves for a creator whose access is limited.
    HBKey<HBAbstractKey::kMaxLength> mark{std::in_place, 0};
    if (!mark.Concat(proxy->GetTableKey(), KAccess, rid)) return false;
    HBPosition root;
    const bool found = root.SetAnchorToRoot(temp) && root.Get(mark) != HBPosition::kNoEntry;
    root.Disassociate();
    return found;
}

bool DBAccess::HasRowAccess(Selector selector, const DBCursor* cursor) const {
    const int s = selector & 3;
    const DBFileUser* user = mFileUser;
    if (!user && cursor) {
        if (const DBTableProxy* proxy = cursor->GetTableProxy()) user = &proxy->GetFileUser();
    }
    if (user && HasFullAccess(*user)) return true;
    if (mLevels[s] == 1) return true;
    if (!user || !cursor) return false;
    if (mLevels[s] == 2 && Evaluate(s, *user, *cursor)) return true;
    if (s == kView || s == kEdit) {
        if (mLevels[kCreate] == 1) return IsOwnRecord(*user, *cursor);
    }
    return false;
}

}  // namespace Quarn
