/*
 * Supplies the searches, subset walks and counting shared by iterators over an ordered list,
 * written against a few virtual reads; the base's own reads yield nothing. FindValue and DoCount
 * restart the walk from the kept cursor copy and consume GetNextPrimary, so they disturb a walk in
 * progress. FindPrefix and FindSubset probe sorted positions below mCount instead, so the count
 * must be set before them. FindSubset leaves a range of positions in mutable members, and the
 * FromSubset methods stay within it until the next FindSubset. Many methods overwrite mScratch, so
 * its content must not be relied on across calls.
 */
#include "DBEngine/ValueLists/DBValueListIter.h"

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "Support/Locale/International.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

namespace {

const unsigned short kUnknownValue[1] = {u'?'};

// Empties a value and takes its type away (type 0).
void ClearToNone(DBData& value) {
    value.SetTextState(nullptr, kDBNone);
    value.Clear(kDBNone);
}

// The key of the first value (line) of a text, or the null entry when it has none.
void FirstValueKey(HBKey<255>& key, const Text& text, DBDataType type, const International& international,
                   bool asIndex) {
    // Set first because a text without a value never reaches MakeSortIndexKey; two such texts then
    // compare as equal.
    key = DBMetaTree::KNullEntry;
    TextIterator it(text, international);
    if (it.GetNextValue())
        DBMetaTree::MakeSortIndexKey(key, it, type, &international,
                                     asIndex ? DBMetaTree::kValueKey : DBMetaTree::kSortKey, false, 1);
}

}  // namespace

// The file user is kept as a bare pointer and must outlive the iterator, while the cursor is
// copied and may go away after the call.
DBValueListIter::DBValueListIter(const DBFileUser& fileUser, const DBCursor& cursor, const unistring& separator,
                                 DBDataType type, const Locale& locale, const HBAbstractKey& listKey)
    : mFileUser(&fileUser),
      mCursorCopy(cursor.MakeCursor()),
      mSeparator(separator),
      mDataType(type),
      mLocale(locale),
      mTask(0, 1, 0, 0) {
    mListKey = listKey;
    // Puts the copy on the caller's record. Without a copy, FindValue and DoCount skip their
    // restart and go on from where the walk stands.
    if (mCursorCopy) mCursorCopy->Set(cursor.GetRow());
}

DBValueListIter::~DBValueListIter() = default;

// ---- walks ----

void DBValueListIter::GetBegin(const DBCursor& cursor, bool) {
    // FindValue and DoCount pass the kept copy itself; replacing it then would destroy the object
    // that cursor refers to.
    if (&cursor != mCursorCopy.get()) mCursorCopy = cursor.MakeCursor();
}

bool DBValueListIter::GetNext(DBData& display, DBData& value) {
    // Display and value are the same here, and display is overwritten even when the walk has
    // ended.
    const bool got = GetNextPrimary(value);
    display = value;
    return got;
}

bool DBValueListIter::GetNextBoth(DBData& value, DBData& second) {
    if (!GetNextPrimary(value)) return false;
    if (!GetSecondaryValue(second)) ClearToNone(second);
    return true;
}

bool DBValueListIter::GetNextPrimary(DBData&) { return false; }

// The caller wants the display value alone, so the primary value goes to a scratch member of its
// own, apart from the mScratch that AppendSecondaryValue overwrites.
bool DBValueListIter::GetNextFull(DBData& display) { return GetNext(display, mFullScratch); }

// ---- positional reads ----

bool DBValueListIter::GetPrimaryValue(unsigned long, DBData&) const { return false; }

bool DBValueListIter::GetValue(unsigned long position, DBData& display) const {
    return GetPrimaryValue(position, display);
}

// The text is sought among the primary values and only then turned into its display value, so this
// moves the walk as FindValue does.
bool DBValueListIter::GetFullValue(const Text& text, DBData& display) {
    const int64_t position = FindValue(text);
    return position >= 0 && GetValue(static_cast<unsigned long>(position), display);
}

// ---- searches ----

DBDataType DBValueListIter::SearchType() const { return GetSortedType() == kDBNumber ? kDBNumber : kDBText; }

