#pragma once
// Sort and index keys of field values. Every sort tree and field index orders records by a
// key of one sub-key whose byte order is the engine's value order: text as a collation key
// behind a text marker, numbers, dates and times in the fixed forms of DBFixPtKey and
// DBDateTimeKey, and fixed special entries for empty and unreadable values. Searches,
// value lists and relationships compare their own keys against stored ones, so the bytes
// are part of the database file. The key makers are pure and run on any thread.

#include <cstdint>
#include <memory>

#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBData;
class International;
class Locale;
class TextBuffer;
class TextIterator;
enum DBDataType : int32_t;

class DBMetaTree {
public:
    // A row's place in a tree: an owned copy of the bin key [bin, entry key] of the rid
    // list that holds the row, or none (read as KBegin).
    class Path {
    public:
        Path() = default;
        Path(const Path& other) { *this = other; }
        Path& operator=(const Path& other) {
            if (this == &other) return *this;
            if (other.mData) SetBinPath(*other.mData);
            else mData.reset();
            return *this;
        }
        void SetBinPath(const HBAbstractKey& key) {
            if (!mData) mData = std::make_unique<HBKey<HBAbstractKey::kMaxLength>>();
            *mData = key;
        }
        bool HasPath() const { return mData != nullptr; }
        // The bin key; KBegin without one.
        const HBAbstractKey& GetBinPath() const;
        void Free() { mData.reset(); }

    private:
        std::unique_ptr<HBKey<HBAbstractKey::kMaxLength>> mData;
    };

    // Which part of a text iterator a text key covers.
    enum MakeKeyType : int {
        kSortKey = 0,   // from the current word to the end of the text, sort levels
        kValueKey = 1,  // the current value (line), index levels
        kWordKey = 2,   // the current word, index levels
    };

    // Collation bytes a text key may hold, by form.
    static constexpr unsigned char kSortKeyCapacity = 200;
    static constexpr unsigned char kIndexKeyCapacity = 218;

    // First byte of a text key's content; the null entry is the marker alone, so it sorts
    // before every text.
    static constexpr unsigned char kTextMarker = 0x01;

    // An empty value: before every value.
    static const HBKey<2> KNullEntry;
    // A value that cannot be read as its type: after every value.
    static const HBKey<3> KInvalidEntry;
    // The extra index entry of a value whose collation key was cut: after the invalid entry.
    static const HBKey<3> KTooLongEntry;

    // The key of the iterator's current value read as the data type: text, number, date,
    // time and timestamp; any other type has no value key and gets the invalid entry. Text
    // is keyed in the
    // language given (the iterator's own when null) with the levels given (0: the
    // language's default for sorting or indexing). The iterator must stand on a value and,
    // for kSortKey and kWordKey, on a word. Answers whether the key holds the whole value:
    // false for a collation key cut at its capacity and for a timestamp typed without a
    // full date and time. key must have room for 255 bytes (HBKey<255>).
    static bool MakeSortIndexKey(HBAbstractKey& key, const TextIterator& it, DBDataType type,
                                 const International* language, MakeKeyType form, bool descending, int levels);

    // The index key of a whole text read as the data type: the null entry when the text has
    // no value, otherwise the key of its first value (kValueKey, ascending), the text read
    // with the locale's conventions (those of the file holding the field) and keyed in the
    // index language given (the locale's own when null). levels 1 keys the primary
    // collation level only.
    static bool MakeIndexKey(HBAbstractKey& key, const TextBuffer& text, const Locale& locale, DBDataType type,
                             const International* language, int levels = 0);
    // The same over a value's text, read with the value's own locale.
    static bool MakeIndexKey(HBAbstractKey& key, const DBData& data, DBDataType type, const International* language,
                             int levels = 0);

    // Turns a text index key into the fragment a find request matches on: the collation
    // bytes of the first level, without the text marker.
    static void ConvertToIndexKeyFragment(HBAbstractKey& key);
};

}  // namespace Quarn
