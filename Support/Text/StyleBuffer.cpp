/*
 * Keeps the styles of a text as a sorted list of runs, each a start position and an index into a
 * table of distinct, reference-counted styles. A run reaches to the start of the next; one without
 * a style is an end mark, and an empty run, sharing its start with the next, holds a pending style
 * for text yet to be inserted. Edits split runs at the borders of a change, alter or shift them,
 * then join neighbours that name the same entry. Dropping a last reference renumbers the table, so
 * an index kept across a removal can be out of date.
 */
#include "Support/Text/StyleBuffer.h"

#include <algorithm>
#include <exception>
#include <istream>

#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

namespace {
constexpr uint32_t kMaxPosition = 0xFFFFFFFF;
// Room reserved ahead for a stored count; a larger table grows as its records arrive,
// so a lying count cannot drive a large allocation.
constexpr uint32_t kMaxReserve = 1024;

// Adds in 64 bits and stops at the highest position: 0xFFFFFFF0 plus 0x20 gives 0xFFFFFFFF instead
// of wrapping to 0x10.
uint32_t AddClamped(uint32_t a, uint64_t b) {
    const uint64_t sum = uint64_t(a) + b;
    return sum > kMaxPosition ? kMaxPosition : uint32_t(sum);
}
}  // namespace

template <class T>
StyleBuffer<T>::StyleBuffer(const StyleBuffer& source, uint32_t from, uint32_t to)
    : mDefaultStyle(source.mDefaultStyle) {
    Set(source, from, to);
}

template <class T>
void StyleBuffer<T>::Clear() {
    while (!mStyleTable.empty()) mStyleTable.pop_back();
    mStyleRuns.clear();
}

// Finds by bisection the last run that starts at or before the position. It yields 0 for a
// position ahead of the first run and also for an empty list, so callers test for emptiness first.
// With starts 0, 5, 5, 9 position 5 gives run 2, as does 7.
template <class T>
uint32_t StyleBuffer<T>::FindRun(uint32_t position) const {
    const size_t count = mStyleRuns.size();
    size_t lo = 0, hi = count;
    while (lo + 1 < hi) {
        const size_t mid = (lo + hi) / 2;
        const uint32_t start = mStyleRuns[mid].mStart;
        if (start == position) {
            lo = mid;
            break;
        }
        if (start < position)
            lo = mid;
        else
            hi = mid;
    }
    while (lo + 1 < count && mStyleRuns[lo + 1].mStart == position) ++lo;
    return uint32_t(lo);
}

template <class T>
uint32_t StyleBuffer<T>::GetNextRunStart(uint32_t position) const {
    if (mStyleRuns.empty()) return kNoPosition;
    const size_t next = size_t(FindRun(position)) + 1;
    return next < mStyleRuns.size() ? mStyleRuns[next].mStart : kNoPosition;
}

template <class T>
bool StyleBuffer<T>::EntryEquals(uint32_t i, const T& style) const {
    if (i >= mStyleRuns.size()) return false;
    const uint32_t index = mStyleRuns[i].mStyleIndex;
    return index < mStyleTable.size() && mStyleTable[index]->ConcreteEquality(style);
}

template <class T>
void StyleBuffer<T>::InsertRunAt(uint32_t i, StyleRun run) {
    mStyleRuns.insert(mStyleRuns.begin() + i, run);
}

// Equal styles share one entry, which lets other code compare runs by index alone. The caller must
// store the index in a run, since the reference taken here is given back when that run is removed.
template <class T>
uint32_t StyleBuffer<T>::AddStyleRef(const T& style) {
    for (size_t i = 0; i < mStyleTable.size(); ++i) {
        if (mStyleTable[i]->ConcreteEquality(style)) {
            ++mStyleTable[i]->mRefCount;
            return uint32_t(i);
        }
    }
    auto entry = std::make_unique<T>(style);
    entry->mRefCount = 1;
    mStyleTable.push_back(std::move(entry));
    return uint32_t(mStyleTable.size() - 1);
}

