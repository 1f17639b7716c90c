/*
 * Reads and edits find requests, each a node in the temporary file below its set's key and
 * KRequests, with criteria stored by field and a marker at KBegin for an omitting request. The
 * set's list of requests and these nodes change at different times: a deletion leaves the list at
 * once, but its node stays until the transaction commits, so that a revert can bring it back.
 * Edits of a request pass through OpenRow, which has the transaction keep a copy before anything
 * changes. The const methods share mRequestPos, which SetupRowPos must anchor before it is used.
 */
#include "DBEngine/Find/DBRequestCursor.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/DBRequestValidator.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {

namespace {

// The strict data-type options of a field's validation.
constexpr unsigned long kStrictDataTypeOptions = 0x1000 | 0x2000 | 0x4000;
// The file user supplies no value of its own.
constexpr int kNoData = 10;
// The field takes no criteria (no write access, a summary or a container field).
constexpr int kFieldNotWritable = 201;

}  // namespace

DBRequestCursor::DBRequestCursor() = default;

DBRequestCursor::DBRequestCursor(const DBRequestSetPtr& set, const HBSerialKey<9>& request)
    : DBCursor(DBRowSetPtr(set.Get())) {
    Set(request);
}

// The copy must anchor a position of its own before it reads, so its position is marked as not
// current.
DBRequestCursor::DBRequestCursor(const DBRequestCursor& other) : DBCursor(other) { mRowPosIsCurrent = false; }

DBRequestCursor::~DBRequestCursor() { mRequestPos.Disassociate(); }

// The cast holds as long as the cursor is built on a request set, as the constructor here takes
// one; a cursor without a set gives null.
DBRequestSet* DBRequestCursor::RequestSet() const { return static_cast<DBRequestSet*>(mRowSet.Get()); }

// Tells the file user of a change; without a set or a table proxy nobody is told and no error
// arises. A null request stands for all requests of the set, as DeleteAll uses it.
void DBRequestCursor::Notify(unsigned long kind, const HBSerialKey<9>* request, const DBFieldSpec* spec) const {
    const DBRequestSet* set = RequestSet();
    const DBTableProxy* proxy = GetTableProxy();
    if (set && proxy) proxy->GetFileUser().OnFindRequestChange(kind, *proxy, *set, request, spec);
}

std::unique_ptr<DBCursor> DBRequestCursor::MakeCursor() const { return std::make_unique<DBRequestCursor>(*this); }

bool DBRequestCursor::operator==(const DBCursor& other) const {
    // Two cursors are equal when they stand on the same request of the same set object; positions
    // and access flags do not count.
    return mRowSet.Get() == other.GetRowSet().Get() && GetRowKey().Compare(other.GetRowKey()) == 0;
}

// The set is asked, not the file: a deleted request no longer exists here although its node waits
// for the commit.
bool DBRequestCursor::RowExists() const { return mRowSet && mRowSet->HasRow(GetRowKey()); }

const HBAbstractKey& DBRequestCursor::GetKeyPath() const {
    // The path is built on first use and kept. Without a set it stays empty.
    if (mKeyPath.IsEmpty() && mRowSet) mKeyPath.Concat(mRowSet->GetSetKey(), KRequests, GetRowKey());
    return mKeyPath;
}

void DBRequestCursor::Flush() const {
    mRowPosIsCurrent = false;
    mRequestPos.Disassociate();
}

// Anchors anew at each call and looks at neither argument. On failure the position is let go, so
// that a caller cannot go on to work on the node of an earlier request.
DBError DBRequestCursor::SetupRowPos(bool, bool) const {
    HBFile* temp = mRowSet && mRowSet->GetFileUser() ? mRowSet->GetFileUser()->GetTempFile() : nullptr;
    HBPosition root;
    if (!temp || !root.SetAnchorToRoot(temp) || !GetRowKey().IsValidSerialKey() ||
        !mRequestPos.GetAnchor(root, GetKeyPath())) {
        mRequestPos.Disassociate();
        mRowPosIsCurrent = false;
        return DBError::kRecordMissing;
    }
    mRowPosIsCurrent = true;
    return 0;
}

bool DBRequestCursor::GetOmitState() const {
    if (SetupRowPos(true, false) != 0) return false;
    // Presence of the marker is the whole state; its value is empty. A request that cannot be
    // reached reads as not omitting.
    return mRequestPos.Get(KBegin) != HBPosition::kNoEntry;
}

