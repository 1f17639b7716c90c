#pragma once
// The dependency data of a table's fields: the source data (each field's direct
// dependencies, under the field catalog's data node KDependencies) and the trigger data
// (per table, under the occurrence catalog's data node KDependencies), from which record
// editing learns what to evaluate when a field changes.

#include <cstdint>
#include <map>
#include <set>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

class DBField;
class DBFieldCatalog;
class DBFieldSpec;
class DBSchema;
class DBTableAliasCatalog;
class Task;

// The kind of a dependency of a dependent on a source: 0 aggregate, 1 repetition n reads
// repetition n, 2 any repetition reads any, 4 a calculation reads a summary field.
using DBDependType = uint8_t;

class DBDepend {
public:
    // One entry of a trigger list, stored as the entry's value: type, flags, then the
    // dependent's key without its count byte (a length byte n of at most 5, n bytes).
    struct DBTriggerRec {
        enum : uint8_t {
            kFieldTypeMask = 0x03,
            kGlobalSource = 0x10,   // unstored dependent of a changed global: all records
            kRelationalFlush = 0x20,
            kUnstored = 0x40,
            kGlobal = 0x80,
        };
        static constexpr uint32_t kMaxRead = 14;
        enum : int { kEnd = 0, kEntry = 1, kSubTree = 2 };

        DBTriggerRec();
        DBTriggerRec(DBDependType type, uint8_t flags, const HBAbstractKey& dependent);

        // The stored bytes (2 + the key's length); 0 for a dependent that is no key of
        // one sub-key of at most 5 bytes.
        uint32_t Write(unsigned char (&bytes)[kMaxRead]) const;
        // From stored bytes; false (and the neutral entry) for bytes that are no sound
        // entry.
        bool Read(const unsigned char* bytes, uint32_t size);
        // The next entry of the list at the position: kEnd at the end, kEntry for a value
        // and kSubTree for a node (read as the neutral entry: type 4, flags 0, KUnknown).
        // A damaged value is read as the neutral entry too, which nothing evaluates.
        template <unsigned N>
        int ReadNext(HBPosition& list, HBKeyStorage<N>& key) {
            unsigned char bytes[kMaxRead];
            uint32_t size = 0;
            const int found = list.GetNext(key, bytes, size, sizeof bytes);
            return Take(found, bytes, size);
        }

        DBDependType mDependType;
        uint8_t mFlags;
        HBSerialKey<7> mDependent;

    private:
        int Take(int found, const unsigned char* bytes, uint32_t size);
    };

    // Keys of the source and trigger data: field keys, packed field specs and key words.
    using EntryKey = HBKey<16>;
    using TypedKeys = std::map<EntryKey, DBDependType>;

    DBDepend(DBFieldCatalog& fields, Task* task);
    DBDepend(const DBDepend&) = delete;
    DBDepend& operator=(const DBDepend&) = delete;
    ~DBDepend();

    // Joins two types of the same pair: 0 when both are 0, 1 when both are non-zero and
    // neither is 2, else 2.
    static DBDependType CombineFieldDependencies(DBDependType a, DBDependType b);
    // The type of D on Y when D depends on X with tX and X on Y with tY.
    static DBDependType ComposeFieldDependencies(DBDependType tY, DBDependType tX);

    // Puts the node KRelations + field + first + second into the source data at source.
    static bool WriteRelationalDependency(HBPosition& source, const DBField& field, const HBSerialKey<5>& first,
                                          const HBSerialKey<5>& second);
    // Rewrites the field's source data (the field catalog's edit must be open), walking
    // each of its calculations.
    static DBError UpdateDependencies(const DBField& field, bool deleted);
    DBError DeleteAndRebuildDirectDependencies();

    // Builds the table's trigger data in the occurrence catalog's edit; the version is
    // written only when every stage succeeded, and a stage's error is returned.
    DBError RebuildTriggerTable(bool rebuildSource);
    // Rebuilds the trigger data of every base table of the file that lacks it or holds an
    // older version, then the relational entries. The first table error is returned after
    // the other tables were tried.
    static DBError RebuildDependencies(DBSchema& schema, Task* task = nullptr);

