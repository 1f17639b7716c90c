#pragma once
// Reads one stored field repetition of a record cursor's current record the way the
// cursor's GetData(data, spec, field, 0, 0) does, with the same checks in the same order,
// but looks at the field's entry in place: a value the entry holds whole is handed over as
// its stored bytes, so that a caller making keys of many records (a sort) can key it
// without first decoding it into a value. Any other value is loaded as the cursor loads
// it, and whatever the reader does not read itself (a typed value's error, a field or
// record without access, a cursor or field of another kind) is left to the cursor.

#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBCursor;
class DBData;
class DBField;
class DBFieldSpec;
class DBFileUser;
class HBEntryCache;
enum DBDataType : int32_t;

class DBStoredValueReader {
public:
    enum Result : int {
        kUseCursor = 0,  // the reader did not read: ask the cursor's GetData
        kBytes = 1,      // the entry's bytes, which the value's decoding would read whole
        kLoaded = 2,     // data and error as GetData leaves them
    };

    // For reads of spec's repetition of field through cursor, which must outlive the
    // reader, as must cache: the copy of the record's entries that readers of several
    // fields share, so that one walk along a record serves them all. Direct only for a
    // record cursor of no other kind and a field of the cursor's own table occurrence that
    // stores its values in the record: not global, unstored or a summary, not a container,
    // of a type with keys. With indexCursor, an index cursor too: it reads its current
    // record's fields as the record cursor does.
    DBStoredValueReader(const DBCursor& cursor, const DBFieldSpec& spec, const DBField& field, HBEntryCache& cache,
                        bool indexCursor = false);
    DBStoredValueReader(const DBStoredValueReader&) = delete;
    DBStoredValueReader& operator=(const DBStoredValueReader&) = delete;

    bool IsDirect() const { return mDirect; }
    DBDataType GetDataType() const { return mType; }

    // The value of the cursor's current record. kBytes: bytes and size are the entry's
    // (valid until the next read through the cache), data is untouched and fileUser names the file user to
    // decode them for. kLoaded: data and error are what GetData gives.
    Result Read(DBData& data, DBError& error, const unsigned char*& bytes, uint32_t& size,
                const DBFileUser*& fileUser);

    // As Read, for a current record whose entry was read already straight from the
    // database file, where the cursor would read it (given: its bytes; null: ask the
    // cursor): kBytes gives them back, after the checks Read makes first.
    Result ReadGiven(DBData& data, DBError& error, const unsigned char*& bytes, uint32_t& size,
                     const DBFileUser*& fileUser, const unsigned char* given, uint32_t givenSize);
    // As ReadGiven for the records of one pass that nothing else runs within (a reader
    // made for it): the checks that look at no record (the file available, the field's
    // definition and access, the set sound) are made at the pass's first record and stand
    // for the rest of it, as the pass's reads stand for what it read.
    Result ReadGivenInRun(DBData& data, DBError& error, const unsigned char*& bytes, uint32_t& size,
                          const DBFileUser*& fileUser, const unsigned char* given, uint32_t givenSize);
    // Begins a new run of ReadGivenInRun: its shared checks are made again at the next
    // record, for a pass whose runs are read under holds of the file apart.
    void NewRun() { mRunChecked = false; }
    // ReadGivenInRun's checks alone, for a current record whose entry was read and taken
    // before the cursor came to it: kBytes where the record's bytes stand as its value (and
    // fileUser names the file user to decode them for), else what ReadGivenInRun answers.
    Result CheckInRun(DBData& data, DBError& error, const DBFileUser*& fileUser);
    // The entry read (the field's repetition).
    const HBAbstractKey& GetKey() const { return mKey; }

private:
    // Read's checks before the record is placed: kBytes where the record is to be read,
    // else what Read answers.
    Result Check(DBData& data, DBError& error, const DBFileUser*& fileUser);
    // Check's part that looks at no record: the file user to read for, or null where the
    // cursor reads; and its part for the cursor's record.
    const DBFileUser* CheckShared() const;
    Result CheckRecord(const DBFileUser& user, DBData& data, DBError& error, const DBFileUser*& fileUser);
    // The same where whether the user has full access is known.
    Result CheckRecord(const DBFileUser& user, bool fullAccess, DBData& data, DBError& error,
                       const DBFileUser*& fileUser);

    const DBCursor& mCursor;
    const DBFieldSpec& mSpec;
    const DBField& mField;
    DBDataType mType;
    bool mDirect = false;
    HBEntryCache& mCache;
    HBKey<HBAbstractKey::kMaxLength> mKey;
    // ReadGivenInRun's shared checks, once made.
    bool mRunChecked = false;
    bool mRunFullAccess = false;
    const DBFileUser* mRunUser = nullptr;
};

}  // namespace Quarn