bool DBValueListIter::ReadSorted(unsigned long position) const { return GetSortedValue(position, mScratch); }

bool DBValueListIter::ScratchIsUnknown() const { return mScratch.GetAsText().GetTextBuffer().IsEqual(kUnknownValue, 1); }

// The prefix "ab" against "abc" gives 0 for text, since the value's key is cut to the length of
// the shorter one; uncut, the prefix would sort before the value and give -1. A prefix longer than
// the value is never cut and so cannot match by this route. The cut is made in a local key, and
// the value itself stays as it was.
int DBValueListIter::PrefixCompare(const Text& prefix, const DBData& value, DBDataType type,
                                   const International& international, bool asIndex) {
    HBKey<255> valueKey, prefixKey;
    FirstValueKey(valueKey, value.GetAsText(), type, international, asIndex);
    FirstValueKey(prefixKey, prefix, type, international, asIndex);
    // A text matches when its key starts with the prefix's: cut it to the prefix's length.
    if (type == kDBText && prefixKey.Length() < valueKey.Length()) {
        unsigned char* bytes = valueKey.Bytes();
        bytes[0] = prefixKey.Bytes()[0];
        bytes[1] = prefixKey.Bytes()[1];
    }
    const int order = prefixKey.Compare(valueKey);
    return order == 0 ? 0 : order < 0 ? -1 : 1;
}

// A binary search that goes on downwards after a hit until it has the first one. For apple,
// banana, bar, cherry and the prefix "ba" it probes 2 (a hit), 1 (a hit) and 0 (too low), and
// returns 1. A stop asked through the task ends the loop with the best position so far.
unsigned long DBValueListIter::FindPrefix(const Text& prefix, unsigned long) const {
    const International& international = *GetFieldLocale();
    const DBDataType type = SearchType();
    const uint32_t count = static_cast<uint32_t>(mCount);
    mTask.Begin();
    uint32_t result = 0, low = 0, high = count;
    bool found = false, done = false;
    while (mTask.Continue(mTask.mCurrent) && !done && low < high) {
        uint32_t middle = low + (high - low) / 2;
        bool readable = ReadSorted(middle);
        // Unknown values are stepped over downwards; none left above low ends the search.
        while (readable && ScratchIsUnknown() && low < middle) readable = ReadSorted(--middle);
        // With no comparable value there is no telling which half to drop, so the search settles
        // for what it has.
        if (!readable || ScratchIsUnknown()) break;
        const int cmp = PrefixCompare(prefix, mScratch, type, international, mMatchAsIndex);
        if (cmp == 0) {
            // A hit at low has nothing below it in the range, so it is the first one.
            done = low == middle;
            result = middle;
            high = middle;
            found = true;
        } else if (cmp > 0) {
            low = middle + 1;
            // Once there is a hit, result must stay on it; before that it follows the place where
            // the prefix would go.
            if (!found) result = middle + 1;
        } else {
            high = middle;
            if (!found) result = middle ? middle - 1 : 0;
        }
    }
    mTask.End();
    if (found) return result;
    // Where the prefix would stand, within the list.
    if (result == count && result != 0) --result;
    if (result + 1 < count && ReadSorted(result) &&
        PrefixCompare(prefix, mScratch, type, international, mMatchAsIndex) > 0)
        ++result;
    return result;
}

// Restarting first makes position count from the top of the list. Each item read replaces
// mScratch, and the walk is left just after the hit, or at its end when there is none.
int64_t DBValueListIter::FindValue(const Text& text) {
    if (mCursorCopy) GetBegin(*mCursorCopy, true);
    const Locale& locale = GetFieldLocale();
    int64_t position = 0;
    if (mMatchAsIndex) {
        DBData* sought = DBData::GrabTempBuffer();
        // The pool's value borrows the caller's text for the search only.
        sought->SetTextPtr(const_cast<Text*>(&text), false, mFileUser, kDBText);
        sought->SetLocale(locale);
        int64_t result = -1;
        while (GetNextPrimary(mScratch)) {
            if (DBData::IndexEqual(*sought, mScratch, kDBText)) {
                result = position;
                break;
            }
            ++position;
        }
        // The pooled value must let go of the caller's text before it is given back, or its next
        // user would find a pointer to a text that may be gone.
        sought->SetTextPtr(nullptr, false, nullptr, kDBNone);
        DBData::ReleaseTempBuffer(sought);
        return result;
    }
    const International& international = *locale;
    while (GetNextPrimary(mScratch)) {
        if (text.GetTextBuffer().SortCompare(mScratch.GetAsText().GetTextBuffer(), international, 1) == 0)
            return position;
        ++position;
    }
    return -1;
}

