// The interpreter of query programs: instructions stored below KInstructions of a program
// area, run in key order, each reading its operands from sub-nodes of its own node and
// writing its results below the area. Every operand is read whole and checked: a key
// longer than its limit, a file id that is not 4 bytes or a stored form that does not
// read refuses the instruction rather than running it on a part of what was asked.

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Find/DBQueryProgram.h"
#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBEventSender.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sessions/NetGuestAccess.h"
#include "DBEngine/Sessions/NetHostGuard.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBIndexTree.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransaction.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

using Key = HBKey<HBAbstractKey::kMaxLength>;

// Read limits of key operands, the count byte included.
constexpr unsigned short kNodeLimit = 256;
// ReadKey refuses a length equal to the limit, so a key of 31 bytes passes here and one of 32 does
// not.
constexpr unsigned short kShortLimit = 32;
// At most 5 bytes get through, which is what an HBSerialKey<5> holds, so table and field keys can
// be assigned from the key read without losing bytes.
constexpr unsigned short kSerialLimit = 6;

constexpr int kNoFieldAccess = 9;
constexpr int kNoFileUser = 100;
constexpr int kFindTask = 137;

// A key-valued operand: KNull when absent; false when it is there but no sound key of at
// most limit bytes (it is never cut to fit).
bool ReadKey(HBPosition& instruction, const HBAbstractKey& word, HBAbstractKey& value, unsigned short limit) {
    // The key is read at full size into a local and measured there, so a long one shows its true
    // length instead of passing as a shorter key. On failure value keeps what it had. An absent
    // operand is a success with KNull, so a caller that needs the operand must test IsEmpty
    // itself.
    Key read{std::in_place, 0};
    const int found = instruction.Get(word, read, HBAbstractKey::kMaxLength);
    if (found == HBPosition::kNoEntry) {
        value = KNull;
        return true;
    }
    if (found != HBPosition::kValue || read.Length() >= limit || !read.IsValid()) return false;
    value = read;
    return true;
}

// The operand as raw bytes of exactly size bytes.
bool ReadExact(HBPosition& instruction, const HBAbstractKey& word, unsigned char* out, uint32_t size) {
    // One byte more than wanted is asked for, so that a longer value betrays itself: an opcode
    // stored in two bytes gives got 2 against size 1 and is refused. That extra byte must fit the
    // buffer, hence the largest size is 31. The caller's bytes are written on success alone.
    unsigned char buffer[32] = {};
    uint32_t got = 0;
    if (size >= sizeof buffer) return false;
    if (instruction.Get(word, buffer, got, size + 1) != HBPosition::kValue || got != size) return false;
    std::copy(buffer, buffer + size, out);
    return true;
}

// False stands both for an absent id and for one of another length. Callers differ in what they
// make of it: FileUserOf refuses, CheckGuest keeps the guest it has, and some instructions answer
// 0 without doing anything.
bool ReadFileId(HBPosition& instruction, uint32_t& id) {
    unsigned char bytes[4];
    if (!ReadExact(instruction, KFileId, bytes, 4)) return false;
    // The id is stored with its high byte first: bytes 0, 0, 1, 2 read as 258. Each byte is
    // widened before the shift so that the top one does not land in a sign bit.
    id = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    return true;
}

// Stops a guest's run on the host once the guest is logged out or its connection is gone.
class GuestRunHandler : public TaskHandler {
public:
    // Takes a reference of its own, so the guest's record outlives the task that asks about it.
    // With a null guest Continue answers false at once, which is why SimpleFind passes this
    // handler only when it runs for a call.
    explicit GuestRunHandler(const RefCountedObjPtr<NetGuestFile>& guest) : mGuest(guest) {}
    bool Continue(Task&) override { return mGuest && mGuest->IsLoggedIn(); }

private:
    RefCountedObjPtr<NetGuestFile> mGuest;
};

// The guest's record shows a privilege set of full access of its own.
bool OwnsFullAccess(const NetGuestFile& guest) {
    // Privileges of another type, or none at all, come out of the cast as null and count as no
    // full access.
    const auto* set = dynamic_cast<const DBPrivilegeSet*>(guest.GetPrivileges());
    return set && set->GetKey() == KIndex;
}

// Tells the guest its proof of full access was refused.
void ReportForgedProof(const RefCountedObjPtr<NetGuestFile>& guest, uint32_t fileId) {
    DBMesg message(DBMesg::kTextNoticeCapacity);
    message.SetMesgId(DBQueryProgram::kForgedProofMessage);
    message.Push(fileId);
    message.Push(unistring());
    message.Push(unistring());
    message.Push(uint32_t(2));
    message.mDestination.Set(guest->GetGuestId(), guest->GetConnection());
    DBNotifications::SendMesg(message);
    DBEventSender::Send(DBQueryProgram::kForgedProofEvent, guest);
}

// ReadKey lets an absent operand pass, so the test for an empty key is what makes the table
// mandatory here. LookupValue and ExistsInIndex read KTableKey directly instead, because for them
// a missing table ends in 0 and not in a refusal.
bool ReadTable(HBPosition& instruction, HBSerialKey<5>& table) {
    Key read{std::in_place, 0};
    if (!ReadKey(instruction, KTableKey, read, kSerialLimit) || read.IsEmpty()) return false;
    table = read;
    return true;
}

// Walks the children of a node of the area: each key (and up to capacity bytes of its
// value); stops early when visit answers false. False when there are more than limit.
template <class Visit>
bool EachChild(const HBPosition& parent, const HBAbstractKey& node, size_t limit, Visit visit) {
    // A node that is not there counts as one without children and answers true. Callers for which
    // the node itself must exist anchor to it themselves first, as RunAll and SimpleFind do.
    HBPosition walk;
    if (!walk.GetAnchor(parent, node)) return true;
    walk.GetBegin();
    Key child{std::in_place, 0};
    unsigned char scratch[1];
    uint32_t size = 0;
    size_t count = 0;
    while (walk.GetNext(child, scratch, size, sizeof scratch) != HBPosition::kNoEntry) {
        // The bound is tested as the walk goes, so the children up to the limit have been visited
        // by the time false comes back: with a limit of 256 the visitor has seen 256 children when
        // the 257th ends the walk. A visitor that writes therefore relies on an earlier counting
        // pass.
        if (++count > limit) return false;
        // A visitor's early stop still ends in true, which says no more than that the bound was
        // kept. Visitors that stop for an error have to record it in a variable of the caller's,
        // which the caller tests after the walk.
        if (!visit(child, walk)) break;
    }
    return true;
}

