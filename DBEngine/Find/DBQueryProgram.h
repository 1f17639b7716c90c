#pragma once
// The two halves of a relationship join as they run in this process. A projection turns
// source records into the index keys of their join-field values, written below an output
// node of a program area:
//   output / record id / source field key / one empty node per value's index key
// (a record without a usable value in some join field has no node at all). A join
// projection then walks the target fields' value indexes with those keys and gathers the
// target records that satisfy every join predicate against any one source record.
//
// Source values are keyed as the matching target field indexes its values (its data
// type, and its index language for text), so that a projected key and an index entry
// compare as the two values do.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBAbstractRidList;
class DBCursor;
class DBData;
class DBField;
class DBFileUser;
class DBRelation;
class DBSession;
class HBPosition;
class IndexPositionLocker;
class NetGuestFile;
class RCTransaction;

// What a source field's values are keyed as: the matching target field's data type and,
// for text, its index language (else 0).
struct DBJoinFieldInfo {
    uint8_t mDataType = 0;
    uint8_t mLanguage = 0;
};

class DBQueryProgram {
public:
    // ---- the interpreter ----
    // A refused instruction: an operand missing, too long or damaged, an opcode outside
    // the set, a right the user lacks, or a bound passed.
    static constexpr int kRefused = -1;
    // A version other than the one this interpreter speaks.
    static constexpr int kWrongVersion = 5;
    static constexpr uint16_t kVersion = 70;
    // Bounds on what one program may ask of the engine that runs it.
    static constexpr size_t kMaxInstructions = 1024;
    static constexpr size_t kMaxFinders = 4096;
    static constexpr size_t kMaxFields = 256;  // predicates, projection fields
    static constexpr size_t kMaxItems = 65536;  // keys or items of a node read by 18 or 40
    // Entries the node copies (4) of one program may write together, so that copies of
    // copies cannot grow the area without end; a setting, which tests shorten.
    static constexpr uint64_t kMaxCopiedEntries = uint64_t(1) << 21;
    static std::atomic<uint64_t> sMaxCopiedEntries;
    // Host side: no guest of that file on the call's connection.
    static constexpr int kNoGuest = 18;
    // Host side: what a guest is told of a forged proof of full access.
    static constexpr uint32_t kForgedProofMessage = 2160;
    static constexpr long kForgedProofEvent = 3;

    // A program in the area (the node whose children are KInstructions, KUpload and
    // KDownload).
    explicit DBQueryProgram(const HBPosition& area);
    ~DBQueryProgram();
    DBQueryProgram(const DBQueryProgram&) = delete;
    DBQueryProgram& operator=(const DBQueryProgram&) = delete;

    // Runs the instructions in key order, stopping at the first that fails: its error, or
    // 0. session is the caller's, whose file users the instructions' file ids name; a
    // null session is refused (guests' programs run through the host's checks).
    DBError Execute(DBSession* session);
    // Runs a guest's program on the host, for the session the call names over the call's
    // connection. Each instruction with a file id runs for the guest's record of that
    // file, with the guest's rights (18 when the session is not logged in to such a file
    // over that connection, 100 when the file is gone); an instruction without one keeps
    // the guest of the one before. A proof of full access (KFileIsGlobalAccess) counts for
    // one instruction, and only from a guest whose own privilege set has full access; any
    // other proof is forged: -1, with message 2160 to the guest and guest event 3. The
    // run stops (1) once the guest is logged out or its connection is gone.
    DBError ExecuteForGuest(const RCTransaction& call);

    // Writes the relationship's predicates below position, each under its key in the
    // relationship (reverse: seen from the other side); 103 without predicates.
    static DBError WriteJoinPredicates(HBPosition& position, const DBRelation& relation, bool reverse);


    // A run given up: on a host, the guest it ran for is gone.
    static constexpr int kStopped = 1;
    // On a host running a guest's program on this thread: false once that guest is logged
    // out or its connection is gone, or the run has passed its time bound. Always true
    // elsewhere.
    static bool RunGoesOn();
    // How long a host lets one guest's program run (milliseconds): one cut off there
    // answers kRefused, with every lock it took given back. A setting of the host's; well
    // inside a guest's call bound, so that the guest hears why.
    static constexpr uint32_t kGuestRunMilliseconds = 300000;
    static std::atomic<uint32_t> sGuestRunMilliseconds;
    // The guests' programs this host is running now (for the host's operator and its tests).
    static long GuestRunsInProgress();

    // A relationship without join predicates.
    static constexpr int kNoPredicates = 103;
    // A join field that does not exist.
    static constexpr int kFieldMissing = 407;
    // A target field the user may not view.
    static constexpr int kNoFieldAccess = 9;
    // A read that found the record's file gone.
    static constexpr int kFileMissing = 100;
    // No record qualifies.
    static constexpr int kNoMatch = 401;
    // Lookup types: the next lower and the next higher value.
    static constexpr uint8_t kNextLower = 1, kNextHigher = 2;

