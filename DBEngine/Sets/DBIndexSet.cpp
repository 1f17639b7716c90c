#include "DBEngine/Sets/DBIndexSet.h"

#include <atomic>

#include "DBEngine/Sessions/DBFileUser.h"

namespace Quarn {

namespace {

std::atomic<DBIndexSet::Builder> sBuilder{nullptr};

}  // namespace

DBIndexSet::DBIndexSet(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<5>& field)
    : mFileUser(&fileUser) {
    mTableKey = table;
    mFieldKey = field;
}

DBError DBIndexSet::AddFlavor(unsigned long options, const DBLockUser& holder) {
    Builder builder = sBuilder.load();
    return builder ? builder(*this, options, holder) : DBError(kCannotIndex);
}

DBError DBIndexSet::StartRebuildIndex(unsigned long options) {
    mRebuilding = false;
    if (!sBuilder.load()) return kCannotIndex;
    mRebuildOptions = options;
    mRebuilding = true;
    return 0;
}

DBError DBIndexSet::FinishRebuildIndex(const DBLockUser& holder) {
    if (!mRebuilding) return kCannotIndex;
    mRebuilding = false;
    return AddFlavor(mRebuildOptions, holder);
}

DBError DBIndexSet::DeleteIndex() { return kCannotIndex; }

DBIndexSet::Builder DBIndexSet::InstallBuilder(Builder builder) { return sBuilder.exchange(builder); }

DBError DBIndexSetPtr::Reset(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<5>& field) {
    Set(nullptr);
    if (!fileUser.IsOpen()) return 100;
    Set(new DBIndexSet(fileUser, table, field));
    return 0;
}

void DBHandleIndexChange(const DBFileUser&, const HBAbstractKey&) {}

}  // namespace Quarn