// Gives back one reference. When the last goes, the entry is erased and higher indexes step down:
// after erasing entry 1, runs naming 2 and 3 name 1 and 2. The run that held the reference is not
// touched, so the caller must erase it or give it a new index.
template <class T>
void StyleBuffer<T>::RemoveStyleRef(uint32_t index) {
    if (index == kNoStyle || index >= mStyleTable.size()) return;
    T& entry = *mStyleTable[index];
    if (entry.mRefCount >= 2) {
        --entry.mRefCount;
        return;
    }
    mStyleTable.erase(mStyleTable.begin() + index);
    for (StyleRun& run : mStyleRuns)
        if (run.mStyleIndex != kNoStyle && run.mStyleIndex > index) --run.mStyleIndex;
}

// Returns how many runs went, so that loops can correct their bounds. If the runs left on either
// side name one entry they are joined: removing B from A B A leaves a single A and returns 2.
template <class T>
uint32_t StyleBuffer<T>::RemoveRunAt(uint32_t i) {
    if (i >= mStyleRuns.size()) return 0;
    RemoveStyleRef(mStyleRuns[i].mStyleIndex);
    mStyleRuns.erase(mStyleRuns.begin() + i);
    if (i == mStyleRuns.size() || i == 0) return 1;
    if (mStyleRuns[i - 1].mStyleIndex == mStyleRuns[i].mStyleIndex) {
        RemoveStyleRef(mStyleRuns[i].mStyleIndex);
        mStyleRuns.erase(mStyleRuns.begin() + i);
        return 2;
    }
    return 1;
}

// Divides run i in two that share its entry: the copy in front keeps the old start, the one behind
// starts at the position. When the run already starts there, the front copy is empty. An end mark
// is moved rather than doubled.
template <class T>
void StyleBuffer<T>::SplitRun(uint32_t i, uint32_t position) {
    if (i >= mStyleRuns.size()) return;
    StyleRun run = mStyleRuns[i];
    if (!run.HasStyle()) {
        mStyleRuns[i].mStart = position;
        return;
    }
    ++mStyleTable[run.mStyleIndex]->mRefCount;
    InsertRunAt(i, run);
    mStyleRuns[i + 1].mStart = position;
}

template <class T>
uint32_t StyleBuffer<T>::ReplaceRun(uint32_t i, const T& style, bool merge) {
    if (i >= mStyleRuns.size()) return 0;
    if (merge && i > 0 && EntryEquals(i - 1, style)) return RemoveRunAt(i);
    if (EntryEquals(i, style)) return 0;
    // The old reference must go first: erasing its entry can shift the indexes, and one obtained
    // earlier could then be one too high.
    RemoveStyleRef(mStyleRuns[i].mStyleIndex);
    mStyleRuns[i].mStyleIndex = AddStyleRef(style);
    return 0;
}

// Makes the style hold from the position up to the next run start. The style is first merged with
// base, so it is the merged form that is compared and stored. It comes by value because it is
// altered here.
template <class T>
uint32_t StyleBuffer<T>::AddRun(T style, uint32_t position, const T& base, bool extendNext) {
    style.MergeDefault(base);
    style.mMask.mBits |= base.mMask.mBits;
    if (mStyleRuns.empty()) {
        if (position == 0) {
            const uint32_t index = AddStyleRef(style);
            mStyleRuns.push_back({0, index});
            return 0;
        }
        AddRun(T(mDefaultStyle), 0, mDefaultStyle, true);
    }
    const uint32_t i = FindRun(position);
    const uint32_t start = mStyleRuns[i].mStart;
    // Only a position ahead of the first run gets here, as FindRun otherwise returns a run that
    // starts no later.
    if (position < start) {
        if (EntryEquals(i, style)) {
            mStyleRuns[i].mStart = position;
        } else {
            const uint32_t index = AddStyleRef(style);
            InsertRunAt(i, {position, index});
        }
        return i;
    }
    if (position == start) {
        ReplaceRun(i, style, true);
        return i;
    }
    if (EntryEquals(i, style)) return i;
    // Moving the next run back saves a run: with A at 0 and B at 10, adding B at 6 leaves A at 0
    // and B at 6. Without extendNext a separate B run is inserted at 6.
    if (extendNext && i + 1 < mStyleRuns.size() && mStyleRuns[i + 1].HasStyle() && EntryEquals(i + 1, style)) {
        mStyleRuns[i + 1].mStart = position;
        return i;
    }
    const uint32_t index = AddStyleRef(style);
    InsertRunAt(i + 1, {position, index});
    return i + 1;
}

