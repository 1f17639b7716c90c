#pragma once
// Stored calculations of a record in a transaction that writes of the record's fields left
// to be entered. A field write whose trigger list holds only calculations of the record
// itself (DBDependencyList::OwnRecordCalculations) notes them here instead of entering
// them; further writes into the same record add theirs, and each calculation is entered
// once, in the table's order, before anything reads the record: a field read through any
// cursor of the file user, a placing of a record for reading, a copy of a record, a write
// of a calculation, a check, commit, revert, deletion or save of rows, or a write that
// enters calculations at once or goes into another record. Every reader sees the record's
// calculations as entering them after each write leaves them.
//
// A file user holds at most one such record for each thread that writes through it. The
// reads that enter a record's calculations are those of the thread that wrote them, which
// works with the file user; a transaction's checks, commit, revert and save enter or drop
// its own on any thread. The list is shared by the file users of all threads and locked.
// A host's shared file user, whose guests' calls move from thread to thread, leaves
// nothing pending.

#include <atomic>
#include <cstddef>

namespace Quarn {

class DBFileUser;
class DBRecordCursor;
class DBTransaction;

namespace PendingCalculations {

// The number of records with calculations not entered yet, over all file users.
extern std::atomic<size_t> sRecords;
// Whether writes leave such calculations pending (on); off, each write enters them at once,
// which tests compare with.
extern std::atomic<bool> sDeferring;

void EnterFor(const DBFileUser* fileUser);
void EnterFor(const DBTransaction& transaction);

// Enters the pending calculations of the file user's record that this thread wrote (each
// reader calls this).
inline void BringCurrent(const DBFileUser* fileUser) {
    if (sRecords.load(std::memory_order_acquire) != 0) EnterFor(fileUser);
}
// Enters the pending calculations of the transaction's records.
inline void BringCurrent(const DBTransaction& transaction) {
    if (sRecords.load(std::memory_order_acquire) != 0) EnterFor(transaction);
}
// Enters the pending calculations of the file user's record that this thread wrote when
// it is another than the cursor's record in the transaction: a write going elsewhere
// enters them before it opens its record, which the transaction then holds as the one
// written last.
void EnterUnlessOn(const DBTransaction& transaction, const DBRecordCursor& cursor, const DBFileUser& fileUser);
inline void BringCurrentBeforeWrite(const DBTransaction& transaction, const DBRecordCursor& cursor,
                                    const DBFileUser* fileUser) {
    if (fileUser && sRecords.load(std::memory_order_acquire) != 0) EnterUnlessOn(transaction, cursor, *fileUser);
}
// Drops the transaction's pending calculations without entering them: its rows are being
// reverted.
void Forget(const DBTransaction& transaction);

}  // namespace PendingCalculations
}  // namespace Quarn
