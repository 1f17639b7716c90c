#pragma once
// The one face through which layouts, data entry, validation, sorting and calculations
// read the items of a value list for one record. The kinds of iterator supply positional
// access to an ordered list of items; this base holds what every kind shares and the
// searches that work on any ordered list: a linear search for a value, a binary search for
// a typed prefix, the subset of items that start with a prefix and its walk, counting
// with cancel, and the joining of a first-field value with its second-field value.
//
// A plain DBValueListIter yields no items: it is the valid empty list handed out with the
// error that explains it.
//
// An item has three faces: its primary value (the first field's or the custom value), its
// display value (the primary value, then the separator and the second value, or the second
// value alone) and its sorted value (the one the list is ordered by).

#include <cstdint>
#include <memory>

#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/Errors.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBCursor;
class DBFileUser;
class International;
class Text;
enum DBDataType : int32_t;

class DBValueListIter : public RefCountedObj {
public:
    // The value list (by its member key) read for the cursor's record, its values produced
    // and compared as the data type in the locale.
    DBValueListIter(const DBFileUser& fileUser, const DBCursor& cursor, const unistring& separator, DBDataType type,
                    const Locale& locale, const HBAbstractKey& listKey);
    DBValueListIter(const DBValueListIter&) = delete;
    DBValueListIter& operator=(const DBValueListIter&) = delete;
    ~DBValueListIter() override;

    // ---- walks ----
    // Restarts the walk for the cursor's record (a copy of it is kept).
    virtual void GetBegin(const DBCursor& cursor, bool start);
    virtual bool GetNext(DBData& display, DBData& value);
    // A value without a second value gives true with second cleared to type 0.
    virtual bool GetNextBoth(DBData& value, DBData& second);
    virtual bool GetNextPrimary(DBData& value);
    virtual bool GetNextFull(DBData& display);

    // ---- positional reads (0-based) ----
    virtual bool GetPrimaryValue(unsigned long position, DBData& value) const;
    virtual bool GetValue(unsigned long position, DBData& display) const;
    virtual bool GetFullValue(const Text& text, DBData& display);

    // ---- searches ----
    // The first item that starts with the prefix, else where the prefix would stand
    // (within the list); 0 for an empty list.
    virtual unsigned long FindPrefix(const Text& prefix, unsigned long unused) const;
    // The position of the value, -1 when it is not in the list; the walk stands after it.
    virtual int64_t FindValue(const Text& text);
    virtual bool IsValuePresent(const Text& text);
    virtual bool IsCustomList() const;
    virtual bool IsEmptyCustomList() const;
    virtual const Locale& GetFieldLocale() const;

    // ---- the subset of items that start with a prefix ----
    // False with no subset for an empty prefix, false with an empty subset when nothing
    // matches; true when a subset is in force.
    virtual bool FindSubset(const Text& prefix) const;
    virtual unsigned long GetSubsetSize() const;
    virtual void GetBeginSubset() const;
    virtual bool GetNextFromSubset(DBData& display, DBData& value);
    virtual bool GetNextPrimaryFromSubset(DBData& value);
    virtual bool GetNextFullFromSubset(DBData& display);
    // n counts from the subset's first item.
    virtual bool GetPrimaryValueFromSubset(unsigned long n, DBData& value) const;
    virtual bool GetValueFromSubset(unsigned long n, DBData& display) const;
    // The position within the subset; -1 outside it.
    virtual int64_t FindValueInSubset(const Text& text);

    // ---- order and counts ----
    virtual DBDataType GetSortedType() const;
    virtual unsigned long GetNumCachedItems() const;
    virtual bool GetSortedValue(unsigned long position, DBData& value) const;
    virtual bool GetSecondaryValue(DBData& second) const;
    // Walks the whole list; a stop asked through the task gives the count so far.
    virtual uint64_t DoCount();

    // mCount = DoCount().
    void SaveCount();
    // Appends the separator and the second value to the display value's text, or makes
    // the display value the second value alone when only the second field is shown.
    void AppendSecondaryValue(DBData& display) const;

    // Compares a prefix with a value by their keys of the type (primary collation level
    // only): 0 when a text value starts with the prefix (numbers and dates must match
    // whole), -1 when the prefix sorts before the value, 1 after it. asIndex chooses the
    // value key over the sort key.
    static int PrefixCompare(const Text& prefix, const DBData& value, DBDataType type,
                             const International& international, bool asIndex);

    const Error& GetError() const { return mError; }
    void SetError(const Error& error) { mError = error; }
    uint64_t GetCount() const { return mCount; }
    // Whether values are matched by their index keys rather than exactly.
    bool MatchesAsIndex() const { return mMatchAsIndex; }
    const HBSerialKey<7>& GetListKey() const { return mListKey; }
    const DBFileUser* GetFileUser() const { return mFileUser; }
    const DBCursor* GetCursor() const { return mCursorCopy.get(); }
    Task& GetTask() const { return mTask; }

protected:
    // The comparison type of the searches: number for a list sorted as numbers, else text.
    DBDataType SearchType() const;
    // Reads the sorted value at a position into mScratch; false when it cannot be read.
    bool ReadSorted(unsigned long position) const;
    // Whether mScratch holds exactly "?".
    bool ScratchIsUnknown() const;

    const DBFileUser* mFileUser;
    std::unique_ptr<DBCursor> mCursorCopy;
    Error mError;
    unistring mSeparator;
    DBDataType mDataType;
    Locale mLocale;
    uint64_t mCount = 0;
    HBSerialKey<7> mListKey;
    bool mHasSecondField = false;
    bool mSecondFieldOnly = false;
    bool mMatchAsIndex = true;
    mutable bool mSubsetActive = false;
    mutable uint32_t mSubsetFirst = 0;
    mutable uint32_t mSubsetLast = 0;
    mutable uint32_t mSubsetNext = 0;
    mutable DBData mScratch;
    mutable DBData mScratch2;
    mutable DBData mFullScratch;
    mutable DBData mScratch4;
    mutable Task mTask;
};

}  // namespace Quarn