// Changes the style of a range or, for count 0, sets up a pending style at the position. A range
// is cut out by splitting at both borders; for count 0 an empty run is made and changed instead.
template <class T>
void StyleBuffer<T>::Apply(const CharacterStyle& style, uint32_t position, uint32_t count,
                           const CharacterStyle* base, ApplyOption option, bool atLineStart)
    requires std::same_as<T, CharacterStyle>
{
    // A lone end mark (left by deleting everything) holds no style: start afresh.
    if (mStyleRuns.size() == 1 && !mStyleRuns[0].HasStyle()) mStyleRuns.clear();
    if (mStyleRuns.empty()) AddRun(T(mDefaultStyle), 0, mDefaultStyle, true);
    const uint32_t m = FindRun(position);
    auto runCount = [this] { return int64_t(mStyleRuns.size()); };

    if (count == 0 && m > 0 && mStyleRuns[m - 1].mStart == position && mStyleRuns[m].mStart == position) {
        // A pending style already stands here: change it.
        if (mStyleRuns[m - 1].HasStyle()) {
            T copy(*mStyleTable[mStyleRuns[m - 1].mStyleIndex]);
            copy.Apply(style, base, option);
            ReplaceRun(m - 1, copy, true);
        }
        return;
    }

    const bool split = mStyleRuns[m].HasStyle() && mStyleRuns[m].mStart < position;
    int64_t first, last;
    if (count > 0) {
        // The end is split before the start, since that insertion lies at or behind m and leaves m
        // valid; splitting at the start then moves later indexes up by one. With A from 0 to 10,
        // position 2 and count 3 give starts 0, 2, 5, and first and last are both 1.
        const uint32_t end = AddClamped(position, count);
        const uint32_t e = FindRun(end);
        int64_t lastRun = e;
        if (mStyleRuns[e].mStart < end)
            SplitRun(e, end);
        else
            lastRun = int64_t(e) - 1;
        if (split) {
            SplitRun(m, position);
            first = int64_t(m) + 1;
            last = lastRun + 1;
        } else {
            first = m;
            last = lastRun;
        }
    } else if (split || m == 0 || (atLineStart && mStyleRuns[m].HasStyle())) {
        // The pending style starts from the text after the position (or the run divided).
        // At the end mark there is no text after it, so the text before is used.
        SplitRun(m, position);
        // The first split leaves the position at a border; a second makes the empty run between. A
        // at 0 with position 4 becomes A at 0, 4 and 4, and run m + 1 is the empty one.
        if (split) {
            SplitRun(m, position);
            first = last = int64_t(m) + 1;
        } else {
            first = last = m;
        }
    } else {
        SplitRun(m - 1, position);
        first = last = m;
    }

    if (count == 0) {
        // One pending run; at a line start it stays apart even when it equals the text before.
        if (first < runCount() && mStyleRuns[size_t(first)].HasStyle()) {
            T copy(*mStyleTable[mStyleRuns[size_t(first)].mStyleIndex]);
            copy.Apply(style, base, option);
            ReplaceRun(uint32_t(first), copy, !atLineStart);
        }
        return;
    }
    // Every run of the range takes the change first; joining comes after, so that a run
    // joined to an already changed neighbour is never skipped (a toggle would miss it).
    for (int64_t r = first; r <= last; ++r) {
        // An end mark or the end of the list closes the range early; last is pulled back so the
        // joining below stays within it.
        if (r < 0 || r >= runCount() || !mStyleRuns[size_t(r)].HasStyle()) {
            last = r - 1;
            break;
        }
        T copy(*mStyleTable[mStyleRuns[size_t(r)].mStyleIndex]);
        copy.Apply(style, base, option);
        ReplaceRun(uint32_t(r), copy, false);
    }
    // Looks from the border before the range to the one after it. With A at 0, B at 5 and A at 8,
    // a change of B into A removes both later runs in one call; last drops by 2, and j stays to
    // test whatever moved into its place.
    for (int64_t j = std::max<int64_t>(first, 1); j <= last + 1 && j < runCount();) {
        const StyleRun& a = mStyleRuns[size_t(j) - 1];
        const StyleRun& b = mStyleRuns[size_t(j)];
        if (b.HasStyle() && a.mStyleIndex == b.mStyleIndex) {
            last -= int64_t(RemoveRunAt(uint32_t(j)));
        } else {
            ++j;
        }
    }
}