bool DBValueListIter::IsValuePresent(const Text& text) { return FindValue(text) >= 0; }
bool DBValueListIter::IsCustomList() const { return false; }
bool DBValueListIter::IsEmptyCustomList() const { return false; }
const Locale& DBValueListIter::GetFieldLocale() const { return mLocale; }

// ---- subsets ----

bool DBValueListIter::FindSubset(const Text& prefix) const {
    const International& international = *GetFieldLocale();
    const DBDataType type = SearchType();
    const uint32_t count = static_cast<uint32_t>(mCount);
    // Any earlier subset is dropped before the empty prefix is tested, so an empty prefix brings
    // the whole list back.
    mSubsetActive = false;
    mTask.Begin();
    if (prefix.GetLength() == 0) {
        mTask.End();
        return false;
    }
    mSubsetActive = true;

    // The first match.
    uint32_t low = 0, high = count, upperBound = count, firstHit = 0, lowEnd = 0;
    bool matched = false, done = false;
    while (mTask.Continue(mTask.mCurrent) && !done && low < high) {
        uint32_t middle = low + (high - low) / 2;
        bool readable = ReadSorted(middle);
        while (readable && ScratchIsUnknown() && low < middle) readable = ReadSorted(--middle);
        if (!readable || ScratchIsUnknown()) break;
        const int cmp = PrefixCompare(prefix, mScratch, type, international, mMatchAsIndex);
        if (cmp == 0) {
            if (!matched) firstHit = middle;
            matched = true;
            lowEnd = middle;
            done = low == middle;
            high = middle;
        } else if (cmp < 0) {
            high = middle;
            upperBound = middle;
        } else {
            low = middle + 1;
        }
    }
    if (!matched) {
        mTask.End();
        // First 1 and last 0 make a range that holds nothing: the size is 0 + 1 - 1 = 0, the walk
        // ends at once as 1 > 0, and no position lies inside it.
        mSubsetFirst = 1;
        mSubsetLast = 0;
        return false;
    }
    mSubsetFirst = lowEnd;
    // The last match: no earlier than the first match met, which is one.
    mSubsetLast = firstHit;
    if (firstHit < upperBound) {
        // Starts at firstHit because the matches below it are already settled. With the five items
        // above, the probes at 3, 4 and 3 end with last at 3, so the subset runs from 1 to 3.
        uint32_t low2 = firstHit, high2 = upperBound, last = firstHit;
        while (low2 < high2) {
            uint32_t middle = low2 + (high2 - low2) / 2;
            bool readable = ReadSorted(middle);
            while (readable && ScratchIsUnknown()) {
                if (++middle >= high2) {
                    mTask.End();
                    return true;
                }
                readable = ReadSorted(middle);
            }
            if (!readable) break;
            const int cmp = PrefixCompare(prefix, mScratch, type, international, mMatchAsIndex);
            if (cmp == 0) {
                if (last < middle) last = middle;
                // The range has shrunk to this match alone. As a match keeps low2 on itself, going
                // on would probe the same position for ever.
                if (high2 == middle + 1) break;
                low2 = middle;
            } else if (cmp > 0) {
                low2 = middle + 1;
            } else {
                high2 = middle;
            }
        }
        mSubsetLast = last;
    }
    mTask.End();
    return true;
}

unsigned long DBValueListIter::GetSubsetSize() const {
    if (!mSubsetActive) return static_cast<unsigned long>(mCount);
    // Compared before subtracting because the members are unsigned and a negative size would wrap
    // to a huge one.
    return mSubsetLast + 1 < mSubsetFirst ? 0 : mSubsetLast + 1 - mSubsetFirst;
}

