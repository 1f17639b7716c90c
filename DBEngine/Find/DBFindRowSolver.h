#pragma once
// Solves one find request across table occurrences: each sub-row becomes a path of
// occurrences from the find's own occurrence to the sub-row's; a path is solved from its
// far end (its criteria searched, the records found projected through each relationship
// onto the occurrence before), paths that arrive at the same occurrence are intersected,
// until one list of the find's own occurrence is left.

#include <memory>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBAbstractRidList;
class DBFileUser;
class DBFindRow;
class DBProgramPosition;
class RCConnection;
class DBRemoteQueryProgram;
class DBFindSubRow;
class DBTempRidList;
class Task;

class DBQueryPath {
public:
    enum State : int32_t { kPathCriteria = 0, kPathJoinValues = 1, kPathRecords = 2, kPathMerged = 3 };
    explicit DBQueryPath(const DBFindSubRow* subRow);
    ~DBQueryPath();

    int32_t mState = kPathCriteria;
    // Index 0 the find's occurrence, the last the occurrence being solved.
    std::vector<HBSerialKey<5>> mTables;
    uint32_t mSolveLimit = 0;
    const DBFindSubRow* mSubRow;
    // The records of the last occurrence once the path is in kPathRecords.
    std::unique_ptr<DBTempRidList> mList;
    // In kPathJoinValues: the join values projected from mSourceTable onto the last
    // occurrence, below mValuesKey of an area the solver keeps (a local one, or a sent
    // program's with its answers).
    DBProgramPosition* mValuesArea = nullptr;
    HBKey<HBAbstractKey::kMaxLength> mValuesKey{std::in_place, 0};
    HBSerialKey<5> mSourceTable{std::in_place, 0};
};

class DBFindRowSolver {
public:
    DBFindRowSolver(const DBFindRow& row, DBAbstractRidList& result, const DBAbstractRidList& base, bool baseIsAll,
                    Task& task);
    ~DBFindRowSolver();

    // result := the records of base that satisfy every sub-row of the request.
    DBError Solve();
    // The paths the solve works on (filled by Solve).
    const std::vector<std::unique_ptr<DBQueryPath>>& GetPaths() const { return mPaths; }
    // The path the next step works on, among paths with their limits computed.
    static size_t ChoosePath(const std::vector<std::unique_ptr<DBQueryPath>>& paths);

private:
    void ComputeSolveLimits();
    DBError SolvePath(size_t index);
    DBError SolveOneLocalTableOfPath(size_t index);
    // The runs of this path and of the paths that meet it on the same host, solved there
    // by one program.
    DBError SolveRemotePath(size_t index);
    // Intersects into the path every other path whose records are of the same occurrence.
    void MergeRecords(size_t index);
    bool IsHosted(const HBSerialKey<5>& occurrence) const;
    bool IsForeign(const HBSerialKey<5>& occurrence) const;
    // The file user holding the occurrence's base table, and the connection to its host
    // (null for a file of this process or an occurrence without a base file).
    const DBFileUser* BaseFileOf(const HBSerialKey<5>& occurrence) const;
    RCConnection* PlaceOf(const HBSerialKey<5>& occurrence) const;
    // Local steps of a path that meets a host: the path's records projected into join
    // values for the occurrence before, or join values joined onto the records of the
    // last occurrence.
    DBError ProjectForHost(DBQueryPath& path);
    DBError JoinValuesHere(DBQueryPath& path);

    const DBFindRow& mFindRow;
    DBAbstractRidList& mResult;
    const DBAbstractRidList& mBase;
    bool mBaseIsAll;
    Task& mTask;
    std::vector<std::unique_ptr<DBQueryPath>> mPaths;
    // The programs sent to hosts, kept while the solve reads their answers.
    std::vector<std::unique_ptr<DBRemoteQueryProgram>> mRemotePrograms;
    // The areas of join values projected here.
    std::vector<std::unique_ptr<DBProgramPosition>> mLocalAreas;
};

}  // namespace Quarn