// A field the user may at least view.
bool CanView(const DBField& field) { return field.GetAccessLevel() > 1; }

// An instruction that writes into the file: guarded targets (security and schema catalogs)
// and any target of a file opened read-only need full access. A guest without full access
// writes its own private node only: records, master lists and indexes change by commits.
bool MayWrite(const DBFileUser& user, const NetGuestFile* guest, const HBAbstractKey& target) {
    // The guest's own limit comes first and is not lifted by what follows: a guest with full
    // access, or one writing its own node, still has to pass the test for guarded targets below.
    if (guest && !NetGuestAccess::HasFullAccess(*guest) && !guest->InOwnNode(target)) return false;
    // A file or storage that is missing counts as guarded, so doubt leads to the stricter rule.
    // The null tests stand before the reads of IsReadOnly and mReadOnly, and their order must
    // stay.
    const DBFile* file = user.GetDatabaseFile();
    const HBFile* storage = user.GetDatabaseStorage();
    const bool guarded = NetHostGuard::IsGuardedTarget(target) || !file || file->IsReadOnly() || !storage ||
                         storage->mReadOnly;
    return !guarded || user.HasGlobalAccess();
}

// The answer becomes the value of the KBegin child of dest, not of dest itself; whoever reads the
// result has to look there.
bool PutAnswer(HBPosition& area, const HBAbstractKey& dest, const HBAbstractKey& answer) {
    HBPosition node;
    return node.PutAnchor(area, dest) && node.Put(KBegin, answer);
}

}  // namespace

// The run's state is kept per thread so that the static RunGoesOn can be asked from code that has
// no program at hand, and so that runs on different threads do not bound each other. This pointer
// owns nothing: mGuest of the running program keeps the record alive, so it must be cleared before
// mGuest lets go.
thread_local const NetGuestFile* DBQueryProgram::sRunGuest = nullptr;
thread_local bool DBQueryProgram::sRunBounded = false;
thread_local std::chrono::steady_clock::time_point DBQueryProgram::sRunDeadline;
thread_local bool DBQueryProgram::sRunCutOff = false;
// Read once as a guest's run begins, so a new setting counts from the next run on and leaves the
// deadline of one in progress alone.
std::atomic<uint32_t> DBQueryProgram::sGuestRunMilliseconds{DBQueryProgram::kGuestRunMilliseconds};
// Read when a DBQueryProgram is constructed, into mCopiesLeft. That budget is not filled up again
// between executions of the same object.
std::atomic<uint64_t> DBQueryProgram::sMaxCopiedEntries{DBQueryProgram::kMaxCopiedEntries};

namespace {

// Asked at each entry a node copy writes: stops the copy once the program's budget of
// copied entries is spent, or its run may not go on.
class CopyBudget : public TaskHandler {
public:
    // Holds the program's own counter by reference, so that what one copy spends is missing for
    // the next one. The object must not outlive the program it counts for.
    explicit CopyBudget(uint64_t& left) : mLeft(left) {}
    bool Continue(Task&) override {
        // Tested before the decrement, since the counter is unsigned and would wrap from 0 to a
        // huge budget. With 2 left, two entries are let through and the third is stopped.
        if (mLeft == 0 || !DBQueryProgram::RunGoesOn()) return false;
        --mLeft;
        return true;
    }

private:
    uint64_t& mLeft;
};

}  // namespace

bool DBQueryProgram::RunGoesOn() {
    // Once the deadline has been seen to pass, sRunCutOff stays set, so later questions of the
    // same run get the same answer and ExecuteForGuest can tell a timeout from a lost guest. The
    // time is judged before the guest: a run that is both late and abandoned counts as cut off. On
    // a thread without a guest's run both tests fall through to true.
    if (sRunBounded && (sRunCutOff || std::chrono::steady_clock::now() >= sRunDeadline)) {
        sRunCutOff = true;
        return false;
    }
    return !sRunGuest || sRunGuest->IsLoggedIn();
}

namespace {
// Counts across all threads, unlike the run state above, and is therefore atomic.
std::atomic<long> sGuestRuns{0};
}  // namespace

long DBQueryProgram::GuestRunsInProgress() { return sGuestRuns.load(std::memory_order_acquire); }

DBQueryProgram::DBQueryProgram(const HBPosition& area) : mArea(area) {}

DBQueryProgram::~DBQueryProgram() = default;

DBError DBQueryProgram::Execute(DBSession* session) {
    if (!session) return kRefused;
    // Without a call RunAll skips the guest checks and FileUserOf takes file users from the
    // session.
    mCall = nullptr;
    return RunAll(*session);
}

DBError DBQueryProgram::ExecuteForGuest(const RCTransaction& call) {
    // The shared pointer keeps the host session alive for the whole run, since RunAll works on a
    // plain reference to it. Both refusals come before the counter and the run state are touched,
    // so they have nothing to undo.
    const std::shared_ptr<NetHostSession> host = NetHostSession::Hold();
    if (!host || call.GetConnection().mOutgoing) return kRefused;
    mCall = &call;
    sGuestRuns.fetch_add(1, std::memory_order_acq_rel);
    sRunBounded = true;
    sRunCutOff = false;
    // The steady clock keeps a change of the system's time from shortening or stretching the run.
    // The default of 300000 milliseconds gives five minutes for the program as a whole, not for
    // each instruction.
    sRunDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sGuestRunMilliseconds.load());
    DBError result = RunAll(*host);
    // Cut off at its bound, wherever it was: the guest is told so, not that it stopped.
    if (sRunCutOff) result = kRefused;
    // The thread may go on to other work, and RunGoesOn would judge that by the old deadline if
    // the bound stayed on. Further down sRunGuest is cleared before mGuest drops its reference, so
    // that the plain pointer does not point at a released record.
    sRunBounded = false;
    sRunCutOff = false;
    sGuestRuns.fetch_sub(1, std::memory_order_acq_rel);
    sRunGuest = nullptr;
    mCall = nullptr;
    mGuest = nullptr;
    return result;
}