    // The fields of the relationship's source side (the side other than the one reverse
    // names), in predicate order, with the keying of their target fields; predicates on a
    // globally stored target field are left out. sourceTable is the table key the specs
    // carry. 103 without predicates, 407 for a target field that does not exist; the lists
    // keep what was appended before an error.
    static DBError CreateFieldSpecList(std::vector<DBFieldSpec>& specs, std::vector<DBJoinFieldInfo>& infos,
                                       const HBSerialKey<5>& sourceTable, const DBRelation& relation, bool reverse);

    // Projects every record of the list (all repetitions) below area / output.
    // Tests: off, each projected key is filed by itself in place of a run of records' at
    // once (on).
    static void FileProjectionsTogether(bool together);
    static DBError LocalProjection(const DBFileUser* user, const std::vector<DBFieldSpec>& specs,
                                   const std::vector<DBJoinFieldInfo>& infos, const HBSerialKey<5>& table,
                                   const DBAbstractRidList& records, HBPosition& area, const HBAbstractKey& output);
    // Projects the cursor's current record at the repetition (0, or one above the field's
    // repetitions: all of them) below area / output.
    static DBError LocalProjection(const DBFileUser* user, const DBCursor& cursor, short repetition,
                                   const std::vector<DBFieldSpec>& specs, const std::vector<DBJoinFieldInfo>& infos,
                                   HBPosition& area, const HBAbstractKey& output);
    // Projects the cursor's record below the output position under record; value is
    // scratch space. 100 when a read found the file gone; other read errors count as an
    // empty field.
    static DBError LocalProjectRow(const DBCursor& cursor, short repetition, const std::vector<DBFieldSpec>& specs,
                                   const std::vector<DBJoinFieldInfo>& infos, const std::vector<DBField*>& fields,
                                   DBData& value, HBPosition& output, const HBSerialKey<9>& record);
    // Hands take each index key the record's values of the field give, as LocalProjectRow
    // files them below the record (repeats included): at the one repetition or at every
    // one. 100 when a read found the file gone.
    static DBError ProjectFieldKeys(const DBCursor& cursor, short repetition, const DBFieldSpec& spec,
                                    const DBJoinFieldInfo& info, const DBField& field, DBData& value,
                                    const std::function<void(const HBAbstractKey&)>& take);
    // The same by a walk over the field's repetitions from a copy of the record's position,
    // which ProjectFieldKeys takes for any field but a stored one of the cursor's own
    // record with one repetition to read.
    static DBError ProjectFieldKeysByWalk(const DBCursor& cursor, short repetition, const DBFieldSpec& spec,
                                          const DBJoinFieldInfo& info, const DBField& field, DBData& value,
                                          const std::function<void(const HBAbstractKey&)>& take);

    // One index position per predicate (null for a global target field or a merged-away
    // predicate), indexes built when missing, then the locker's one lock: 9 for a field
    // the user may not view, an index build's or the lock's error.
    static DBError SetupPositionLocks(IndexPositionLocker& locker, const std::vector<DBJoinPred>& predicates,
                                      bool open = true);