DBError DBRequestCursor::SetOmitState(DBTransaction& transaction, bool toggle, bool omit) const {
    if (DBError error = OpenRow(transaction); error != 0) return error;
    // A toggle sets the marker when it is absent and removes it when it is there; omit is then not
    // looked at.
    const bool state = toggle ? mRequestPos.Get(KBegin) == HBPosition::kNoEntry : omit;
    if (state) {
        if (!mRequestPos.Put(KBegin, nullptr, 0)) return DBError::kFileIOError;
    } else {
        // The result is not asked for, since a marker that was never there already gives the
        // wanted state.
        mRequestPos.Delete(KBegin);
    }
    if (!transaction.IsDeferringNotifications()) {
        // The notice carries the unknown key, not this request's id, and is of the add kind.
        const HBSerialKey<9> unknown = DBRow::MakeKey(KUnknown);
        Notify(kDBAttnAdd, &unknown, nullptr);
    }
    return 0;
}

// Must come before the first change to a request. A request the transaction already holds is only
// anchored again: a second copy would be taken from edited data, and a revert could not get back
// to the start.
DBError DBRequestCursor::OpenRow(DBTransaction& transaction) const {
    if (transaction.GetRowState(*this) != DBTransaction::kRowStateNone) return SetupRowPos(false, false);
    // The request has to be reachable before it is registered, so a missing one never enters the
    // transaction.
    if (DBError error = SetupRowPos(false, false); error != 0) return error;
    transaction.AddRow(*this, DBTransaction::kRowStateOpen, true);
    // The transaction's copy was taken through this position: anchor it again.
    return SetupRowPos(false, false);
}

// A new request needs nothing here, as Create has already written its node; an edited one gets its
// modification count raised, and a deleted one loses its node at last.
DBError DBRequestCursor::CommitRow(DBTransaction&, const HBPosition&, HBPosition&, int state) const {
    if (state == DBTransaction::kRowStateOpen) {
        IncrementModCount();
    } else if (state == DBTransaction::kRowStateDeleted) {
        HBPosition root;
        HBFile* temp = mRowSet && mRowSet->GetFileUser() ? mRowSet->GetFileUser()->GetTempFile() : nullptr;
        // The position is released before the node it stands on is deleted. The key path outlives
        // this, so it can still name the node.
        Flush();
        if (temp && root.SetAnchorToRoot(temp)) root.Delete(GetKeyPath());
    }
    return 0;
}

DBError DBRequestCursor::RevertRow(DBTransaction&, const HBPosition& transactionPos, int state) const {
    DBRequestSet* set = RequestSet();
    if (!set) return 0;
    const HBSerialKey<9> id = GetRowKey();
    const DBRow row(id, 0);
    unsigned long kind = 0;
    switch (state) {
        case DBTransaction::kRowStateOpen:
            // The copy kept below the transaction's node of the set's requests, under the
            // request id, replaces what editing left.
            if (SetupRowPos(false, false) == 0) {
                HBPosition copy;
                if (copy.GetAnchor(transactionPos, GetRowKey())) {
                    // Emptying the node first matters: copying alone would leave the criteria and
                    // the omit marker that were added since.
                    mRequestPos.DeleteBelow();
                    mRequestPos.CopyFromAnchor(copy, 0);
                }
                copy.Disassociate();
            }
            kind = kDBAttnModify;
            break;
        case DBTransaction::kRowStateDeleted:
            // Only the list entry has to return, since the node was kept. It goes to the end of
            // the list, wherever the request stood before.
            set->AddRow(row, DBRow(DBRow::MakeKey(KEnd), 0));
            kind = kDBAttnAdd;
            break;
        case DBTransaction::kRowStateNew: {
            // Undoes Create: the request leaves the list, and its node goes once the position on
            // it is released.
            set->RemoveRow(row);
            Flush();
            HBPosition root;
            HBFile* temp = set->GetFileUser() ? set->GetFileUser()->GetTempFile() : nullptr;
            if (temp && root.SetAnchorToRoot(temp)) root.Delete(GetKeyPath());
            kind = kDBAttnDelete;
            break;
        }
        default:
            break;
    }
    // A revert is always told, whether or not the transaction defers its notices.
    Notify(kind, &id, nullptr);
    return 0;
}