// Run 0 never moves, but a later run starting exactly at the position does, so inserted text joins
// the run before: A at 0 and B at 5 with 3 units inserted at 5 give B at 8. Of two runs at 5 only
// the later moves, and the empty one grows to cover the new text.
template <class T>
void StyleBuffer<T>::AdjustRuns(uint32_t position, int64_t delta, bool merge) {
    if (mStyleRuns.empty()) return;
    const uint32_t m = FindRun(position);
    const size_t first = (m == 0 || mStyleRuns[m].mStart < position) ? size_t(m) + 1 : m;
    if (delta != 0) {
        for (size_t r = first; r < mStyleRuns.size(); ++r) {
            const int64_t moved = int64_t(mStyleRuns[r].mStart) + delta;
            mStyleRuns[r].mStart = uint32_t(std::clamp<int64_t>(moved, 0, kMaxPosition));
        }
    }
    if (merge && first < mStyleRuns.size()) {
        const StyleRun& a = mStyleRuns[first - 1];
        const StyleRun& b = mStyleRuns[first];
        // Equal starts mean the earlier run is an empty pending one, so it is kept apart.
        if (a.mStyleIndex == b.mStyleIndex && a.mStart != b.mStart) RemoveRunAt(uint32_t(first));
    }
}

// Takes the runs of a deleted range away and moves the later ones left. With keepInsertionStyle
// the style at the position outlives its text, so that text inserted next can still take it.
template <class T>
void StyleBuffer<T>::RemoveRuns(uint32_t position, uint32_t count, bool keepInsertionStyle) {
    if (mStyleRuns.empty() || count == 0) return;
    const uint32_t end = AddClamped(position, count);
    const uint32_t m = FindRun(position);
    bool atEnd = false;
    uint32_t first;
    if (keepInsertionStyle) {
        atEnd = mStyleRuns.back().mStart == position;
        if (mStyleRuns[m].mStart == position) SplitRun(m, position);
        first = m + 1;
    } else {
        first = mStyleRuns[m].mStart == position ? m : m + 1;
    }
    const uint32_t e = FindRun(end);
    // The run that crosses the end keeps its tail: its start moves to the end, so the loop below
    // passes over it. Deleting 2 to 7 from A at 0, B at 4, C at 10 puts B at 7, and the shift by 5
    // leaves B at 2 and C at 5.
    if (e >= first && mStyleRuns[e].mStart < end &&
        (size_t(e) + 1 >= mStyleRuns.size() || end < mStyleRuns[e + 1].mStart))
        mStyleRuns[e].mStart = end;
    while (first < mStyleRuns.size() && mStyleRuns[first].mStart < end) RemoveRunAt(first);
    for (size_t r = first; r < mStyleRuns.size(); ++r)
        mStyleRuns[r].mStart = mStyleRuns[r].mStart >= count ? mStyleRuns[r].mStart - count : 0;
    // At the end mark there was no styled run to copy, so the style of the text before is used: A
    // at 0 with the mark at 5 becomes A at 0, an empty A at 5 and the mark.
    if (atEnd && mStyleRuns.size() >= 2) {
        const uint32_t lastIndex = uint32_t(mStyleRuns.size() - 1);
        if (mStyleRuns[lastIndex].mStart == position && mStyleRuns[lastIndex - 1].mStart != position)
            SplitRun(mStyleRuns[lastIndex].HasStyle() ? lastIndex : lastIndex - 1, position);
    }
}

