// What follows a field write through the record cursor: the dependency list of the field
// for the record (or, when it holds calculations of the record alone, the record's pending
// calculations), the related sets of other files that use the field, and, during bulk
// changes, the batch's merged list evaluated once at the end.
#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBPendingCalculations.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Depend/DBDependList.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"

namespace Quarn {

namespace PendingCalculations {

std::atomic<size_t> sRecords{0};
std::atomic<bool> sDeferring{true};

namespace {

using Calculations = std::vector<DBDependencyList::OwnCalculation>;

// A record of a file user whose calculations wait to be entered.
struct Record {
    const DBFileUser* mFileUser = nullptr;
    std::thread::id mThread;  // the writer's, whose reads enter them
    DBTransaction* mTransaction = nullptr;
    HBKey<HBAbstractKey::kMaxLength> mPath{std::in_place, 0};
    HBSerialKey<5> mOccurrence{std::in_place, 0};
    std::unique_ptr<DBRecordCursor> mCursor;  // a copy of the writing cursor, on the record
    Calculations mCalculations;               // in the table's order, each once
};

std::mutex& Mutex() {
    static std::mutex* mutex = new std::mutex;  // lives to the end of the process
    return *mutex;
}
std::vector<std::unique_ptr<Record>>& Records() {
    static auto* records = new std::vector<std::unique_ptr<Record>>;
    return *records;
}

// The records matching, out of the list.
template <class Match>
std::vector<std::unique_ptr<Record>> Take(Match match) {
    std::vector<std::unique_ptr<Record>> taken;
    std::lock_guard<std::mutex> hold(Mutex());
    std::vector<std::unique_ptr<Record>>& records = Records();
    for (auto at = records.begin(); at != records.end();) {
        if (match(**at)) {
            taken.push_back(std::move(*at));
            at = records.erase(at);
        } else {
            ++at;
        }
    }
    sRecords.store(records.size(), std::memory_order_release);
    return taken;
}

// Out of the list already, so that the reads of its evaluation find nothing pending.
void Enter(Record& record) {
    DBDependencyList list(*record.mCursor, KUnknown);
    (void)list.EvalCalculations(*record.mTransaction, record.mCalculations);
}

// Adds calculations by their order; one already there takes the later formula. False,
// with nothing added, when a place holds another field than the one added there: the
// lists were not ordered alike, and the record is entered before the write goes on.
bool Merge(Calculations& into, const Calculations& added) {
    auto place = [&](const DBDependencyList::OwnCalculation& calculation) {
        return std::lower_bound(into.begin(), into.end(), calculation.mOrder,
                                [](const DBDependencyList::OwnCalculation& held, uint64_t order) {
                                    return held.mOrder < order;
                                });
    };
    for (const DBDependencyList::OwnCalculation& calculation : added) {
        const auto at = place(calculation);
        if (at != into.end() && at->mOrder == calculation.mOrder &&
            !(at->mRecord.mDependent == calculation.mRecord.mDependent))
            return false;
    }
    for (const DBDependencyList::OwnCalculation& calculation : added) {
        const auto at = place(calculation);
        if (at != into.end() && at->mOrder == calculation.mOrder) {
            *at = calculation;
        } else {
            into.insert(at, calculation);
        }
    }
    return true;
}

bool SameRecord(const Record& record, const DBTransaction& transaction, const DBRecordCursor& cursor) {
    return record.mTransaction == &transaction && record.mPath == cursor.GetKeyPath() &&
           record.mOccurrence == cursor.GetTableAliasKey();
}

// Notes the calculations of the cursor's record; the file user's record pending before, if
// another, is entered first.
void Defer(DBTransaction& transaction, const DBRecordCursor& cursor, const DBFileUser& fileUser,
           const Calculations& calculations) {
    std::unique_ptr<Record> fresh;
    for (;;) {
        std::unique_ptr<Record> other;
        {
            std::lock_guard<std::mutex> hold(Mutex());
            std::vector<std::unique_ptr<Record>>& records = Records();
            for (auto at = records.begin(); at != records.end(); ++at) {
                if ((*at)->mFileUser != &fileUser || (*at)->mThread != std::this_thread::get_id()) continue;
                if (SameRecord(**at, transaction, cursor) && Merge((*at)->mCalculations, calculations)) return;
                other = std::move(*at);
                records.erase(at);
                break;
            }
            if (!other && fresh) {
                records.push_back(std::move(fresh));
                sRecords.store(records.size(), std::memory_order_release);
                return;
            }
            sRecords.store(records.size(), std::memory_order_release);
        }
        if (other) {
            Enter(*other);
            continue;
        }
        fresh = std::make_unique<Record>();
        fresh->mFileUser = &fileUser;
        fresh->mThread = std::this_thread::get_id();
        fresh->mTransaction = &transaction;
        fresh->mPath = cursor.GetKeyPath();
        fresh->mOccurrence = cursor.GetTableAliasKey();
        fresh->mCursor = std::make_unique<DBRecordCursor>(cursor);
        fresh->mCalculations = calculations;
    }
}

}  // namespace

void EnterFor(const DBFileUser* fileUser) {
    if (!fileUser) return;
    const std::thread::id thread = std::this_thread::get_id();
    for (const std::unique_ptr<Record>& record :
         Take([&](const Record& r) { return r.mFileUser == fileUser && r.mThread == thread; }))
        Enter(*record);
}

void EnterUnlessOn(const DBTransaction& transaction, const DBRecordCursor& cursor, const DBFileUser& fileUser) {
    const std::thread::id thread = std::this_thread::get_id();
    for (const std::unique_ptr<Record>& record : Take([&](const Record& r) {
             return r.mFileUser == &fileUser && r.mThread == thread && !SameRecord(r, transaction, cursor);
         }))
        Enter(*record);
}

void EnterFor(const DBTransaction& transaction) {
    for (const std::unique_ptr<Record>& record :
         Take([&](const Record& r) { return r.mTransaction == &transaction; }))
        Enter(*record);
}

void Forget(const DBTransaction& transaction) {
    if (sRecords.load(std::memory_order_acquire) == 0) return;
    (void)Take([&](const Record& r) { return r.mTransaction == &transaction; });
}

}  // namespace PendingCalculations

DBError DBRecordCursor::PullDependencies(DBTransaction& transaction, const HBSerialKey<9>* rid,
                                         const DBFieldSpec& spec, const DBField& field) const {
    // A batch evaluates its merged list at its end.
    if (mDeferredDependencies) return DBError();
    DBError result;
    if (!(mAccessFlags & kCursorNoDependencies) && !(field.GetOptions() & DBField::kPullingMark)) {
        if (!mDependencyList) mDependencyList = new DBDependencyList(*this, KUnknown);
        const DBTableProxy* proxy = GetTableProxy();
        const DBFileUser* owner = proxy ? &proxy->GetFileUser() : nullptr;
        // Calculations of the record alone wait for the record's next reader; a cursor of
        // another kind reads and writes its own way, and enters them now, as does a host's
        // file user, whose guests' calls move between threads.
        const bool mayDefer = rid && owner && spec.GetRepetition() == 1 && typeid(*this) == typeid(DBRecordCursor) &&
                              !dynamic_cast<const NetHostInternalFileUser*>(owner) &&
                              PendingCalculations::sDeferring.load(std::memory_order_relaxed);
        // The answer kept for the field's list while nothing changed spares positioning on it.
        const std::vector<DBDependencyList::OwnCalculation>* own =
            mayDefer ? mDependencyList->KeptOwnRecordCalculations(spec.GetFieldKey()) : nullptr;
        const bool found = own || mDependencyList->Reset(spec.GetFieldKey());
        if (!found) {
            // Nothing follows the field: later writes skip the look while the definition
            // stays in memory (reading it again clears the mark).
            field.OverrideOptions(field.GetOptions() | DBField::kPullingMark, false);
        } else {
            if (!own && mayDefer) own = mDependencyList->OwnRecordCalculations();
            if (own) {
                PendingCalculations::Defer(transaction, *this, *owner, *own);
            } else {
                // Whatever the list enters may read calculations still pending.
                PendingCalculations::BringCurrent(owner);
                result = mDependencyList->Eval(transaction, rid ? 0 : DBDependencyList::kAllRecords,
                                               spec.GetRepetition());
            }
        }
    }
    const DBTableProxy* proxy = GetTableProxy();
    if (mTableAliasFile && proxy && mTableAliasFile != &proxy->GetFileUser() &&
        !(mAccessFlags & kCursorNoRelatedSetCache)) {
        if (!mExternalDependencies) mExternalDependencies = new DBExternalDependencyList(*mTableAliasFile, mTableAliasKey);
        mExternalDependencies->Eval(spec.GetFieldKey(), rid, !transaction.IsDeferringNotifications());
    }
    return result;
}

bool DBRecordCursor::DeferDependencies(DBTransaction& transaction, HBPosition& position, bool markModified) const {
    if (markModified) position.Put(KModification, "", 0);
    // A batch already collecting is finished first: its summaries are announced.
    if (mDeferredDependencies) {
        mDeferredDependencies->DoSummaryDependents();
        delete mDeferredDependencies;
        mDeferredDependencies = nullptr;
    }
    mDeferredDependencies = new DBTempDependencyList(*this, position);
    transaction.SetDeferredDependencies(true);
    return mDeferredDependencies->HasMergedEntries();
}

void DBRecordCursor::DoDeferredDependencies(DBTransaction& transaction) const {
    if (mDeferredDependencies)
        (void)mDeferredDependencies->Eval(transaction, DBDependencyList::kDeferredReason, 1);
}

void DBRecordCursor::ResetDependencies() const {
    // A list whose walk is under way (a dependent's write reached back here) stays until
    // the cursor drops it later; deleting it would pull it from under the walk.
    if (mDeferredDependencies && !mDeferredDependencies->IsEvaluating()) {
        mDeferredDependencies->DoSummaryDependents();
        delete mDeferredDependencies;
        mDeferredDependencies = nullptr;
    }
    delete mExternalDependencies;
    mExternalDependencies = nullptr;
    if (mDependencyList && !mDependencyList->IsEvaluating()) {
        delete mDependencyList;
        mDependencyList = nullptr;
    }
}

}  // namespace Quarn