// Makes the node, fills it from the source if there is one, then enters the request in the list
// and the transaction. The cursor moves to the new request. A source that cannot be read or is
// gone is refused before anything is made.
DBError DBRequestCursor::Create(DBTransaction& transaction, const DBCursor* source, bool atEnd) {
    DBRequestSet* set = RequestSet();
    if (!set) return DBError::kRecordMissing;
    if (DBError error = set->GetError(); error != 0) return error;
    if (source) {
        if (!source->IsReadable()) return DBError::kNoRecordAccess;
        if (!source->RowExists()) return DBError::kRecordMissing;
    }
    HBPosition requests;
    requests.SetAnchor(set->GetPosition(), KRequests);
    HBSerialKey<9> id;
    if (!requests.IsValid() || !id.GenerateSerialKey(requests)) return DBError::kFileIOError;
    // Taken before Set moves the cursor, because the new request is listed after this row unless
    // atEnd is set.
    const DBRow previous = GetRow();
    Set(id);
    if (!requests.PutNode(id)) return DBError::kFileIOError;
    SetAccessFlags(short(mAccessFlags | kCursorAccessCache));
    if (source) {
        if (DBError error = CopyRowData(transaction, *source); error != 0) return error;
    }
    const DBRow after = atEnd ? DBRow(DBRow::MakeKey(KEnd), 0) : previous;
    if (DBError error = set->AddRow(DBRow(id, 0), after); error != 0) return error;
    // Registered as new, so that a revert removes the request altogether instead of looking for a
    // copy.
    transaction.AddRow(*this, DBTransaction::kRowStateNew, true);
    if (!transaction.IsDeferringNotifications()) Notify(kDBAttnAdd, &id, nullptr);
    return 0;
}

// Deletes up to count requests from this one onward: with 1, 2, 3, 4 listed, the cursor on 2 and a
// count of 2, requests 2 and 3 go. A walking copy does the work, so this cursor stays on its id. A
// count of 0 or less does nothing and succeeds.
DBError DBRequestCursor::Delete(DBTransaction& transaction, const long long& count, InteractiveErrorHandler*) const {
    DBRequestSet* set = RequestSet();
    if (count <= 0 || !set) return 0;
    DBRequestCursor walk(*this);
    for (long long done = 0; done < count && walk.GetRowKey().IsValidSerialKey(); ++done) {
        const HBSerialKey<9> id = walk.GetRowKey();
        // The next request is found before this one leaves the list.
        HBSerialKey<9> next;
        const bool more = set->GetRowIdList()->NextAfter(id, next);
        set->RemoveRow(DBRow(id, 0));
        walk.Set(id);
        // The transaction records the deletion; CommitRow deletes the node and RevertRow lists the
        // request again.
        transaction.AddRow(walk, DBTransaction::kRowStateDeleted, true);
        if (!transaction.IsDeferringNotifications()) walk.Notify(kDBAttnDelete, &id, nullptr);
        if (!more) break;
        walk.Set(next);
    }
    return 0;
}

DBError DBRequestCursor::DeleteAll(DBTransaction& transaction, InteractiveErrorHandler*) const {
    DBRequestSet* set = RequestSet();
    if (!set) return 0;
    DBRequestCursor walk(*this);
    HBSerialKey<9> id = DBRow::MakeKey(KBegin);
    // The list is left unchanged during the walk, so each id leads to the next; it is emptied only
    // when all requests are in the transaction.
    while (set->GetRowIdList()->NextAfter(id, id)) {
        walk.Set(id);
        transaction.AddRow(walk, DBTransaction::kRowStateDeleted, true);
    }
    set->GetEditableRowIdList()->Clear();
    set->ClearOrder(true);
    // One notice without an id covers all requests, where Delete sends one for each.
    if (!transaction.IsDeferringNotifications()) Notify(kDBAttnDelete, nullptr, nullptr);
    return 0;
}