DBError DBQueryProgram::RunAll(DBSession& session) {
    HBPosition instructions;
    // A missing KInstructions node is refused here because EachChild would take it for an empty
    // one. A node that exists without children is a program with nothing to do and ends in 0.
    if (!instructions.GetAnchor(mArea, KInstructions)) return kRefused;
    // The whole program is bounded before any of it runs.
    if (!EachChild(mArea, KInstructions, kMaxInstructions, [](const HBAbstractKey&, HBPosition&) { return true; }))
        return kRefused;
    DBError result = 0;
    instructions.GetBegin();
    Key key{std::in_place, 0};
    unsigned char scratch[1];
    uint32_t size = 0;
    while (result == 0) {
        // The one-byte scratch is enough because an instruction has to be a node whose operands
        // are read from below it; an entry that is a plain value refuses the program at this
        // point, after the instructions before it have taken effect.
        const int entry = instructions.GetNext(key, scratch, size, sizeof scratch);
        if (entry == HBPosition::kNoEntry) break;
        HBPosition instruction;
        unsigned char opcode = 0;
        if (entry != HBPosition::kNode || !instruction.GetAnchor(instructions, key)) return kRefused;
        bool lent = false;
        // Between instructions too: a program of many short steps is bounded as one.
        if (mCall && !RunGoesOn()) {
            result = kStopped;
            break;
        }
        // The guest is settled before the opcode is read, so an instruction whose guest fails the
        // check is not run at all. lent comes back true only when CheckGuest itself turned full
        // access on, and RunAll takes it back after the instruction whether that succeeded or not.
        if (mCall) result = CheckGuest(instruction, key, lent);
        if (result != 0) break;
        if (!ReadExact(instruction, KOpcode, &opcode, 1))
            result = kRefused;
        else
            result = Run(session, instruction, opcode);
        // A proof of full access holds for its own instruction only.
        if (lent && mGuest) mGuest->SetGlobalAccess(false);
    }
    return result;
}

DBError DBQueryProgram::CheckGuest(HBPosition& instruction, const HBAbstractKey& number, bool& lent) {
    lent = false;
    uint32_t id = 0;
    // The guest is looked up anew only when the instruction names a file other than the current
    // one. With ids 5, none, 5, 7 in a row there are two lookups, at the first and the fourth. An
    // id of the wrong length is treated here like none, and FileUserOf refuses it later if the
    // instruction needs a file.
    if (ReadFileId(instruction, id) && !(mGuest && mGuestSerial == int32_t(id))) {
        // Both are cleared before the lookup, so that a failure leaves no guest behind whose
        // rights could be used for another file. The plain pointer goes first because mGuest is
        // what keeps the record alive.
        sRunGuest = nullptr;
        mGuest = nullptr;
        const NetHostSession* host = NetHostSession::Get(false);
        if (!host) return kRefused;
        // Connection, session and file id together select the record, so a file id alone does not
        // reach a guest of another connection or session.
        RefCountedObjPtr<NetGuestFile> guest = host->GetNetGuestInfo(&mCall->GetConnection(), mCall->mSessionID, int32_t(id));
        if (!guest) return kNoGuest;
        const DBFileUser& user = guest->GetHostFileUser();
        const HBFile* storage = user.GetDatabaseStorage();
        if (!user.GetDatabaseFile() || !storage || !storage->IsOpen()) return kNoFileUser;
        mGuest = guest;
        mGuestSerial = int32_t(id);
        sRunGuest = mGuest.Get();
    }
    if (!mGuest) return 0;  // nothing of a file asked yet
    // Asked again for a guest carried over from an earlier instruction, since it may have logged
    // out in between.
    if (!mGuest->IsLoggedIn()) return kNoGuest;
    constexpr uint32_t kProofBytes = sizeof CRC{}.mBytes;
    // The buffer has one byte to spare so that a proof that is too long is noticed. A proof of the
    // wrong length is refused without further notice, while one of the right length that does not
    // hold is also reported to the guest.
    unsigned char proof[kProofBytes + 1] = {};
    uint32_t got = 0;
    switch (instruction.Get(KFileIsGlobalAccess, proof, got, kProofBytes + 1)) {
        case HBPosition::kNoEntry:
            return 0;
        case HBPosition::kValue:
            if (got == kProofBytes) break;
            [[fallthrough]];
        default:
            return kRefused;
    }
    // The instruction's own number under KInstructions goes into the expected value, together with
    // the connection, so the proof is checked for this place in the program.
    CRC expected;
    mGuest->GetHostFileUser().GetGlobalAccessKey(expected, mCall->GetConnection(),
                                                 static_cast<unsigned long>(number.GetSerialKeyValue()));
    // Anyone who holds the connection's token can make the proof: it lends full access
    // only to a guest whose own privilege set has it, or who holds it already.
    if (!std::equal(proof, proof + kProofBytes, expected.mBytes) ||
        !(OwnsFullAccess(*mGuest) || mGuest->HasGlobalAccess())) {
        ReportForgedProof(mGuest, uint32_t(mGuestSerial));
        return kRefused;
    }
    // lent is set only for a guest that did not have full access before. Setting it for one that
    // did would make RunAll take away, after the instruction, a right the guest held by itself.
    if (!mGuest->HasGlobalAccess()) {
        mGuest->SetGlobalAccess(true);
        lent = true;
    }
    return 0;
}

// On success user points to an object owned by the guest's record or by the session; the caller
// must not delete it. For a guest it is the host's file user of that guest, so the access checks
// made through it are the guest's.
DBError DBQueryProgram::FileUserOf(DBSession& session, HBPosition& instruction, DBFileUser*& user) {
    uint32_t id = 0;
    if (!ReadFileId(instruction, id)) return kRefused;
    if (mCall) {
        // Checked before the instruction ran: the guest's record names this file.
        if (!mGuest || mGuestSerial != int32_t(id)) return kNoGuest;
        user = &mGuest->GetHostFileUser();
    } else {
        user = session.GetFileUserFromID(id);
    }
    if (!user || !user->GetDatabaseStorage()) return kNoFileUser;
    return 0;
}

