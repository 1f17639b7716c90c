#pragma once
// The area a query program's halves work in: a temporary node of a file user's temporary
// file whose child KIndex is the program area. Data nodes below the area are named
// KUpload + n (inputs written before a run) and KDownload + n (results), n counting from 1
// across both, so that one number names one node only.

#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

class DBFileUser;
class DBRelation;

class DBProgramPosition {
public:
    // A new area in the file user's temporary file; IsValid is false when it could not be
    // made (no temporary file).
    explicit DBProgramPosition(const DBFileUser& fileUser);
    DBProgramPosition(const DBProgramPosition&) = delete;
    DBProgramPosition& operator=(const DBProgramPosition&) = delete;

    bool IsValid() const { return mValid; }
    // The next data key of each area; false when the counter cannot grow.
    bool GetNextUploadDataKey(HBAbstractKey& key) { return NextDataKey(key, true); }
    bool GetNextDownloadDataKey(HBAbstractKey& key) { return NextDataKey(key, false); }

    // Starts the next instruction: key receives its number (1, 2, …), instruction is
    // anchored at its node with the opcode written; false when it could not be made.
    bool CreateNextInstruction(unsigned char opcode, HBPosition& instruction, HBAbstractKey& key);
    // Anchors position at the area's node key (made when missing, kept when there), to
    // write inputs or read results.
    bool GetDataPosition(HBPosition& position, const HBAbstractKey& key) {
        return position.GetAnchor(mAreaPosition, key) || position.PutAnchor(mAreaPosition, key);
    }

    // Writes a whole projection instruction (11): the source records at source, of the
    // table of the user's file, projected through the relationship (reverse: seen from its
    // right side) into destination. Every predicate gets its projection-list entry, a
    // field of the other side that does not exist [0, 0]; 103 without predicates (the
    // instruction stays written).
    DBError CreateProjection(const DBFileUser& user, const HBSerialKey<5>& table, const HBAbstractKey& source,
                             const HBAbstractKey& destination, const DBRelation& relation, bool reverse);

    // The id by which the program's engine knows the file user's file (KFileId): its
    // host's id for a hosted file, its storage serial number here.
    static uint32_t FileIdOf(const DBFileUser& user);
    // Writes KFileId, 4 bytes most significant first.
    static bool PutFileId(HBPosition& instruction, uint32_t id);

    // Writes the proof of full access (KFileIsGlobalAccess) below the instruction whose
    // number is key, for the file user: only when it has full access and its file is
    // hosted; otherwise nothing is written. Whether it was written.
    static bool PutGlobalAccessKey(HBPosition& instruction, const HBAbstractKey& key, const DBFileUser& user);

    // The program area (anchored at KIndex below the temporary node).
    HBPosition& GetAreaPosition() { return mAreaPosition; }
    // The temporary node whose child KIndex is the area.
    HBPosition& GetRootPosition() { return mRootPosition; }
    // The number of instructions written.
    uint64_t GetInstructionCount() const { return mNextInstruction - 1; }

private:
    bool NextDataKey(HBAbstractKey& key, bool upload);

    HBTempPosition mRootPosition;
    HBPosition mAreaPosition;
    uint64_t mNextData = 1;
    uint64_t mNextInstruction = 1;
    bool mValid = false;
};

}  // namespace Quarn