// Cuts the list at a new text length. The loop never removes run 0, which stays unchanged when it
// is all that is left of a longer list. A styled run starting exactly at the cut covers no text:
// it becomes the end mark or, without dropStyleAtEnd, stays as a pending style with a mark behind
// it.
template <class T>
void StyleBuffer<T>::TruncateRuns(uint32_t position, bool dropStyleAtEnd) {
    if (mStyleRuns.empty()) return;
    bool lone = false;
    if (mStyleRuns.size() >= 2) {
        while (mStyleRuns.size() > 1 && mStyleRuns.back().mStart > position)
            RemoveRunAt(uint32_t(mStyleRuns.size() - 1));
        lone = mStyleRuns.size() == 1;
    }
    if (!lone && mStyleRuns.back().mStart == position) {
        StyleRun& last = mStyleRuns.back();
        if (dropStyleAtEnd) {
            const uint32_t index = last.mStyleIndex;
            last.mStyleIndex = kNoStyle;
            RemoveStyleRef(index);
        } else if (last.HasStyle()) {
            mStyleRuns.push_back({position, kNoStyle});
        }
    }
    if (mStyleRuns.size() == 1 && !mStyleRuns[0].HasStyle()) mStyleRuns.clear();
}

// Joins run r to its successor after an insertion. An r past the end does nothing.
template <class T>
void StyleBuffer<T>::EndJoin(uint32_t r) {
    if (size_t(r) + 1 >= mStyleRuns.size() || !mStyleRuns[r].HasStyle()) return;
    const StyleRun& a = mStyleRuns[r];
    const StyleRun& b = mStyleRuns[r + 1];
    if (a.mStyleIndex == b.mStyleIndex && a.mStart != b.mStart) RemoveRunAt(r + 1);
}

template <class T>
void StyleBuffer<T>::InsertRuns(const StyleBuffer& source, uint32_t position, uint32_t length, const T& base,
                                bool merge) {
    if (&source == this) return;
    if (source.mStyleRuns.empty()) {
        AdjustRuns(position, length, true);
        return;
    }
    if (mStyleRuns.empty()) AddRun(T(mDefaultStyle), 0, base, true);
    // The split gives the text behind the position a run of its own that can move. Inserting 3
    // units at 4 into A from 0 first yields A at 0 and 4, then at 0 and 7, and the source fills 4
    // to 7. At position 0 this is essential, because run 0 does not move.
    SplitRun(FindRun(position), position);
    // No merge here: the two halves still name one entry and would be joined again at once.
    AdjustRuns(position, length, false);
    uint32_t r = 0;
    for (const StyleRun& run : source.mStyleRuns) {
        if (!run.HasStyle()) continue;
        r = AddRun(T(*source.mStyleTable[run.mStyleIndex]), AddClamped(position, run.mStart), base, merge);
    }
    EndJoin(r);
}

// As above for the part of the source between from and to. Taking 3 to 8 of A at 0, B at 5 places
// A at the position and B 2 behind it.
template <class T>
void StyleBuffer<T>::InsertRuns(const StyleBuffer& source, uint32_t position, uint32_t from, uint32_t to,
                                const T& base) {
    if (&source == this) return;
    const uint32_t length = to > from ? to - from : 0;
    // An unstyled source still makes room: the runs behind the insertion move, as for the
    // whole form, or an end mark would stay inside the text.
    if (source.mStyleRuns.empty()) {
        AdjustRuns(position, length, true);
        return;
    }
    if (mStyleRuns.empty()) AddRun(T(mDefaultStyle), 0, base, true);
    SplitRun(FindRun(position), position);
    AdjustRuns(position, length, false);
    uint32_t r = 0;
    for (size_t i = source.FindRun(from); i < source.mStyleRuns.size(); ++i) {
        const StyleRun& run = source.mStyleRuns[i];
        if (!run.HasStyle() || run.mStart >= to) break;
        const uint32_t offset = run.mStart > from ? run.mStart - from : 0;
        r = AddRun(T(*source.mStyleTable[run.mStyleIndex]), AddClamped(position, offset), base, true);
    }
    EndJoin(r);
}