// Opcodes 3 to 7 work within the program area alone and get no session. The others name a file by
// its id, which they turn into a file user through FileUserOf.
DBError DBQueryProgram::Run(DBSession& session, HBPosition& instruction, uint8_t opcode) {
    switch (opcode) {
        case 1: {
            unsigned char version[2];
            const bool read = ReadExact(instruction, KSrc, version, 2);
            // The version is two bytes, high byte first: 70 is stored as 0 and 70. The array is
            // not initialised, so read must be tested before the bytes are combined. An absent or
            // badly sized version gives the same answer as a different one, and as an error it
            // ends the program.
            return read && (uint16_t(version[0] << 8 | version[1]) == kVersion) ? DBError(0) : DBError(kWrongVersion);
        }
        case 3:
        case 4:
            return NodeManipulation(instruction, opcode);
        case 5:
        case 6:
        case 7:
            return CombineRidLists(instruction, opcode);
        case 8:
            return InvertRidList(session, instruction);
        case 10:
            return SimpleFind(session, instruction);
        case 11:
            return Projection(session, instruction);
        case 12:
            return JoinProjection(session, instruction);
        case 17:
            return LookupValue(session, instruction);
        case 18:
            return ExistsInIndex(session, instruction);
        case 40:
            return UploadMultiple(session, instruction);
        case 41:
        case 42:
            return FileNodeQuery(session, instruction, opcode);
        case 50:
            return DeleteTable(session, instruction);
        case 16:
            return CreateValuelist(session, instruction);
        default:
            // 13 is reserved.
            return kRefused;
    }
}

DBError DBQueryProgram::NodeManipulation(HBPosition& instruction, uint8_t opcode) {
    Key source{std::in_place, 0}, dest{std::in_place, 0};
    // The source may be absent, since a deletion (3) needs only dest; a copy (4) tests for it
    // further down. A source that is there but malformed refuses either one.
    if (!ReadKey(instruction, KSrc, source, kNodeLimit) || !ReadKey(instruction, KDest, dest, kNodeLimit) ||
        dest.IsEmpty())
        return kRefused;
    // A node that is already absent counts as deleted, so repeating the instruction does no harm;
    // it fails only when the node is still there afterwards. The comparison and the || bind before
    // the ?:, so 0 is the answer when either side holds.
    if (opcode == 3) return mArea.Delete(dest) || mArea.Get(dest) == HBPosition::kNoEntry ? 0 : kRefused;
    // A copy into itself or onto its own ancestor would read what it writes.
    if (source.IsEmpty() || dest.Contains(source) || source.Contains(dest)) return kRefused;
    CopyBudget budget(mCopiesLeft);
    // The task exists to carry the budget into CopyFrom, which asks it as it writes.
    Task task(0, 1, 0, 0, &budget);
    task.Begin();
    const bool copied = mArea.CopyFrom(mArea, source, dest, 0, &task) != 0;
    task.End();
    return copied ? 0 : kRefused;
}

DBError DBQueryProgram::CombineRidLists(HBPosition& instruction, uint8_t opcode) {
    Key source{std::in_place, 0}, dest{std::in_place, 0};
    if (!ReadKey(instruction, KSrc, source, kNodeLimit) || !ReadKey(instruction, KDest, dest, kNodeLimit) ||
        source.IsEmpty() || dest.IsEmpty())
        return kRefused;
    // dest is the left operand and the result at once, so the list it held before is lost. With
    // {1, 2, 3} in dest and {2, 3, 4} in source, opcode 5 leaves {2, 3} and opcode 6 leaves {1, 2,
    // 3, 4}.
    DBRidList from(mArea, source, false);
    DBRidList into(mArea, dest, false);
    if (opcode == 5)
        into.AndRids(from);
    else if (opcode == 6)
        into.OrRids(from);
    else
        into.PruneRids(from);
    return 0;
}

DBError DBQueryProgram::InvertRidList(DBSession& session, HBPosition& instruction) {
    HBSerialKey<5> table{std::in_place, 0};
    Key dest{std::in_place, 0};
    if (!ReadTable(instruction, table) || !DBTableAlias::IsBaseTable(table) ||
        !ReadKey(instruction, KDest, dest, kNodeLimit) || dest.IsEmpty())
        return kRefused;
    DBFileUser* user = nullptr;
    if (DBError error = FileUserOf(session, instruction, user); error != 0) return error;
    Key masterKey{std::in_place, 0};
    if (!masterKey.Concat(table, KMasterList)) return kRefused;
    // The master list comes from the file's storage under table / KMasterList, while the list to
    // invert lies in the program area and is changed in place. With records 1 to 4 in the table
    // and {2} in the list, {1, 3, 4} is left, ids the program did not name itself; hence the
    // filter for guests below.
    DBRidList master(user->GetDatabaseStorage(), masterKey, true);
    DBRidList list(mArea, dest, false);
    list.InvertRids(master);
    // A guest learns only the ids of records it may view.
    if (mCall && mGuest && !NetGuestAccess::ViewsEveryRecord(*mGuest, table)) {
        // Here the guest is known not to view every record. Access level 2 means that viewing is
        // decided record by record, so the list is filtered; a table without an access object, or
        // with any other level, leaves the guest an empty list.
        const RefCountedObjPtr<DBAccess> access = mGuest->GetTableAccess(table);
        if (access && access->GetRowAccessLevel(DBAccess::kView) == 2)
            list.FilterByAccess(*user, table);
        else
            list.Clear();
    }
    return 0;
}

