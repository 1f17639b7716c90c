#pragma once
// The find requests a window edits in find mode, held as a row set of one table
// occurrence: each request is a small stored node (criteria under field-spec keys, an
// empty KBegin entry when it omits) below the set key + KRequests, and the set's rows are
// the request ids under KItems. Sets of one occurrence are told apart by their serial
// (the last sub-key of occurrence + KList + serial). Requests are edited through request
// cursors inside transactions; ClearSet and Copy change the stored node directly.

#include <memory>

#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBCursor;
class DBFileUser;
class DBTableProxy;
class DBTransaction;
class HBPosition;

class DBRequestSetPtr;

class DBRequestSet : public DBRowSet {
public:
    // serial KNull (empty) asks for a new set: a fresh serial is appended to setKey.
    DBRequestSet(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey, const DBTableProxy& proxy,
                 const HBAbstractKey& setKey, const HBAbstractKey& serial);
    // Unless kept, the set's whole stored node goes with the object.
    ~DBRequestSet() override;

    const DBAbstractRidList* GetRowIdList() const override { return &mRequestIdList; }
    DBAbstractRidList* GetEditableRowIdList() override { return &mRequestIdList; }
    std::unique_ptr<DBCursor> MakeCursor() const override;
    void LoadSet(const HBPosition& source, const HBAbstractKey& key, bool dropOrder) override;
    // Writes the saved form: key + KItems and key + KRequests below the target.
    void SaveSet(const HBPosition& target, const HBAbstractKey& key) const override;

    // Deletes every request; new request ids start again from the first serial.
    void ClearSet();
    // Replaces this set's requests with copies of the other set's.
    void Copy(const DBRequestSetPtr& other);

    // Replaces the names of variables in every criterion by their values ($$name: the
    // file's globals, $name: the script scope's) and stores what changed through a request
    // cursor in the transaction; expanded criteria are stored even when they no longer
    // validate. The first other error of storing ends the walk.
    DBError ExpandVariables(DBTransaction& transaction);

    const HBSerialKey<5>& GetSetSerial() const { return mSetSerial; }
    void SetKeepStored(bool keep) { mKeepStored = keep; }
    bool GetKeepStored() const { return mKeepStored; }

private:
    DBRidList mRequestIdList{true};
    HBSerialKey<5> mSetSerial{std::in_place, 0};
    bool mKeepStored = false;
};

class DBRequestSetPtr : public RefCountedObjPtr<DBRequestSet> {
public:
    using RefCountedObjPtr<DBRequestSet>::RefCountedObjPtr;
    // The request set of the occurrence with that serial, found in the occurrence's proxy
    // or made (serial KNull: a new set). Answers the set's error; 106 without a proxy.
    DBError Reset(const DBFileUser& fileUser, const HBSerialKey<5>& occurrence, const HBAbstractKey& serial);
};

}  // namespace Quarn
