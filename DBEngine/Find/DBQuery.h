#pragma once
// What record editing and related sets ask of finds: whether another record holds a value
// in a field's index (unique and existing checks), which related record a lookup copies
// from, and which records a relationship relates. Questions are answered by the installed
// query engine. The default one joins relationships whose tables live in this process
// through their value indexes (cartesian ones through the query kernel) and reads
// existence from the field's index, and sends to a file's host what lives there as query
// programs. Tests install one that answers as they script.

#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBAbstractRidList;
class DBCursor;
class DBField;
class DBFieldSpec;
class DBFileUser;
class DBRecordCursor;
class DBRelatedSet;
class DBRelatedSetPtr;
class DBResultSetPtr;
class DBTableAlias;
class HBPosition;
class Locale;
class Text;

class DBQuery {
public:
    // What cannot be answered before the find engine exists.
    static constexpr int kUnavailable = 3;
    // No related record matches a lookup.
    static constexpr int kNoMatch = 401;

    virtual ~DBQuery() = default;

    // Whether a record other than the cursor's holds the index key in the field's index,
    // leaving out the records the transaction holds (transactionPos: the transaction's
    // records of the table, unset when there are none). exists is set only on success.
    // kUnavailable before the find engine exists.
    virtual DBError IsExisting(const DBRecordCursor& cursor, const HBAbstractKey& fieldKey,
                               const HBAbstractKey& indexKey, const HBPosition& transactionPos, bool& exists);
    // The related record a lookup of the repetition copies from, through the source
    // occurrence: an exact match, or with lookupType 1 the next lower and with 2 the next
    // higher value (DBField::LookupDef::LookupType); kNoMatch when none matches. found is
    // set only on success. kUnavailable from an engine that does not look up.
    virtual DBError PerformLookup(const DBRecordCursor& cursor, short repetition, const HBSerialKey<5>& source,
                                  uint8_t lookupType, HBSerialKey<9>& found);
    // Whether the relationship to the occurrence matches on repeating fields, so that each
    // repetition of a lookup finds its own record. Before the find engine no relationship
    // is known to: false.
    virtual bool HasRepeatingMatchFields(const DBRecordCursor& cursor, const HBSerialKey<5>& occurrence);
    // Fills the found set (of an occurrence related to the cursor's) with the records
    // related to every record of the cursor's set through the cursor's occurrence; a
    // record that went missing (101) is passed over; 1 when the user stops. kUnavailable
    // before the find engine exists.
    virtual DBError FullJoin(DBCursor& cursor, DBResultSetPtr& set);
    // Fills the related set's record-id list with the records related to its source row
    // through its relationship; 1 when the user stops (the records found so far stay). A
    // join through other related sets adds their dependencies to the set. kUnavailable
    // before the find engine exists.
    virtual DBError PerformJoin(DBRelatedSet& set);
    // The records of the set related to the cursor's record in the occurrence (repetition
    // 0, no sort or filter of the caller's), read without building, storing or checking
    // that set where the engine can: true with set one that holds them in memory and error
    // what the set would have reported (no ids on an error); false, set left alone, where
    // the set must be built. An engine of its own builds the set: false.
    virtual bool RelatedAtOnce(const DBRecordCursor& cursor, const HBSerialKey<5>& occurrence, DBRelatedSetPtr& set,
                               DBError& error);

    // The installed query engine; the default one when none is installed.
    static DBQuery& Get();
    // Installs a query engine (null: the default one again); returns the one before.
    static DBQuery* Install(DBQuery* query);

    // The value (line) of the cursor's record in the field (from the field spec's first
    // repetition on) whose value index key is indexKey: its text, start and length within
    // its repetition's text read in the locale; outOnlyValue (when given) tells whether
    // it is the field's only non-empty value. False when no value has the key or the
    // record cannot be read.
    static bool FindValue(const DBRecordCursor& cursor, const HBAbstractKey& indexKey, const DBFieldSpec& spec,
                          const DBField& field, Text& outText, unsigned long& outStart, unsigned long& outLength,
                          const Locale& locale, bool* outOnlyValue);
    // The same for the word whose word index key is indexKey.
    static bool FindWord(const DBRecordCursor& cursor, const HBAbstractKey& indexKey, const DBFieldSpec& spec,
                         const DBField& field, Text& outText, unsigned long& outStart, unsigned long& outLength,
                         const Locale& locale);