DBError DBQueryProgram::SimpleFind(DBSession& session, HBPosition& instruction) {
    HBSerialKey<5> table{std::in_place, 0};
    Key source{std::in_place, 0}, dest{std::in_place, 0}, base{std::in_place, 0};
    // The base list is optional and narrows the search to records already found. It may not
    // overlap dest in either direction, because the find reads the one while it writes the other.
    if (!ReadTable(instruction, table) || !ReadKey(instruction, KSrc, source, kNodeLimit) ||
        !ReadKey(instruction, KDest, dest, kNodeLimit) || !ReadKey(instruction, KMasterList, base, kNodeLimit) ||
        source.IsEmpty() || dest.IsEmpty() || (!base.IsEmpty() && (base.Contains(dest) || dest.Contains(base))))
        return kRefused;
    DBFileUser* user = nullptr;
    if (DBError error = FileUserOf(session, instruction, user); error != 0) return error;

    HBPosition request;
    if (!request.GetAnchor(mArea, source)) return kRefused;
    // A KBegin child is no criterion but the mark that makes this an omit request; the walk below
    // skips it for that reason.
    const bool omit = request.Get(KBegin) != HBPosition::kNoEntry;
    DBFind find(*user, table);
    auto row = std::make_unique<DBFindRow>(find, omit);
    find.mLocalOnly = true;
    DBError result = 0;
    // Stored finders are read back one by one into a single row. Errors are kept in result,
    // because a visitor's stop leaves bounded true.
    const bool bounded = EachChild(mArea, source, kMaxFinders, [&](const HBAbstractKey& child, HBPosition& walk) {
        if (child == KBegin) return true;
        std::string bytes;
        StringProxy<char> proxy(bytes);
        if (!walk.IsWholeValue(walk.Get(child, proxy))) {
            result = kRefused;
            return false;
        }
        // KUnknown is only a starting value for the finder. The criterion and its field come from
        // the stored form that Read takes in, and the access check below uses the field read
        // there.
        HBSerialKey<5> unknown{std::in_place, 0};
        unknown = KUnknown;
        auto finder = std::make_unique<DBFinder>(DBFieldSpec(table, unknown, 1), DBFinder::kKeyMatch);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        // A finder that does not read whole would drop a criterion and widen the answer.
        if (!finder->Read(in) || in.fail() || finder->CheckPattern() != 0) {
            result = kRefused;
            return false;
        }
        const DBField field(*user, finder->mFieldSpec);
        // The walk goes on after a field the user may not view, so a damaged finder later in the
        // request still turns the answer into kRefused. The row is incomplete by then, but the
        // test of result after the walk keeps it from being used.
        if (!CanView(field)) {
            if (result == 0) result = kNoFieldAccess;
            return true;
        }
        row->OnlyAdd(std::move(finder));
        return true;
    });
    if (!bounded) return kRefused;
    if (result != 0) return result;
    find.AppendRow(std::move(row));

    DBRidList found(mArea, dest, false);
    // For a guest's run the find is tied to that guest's login; elsewhere the thread's own handler
    // decides whether the task goes on. The handler is declared before the task that points to it,
    // so it is destroyed after it.
    GuestRunHandler guestGone(mGuest);
    Task task(kFindTask, 1, 0, 0, mCall ? static_cast<TaskHandler*>(&guestGone) : kThreadTaskHandler);
    task.Begin();
    // Without a base the whole table is searched by way of its master list in the file, otherwise
    // just the list in the area. The flag passed to Find tells these two cases apart.
    if (base.IsEmpty()) {
        Key masterKey{std::in_place, 0};
        if (!masterKey.Concat(table, KMasterList)) return kRefused;
        DBRidList master(user->GetDatabaseStorage(), masterKey, true);
        return find.Find(found, master, true, task);
    }
    DBRidList within(mArea, base, false);
    return find.Find(found, within, false, task);
}

DBError DBQueryProgram::Projection(DBSession& session, HBPosition& instruction) {
    HBSerialKey<5> table{std::in_place, 0};
    Key source{std::in_place, 0}, dest{std::in_place, 0}, list{std::in_place, 0};
    if (!ReadTable(instruction, table) || !ReadKey(instruction, KSrc, source, kNodeLimit) ||
        !ReadKey(instruction, KDest, dest, kNodeLimit) || !ReadKey(instruction, KProjList, list, kNodeLimit) ||
        source.IsEmpty() || dest.IsEmpty() || list.IsEmpty())
        return kRefused;
    DBFileUser* user = nullptr;
    if (DBError error = FileUserOf(session, instruction, user); error != 0) return error;
    std::vector<DBFieldSpec> specs;
    std::vector<DBJoinFieldInfo> infos;
    DBError result = 0;
    // Each child's key is a source field and its value two bytes, the data type and the index
    // language its keys are made for. The three-byte buffer lets a longer value show as size 3 and
    // be refused.
    const bool bounded = EachChild(mArea, list, kMaxFields, [&](const HBAbstractKey& child, HBPosition& walk) {
        unsigned char info[3] = {};
        uint32_t size = 0;
        if (child.Length() >= kSerialLimit || walk.Get(child, info, size, sizeof info) != HBPosition::kValue ||
            size != 2) {
            result = kRefused;
            return false;
        }
        HBSerialKey<5> field{std::in_place, 0};
        field = child;
        // specs and infos are parallel lists: entry i of one belongs to entry i of the other. A
        // field that fails the check leaves specs one longer, which does not matter because the
        // instruction returns before either list is used.
        specs.emplace_back(table, field, 1);
        if (!CanView(DBField(*user, specs.back()))) {
            result = kNoFieldAccess;
            return false;
        }
        infos.push_back(DBJoinFieldInfo{info[0], info[1]});
        return true;
    });
    if (!bounded) return kRefused;
    if (result != 0) return result;
    DBRidList records(mArea, source, false);
    return LocalProjection(user, specs, infos, table, records, mArea, dest);
}

namespace {

// The predicates below the area's node, in key order; false for one that does not read
// or more than the bound.
bool ReadPredicates(const HBPosition& area, const HBAbstractKey& node, std::vector<DBJoinPred>& predicates) {
    // Kept apart from bounded because stopping at an unreadable predicate still makes EachChild
    // answer true. A missing node reads as no predicates and counts as sound.
    bool sound = true;
    const bool bounded =
        EachChild(area, node, DBQueryProgram::kMaxFields, [&](const HBAbstractKey& child, HBPosition& walk) {
            DBJoinPred predicate;
            if (!predicate.Read(walk, child)) {
                sound = false;
                return false;
            }
            predicates.push_back(predicate);
            return true;
        });
    return bounded && sound;
}

}  // namespace

