#pragma once
// The run-time walkers of a table's trigger lists. When a field of a record is written, a
// record is created or committed, or a batch of changes ends, the fields that follow it
// (auto-enter values, serial numbers, lookups, stored calculations, summaries, related
// sets) are found in the precomputed trigger list of the key and brought up to date for
// the record under a record cursor, in the list's order.
//
// DBDependencyList walks the list of one field key or event key; DBTempDependencyList
// walks a list merged from the lists of several changed fields, once, at the end of a
// batch; DBExternalDependencyList flushes the related sets that a change of a field of an
// occurrence causes in the file that holds the occurrence.
//
// Errors of dependents do not stop a walk, except 303 (schema locked by another user),
// which ends it and is returned; the writes of followed values report nothing, and a field
// keeps its value when its write fails. A stored calculation dependent is solved for the
// record and written; one without a formula keeps its stored value.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBCalcFormula;
class DBData;
class DBFieldCatalog;
class DBFileUser;
class HBFile;
class DBRecordCursor;
class DBTableProxy;
class DBTransaction;

class DBDependencyList {
public:
    // Reason bits of Eval.
    enum Reason : int {
        kCreation = 0x01,        // fields auto-entered on creation get their values
        kModification = 0x02,    // fields auto-entered on modification get their values
        kAllRecords = 0x04,      // no single record: notices and flushes concern every record
        kAllRepetitions = 0x10,  // type-1 dependents over every repetition; lookups walk repeating matches
        kNoSummaries = 0x20,     // summary dependents are neither flushed nor announced
    };
    // What a deferred batch is evaluated with: modification auto-entry, all repetitions,
    // summaries left to DoSummaryDependents.
    static constexpr int kDeferredReason = kModification | kAllRepetitions | kNoSummaries;
    // The change kind announced for field data of records.
    static constexpr int kDataChange = 0x1200;
    // Lookup answers.
    static constexpr int kNoLookup = -1;
    static constexpr int kLookupNoRecord = 401;
    static constexpr int kSchemaLocked = 303;

    // Bound to the cursor; positioned on the key's list unless the key is KUnknown.
    DBDependencyList(const DBRecordCursor& cursor, const HBAbstractKey& key);
    DBDependencyList(const DBDependencyList&) = delete;
    DBDependencyList& operator=(const DBDependencyList&) = delete;
    virtual ~DBDependencyList();

    // Positions on the key's list when the key changed or the position was lost; answers
    // whether the list exists.
    virtual bool Reset(const HBAbstractKey& key);
    bool IsFound() const { return mFound; }
    // An Eval is under way (its writes reach back into the cursor).
    bool IsEvaluating() const { return mTransaction != nullptr; }

    // Evaluates the list for the cursor's record: reason bits as above, the repetition of
    // the written field (1 for event lists). 303 when a dependent met a schema locked by
    // another user; every other error of a dependent is dropped.
    DBError Eval(DBTransaction& transaction, int reason, short repetition);
    // Whether changing the field refreshes a lookup of its table.
    bool IsLookupTrigger(const DBField& field) const;
    // Drops the cached values of the list's summary fields for every record and announces
    // them (what a deferred batch left to its end).
    void DoSummaryDependents();

    // A stored calculation a list enters, with its place in the table's order of
    // dependents, the formula it had when the list was read and its field, shared with the
    // list's answer so that entering it for record after record finds its definition read.
    struct OwnCalculation {
        uint64_t mOrder = 0;
        DBDepend::DBTriggerRec mRecord;
        RefCountedObjPtr<DBCalcFormula> mFormula;
        std::shared_ptr<DBField> mField;
    };
    // The entries of the list Reset positioned on when every one is a stored calculation of
    // one repetition whose formula reads fields of the record itself alone, through
    // operators and constants: entered later, once, such calculations take the values that
    // entering them after each write gives. Null for any other list (and for a list of a
    // host). The answer is kept while the file and the field catalog stay unchanged.
    const std::vector<OwnCalculation>* OwnRecordCalculations();
    // What OwnRecordCalculations answered for the key's list when its answer, kept, still
    // stands for the file and the catalog as they are now: the list is neither positioned
    // on nor read. Null when no such answer is kept (Reset and OwnRecordCalculations then
    // tell).
    const std::vector<OwnCalculation>* KeptOwnRecordCalculations(const HBAbstractKey& key) const;
    // Enters the calculations, in their order, for the cursor's record as Eval enters them
    // after a write of repetition 1; 303 as Eval answers it.
    DBError EvalCalculations(DBTransaction& transaction, const std::vector<OwnCalculation>& calculations);

protected:
    // ---- the steps of Eval; each concerns the dependent keyed in mField ----
    DBError EvalDependent(DBCalcFormula* formula, bool calculation, short repetition);
    DBError EvalAllReps(DBCalcFormula* formula, bool calculation);
    DBError EvalOneRep(DBCalcFormula* formula, bool calculation);
    DBError AutoEnterData();
    DBError DoAutoEnterVariable(bool& entered);
    DBError DoAutoEnterSerial(bool& entered);
    DBError DoLookup(const DBField& field, DBFieldSpec spec);
    DBError CopyLookupData(const DBField& field, DBFieldSpec& spec, const DBField::LookupDef& lookup,
                           const HBSerialKey<9>& rid, DBError lookupError, bool allRepetitions) const;
    // The cursor's table proxy; null when it has none.
    DBTableProxy* GetProxy() const;
    // Whether the transaction of the current Eval holds back its change notices.
    bool DefersNotifications() const;

