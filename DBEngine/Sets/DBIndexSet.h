#pragma once
// The index-backed record set of one field of a table, as far as index builds use it: the
// set is found or made for the field, and asked to add index kinds over the table's
// records. The engine cannot build index sets yet, so adding a kind answers
// kCannotIndex and the field stays without it; a test may put a builder in place.

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBFileUser;
class DBLockUser;

class DBIndexSet : public RefCountedObj {
public:
    // The field cannot be indexed (also: index sets cannot be built yet).
    static constexpr int kCannotIndex = 8206;

    DBIndexSet(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<5>& field);

    const DBFileUser& GetFileUser() const { return *mFileUser; }
    const HBSerialKey<5>& GetTableKey() const { return mTableKey; }
    const HBSerialKey<5>& GetFieldKey() const { return mFieldKey; }

    // Builds the index kinds named by the index bits of the options (0x80000000 kind 0,
    // 0x20000000 kind 1, 0x10000000 kind 2, 0x08000000 kind 3) for the holder.
    DBError AddFlavor(unsigned long options, const DBLockUser& holder);

    // A rebuild of the field's index after its records changed: started with the field's
    // options, then finished once the records are done, which builds the index kinds of
    // the options for the holder. kCannotIndex when no builder is in place.
    DBError StartRebuildIndex(unsigned long options);
    DBError FinishRebuildIndex(const DBLockUser& holder);
    // Removes the field's index. The engine keeps no index data yet: kCannotIndex.
    DBError DeleteIndex();

    // What builds index kinds: the set, the options and the holder; 0 when built.
    using Builder = DBError (*)(DBIndexSet& set, unsigned long options, const DBLockUser& holder);
    // Puts a builder in place (null: none, every build answers kCannotIndex); answers the
    // one before.
    static Builder InstallBuilder(Builder builder);

private:
    const DBFileUser* mFileUser;
    HBSerialKey<5> mTableKey;
    HBSerialKey<5> mFieldKey;
    unsigned long mRebuildOptions = 0;
    bool mRebuilding = false;
};

class DBIndexSetPtr : public RefCountedObjPtr<DBIndexSet> {
public:
    // Points at the index set of the field of the table: 0, or 100 when the file user has
    // no open file.
    DBError Reset(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<5>& field);
};

// Reloads the file user's index sets that a change of the field at the node path touches.
// No index set is kept yet, so there is nothing to reload.
void DBHandleIndexChange(const DBFileUser& fileUser, const HBAbstractKey& fieldPath);

}  // namespace Quarn