DBError DBQueryProgram::JoinProjection(DBSession& session, HBPosition& instruction) {
    HBSerialKey<5> table{std::in_place, 0};
    Key source{std::in_place, 0}, dest{std::in_place, 0}, preds{std::in_place, 0};
    if (!ReadTable(instruction, table) || !ReadKey(instruction, KSrc, source, kNodeLimit) ||
        !ReadKey(instruction, KDest, dest, kNodeLimit) || !ReadKey(instruction, KJoinPreds, preds, kNodeLimit) ||
        source.IsEmpty() || dest.IsEmpty() || preds.IsEmpty())
        return kRefused;
    DBFileUser* user = nullptr;
    if (DBError error = FileUserOf(session, instruction, user); error != 0) return error;
    std::vector<DBJoinPred> predicates;
    if (!ReadPredicates(mArea, preds, predicates)) return kRefused;
    // The result list lies directly in the area at dest, so LocalJoinProjection writes its records
    // where the program expects them and nothing is copied afterwards.
    DBRidList result(mArea, dest, false);
    return LocalJoinProjection(user, std::move(predicates), table, mArea, source, result);
}

DBError DBQueryProgram::LookupValue(DBSession& session, HBPosition& instruction) {
    HBSerialKey<5> table{std::in_place, 0};
    Key source{std::in_place, 0}, dest{std::in_place, 0}, preds{std::in_place, 0}, higher{std::in_place, 0};
    if (!ReadKey(instruction, KSrc, source, kShortLimit) || !ReadKey(instruction, KDest, dest, kShortLimit) ||
        !ReadKey(instruction, KJoinPreds, preds, kShortLimit) ||
        !ReadKey(instruction, KLookupHigher, higher, kShortLimit))
        return kRefused;
    Key tableRead{std::in_place, 0};
    // Read without ReadTable so that an absent table can be told from a malformed one: the
    // malformed key is refused here, while the absent one falls under the test below, which ends
    // in 0 with nothing written at dest.
    if (!ReadKey(instruction, KTableKey, tableRead, kSerialLimit)) return kRefused;
    uint32_t id = 0;
    // Without its operands the lookup asks nothing.
    if (source.IsEmpty() || dest.IsEmpty() || preds.IsEmpty() || tableRead.IsEmpty() ||
        !ReadFileId(instruction, id))
        return 0;
    table = tableRead;
    DBFileUser* user = nullptr;
    if (DBError error = FileUserOf(session, instruction, user); error != 0) return error;
    std::vector<DBJoinPred> predicates;
    if (!ReadPredicates(mArea, preds, predicates)) return kRefused;
    // Only KTrue asks for the next higher value; an absent operand or any other key means the next
    // lower one.
    const uint8_t type = higher == KTrue ? kNextHigher : kNextLower;
    HBSerialKey<9> record{std::in_place, 0};
    // The preset value is an answer of its own. LocalLookupProjection leaves record untouched and
    // returns 0 when some record satisfies every predicate, and KUnknown at dest then says that no
    // nearest record was needed. When it returns an error such as 401, nothing is written.
    record = KUnknown;
    DBError error = LocalLookupProjection(user, predicates, table, mArea, source, type, record);
    if (error == 0 && !PutAnswer(mArea, dest, record)) error = kRefused;
    return error;
}

// Asks whether any of the index keys below source occurs in the field's index for a record that is
// not listed below the excluded node. The answer at dest is KTrue or KFalse.
DBError DBQueryProgram::ExistsInIndex(DBSession& session, HBPosition& instruction) {
    Key source{std::in_place, 0}, dest{std::in_place, 0}, excluded{std::in_place, 0};
    Key tableRead{std::in_place, 0}, fieldRead{std::in_place, 0};
    if (!ReadKey(instruction, KSrc, source, kShortLimit) || !ReadKey(instruction, KDest, dest, kShortLimit) ||
        !ReadKey(instruction, KExcludeRows, excluded, kShortLimit) ||
        !ReadKey(instruction, KTableKey, tableRead, kSerialLimit) ||
        !ReadKey(instruction, KFieldKey, fieldRead, kSerialLimit))
        return kRefused;
    uint32_t id = 0;
    if (source.IsEmpty() || dest.IsEmpty() || tableRead.IsEmpty() || fieldRead.IsEmpty() ||
        !ReadFileId(instruction, id))
        return 0;
    HBSerialKey<5> table{std::in_place, 0}, fieldKey{std::in_place, 0};
    table = tableRead;
    fieldKey = fieldRead;
    DBFileUser* user = nullptr;
    if (DBError error = FileUserOf(session, instruction, user); error != 0) return error;
    const DBField field(*user, table, fieldKey);
    if (!CanView(field)) return kNoFieldAccess;
    // The index answers for every record: a guest that may not view them all would learn
    // what the records hidden from it hold.
    if (mCall && mGuest && !NetGuestAccess::ViewsEveryRecord(*mGuest, table)) return kNoFieldAccess;
    // The index must exist before its position is taken, or the lookup below would miss values
    // that the records do hold.
    if (DBError error = field.BuildIndexIfMissing(DBField::kIndexKind0); error != 0) return error;
    HBPosition index;
    const bool indexed = DBIndexTree::GetIndexPosition(index, *user, table, fieldKey, 0);
    // The skip key built below needs a node in front of the record id. With an empty one, the id
    // would be looked for at the top of the area, among the program's own nodes.
    if (excluded.IsEmpty()) excluded = KUnknown;
    bool found = false;
    bool stopped = false;
    const bool bounded = EachChild(mArea, source, kMaxItems, [&](const HBAbstractKey& value, HBPosition&) {
        // Without an index position no value can be found, so the walk ends at once and the answer
        // is KFalse.
        if (!indexed) return false;
        if (!RunGoesOn()) {
            stopped = true;
            return false;
        }
        DBRidList entry;
        if (!entry.Initialize(index, value, false)) return true;
        HBSerialKey<9> rid{std::in_place, 0};
        rid = KBegin;
        // Steps through the entry's record ids in rising order, starting after KBegin. If a value
        // is held by records 3 and 7 and 3 is excluded, 3 is passed over and 7 settles the answer;
        // if both are excluded, the walk goes on to the next value.
        for (HBSerialKey<9> after = rid; entry.NextAfter(after, rid); after = rid) {
            Key skip{std::in_place, 0};
            if (!skip.Concat(excluded, rid) || mArea.Get(skip) == HBPosition::kNoEntry) {
                found = true;
                return false;
            }
        }
        return true;
    });
    if (!bounded) return kRefused;
    // A run that was stopped has not looked at every value, so it returns before an answer is
    // written that would read as a plain no.
    if (stopped) return kStopped;
    return PutAnswer(mArea, dest, found ? KTrue : KFalse) ? DBError(0) : DBError(kRefused);
}

