#pragma once
// Walks over a record's stored entries: DBFieldIterator over the repetitions of one field
// that hold a value, DBRowDataIterator over every field entry of one record (or of a
// table's global-fields record). Both read the record node's entries in key order, so a
// repetition without a value is skipped and the modification count ends a walk.

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

class DBCursor;
class DBField;
class DBFieldSpec;

class DBFieldIterator {
public:
    DBFieldIterator();

    // Prepares to walk a field of the cursor's record as the cursor sees it: a global
    // field in the table's global-fields record, a field of another occurrence in the
    // first related record, a find request's criteria by their whole field spec. The
    // record is positioned on the first question.
    void Reset(const DBCursor& cursor, const DBFieldSpec& spec, const DBField& field);
    // Prepares to walk a field of a record node the caller has positioned (a cursor's
    // record, global-fields record or find request): neither global nor related.
    void Reset(HBPosition& position, const DBFieldSpec& spec, short repetitions, bool stored, bool findRequest);

    // Whether the field spec's repetition holds a value (and positions at it). A field without
    // stored values has every repetition.
    bool GetRepetition(const DBFieldSpec& spec, DBError& error);
    // Step the field spec's repetition to the next or previous one that holds a value.
    bool GetNextRepetition(DBFieldSpec& spec, DBError& error);
    bool GetPrevRepetition(DBFieldSpec& spec, DBError& error);

private:
    bool Step(DBFieldSpec& spec, DBError& error, bool forward);
    // Positions at the record the cursor gives for the field.
    DBError Position(const DBFieldSpec& spec);

    HBPosition mPosition;
    const DBCursor* mCursor = nullptr;  // not owned; null when the caller gave the position
    HBSerialKey<5> mTableKey;
    bool mPositioned = false;
    bool mFindRequest = false;
    bool mStored = true;
    bool mGlobal = false;
    bool mRelated = false;
    short mMaxRepetitions = 1;
};

class DBRowDataIterator {
public:
    DBRowDataIterator();

    // Before the first entry of a record node the caller has positioned (with globals set,
    // a table's global-fields record); entries with a plain record-data key are taken as
    // fields of the given table.
    void Reset(const HBPosition& position, const HBSerialKey<5>& tableKey, bool globals = false);
    // Before the first entry of the cursor's record, or with globals set of its table's
    // global-fields record; the error of reaching it.
    DBError Reset(const DBCursor& cursor, bool globals);

    // The next field entry as a field spec; false at the end or at the modification count.
    bool GetNext(DBFieldSpec& spec);
    // Moves to the first entry of a field; whether the field has one.
    bool Get(const HBSerialKey<5>& fieldKey);

    bool IsGlobals() const { return mGlobals; }

private:
    HBSerialKey<5> mTableKey;
    HBPosition mPosition;
    bool mGlobals = false;
};

}  // namespace Quarn
