#pragma once
// The one place that decides where a query program runs: in this process for a local file,
// on the host in one exchange (code 286) for a hosted one. Callers set the connection
// first (null for a local file), write instructions through the program position and
// execute; the results lie below the area's KDownload keys in both cases.
//
// Its node helpers ask small questions of a file's nodes where the file lives: for a file
// on the device by reading it, for a hosted file by the host (a program of one or two
// instructions on hosts that run them, the storage calls on older ones), so that a stale
// local cache never answers. The catalog code asks them to decide whether a cached member
// is still current, to upload changed members and to delete a table's records.

#include <memory>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBFileUser;
class DBProgramPosition;
class DBRemoteQueryProgram;
class DBSession;
class HBFile;
class HBPosition;
class RCConnection;
class Task;

class DBQueryProgramRunner {
public:
    // Host versions above these run the helpers' programs.
    static constexpr uint32_t kNodeProgramVersion = 4;
    static constexpr uint32_t kDeleteProgramVersion = 7;

    explicit DBQueryProgramRunner(const DBFileUser& fileUser);
    ~DBQueryProgramRunner();
    DBQueryProgramRunner(const DBQueryProgramRunner&) = delete;
    DBQueryProgramRunner& operator=(const DBQueryProgramRunner&) = delete;

    const DBFileUser& GetFileUser() const { return *mFileUser; }

    // Discards the current program and starts a new one: on the host at the connection,
    // or here without one.
    void SetRemoteConnection(RCConnection* connection);
    // Where instructions are written; null before SetRemoteConnection or when no program
    // area could be made.
    DBProgramPosition* GetProgramPosition() const { return mProgramPosition; }
    // Runs the program: here with the session, or on the host. Its error, 20603 when the
    // exchange failed, -1 without a program.
    DBError Execute(DBSession* session);
    // The task a program run on the host waits under, so that the user can stop the wait
    // (null: none); kept for the programs SetRemoteConnection starts later.
    void SetTask(Task* task);

    // The key stored as the value at key (at most limit bytes); false when there is no
    // value there or it is not a sound key.
    bool Get(const HBFile* file, const HBAbstractKey& key, HBAbstractKey& value, unsigned short limit) const;
    // Whether a node (not a value) is at key.
    bool NodeExists(const HBFile* file, const HBAbstractKey& key) const;
    // Whether the member whose node is at path exists; count receives its modification
    // count, the value at countKey, or KBegin when the member has none (as a lock grant
    // reports it). False, with count KNull, when the node is absent.
    bool MemberExists(const HBFile* file, const HBAbstractKey& countKey, HBSerialKey<9>& count,
                      const HBAbstractKey& path) const;
    // Copies into the hosted file below key / KItems every child k of changes that source
    // holds as a node (with everything below it), and deletes there each child of changes
    // that source lacks, in one program. False when a copy failed (nothing is sent) or the
    // program did not run whole.
    bool UploadMultiple(const HBFile* file, const HBAbstractKey& key, HBPosition& changes, HBPosition& source) const;

    // Deletes every record of a base table with its node at the root of the file (the
    // table's field catalog below it goes too); a host that runs programs deletes it itself,
    // with the file user's rights. 100 for a file user without a file or a key that names
    // no base table; a hosted delete's error otherwise.
    static DBError DeleteTable(const DBFileUser& fileUser, const HBSerialKey<5>& table);

private:
    // Whether the file's questions go to its host as programs.
    static bool RunsPrograms(const HBFile* file, uint32_t above);

    const DBFileUser* mFileUser;
    std::unique_ptr<DBRemoteQueryProgram> mRemoteProgram;
    std::unique_ptr<DBProgramPosition> mLocalProgram;
    DBProgramPosition* mProgramPosition = nullptr;
    Task* mTask = nullptr;
};

}  // namespace Quarn