DBError DBQueryProgram::CreateValuelist(DBSession& session, HBPosition& instruction) {
    HBSerialKey<5> table{std::in_place, 0}, fieldKey{std::in_place, 0};
    Key dest{std::in_place, 0}, fieldRead{std::in_place, 0};
    uint32_t id = 0;
    // KProjList holds the key of one field here, not a node of fields as it does for Projection.
    // All operands are required, the file id included.
    if (!ReadKey(instruction, KDest, dest, kNodeLimit) || dest.IsEmpty() || !ReadTable(instruction, table) ||
        !DBTableAlias::IsBaseTable(table) || !ReadKey(instruction, KProjList, fieldRead, kSerialLimit) ||
        fieldRead.IsEmpty() || !fieldRead.IsValidSerialKey() || !ReadFileId(instruction, id))
        return kRefused;
    fieldKey = fieldRead;
    DBFileUser* user = nullptr;
    if (DBError error = FileUserOf(session, instruction, user); error != 0) return error;
    const DBField field(*user, table, fieldKey);
    HBPosition list;
    // A field the user may not view lists nothing, as the user's own walk of its index
    // would read no record of it.
    if (!CanView(field))
        return list.PutAnchor(mArea, dest) && list.Put(KEnd, HBSerialKey<9>(0)) ? DBError(0) : DBError(kRefused);
    if (DBError error = field.BuildIndexIfMissing(DBField::kIndexKind0); error != 0) return error;
    DBIndexSetPtr set;
    // Reset can succeed and still leave no set, so both the error and the pointer are tested
    // before the cursor is built on it.
    if (DBError error = set.Reset(*user, table, fieldKey); error != 0) return error;
    if (!set) return kRefused;
    if (!list.PutAnchor(mArea, dest)) return kRefused;
    // Text is compared in the language the field's index uses, so that FindValue judges a record's
    // value as the index did when the entry was made. Other types are written out in the user's
    // locale.
    const Locale locale = field.GetDataType() == kDBText ? Locale(Locale::Type(field.GetIndexLanguage()))
                                                         : user->GetLocale();
    const DBFieldSpec spec(table, fieldKey, 1);
    DBIndexCursor entries(set);
    entries.SetFlavor(0);
    // Makes the cursor advance by entry and not by record, so that a value held by many records
    // comes up once.
    entries.SetEntrySteps(true);
    uint64_t count = 0;
    HBKey<255> entry{std::in_place, 0};
    while (entries.GetNext()) {
        if (!RunGoesOn()) return kStopped;
        if (entries.GetEntryAsKey(entry) != 0 || entry == DBMetaTree::KNullEntry) continue;
        // The first of the entry's records whose field still holds the value gives its
        // text; an entry no record yields any more (an index out of step with the data)
        // is left out, and the entries after it are still listed.
        HBSerialKey<9> rid{std::in_place, 0};
        rid = KBegin;
        for (;;) {
            bool more = false;
            {
                // The entry's record list is held just long enough to take the next id and is
                // given back at the end of this block, before the record is read. rid serves as
                // both the place to continue after and the result.
                const DBIndexCursor::EntryList rids(entries);
                more = rids.Get().NextAfter(rid, rid);
            }
            if (!more) break;
            DBRecordCursor record(entries);
            record.Set(rid);
            Text text;
            unsigned long start = 0, length = 0;
            // On a miss, continue moves on to the next record of the same entry. If an entry lists
            // records 4 and 9 and 4 no longer holds the value, 9 supplies the text and the id, and
            // the entry adds one to count.
            if (!DBQuery::FindValue(record, entry, spec, field, text, start, length, locale, nullptr)) continue;
            DBData value;
            HBPosition item;
            // The value is stored as text whatever the field's type, below a node named by the
            // index key, so the items lie in index order and not in the order of their texts.
            if (value.SetAsText(text, locale, kDBText) != 0 || !item.PutAnchor(list, entry) ||
                !item.Put(KRowKey, rid))
                return kRefused;
            value.WriteText(item, KPrimaryData);
            ++count;
            break;
        }
    }
    // The count goes in last, after all items, and covers those written, not the entries walked. A
    // run that is stopped or refused on the way returns without reaching this point.
    return list.Put(KEnd, HBSerialKey<9>(count)) ? DBError(0) : DBError(kRefused);
}