DBError DBRequestCursor::GetData(DBData& data, const DBFieldSpec& spec, const DBField& field,
                                 unsigned long loadFlags, unsigned short) const {
    // Cleared first, so that the refusals below leave an empty value of the field's type.
    data.Clear(field.GetDataType());
    // Global fields are no part of requests: find mode shows their values.
    if (field.IsGlobal()) {
        if (!mRowSet || !mRowSet->GetFileUser()) return DBError::kTableMissing;
        const DBRecordCursor global(*mRowSet->GetFileUser(), spec.GetTableKey(), DBRow::MakeKey(KBegin));
        return global.GetData(data, spec, field, loadFlags, 0xFFFF);
    }
    HBKey<15> key{std::in_place, 0};
    spec.GetFieldSpecKey(key);
    // Access level 1 refuses the field unless the cursor carries the flag that waives the check.
    if (field.GetAccessLevel() == 1 && !(mAccessFlags & kCursorNoFieldAccessCheck))
        return GetAccessError(DBError::kNoFieldAccess, &field);
    const DBTableProxy* proxy = GetTableProxy();
    DBError result = kNoData;
    if (proxy) result = proxy->GetFileUser().OnDataRequest(*this, field, spec.GetRepetition(), data);
    // The file user is asked first, and any answer but kNoData is final, errors included.
    // Otherwise the stored criterion is read and marked as part of a find request. A summary field
    // has none, so its caller gets kNoData, 10.
    if (result == kNoData && field.GetFieldType() != DBField::kSummary) {
        result = GetRowData(data, field, key, loadFlags);
        data.SetIsFindRequest(true);
    }
    return result;
}

// Fields that take no criteria are refused before OpenRow, so that such an attempt does not bring
// the request into the transaction.
DBError DBRequestCursor::PutData(DBTransaction& transaction, DBData& data, const DBFieldSpec& spec,
                                 const DBField& field, InteractiveErrorHandler* handler, bool strict) const {
    // What is typed into a global field in find mode is its value, not a criterion.
    if (field.IsGlobal()) {
        if (!mRowSet || !mRowSet->GetFileUser()) return DBError::kTableMissing;
        const DBRecordCursor global(*mRowSet->GetFileUser(), spec.GetTableKey(), DBRow::MakeKey(KBegin));
        return global.PutData(transaction, data, spec, field, handler, false);
    }
    if (field.GetAccessLevel() == 1 && !(mAccessFlags & kCursorNoFieldAccessCheck))
        return GetAccessError(kFieldNotWritable, &field);
    if (field.GetFieldType() == DBField::kSummary || field.GetDataType() == kDBContainer)
        return kFieldNotWritable;
    // The transaction's copy must exist before the criterion is replaced or removed below.
    if (DBError error = OpenRow(transaction); error != 0) return error;
    if (DBError error = ValidateData(transaction, data, field, spec, handler, strict); error != 0) return error;
    const DBTableProxy* proxy = GetTableProxy();
    if (!proxy) return DBError::kTableMissing;
    HBKey<15> key{std::in_place, 0};
    spec.GetFieldSpecKey(key);
    // An empty value removes the criterion.
    if (data.IsEmpty()) {
        mRequestPos.Delete(key);
    } else if (DBError error = data.Save(proxy->GetFileUser(), mRequestPos, key, field.GetDataType(),
                                         proxy->GetTableKey());
               error != 0) {
        return error;
    }
    if (!transaction.IsDeferringNotifications()) {
        const HBSerialKey<9> id = GetRowKey();
        // The field goes with the notice, so that a listener can tell which criterion changed.
        Notify(kDBAttnModify, &id, &spec);
    }
    return 0;
}

DBError DBRequestCursor::ValidateData(DBTransaction&, DBData& data, const DBField& field, const DBFieldSpec& spec,
                                      InteractiveErrorHandler* handler, bool strict) const {
    if (data.IsEmpty()) return 0;
    // Strict checking needs both the caller's wish and at least one of the three option bits:
    // options of 0x2000 with strict set give true, options of 0 give false.
    const bool strictCheck = strict && (field.GetValidationOptions() & kStrictDataTypeOptions) != 0;
    data.SetIsFindRequest(true);
    // The validator gets the value's own text and not a copy, so a change it made there would be
    // in what PutData saves.
    Text& text = const_cast<Text&>(data.GetAsText());
    DBError error = DBRequestValidator(text, data.GetLocale(), field.GetDataType(), strictCheck, !strict).Validate();
    // Without a table alias file the error is only returned, and the handler is not called on.
    if (error != 0 && mTableAliasFile) ProcessFieldError(*mTableAliasFile, spec, handler, error);
    return error;
}

}  // namespace Quarn
