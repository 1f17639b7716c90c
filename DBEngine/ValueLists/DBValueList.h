#pragma once
// What record validation asks of value lists: an iterator over a list's values for the
// current record, and whether it holds a value. The iterators come from the installed
// value-list engine; until value lists exist the installed one refuses to make any with
// kUnavailable and knows of no list, so that no member check or custom sort order passes
// on a guess. Tests install one that answers as they script.

#include <cstdint>
#include <memory>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBCursor;
class DBFileUser;
class Locale;
class unistring;
class TextBuffer;
enum DBDataType : int32_t;

// A value list definition of a file, by its key.
class DBValueList {
public:
    DBValueList(const DBFileUser& fileUser, const HBSerialKey<5>& key) : mFileUser(fileUser), mKey(key) {}

    const DBFileUser& GetFileUser() const { return mFileUser; }
    const HBSerialKey<5>& GetKey() const { return mKey; }

private:
    const DBFileUser& mFileUser;
    HBSerialKey<5> mKey;
};

// The values of one list for one record.
class DBValueListIter {
public:
    virtual ~DBValueListIter() = default;
    // Whether the list holds the value (one value, without line breaks).
    virtual bool IsValuePresent(const TextBuffer& value) const = 0;
    // The list's next value in list order, for custom sort orders; false after the last
    // (and from an iterator that cannot list its values).
    virtual bool NextValue(unistring& value);
};

class DBValueListIterPtr : public std::unique_ptr<DBValueListIter> {
public:
    // Makes the iterator over the list for the cursor's record, its values read as the data
    // type in the locale; the two switches are handed to the value-list engine as given.
    // On failure the pointer is empty.
    DBError Setup(const DBValueList& list, const DBCursor& cursor, const HBSerialKey<5>& table, DBDataType type,
                  const Locale& locale, bool first, bool second);
};

// The value-list engine as record validation and sort validation see it.
class DBValueListEngine {
public:
    static constexpr int kUnavailable = 3;

    virtual ~DBValueListEngine() = default;
    virtual DBError MakeIter(const DBValueList& list, const DBCursor& cursor, const HBSerialKey<5>& table,
                             DBDataType type, const Locale& locale, bool first, bool second,
                             std::unique_ptr<DBValueListIter>& iter) = 0;
    // Whether the file user's value-list catalog has a list with the key. An engine that
    // cannot tell answers false: a custom order by a list nobody can read is not sortable.
    virtual bool HasValueList(const DBFileUser& fileUser, const HBSerialKey<5>& key) const;

    // The installed engine; the refusing one when none is installed.
    static DBValueListEngine& Get();
    // Installs an engine (null: the refusing one again); returns the one before.
    static DBValueListEngine* Install(DBValueListEngine* engine);
};

}  // namespace Quarn
