#pragma once
// The cursor through which find requests are read and edited, as record cursors read and
// edit records: criteria are stored as typed under their field-spec keys in the request's
// node, an empty KBegin entry marks an omit request. Edits happen inside a transaction,
// which keeps a copy of each request it opens so that a revert restores it.

#include <memory>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

class DBRequestCursor : public DBCursor {
public:
    // Kinds of the change notices sent to the file user.
    static constexpr unsigned long kDBAttnAdd = 0x100;
    static constexpr unsigned long kDBAttnModify = 0x200;
    static constexpr unsigned long kDBAttnDelete = 0x400;

    DBRequestCursor();
    // On the request (KBegin: before the first).
    DBRequestCursor(const DBRequestSetPtr& set, const HBSerialKey<9>& request);
    // A copy stands on the same request; its request position starts unanchored.
    DBRequestCursor(const DBRequestCursor& other);
    ~DBRequestCursor() override;

    std::unique_ptr<DBCursor> MakeCursor() const override;
    bool operator==(const DBCursor& other) const override;
    bool operator!=(const DBCursor& other) const override { return !(*this == other); }
    bool IsReadable() const override { return true; }
    bool IsWriteable() const override { return true; }
    bool IsDeleteable() const override { return true; }
    bool IsFindRequest() const override { return true; }
    bool RowExists() const override;
    DBError Create(DBTransaction& transaction, const DBCursor* source, bool atEnd) override;
    DBError Delete(DBTransaction& transaction, const long long& count,
                   InteractiveErrorHandler* handler) const override;
    DBError DeleteAll(DBTransaction& transaction, InteractiveErrorHandler* handler) const override;
    DBError GetData(DBData& data, const DBFieldSpec& spec, const DBField& field, unsigned long loadFlags,
                    unsigned short summaryOption) const override;
    DBError PutData(DBTransaction& transaction, DBData& data, const DBFieldSpec& spec, const DBField& field,
                    InteractiveErrorHandler* handler, bool strict) const override;
    DBError ValidateData(DBTransaction& transaction, DBData& data, const DBField& field, const DBFieldSpec& spec,
                         InteractiveErrorHandler* handler, bool strict) const override;
    DBError SetupRowPos(bool forRead, bool force) const override;
    HBPosition* GetRowPos() const override { return &mRequestPos; }
    DBError OpenRow(DBTransaction& transaction) const override;
    DBError CommitRow(DBTransaction& transaction, const HBPosition& transactionPos, HBPosition& workingPos,
                      int state) const override;
    // transactionPos: the transaction's node of the set's requests, holding the copy of an
    // opened request under its id.
    DBError RevertRow(DBTransaction& transaction, const HBPosition& transactionPos, int state) const override;
    void ReleaseRow(DBTransaction&, unsigned long) const override {}
    const HBAbstractKey& GetKeyPath() const override;
    void Flush() const override;

    // The current request omits records (false before the first request or on a missing one).
    bool GetOmitState() const;
    // toggle: flip the state, whatever omit says; otherwise the state becomes omit.
    DBError SetOmitState(DBTransaction& transaction, bool toggle, bool omit) const;

private:
    DBRequestSet* RequestSet() const;
    // Tells the file user of the set's table proxy.
    void Notify(unsigned long kind, const HBSerialKey<9>* request, const DBFieldSpec* spec) const;

    mutable HBPosition mRequestPos;
};

}  // namespace Quarn