    // ---- the default engine's joins ----
    // Fills the related set through its relationship: 7 when the thread is out of stack,
    // the cross product for a cartesian relationship, the external SQL source's answer
    // for an external SQL target, else the join between the two occurrences.
    static DBError LocalPerformJoin(DBRelatedSet& set);
    // The join of a set between its relationship's source occurrence and its own, both on
    // the relationship's file user: the source values (of the source record, or of every
    // record of the intermediate set when the relationship is the last step of a longer
    // path) projected here or on the source's host, then looked up in the target's value
    // indexes here or on its host (both halves on one host: one program). A hosted join
    // keeps what the host sent even when the run failed, and returns the error (20603
    // when the connection is down); 103 without join predicates.
    static DBError PerformJoin(DBRelatedSet& set, const DBTableAlias& source, const DBTableAlias& target);
    // Every record of the set's occurrence that the user may see, related to the source
    // record (or, for the last step of a longer path, to a non-empty intermediate set).
    static DBError PerformCrossProduct(DBRelatedSet& set);
    // The union of the sets related to every record of the cursor's set, into the found
    // set; a record whose set reports 101 is passed over, another error ends the walk with
    // what was gathered; 1 when the user stops. Between two local stored tables the whole
    // set is joined at once, and a stop is seen once it is joined.
    static DBError LocalFullJoin(DBCursor& cursor, DBResultSetPtr& result);
    // The union of the sets related to each of the records (of the occurrence from, read
    // as the user) in the occurrence to, joined at once: true, with error the join's
    // outcome (found cleared on an error), when both are local stored tables related by
    // predicates and no related sets are scripted; false when the records must be joined
    // one by one, found left alone.
    static bool JoinRecordsAtOnce(const DBFileUser& user, const HBSerialKey<5>& from,
                                  const DBAbstractRidList& records, const HBSerialKey<5>& to,
                                  DBAbstractRidList& found, DBError& error);
    // Whether a record outside the excluded rows (the transaction's row states; unset
    // when there are none) holds the index key in the field's value index of the
    // cursor's table. Read from the index of a local file or of a host of version 3 or
    // less; a newer host answers in one program run, whose failure (or an answer that is
    // not yes or no) is an error. exists is set only on success.
    // RelatedAtOnce of the default engine: a local stored target related by one equality,
    // read from its index (as a lookup's first related record is), where no set lives for
    // the record and none is kept for the two occurrences.
    static bool LocalRelatedAtOnce(const DBRecordCursor& cursor, const HBSerialKey<5>& occurrence,
                                   DBRelatedSetPtr& set, DBError& error);
    static DBError LocalIsExisting(const DBRecordCursor& cursor, const HBAbstractKey& fieldKey,
                                   const HBAbstractKey& indexKey, const HBPosition& excludedRows, bool& exists);
    // Whether a field of the cursor's table that the first relationship of the path to
    // the occurrence matches on has more than one repetition; false without a path.
    static bool LocalHasRepeatingMatchFields(const DBRecordCursor& cursor, const HBSerialKey<5>& occurrence);
    // The record a lookup copies from: the first record of the set related to the cursor's
    // record in the occurrence; when none is related and the type asks for it (1 next
    // lower, 2 next higher), the nearest record found through the target's indexes, here
    // or on its host. A hosted table of fewer than 25,000 records joined straight on one
    // equal field, and a nearest value on a host of version 3 or less, are looked up by
    // PerformLocalLookup. kNoMatch when none qualifies; 7 out of stack.
    // Told by every file user as it ends: what lookups keep of the catalogs of file users
    // is read again.
    static void FileUserEnded();
    static DBError LocalPerformLookup(const DBRecordCursor& cursor, short repetition,
                                      const HBSerialKey<5>& occurrence, uint8_t lookupType, HBSerialKey<9>& found);
    // The same question answered by the query kernel probing the target's value indexes
    // from this process: the records that satisfy every predicate give the lowest id, or
    // the first in the relationship's sort; with none and a type that asks for it, the
    // nearest value among the records that satisfied the predicates before the one that
    // left none. 103 without a relationship path.
    static DBError PerformLocalLookup(const DBRecordCursor& cursor, short repetition,
                                      const HBSerialKey<5>& occurrence, uint8_t lookupType, HBSerialKey<9>& found);
};

}  // namespace Quarn