DBError DBQueryProgram::UploadMultiple(DBSession& session, HBPosition& instruction) {
    Key source{std::in_place, 0}, dest{std::in_place, 0}, deletions{std::in_place, 0};
    if (!ReadKey(instruction, KSrc, source, kShortLimit) || !ReadKey(instruction, KDest, dest, kShortLimit) ||
        !ReadKey(instruction, KDelList, deletions, kShortLimit))
        return kRefused;
    uint32_t id = 0;
    if (source.IsEmpty() || dest.IsEmpty() || !ReadFileId(instruction, id)) return 0;
    DBFileUser* user = nullptr;
    if (DBError error = FileUserOf(session, instruction, user); error != 0) return error;
    // Each child lands at dest / child: the target is checked for each one.
    const NetGuestFile* guest = mCall ? mGuest.Get() : nullptr;
    // dest itself must be writable too, even when every child would be. Once allowed is false,
    // check does not set it back.
    bool allowed = MayWrite(*user, guest, dest);
    const auto check = [&](const HBAbstractKey& child, HBPosition&) {
        Key target{std::in_place, 0};
        if (!target.Concat(dest, child) || !MayWrite(*user, guest, target)) allowed = false;
        return allowed;
    };
    // Both lists are checked in full before the first write, so an upload with one forbidden
    // target changes nothing in the file. These passes also prove the item bounds, which is why
    // the later walks over the same nodes ignore EachChild's answer.
    if (!EachChild(mArea, source, kMaxItems, check)) return kRefused;
    if (!deletions.IsEmpty() && !EachChild(mArea, deletions, kMaxItems, check)) return kRefused;
    if (!allowed) return kRefused;
    HBPosition target(user->GetDatabaseStorage(), dest);
    if (!target.IsValid()) return kRefused;
    HBPosition from;
    DBError result = 0;
    // A source node that does not exist is no error: the instruction may carry deletions alone.
    const bool found = from.GetAnchor(mArea, source);
    // Into the guest's private node goes no more than its bound leaves room for.
    if (found && guest && guest->InOwnNode(dest)) {
        // The size is measured before anything is copied, and being granted less than the full
        // amount refuses the whole upload rather than storing a part of it.
        const uint64_t bytes = NetGuestFile::NodeBytes(from);
        if (guest->TakeOwnNodeRoom(bytes) < bytes) return kRefused;
    }
    if (found) {
        EachChild(mArea, source, kMaxItems, [&](const HBAbstractKey& child, HBPosition&) {
            // A failed copy ends the walk and skips the deletions, but the children copied before
            // it stay in the file.
            if (target.CopyFrom(from, child, child, 0, nullptr) == 0) result = kRefused;
            return result == 0;
        });
    }
    // Deletions run after the copies, so a child named in both lists ends up deleted. As in
    // NodeManipulation, a child that is already absent counts as done.
    if (result == 0 && !deletions.IsEmpty()) {
        EachChild(mArea, deletions, kMaxItems, [&](const HBAbstractKey& child, HBPosition&) {
            if (!target.Delete(child) && target.Get(child) != HBPosition::kNoEntry) result = kRefused;
            return result == 0;
        });
    }
    return result;
}

DBError DBQueryProgram::FileNodeQuery(DBSession& session, HBPosition& instruction, uint8_t opcode) {
    Key source{std::in_place, 0}, dest{std::in_place, 0};
    if (!ReadKey(instruction, KSrc, source, kNodeLimit) || !ReadKey(instruction, KDest, dest, kNodeLimit) ||
        source.IsEmpty() || dest.IsEmpty())
        return kRefused;
    DBFileUser* user = nullptr;
    if (DBError error = FileUserOf(session, instruction, user); error != 0) return error;
    HBPosition root;
    if (!root.SetAnchorToRoot(user->GetDatabaseStorage())) return kRefused;
    // Secret records, and for a guest what it may not read, read as absent.
    const bool secret = NetHostGuard::IsSecret(source) ||
                        (mCall && mGuest && NetGuestAccess::CheckRead(*mGuest, source) != 0);
    // A hidden node gives KFalse, the same answer as a node that does not exist, so the guest
    // cannot tell the two apart.
    if (opcode == 41) {
        const bool exists = !secret && root.Get(source) != HBPosition::kNoEntry;
        return PutAnswer(mArea, dest, exists ? KTrue : KFalse) ? DBError(0) : DBError(kRefused);
    }
    // For opcode 42 a hidden node ends like an absent one: 0, with nothing written at dest. An
    // entry that is not a plain value ends the same way, so the reader must take a missing answer
    // as no value.
    if (secret) return 0;
    Key value{std::in_place, 0};
    const int found = root.Get(source, value, HBAbstractKey::kMaxLength);
    if (found != HBPosition::kValue) return 0;
    if (!value.IsValid()) return kRefused;
    return PutAnswer(mArea, dest, value) ? DBError(0) : DBError(kRefused);
}

DBError DBQueryProgram::DeleteTable(DBSession& session, HBPosition& instruction) {
    Key source{std::in_place, 0};
    if (!ReadKey(instruction, KSrc, source, kNodeLimit) || source.IsEmpty()) return kRefused;
    DBFileUser* user = nullptr;
    if (DBError error = FileUserOf(session, instruction, user); error != 0) return error;
    // The table key must be that of a base table, so the instruction cannot be pointed at other
    // nodes of the file, and the user needs full access, which for a guest may come from a proof
    // sent with this very instruction.
    if (!DBTableAlias::IsBaseTable(source) || !user->HasGlobalAccess()) return kRefused;
    HBPosition root;
    if (!root.SetAnchorToRoot(user->GetDatabaseStorage())) return kRefused;
    // A table that is already gone is a success, and no change is announced for it.
    if (root.Get(source) == HBPosition::kNoEntry) return 0;
    if (!root.Delete(source)) return kRefused;
    HBSerialKey<5> table{std::in_place, 0};
    table = source;
    // Announced after the delete has succeeded, so that whoever reads the catalog again in answer
    // finds the table gone.
    user->NotifyCatalogChange(table, true);
    return 0;
}

DBError DBQueryProgram::WriteJoinPredicates(HBPosition& position, const DBRelation& relation, bool reverse) {
    HBSerialKey<9> key{std::in_place, 0};
    DBJoinPred predicate;
    bool any = false;
    // key is the state of the walk: the first call sets it, and each further call goes on from it,
    // so it must not be changed inside the loop. It is also the key the predicate is stored under,
    // which gives the layout of one child per predicate that ReadPredicates walks.
    for (bool more = relation.GetFirstJoinPredicate(key, predicate); more;
         more = relation.GetNextJoinPredicate(key, predicate)) {
        unsigned char bytes[DBJoinPred::kMaxStoredSize];
        const unsigned size = predicate.Write(bytes, reverse);
        position.Put(key, bytes, size);
        any = true;
    }
    // Without predicates nothing has been written below position, and 103 tells the caller so;
    // otherwise a join would be asked with an empty list.
    return any ? DBError(0) : DBError(kNoPredicates);
}

}  // namespace Quarn
