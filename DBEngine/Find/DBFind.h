#pragma once
// What found sets ask of finds: a compiled find runs into a record-id list, adds what it
// finds to one, or narrows one to what it finds among its ids.
//
// A compiled find holds one row per find request, in request order; a row holds the
// request's criteria (finders) grouped by the table occurrence of their field into
// sub-rows. Rows are combined strictly in order: each normal request adds the records of
// the find's base it matches, each omit request takes its matches away from the result so
// far, ((R1 ∪ R2) − O3) ∪ R4 and so on.

#include <memory>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBAbstractRidList;
class DBField;
class DBFileUser;
class DBFind;
class DBFinder;
class DBQueryPath;
class DBRequestSetPtr;
class International;
class Task;
class TextIterator;

// The criteria of one request on one table occurrence, combined with AND in list order.
// The finders belong to the find; a sub-row only points at them.
class DBFindSubRow {
public:
    DBFindSubRow(DBFind& find, const HBSerialKey<5>& table) : mFind(&find), mTableKey(table) {}

    // result := the records of base that satisfy every finder; each finder searches only
    // the matches of the ones before it. filterByAccess removes what the user may not view.
    DBError Find(DBAbstractRidList& result, const DBAbstractRidList& base, bool baseIsAll, Task& task,
                 bool filterByAccess) const;
    const DBFileUser& GetFileUser() const;
    // Index lookups first, then scans, then record-by-record pattern tests.
    void Optimize(const DBFileUser& fileUser);

    DBFind* mFind;
    HBSerialKey<5> mTableKey;
    std::vector<DBFinder*> mFinders;
};

// One find request with its omit flag.
class DBFindRow {
public:
    DBFindRow(DBFind& find, bool omit);

    // Files a finder into the sub-row of its table occurrence and class; the find owns it.
    void OnlyAdd(std::unique_ptr<DBFinder> finder);
    // Prepares a criterion on the field (scope, direct index forms, prefilters) and files
    // it; 508 for a pattern with too many elements (nothing is filed then).
    DBError Add(const DBField& field, std::unique_ptr<DBFinder> finder);
    void ChooseScope(DBFinder& finder, const International* international);
    static bool IsContextSensitiveWordBreak(const TextIterator& iterator);

    // result := the records of base that the request matches (an omit request: those it
    // does not match).
    DBError Find(DBAbstractRidList& result, const DBAbstractRidList& base, bool baseIsAll, Task& task) const;
    // The same on the find's own table occurrence only.
    DBError LocalOnlyFind(DBAbstractRidList& result, const DBAbstractRidList& base, bool baseIsAll,
                          Task& task) const;
    bool IsEmpty() const;
    // One relationship path per sub-row, own-table ones last; 103 when an occurrence
    // cannot be reached (the path so far is still appended).
    DBError GetQueryPaths(std::vector<std::unique_ptr<DBQueryPath>>& paths) const;

    DBFind* mFind;
    bool mOmit;
    DBFindSubRow mTableFinders;
    DBFindSubRow mDeferredFinders;
    std::vector<DBFindSubRow> mRelatedSubRows;
    DBFinder* mLastAdded = nullptr;
};

class DBFind {
public:
    // What cannot be found before the part of the engine it needs exists.
    static constexpr int kUnavailable = 3;
    // The find has no request.
    static constexpr int kNoRequests = 400;
    // The find found no record.
    static constexpr int kNothingFound = 401;

    // A find without file user or requests: every run answers kNoRequests.
    DBFind();
    // A find on the table occurrence of the file user.
    DBFind(const DBFileUser& fileUser, const HBSerialKey<5>& table);
    DBFind(const DBFind&) = delete;
    DBFind& operator=(const DBFind&) = delete;
    virtual ~DBFind();

    // ---- the found set's face ----
    // The records found in the whole table become the list's ids (kNothingFound when
    // there are none).
    virtual DBError Find(DBAbstractRidList& list) const;
    // The records found in the whole table join the list's ids.
    virtual DBError Extend(DBAbstractRidList& list) const;
    // The list keeps only those of its ids that the find finds.
    virtual DBError Constrain(DBAbstractRidList& list) const;

    // ---- running ----
    // result := the requests combined inside base; baseIsAll tells that base is the whole
    // table, so index answers need no intersection with it.
    DBError Find(DBAbstractRidList& result, const DBAbstractRidList& base, bool baseIsAll, Task& task) const;
    // out := what the find finds among found's ids; on kNothingFound out is emptied.
    DBError Constrain(const DBAbstractRidList& found, DBAbstractRidList& out) const;
    // out := found ∪ what the find finds in the whole table; on kNothingFound out is found.
    DBError Extend(const DBAbstractRidList& found, DBAbstractRidList& out) const;

    // ---- building ----
    // The requests of a window's request set, compiled: one row per request that gives
    // finders, each sub-row ordered for its run. 400 when every request is empty; the
    // first error of a criterion is returned (Optimize is then skipped).
    DBError Parse(const DBRequestSetPtr& set);
    // Appends a request; an empty one is dropped.
    void AppendRow(std::unique_ptr<DBFindRow> row);
    // Frees every row and finder; file user and table stay.
    void Clear();
    bool HasFileUser() const { return mFileUser != nullptr; }
    const DBFileUser& GetFileUser() const { return *mFileUser; }
    const HBSerialKey<5>& GetTableKey() const { return mTableKey; }
    // Takes ownership of a finder filed in one of its rows.
    DBFinder* Own(std::unique_ptr<DBFinder> finder);

    const DBFileUser* mFileUser = nullptr;
    HBSerialKey<5> mTableKey;
    bool mLocalOnly = false;
    bool mQuickFind = false;
    std::vector<std::unique_ptr<DBFindRow>> mRows;
    std::vector<std::unique_ptr<DBFinder>> mFinders;
};

}  // namespace Quarn