    // result := the records of the target table that satisfy every predicate (target field
    // first) against any one source record of the projection at area / source, as far as
    // the user may view them. A missing index is no match (empty result, 0); other setup
    // errors leave result untouched.
    static DBError LocalJoinProjection(const DBFileUser* user, std::vector<DBJoinPred> predicates,
                                       const HBSerialKey<5>& target, HBPosition& area, const HBAbstractKey& source,
                                       DBAbstractRidList& result);
    // The lowest record id that LocalJoinProjection would give for one equality (target field
    // first) against one source record whose keys of the field are given, read from the
    // index entries themselves: first is KUnknown when no record qualifies. Then, for a
    // lookup of the next lower (type 1) or higher (2) value, nearest is the record that
    // LocalLookupProjection would give (KUnknown for none), read under the same lock.
    // answered is false, with nothing read, where the viewing of the target's records is
    // decided record by record (the projection's join is the way then). Setup errors as
    // LocalJoinProjection gives them.
    static DBError LocalFirstJoined(const DBFileUser* user, const DBJoinPred& predicate, const HBSerialKey<5>& target,
                                    const std::vector<HBKey<HBAbstractKey::kMaxLength>>& keys, uint8_t type,
                                    bool& answered, HBSerialKey<9>& first, HBSerialKey<9>& nearest);
    // The records related through one equality to a source record whose values of the
    // source field have the index keys given (as ProjectFieldKeys hands them), into
    // result: what LocalJoinProjection gives for the projection of that record, read from
    // the target's index without the projection being written. answered is false, with
    // nothing read, for what the projection's join must answer (a key of several sub-keys,
    // a global target field).
    static DBError LocalEqualJoined(const DBFileUser* user, const DBJoinPred& predicate, const HBSerialKey<5>& target,
                                    const std::vector<HBKey<HBAbstractKey::kMaxLength>>& keys, bool& answered,
                                    DBAbstractRidList& result);
    // The records related through one equality to the records of a list, from the values
    // of the source field spec (of the source's base table) that ProjectFieldKeys hands:
    // what LocalProjection and LocalJoinProjection give together, the values kept in
    // memory and their entries read in key order, one walk along the target's index, in
    // place of a projection written and read back. answered is false, with nothing read
    // from the target, for what the projection's join must answer (a key of several
    // sub-keys, a global target field, or the way turned off).
    static DBError LocalEqualJoinedRecords(const DBFileUser* sourceUser, const DBFieldSpec& spec,
                                           const DBJoinFieldInfo& info, const HBSerialKey<5>& sourceTable,
                                           const DBAbstractRidList& records, const DBFileUser* targetUser,
                                           const DBJoinPred& predicate, const HBSerialKey<5>& target,
                                           bool& answered, DBAbstractRidList& result);
    // Tests: off, LocalEqualJoinedRecords answers nothing and joins go through the
    // projection (on, the default).
    static void JoinRecordsInMemory(bool use);
    // The field of a base table for a lookup, copied from one this thread keeps while the
    // file user's catalogs do not change: the copy reads its definition and access again
    // where they changed, as a field made anew would.
    static DBField KeptLookupField(const DBFileUser& user, const HBSerialKey<5>& table, const HBAbstractKey& field);
    // Whether LocalFirstJoined reads one value's entry or its neighbour under one hold of
    // the file's lock (the default), or as for several values: tests compare the two.
    static void ReadNearestInOneHold(bool use);
    // The nearest target record for a lookup from the one source record of the projection
    // at area / source, when no record satisfies every predicate: the predicates narrow in
    // order, and at the first that leaves no record the index of its target field is
    // searched from the last value probed for the next lower (type 1) or next higher
    // (type 2) value, taking the lowest record id of that entry among the records that
    // satisfied the predicates before it. 0 with record untouched when some record
    // satisfies every predicate; 401 when no record qualifies.
    static DBError LocalLookupProjection(const DBFileUser* user, const std::vector<DBJoinPred>& predicates,
                                         const HBSerialKey<5>& target, HBPosition& area, const HBAbstractKey& source,
                                         uint8_t type, HBSerialKey<9>& record);

private:
    DBError RunAll(DBSession& session);
    // Host mode: finds the guest of the instruction's file and judges its proof.
    DBError CheckGuest(HBPosition& instruction, const HBAbstractKey& number, bool& lent);
    DBError FileUserOf(DBSession& session, HBPosition& instruction, DBFileUser*& user);
    DBError Run(DBSession& session, HBPosition& instruction, uint8_t opcode);
    DBError NodeManipulation(HBPosition& instruction, uint8_t opcode);
    DBError CombineRidLists(HBPosition& instruction, uint8_t opcode);
    DBError InvertRidList(DBSession& session, HBPosition& instruction);
    DBError SimpleFind(DBSession& session, HBPosition& instruction);
    DBError Projection(DBSession& session, HBPosition& instruction);
    DBError JoinProjection(DBSession& session, HBPosition& instruction);
    DBError LookupValue(DBSession& session, HBPosition& instruction);
    DBError ExistsInIndex(DBSession& session, HBPosition& instruction);
    // The distinct values of a field, each with the text and id of a record holding it.
    DBError CreateValuelist(DBSession& session, HBPosition& instruction);
    DBError UploadMultiple(DBSession& session, HBPosition& instruction);
    DBError FileNodeQuery(DBSession& session, HBPosition& instruction, uint8_t opcode);
    DBError DeleteTable(DBSession& session, HBPosition& instruction);

    // The guest a host's run on this thread is for; null elsewhere.
    static thread_local const NetGuestFile* sRunGuest;
    // The host's run on this thread: when it is to end, and whether it was cut off there.
    static thread_local bool sRunBounded;
    static thread_local std::chrono::steady_clock::time_point sRunDeadline;
    static thread_local bool sRunCutOff;

    HBPosition mArea;
    // Host mode: the call performed and the guest of the current instruction.
    const RCTransaction* mCall = nullptr;
    RefCountedObjPtr<NetGuestFile> mGuest;
    int32_t mGuestSerial = 0;
    // What the program's node copies may still write.
    uint64_t mCopiesLeft = sMaxCopiedEntries.load();
};

}  // namespace Quarn