// Entries are copied in order, so the indexes in the runs stay valid, and the counts go with them.
// The default of this buffer is merged in afterwards.
template <class T>
void StyleBuffer<T>::Set(const StyleBuffer& source) {
    if (&source == this) return;
    Clear();
    // Most texts copied hold no style: nothing to copy, nothing to merge.
    if (source.mStyleTable.empty() && source.mStyleRuns.empty()) return;
    mStyleTable.reserve(source.mStyleTable.size());
    for (const auto& entry : source.mStyleTable) {
        auto copy = std::make_unique<T>(*entry);
        copy->mRefCount = entry->mRefCount;
        mStyleTable.push_back(std::move(copy));
    }
    mStyleRuns = source.mStyleRuns;
    for (auto& entry : mStyleTable) entry->MergeDefault(mDefaultStyle);
}

// Copies a part, rebased so that from becomes 0. Adding run by run builds a table of just the
// styles in use; no end mark is copied.
template <class T>
void StyleBuffer<T>::Set(const StyleBuffer& source, uint32_t from, uint32_t to) {
    if (&source == this) return;
    Clear();
    if (source.mStyleRuns.empty()) return;
    for (size_t i = source.FindRun(from); i < source.mStyleRuns.size(); ++i) {
        const StyleRun& run = source.mStyleRuns[i];
        if (!run.HasStyle() || run.mStart >= to) break;
        AddRun(T(*source.mStyleTable[run.mStyleIndex]), run.mStart > from ? run.mStart - from : 0, mDefaultStyle,
               true);
    }
}

template <class T>
void StyleBuffer<T>::Get(T& out, uint32_t position) const {
    if (mStyleRuns.empty()) {
        out = mDefaultStyle;
        return;
    }
    uint32_t r = FindRun(position);
    // The end mark has no style, so the run before it answers.
    if (r > 0 && !mStyleRuns[r].HasStyle()) --r;
    out = mStyleRuns[r].HasStyle() ? *mStyleTable[mStyleRuns[r].mStyleIndex] : mDefaultStyle;
}

// Chooses the style for text about to be inserted. The reference points into the table or at the
// default style, so it must not be kept across an edit.
template <class T>
const T& StyleBuffer<T>::GetInsertionStyle(uint32_t position, bool atLineStart) const
    requires std::same_as<T, CharacterStyle>
{
    if (mStyleRuns.empty()) return mDefaultStyle;
    uint32_t r = FindRun(position);
    if (r > 0 && !mStyleRuns[r].HasStyle()) --r;
    if (!mStyleRuns[r].HasStyle()) return mDefaultStyle;
    auto entryOf = [this](uint32_t i) -> const T& { return *mStyleTable[mStyleRuns[i].mStyleIndex]; };
    if (r > 0 && mStyleRuns[r].mStart == position) {
        // True only when the end mark was stepped over: with A at 0, P at 5 and the mark at 5, r
        // is the pending P itself.
        if (size_t(r) + 1 < mStyleRuns.size() && mStyleRuns[r + 1].mStart == position) return entryOf(r);
        if (atLineStart && mStyleRuns[r - 1].mStart != position) return entryOf(r);
        // Either a pending run, which stands one before the run FindRun gives, or the text on the
        // left.
        return entryOf(r - 1);
    }
    return entryOf(r);
}

template <class T>
void StyleBuffer<T>::DefactorRuns()
    requires std::same_as<T, ParagraphStyle>
{
    if (mStyleRuns.empty()) AddRun(T(mDefaultStyle), 0, mDefaultStyle, true);
    for (auto& entry : mStyleTable) entry->mMask.mBits = ParagraphStyle::kMaskComplete;
}