    DBTransaction* mTransaction = nullptr;
    const DBRecordCursor* mCursor;
    std::unique_ptr<DBData> mValue;
    int mReason = 0;
    HBPosition mPosition;
    HBKey<15> mKey;
    DBDepend::DBTriggerRec mRecord;
    RefCountedObjPtr<DBFieldCatalog> mCatalog;  // of the cursor's base table; null without a proxy
    // The dependent of the current step: a stored calculation's own field object, kept
    // from one evaluation to the next with its definition and formula (all made again once
    // the catalog's change count moves); any other dependent the scratch object re-keyed.
    DBField* mField = nullptr;
    std::unique_ptr<DBField> mScratch;
    std::map<HBSerialKey<5>, std::unique_ptr<DBField>> mCalculations;
    uint32_t mCalculationsChangeCount = 0;
    DBField& Calculation(const HBSerialKey<5>& key);
    // Before a walk enters dependents: the value buffer and the calculations' objects ready.
    void PrepareEvaluation();
    DBFieldSpec mSpec;
    // The entries of lists as the last whole walk of each read them, with the file and
    // its change count they were read under: a walk of a list of a local file that nothing
    // changed since reads them from here rather than stepping the list again (the fields
    // of record after record are written between two commits, each walking its list).
    struct ListCopy {
        HBKey<15> mKey;
        const HBFile* mFile = nullptr;
        uint64_t mChangeCount = 0;
        std::vector<DBDepend::DBTriggerRec> mEntries;
    };
    static constexpr size_t kMostCopies = 16;
    std::vector<ListCopy> mCopies;
    // The answers of OwnRecordCalculations, by list, file state and catalog state.
    struct OwnCopy {
        HBKey<15> mKey;
        const HBFile* mFile = nullptr;
        uint64_t mChangeCount = 0;
        uint32_t mCatalogChanges = 0;
        bool mOwn = false;
        std::vector<OwnCalculation> mEntries;
    };
    std::vector<OwnCopy> mOwnCopies;
    bool OwnRecordFormula(const DBField& calculation, const DBCalcFormula& formula) const;
    bool mFound = false;
    bool mAllRecords = false;
    bool mMoreRepetitions = false;
};

// A list merged from the lists of the keys changed in a batch, evaluated once at its end.
class DBTempDependencyList : public DBDependencyList {
public:
    // changed: a position holding the changed field keys as its children (and
    // KModification when the records count as modified).
    DBTempDependencyList(const DBRecordCursor& cursor, HBPosition& changed);
    ~DBTempDependencyList() override;

    // KDeferred positions on the merged list; any other key on that key's own list.
    bool Reset(const HBAbstractKey& key) override;
    bool HasMergedEntries() const { return mMergedFound; }

private:
    HBTempPosition mMergedPosition;
    bool mMergedFound = false;
};

// The related sets of another file that use fields of one of its occurrences as match or
// sort fields: flushed when such a field is written through the occurrence.
class DBExternalDependencyList {
public:
    DBExternalDependencyList(const DBFileUser& fileUser, const HBSerialKey<5>& occurrence);
    DBExternalDependencyList(const DBExternalDependencyList&) = delete;
    DBExternalDependencyList& operator=(const DBExternalDependencyList&) = delete;
    ~DBExternalDependencyList();

    // Flushes the related sets of the field's entries (for the record, or all records when
    // rid is null or the dependent is global), announcing when told to.
    void Eval(const HBAbstractKey& field, const HBSerialKey<9>* rid, bool announce);

private:
    const DBFileUser* mFileUser;
    HBPosition mRootPosition;
    HBPosition mPosition;
    HBKey<15> mKey;
    bool mRootFound = false;
    bool mFound = false;
};

}  // namespace Quarn
