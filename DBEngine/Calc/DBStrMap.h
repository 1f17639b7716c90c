#pragma once
// A sorted name map of the formula scanner: names (function, Get-parameter, plug-in and
// custom-function names) to values, compared without regard to case over the shorter of
// two names, the shorter first when one begins the other. Equal names may occur more than
// once; lookups bisect and then scan back over the names that begin the text.

#include <cstddef>
#include <utility>
#include <vector>

#include "Support/Text/Unicode.h"
#include "Support/Text/unistring.h"

namespace Quarn {

template <class T>
struct DBStrPair {
    unistring mName;
    T mValue;
};

template <class T>
class DBStrMap {
public:
    using IdentifierTest = bool (*)(unsigned short);

    // Inserts before the first entry that is equal or greater; an equal name is kept.
    void Add(const unistring& name, const T& value) {
        mEntries.insert(mEntries.begin() + LowerBound(name.data(), name.size()), DBStrPair<T>{name, value});
    }

    // Bisects [low, high) for the text: the slot of the last entry that begins it (or equals
    // it), else the place where it would go.
    long FindSlot(long low, long high, const unsigned short* text, int length) const {
        while (low < high) {
            const long middle = (low + high) / 2;
            const unistring& name = mEntries[size_t(middle)].mName;
            const long nameLength = static_cast<long>(name.size());
            const long shorter = length < nameLength ? length : nameLength;
            const int order = Compare(text, name.data(), shorter);
            if (order == 0) {
                if (length > nameLength) {
                    const long later = FindSlot(middle + 1, high, text, length);
                    return later > middle && later < high ? later : middle;
                }
                if (length == nameLength) return middle;
                high = middle;
            } else if (order < 0) {
                high = middle;
            } else {
                low = middle + 1;
            }
        }
        return low;
    }

    // The longest entry that begins the text (length units) at a word boundary: the unit
    // after it is white space, no identifier character, or the end.
    bool FindPrefix(const unsigned short* text, unsigned long length, unsigned long& matched, T& value,
                    IdentifierTest isIdentifier) const {
        if (mEntries.empty()) return false;
        long slot = FindSlot(0, Size(), text, static_cast<int>(length));
        if (slot >= Size()) slot = Size() - 1;
        for (; slot >= 0; --slot) {
            const unistring& name = mEntries[size_t(slot)].mName;
            // Every entry that begins the text shares its first unit; those before differ.
            if (name.empty() || Compare(text, name.data(), 1) > 0) break;
            if (name.size() > length || Compare(text, name.data(), long(name.size())) != 0) continue;
            if (name.size() < length) {
                const unsigned short next = text[name.size()];
                if (!IsBoundarySpace(next) && isIdentifier && isIdentifier(next)) continue;
            }
            matched = name.size();
            value = mEntries[size_t(slot)].mValue;
            return true;
        }
        return false;
    }

    // The value of an entry equal to the whole text.
    bool Find(const unsigned short* text, unsigned long length, T& value) const {
        const size_t slot = LowerBound(text, length);
        if (slot == mEntries.size() || Order(text, length, mEntries[slot].mName) != 0) return false;
        value = mEntries[slot].mValue;
        return true;
    }
    bool Find(const unistring& name, T& value) const { return Find(name.data(), name.size(), value); }

    // Removes the first entry holding the value; false when none does.
    bool RemoveValue(const T& value) {
        for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
            if (it->mValue == value) {
                mEntries.erase(it);
                return true;
            }
        }
        return false;
    }
    // The first entry holding the value, or null.
    const unistring* NameOf(const T& value) const {
        for (const DBStrPair<T>& entry : mEntries)
            if (entry.mValue == value) return &entry.mName;
        return nullptr;
    }

    long Size() const { return static_cast<long>(mEntries.size()); }
    const DBStrPair<T>& operator[](size_t index) const { return mEntries[index]; }
    void Clear() { mEntries.clear(); }

    // A space, line or paragraph separator, or a control U+0009 to U+000D.
    static bool IsBoundarySpace(unsigned short ch) {
        if (ch >= 0x09 && ch <= 0x0D) return true;
        const unsigned char category = Unicode::GetCategory(ch);
        return category == Unicode::kSeparatorSpace || category == Unicode::kSeparatorLine ||
               category == Unicode::kSeparatorParagraph;
    }

private:
    // The map's order: case-blind over the shorter length, then the shorter first.
    static int Order(const unsigned short* text, unsigned long length, const unistring& name) {
        const unsigned long shorter = length < name.size() ? length : name.size();
        const int order = Compare(text, name.data(), long(shorter));
        if (order != 0) return order;
        return length < name.size() ? -1 : length > name.size() ? 1 : 0;
    }
    // The first entry not before the text.
    size_t LowerBound(const unsigned short* text, unsigned long length) const {
        size_t low = 0, high = mEntries.size();
        while (low < high) {
            const size_t middle = (low + high) / 2;
            if (Order(text, length, mEntries[middle].mName) > 0) low = middle + 1;
            else high = middle;
        }
        return low;
    }
    // Case-blind over n units; a U+0000 is compared as any other unit.
    static int Compare(const unsigned short* a, const unsigned short* b, long n) {
        for (long i = 0; i < n; ++i) {
            if (a[i] == b[i]) continue;
            const unsigned short x = Unicode::FoldCase(a[i], Unicode::kLowerCase, 0);
            const unsigned short y = Unicode::FoldCase(b[i], Unicode::kLowerCase, 0);
            if (x != y) return x < y ? -1 : 1;
        }
        return 0;
    }

    std::vector<DBStrPair<T>> mEntries;
};

}  // namespace Quarn