// Writes the run count, the runs, the entry count, then a count and a record per entry;
// ReadRecords relies on this order. A buffer without styles writes nothing at all and still
// succeeds.
template <class T>
bool StyleBuffer<T>::WriteToStream(SwapOStream& stream, bool strip) const
    requires(!std::same_as<T, SpellingStyle>)
{
    if (mStyleRuns.empty() || mStyleTable.empty()) return true;
    // n ends after the last styled run, so a trailing end mark is not stored.
    uint32_t n = 0;
    for (size_t i = 0; i < mStyleRuns.size(); ++i)
        if (mStyleRuns[i].HasStyle()) n = uint32_t(i + 1);
    stream.PutSwapped(n);
    for (uint32_t i = 0; i < n; ++i) {
        stream.PutSwapped(mStyleRuns[i].mStart);
        stream.PutSwapped(mStyleRuns[i].mStyleIndex);
    }
    stream.PutSwapped(uint32_t(mStyleTable.size()));
    bool ok = true;
    for (const auto& entry : mStyleTable) {
        stream.PutSwapped(entry->mRefCount);
        T copy(*entry);
        if (strip) copy.Strip(mDefaultStyle);
        if constexpr (std::same_as<T, ParagraphStyle>)
            ok = copy.Write(stream, false);
        else
            ok = copy.Write(stream);
        if (!ok) break;
    }
    return ok;
}

// Reads n runs and the table, then checks them. It may stop half way with partial contents, which
// ReadFromStream clears.
template <class T>
bool StyleBuffer<T>::ReadRecords(SwapIStream& stream, uint32_t n)
    requires(!std::same_as<T, SpellingStyle>)
{
    std::istream& in = stream.GetIStream();
    mStyleRuns.reserve(std::min(n, kMaxReserve));
    for (uint32_t i = 0; i < n; ++i) {
        StyleRun run;
        stream.GetSwapped(run.mStart);
        stream.GetSwapped(run.mStyleIndex);
        if (!in.good()) return false;
        if (run.HasStyle()) mStyleRuns.push_back(run);
    }
    uint32_t m = 0;
    stream.GetSwapped(m);
    if (!in.good()) return false;
    mStyleTable.reserve(std::min(m, kMaxReserve));
    for (uint32_t i = 0; i < m; ++i) {
        auto entry = std::make_unique<T>();
        int32_t count = 0;
        stream.GetSwapped(count);
        // Every entry of a table carries its record: a table cut short is refused.
        if (!in.good() || in.peek() == std::istream::traits_type::eof()) return false;
        if (!entry->Read(stream)) return false;
        entry->mRefCount = count;
        mStyleTable.push_back(std::move(entry));
    }

    // The stored table must be usable as it stands: runs in order, naming stored entries.
    for (size_t i = 0; i < mStyleRuns.size(); ++i) {
        // Keeps the counting and renumbering below inside their vectors. Equal starts are allowed,
        // since pending runs have them.
        if (mStyleRuns[i].mStyleIndex >= m) return false;
        if (i > 0 && mStyleRuns[i].mStart < mStyleRuns[i - 1].mStart) return false;
    }
    // Counts are rebuilt from the runs; entries no run names are dropped.
    std::vector<int32_t> counts(mStyleTable.size(), 0);
    for (const StyleRun& run : mStyleRuns) ++counts[run.mStyleIndex];
    // Counts 2, 0, 1 give new indexes 0, none, 1: the middle entry goes, and runs that named entry
    // 2 name 1.
    std::vector<uint32_t> newIndex(mStyleTable.size(), kNoStyle);
    std::vector<std::unique_ptr<T>> kept;
    for (size_t i = 0; i < mStyleTable.size(); ++i) {
        if (counts[i] == 0) continue;
        newIndex[i] = uint32_t(kept.size());
        mStyleTable[i]->mRefCount = counts[i];
        kept.push_back(std::move(mStyleTable[i]));
    }
    mStyleTable = std::move(kept);
    for (StyleRun& run : mStyleRuns) run.mStyleIndex = newIndex[run.mStyleIndex];
    // Lookups give the positions before the first run that run's style, but the edits keep
    // run 0 in place and move the others, which would unsort a table whose first run begins
    // later (and the writer would store what this reader refuses). Such a table is taken as
    // its lookups read it: the first run begins at 0, as this writer always stores it.
    if (!mStyleRuns.empty()) mStyleRuns.front().mStart = 0;
    return true;
}