    // ---- stages of a rebuild ----
    // Loads the working copy of the direct lists from the source data; a field that reads
    // through a relationship also depends on the match fields on its side of it. Reads
    // through relationships the schema cannot answer for are refused with 3.
    DBError BuildDirectDependencyList();
    // Closures of every field that has dependents to find, and the special lists written
    // under the table's trigger data.
    DBError ExpandDependencies(HBPosition& triggers);
    void ComputeClosure(HBPosition& triggers, const DBField& field);
    DBError MarkPureCalcs();
    void SetAggregateDependencies();
    DBError ConstructTriggerTable(HBPosition& triggers);
    // A field's computed closure, or null.
    const TypedKeys* GetClosure(const HBAbstractKey& field) const;

    // ---- relational entries ----
    // Puts, for every relationship of the file's graph, the node table + KRelationDepend +
    // match field + occurrence + neighbour for each match field and sort field on each
    // side, then the flush entries and flags (WriteRelationalEntries). Without a graph,
    // a file that holds relationships is refused with 3.
    static DBError ExpandRelationalDependencies(DBSchema& schema, HBPosition& triggers, Task* task);
    // Marks with the flush flag every trigger entry whose dependent is a match or sort
    // field and puts each such field's flush entry under KBegin of its list.
    static DBError WriteRelationalEntries(DBSchema& schema, HBPosition& triggers, Task* task);
    // Undoes the relational entries under the file's trigger data node.
    static void DeleteRelationalDependents(HBPosition& triggers);

    // Drops a table's trigger data (a temporary table's key is ignored).
    static DBError DeleteDependencyTable(DBTableAliasCatalog& occurrences, const HBSerialKey<5>& table);
    // The merged trigger list of the changed keys (the keys below changed) into output,
    // keyed by the dependents' order keys; the first entry for a dependent wins. Whether
    // output has an entry.
    static bool ExpandDependencyList(DBFieldCatalog& fields, HBPosition& changed, HBPosition& output,
                                     bool includeUnstored);
    // Whether another field of the field's table uses it (its direct or validation list
    // names it); the first such field out.
    static bool HasDependency(const DBField& field, DBFieldSpec& dependent);
    // Walks the lists under the list key (KDirect or KValidation) of the source data at
    // the position, skipping the field's own, and gives the first that names the field.
    static bool FindDependency(const HBPosition& source, const HBAbstractKey& listKey, const HBSerialKey<5>& field,
                               HBSerialKey<5>& dependent);

private:
    struct FieldInfo {
        uint8_t mType = 0;
        uint8_t mDataType = 0;
        unsigned long mOptions = 0;
        unsigned long mValidation = 0;
        uint16_t mRepetitions = 1;
    };
    const FieldInfo* Info(const HBAbstractKey& key) const;
    // Whether every field with a formula to analyse has a stored direct list: the formula
    // engine always writes one (at least its creation entry), so a missing list means the
    // field was never analysed and its dependencies are unknown.
    bool HasFormulaSources() const;
    // Sets or clears option bits of a field, in the working copy and the field.
    void SetOption(const HBAbstractKey& field, unsigned long option, bool on);
    // Whether the task was cancelled; advance moves its progress one stage on.
    bool Cancelled(bool advance);

    DBFieldCatalog* mFieldCatalog;
    Task* mTask;
    std::map<EntryKey, FieldInfo> mFields;         // the table's fields in key order
    std::map<EntryKey, TypedKeys> mDirect;         // working copy of the direct lists
    std::map<EntryKey, TypedKeys> mClosures;       // computed closures
    std::map<EntryKey, std::map<EntryKey, uint8_t>> mClosureMasks;  // their walks' types
    std::set<std::pair<uint32_t, EntryKey>> mOrder;  // closure size, then field key
    std::set<EntryKey> mSummaryReaders;            // calculations that read a summary
};

}  // namespace Quarn