// Rewinds the subset's position only. With no subset in force the FromSubset walks use the
// ordinary walk, which GetBegin restarts.
void DBValueListIter::GetBeginSubset() const { mSubsetNext = mSubsetFirst; }

bool DBValueListIter::GetNextFromSubset(DBData& display, DBData& value) {
    if (!mSubsetActive) return GetNext(display, value);
    if (mSubsetNext > mSubsetLast) return false;
    const bool got = GetPrimaryValue(mSubsetNext, value);
    if (got) GetValue(mSubsetNext, display);
    // Moves on even after a failed read, so a further call tries the next item.
    ++mSubsetNext;
    return got;
}

bool DBValueListIter::GetNextPrimaryFromSubset(DBData& value) {
    if (!mSubsetActive) return GetNextPrimary(value);
    if (mSubsetNext > mSubsetLast) return false;
    return GetPrimaryValue(mSubsetNext++, value);
}

bool DBValueListIter::GetNextFullFromSubset(DBData& display) { return GetNextFromSubset(display, mFullScratch); }

bool DBValueListIter::GetPrimaryValueFromSubset(unsigned long n, DBData& value) const {
    // Added in 64 bits: with first at 10, an n of 4294967295 would wrap to 9 in 32 bits and pass
    // the test against mSubsetLast.
    const uint64_t position = mSubsetActive ? uint64_t(n) + mSubsetFirst : n;
    mTask.Begin();
    const bool got = !(mSubsetActive && position > mSubsetLast) && GetPrimaryValue(static_cast<unsigned long>(position), value);
    mTask.End();
    return got;
}

bool DBValueListIter::GetValueFromSubset(unsigned long n, DBData& display) const {
    const uint64_t position = mSubsetActive ? uint64_t(n) + mSubsetFirst : n;
    mTask.Begin();
    const bool got = !(mSubsetActive && position > mSubsetLast) && GetValue(static_cast<unsigned long>(position), display);
    mTask.End();
    return got;
}

int64_t DBValueListIter::FindValueInSubset(const Text& text) {
    const int64_t position = FindValue(text);
    if (!mSubsetActive) return position;
    // The search covers the whole list and stops at the first equal value, so a value outside the
    // subset is found too and has to be turned away here.
    if (position < 0 || position < int64_t(mSubsetFirst) || position > int64_t(mSubsetLast)) return -1;
    return position - mSubsetFirst;
}

// ---- order and counts ----

DBDataType DBValueListIter::GetSortedType() const { return mDataType; }
unsigned long DBValueListIter::GetNumCachedItems() const { return 0; }

bool DBValueListIter::GetSortedValue(unsigned long position, DBData& value) const {
    return GetPrimaryValue(position, value);
}

bool DBValueListIter::GetSecondaryValue(DBData&) const { return false; }

// Rewound before the count so that it covers every item, and again after it so that the next read
// gives the first item.
uint64_t DBValueListIter::DoCount() {
    if (mCursorCopy) GetBegin(*mCursorCopy, true);
    mTask.Begin();
    uint64_t n = 0;
    while (mTask.Continue(mTask.mCurrent) && GetNextPrimary(mScratch)) ++n;
    mTask.End();
    if (mCursorCopy) GetBegin(*mCursorCopy, true);
    return n;
}

void DBValueListIter::SaveCount() { mCount = DoCount(); }

void DBValueListIter::AppendSecondaryValue(DBData& display) const {
    // When no second value can be read, display keeps the first one, even if only the second field
    // is to be shown.
    if (!mHasSecondField || !GetSecondaryValue(mScratch)) return;
    if (!mSecondFieldOnly) {
        // Joined in a separate text and then set back with display's own locale and type: "A1"
        // with separator "-" and second value "Bolt" becomes "A1-Bolt".
        Text joined(display.GetAsText());
        joined.Append(mSeparator.c_str(), mSeparator.size());
        joined.Append(mScratch.GetAsText());
        display.SetAsText(joined, display.GetLocale(), display.GetDataType());
        return;
    }
    const Text second(mScratch.GetAsText());
    ClearToNone(display);
    display.SetAsText(second, mScratch.GetLocale(), kDBNone);
}

}  // namespace Quarn