// Replaces the contents from the stream. After a failure the buffer is empty, never half read, and
// the stream is no longer good, so the caller's later reads stop as well.
template <class T>
bool StyleBuffer<T>::ReadFromStream(SwapIStream& stream)
    requires(!std::same_as<T, SpellingStyle>)
{
    std::istream& in = stream.GetIStream();
    uint32_t n = 0;
    stream.GetSwapped(n);
    // A text stored without styles: no count at all, or a count of 0.
    if (!in.good() || n == 0) {
        Clear();
        return true;
    }
    Clear();
    bool ok = false;
    try {
        ok = ReadRecords(stream, n);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        Clear();
        if (in.good()) in.setstate(std::ios::failbit);
    }
    return ok;
}

// Instantiated member by member: a whole-class instantiation would also instantiate the
// members whose constraints exclude a kind, which not every compiler skips.
#define QX_STYLEBUFFER_COMMON(T)                                                                 \
    template StyleBuffer<T>::StyleBuffer(const StyleBuffer&, uint32_t, uint32_t);                \
    template void StyleBuffer<T>::Clear();                                                       \
    template uint32_t StyleBuffer<T>::FindRun(uint32_t) const;                                   \
    template uint32_t StyleBuffer<T>::GetNextRunStart(uint32_t) const;                           \
    template bool StyleBuffer<T>::EntryEquals(uint32_t, const T&) const;                         \
    template void StyleBuffer<T>::InsertRunAt(uint32_t, StyleRun);                               \
    template uint32_t StyleBuffer<T>::AddStyleRef(const T&);                                     \
    template void StyleBuffer<T>::RemoveStyleRef(uint32_t);                                      \
    template uint32_t StyleBuffer<T>::RemoveRunAt(uint32_t);                                     \
    template void StyleBuffer<T>::SplitRun(uint32_t, uint32_t);                                  \
    template uint32_t StyleBuffer<T>::ReplaceRun(uint32_t, const T&, bool);                      \
    template void StyleBuffer<T>::EndJoin(uint32_t);                                             \
    template uint32_t StyleBuffer<T>::AddRun(T, uint32_t, const T&, bool);                       \
    template void StyleBuffer<T>::AdjustRuns(uint32_t, int64_t, bool);                           \
    template void StyleBuffer<T>::RemoveRuns(uint32_t, uint32_t, bool);                          \
    template void StyleBuffer<T>::TruncateRuns(uint32_t, bool);                                  \
    template void StyleBuffer<T>::InsertRuns(const StyleBuffer&, uint32_t, uint32_t, const T&, bool); \
    template void StyleBuffer<T>::InsertRuns(const StyleBuffer&, uint32_t, uint32_t, uint32_t, const T&); \
    template void StyleBuffer<T>::Set(const StyleBuffer&);                                       \
    template void StyleBuffer<T>::Set(const StyleBuffer&, uint32_t, uint32_t);                   \
    template void StyleBuffer<T>::Get(T&, uint32_t) const;
// Kept apart because the constraints on these members shut out SpellingStyle, which is therefore
// not listed for them below.
#define QX_STYLEBUFFER_STORED(T)                                                                 \
    template bool StyleBuffer<T>::WriteToStream(SwapOStream&, bool) const;                       \
    template bool StyleBuffer<T>::ReadFromStream(SwapIStream&);                                  \
    template bool StyleBuffer<T>::ReadRecords(SwapIStream&, uint32_t);

QX_STYLEBUFFER_COMMON(CharacterStyle)
QX_STYLEBUFFER_COMMON(ParagraphStyle)
QX_STYLEBUFFER_COMMON(SpellingStyle)
QX_STYLEBUFFER_STORED(CharacterStyle)
QX_STYLEBUFFER_STORED(ParagraphStyle)
template void StyleBuffer<CharacterStyle>::Apply(const CharacterStyle&, uint32_t, uint32_t, const CharacterStyle*,
                                                 ApplyOption, bool);
template const CharacterStyle& StyleBuffer<CharacterStyle>::GetInsertionStyle(uint32_t, bool) const;
template void StyleBuffer<ParagraphStyle>::DefactorRuns();
#undef QX_STYLEBUFFER_COMMON
#undef QX_STYLEBUFFER_STORED

}  // namespace Quarn
