#include "DBEngine/Sets/DBMetaTree.h"

#include "HBAM/Keys/HBKeyWords.h"

#include <cstring>

#include "DBEngine/Sets/DBDateTimeKey.h"
#include "DBEngine/Sets/DBFixPtKey.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/International.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

const HBKey<2> DBMetaTree::KNullEntry(std::in_place, 2, 1, 0x01);
const HBKey<3> DBMetaTree::KInvalidEntry(std::in_place, 3, 2, 0xFE, 0xFF);
const HBKey<3> DBMetaTree::KTooLongEntry(std::in_place, 3, 2, 0xFF, 0x80);

namespace {

void SetEntry(HBAbstractKey& key, const HBAbstractKey& entry, bool descending) {
    key = entry;
    if (descending) key.Invert();
}

bool MakeTextKey(HBAbstractKey& key, const TextIterator& it, const International* language,
                 DBMetaTree::MakeKeyType form, bool descending, int levels) {
    const unsigned long length = it.mBuffer->GetLength();
    unsigned long start = 0, end = 0;
    unsigned char capacity = DBMetaTree::kIndexKeyCapacity;
    switch (form) {
    case DBMetaTree::kSortKey:
        start = it.WordStart();
        end = length;
        capacity = DBMetaTree::kSortKeyCapacity;
        break;
    case DBMetaTree::kValueKey:
        start = it.ValueStart();
        end = it.ValueEnd();
        break;
    case DBMetaTree::kWordKey:
        start = it.WordStart();
        end = it.WordEnd();
        break;
    default:
        SetEntry(key, DBMetaTree::KNullEntry, descending);
        return true;
    }
    if (end > length) end = length;
    if (start >= end) {
        SetEntry(key, DBMetaTree::KNullEntry, descending);
        return true;
    }
    if (!language) language = it.mInternational;
    unsigned char* bytes = key.Bytes();
    unsigned char t = capacity;
    const bool fit = language->MakeKey(bytes + 3, t, *it.mBuffer, start, end - start, form != DBMetaTree::kSortKey,
                                       levels);
    if (t == 0) {
        SetEntry(key, DBMetaTree::KInvalidEntry, descending);
        return fit;
    }
    bytes[0] = static_cast<unsigned char>(t + 2);
    bytes[1] = static_cast<unsigned char>(t + 1);
    bytes[2] = DBMetaTree::kTextMarker;
    if (descending) key.Invert();
    return fit;
}

bool MakeNumberKey(HBAbstractKey& key, const TextIterator& it, bool descending) {
    FixPt number;
    switch (number.Set(it)) {
    case FixPt::kParseEmpty: SetEntry(key, DBMetaTree::KNullEntry, descending); break;
    case FixPt::kParseNoNumber:
    case FixPt::kParseNaN: SetEntry(key, DBMetaTree::KInvalidEntry, descending); break;
    default: {
        DBFixPtKey k;
        k.Set(number, descending);
        key = k;
    }
    }
    return true;
}

bool MakeDateTimeKey(HBAbstractKey& key, const TextIterator& it, DBDataType type, bool descending) {
    DateTime value;
    switch (value.Set(it)) {
    case DateTime::kEmpty: SetEntry(key, DBMetaTree::KNullEntry, descending); return true;
    case DateTime::kInvalid: SetEntry(key, DBMetaTree::KInvalidEntry, descending); return true;
    default: break;
    }
    const bool hasDate = value.mDateStyle != 0, hasTime = value.mTimeStyle != 0;
    const bool timeOfDay = value.mTimeStyle == 3 || value.mTimeStyle == 4;
    bool valid = false, complete = true;
    switch (type) {
    case kDBDate: valid = hasDate && !hasTime; break;
    case kDBTime: valid = hasTime && !hasDate; break;
    default:
        complete = value.mDateStyle == 1 && timeOfDay;
        valid = hasDate || timeOfDay;
        if (!hasDate) value.SetDate(1, 1, 1, false);
        break;
    }
    // A value of the wrong kind is as unreadable as text that is no date: it takes the
    // invalid entry's place in either direction.
    if (!valid) {
        SetEntry(key, DBMetaTree::KInvalidEntry, descending);
        return complete;
    }
    DBDateTimeKey k;
    k.Set(value, descending);
    key = k;
    return complete;
}

}  // namespace

bool DBMetaTree::MakeSortIndexKey(HBAbstractKey& key, const TextIterator& it, DBDataType type,
                                  const International* language, MakeKeyType form, bool descending, int levels) {
    switch (type) {
    case kDBText: return MakeTextKey(key, it, language, form, descending, levels);
    case kDBNumber: return MakeNumberKey(key, it, descending);
    case kDBDate:
    case kDBTime:
    case kDBTimeStamp: return MakeDateTimeKey(key, it, type, descending);
    default: SetEntry(key, KInvalidEntry, descending); return true;
    }
}

namespace {

bool MakeFirstValueKey(HBAbstractKey& key, TextIterator& it, DBDataType type, const International* language,
                       int levels) {
    if (!it.GetNextValue()) {
        key = DBMetaTree::KNullEntry;
        return true;
    }
    return DBMetaTree::MakeSortIndexKey(key, it, type, language, DBMetaTree::kValueKey, false, levels);
}

}  // namespace

bool DBMetaTree::MakeIndexKey(HBAbstractKey& key, const TextBuffer& text, const Locale& locale, DBDataType type,
                              const International* language, int levels) {
    TextIterator it(text, locale);
    return MakeFirstValueKey(key, it, type, language, levels);
}

bool DBMetaTree::MakeIndexKey(HBAbstractKey& key, const DBData& data, DBDataType type, const International* language,
                              int levels) {
    TextIterator it(data.GetAsText(), data.GetLocale());
    return MakeFirstValueKey(key, it, type, language, levels);
}

void DBMetaTree::ConvertToIndexKeyFragment(HBAbstractKey& key) {
    unsigned char* bytes = key.Bytes();
    if (bytes[0] == 0) return;
    unsigned count = bytes[1] < bytes[0] ? bytes[1] : bytes[0] - 1u;
    const unsigned char* content = bytes + 2;
    if (count > 0 && content[0] == kTextMarker) {
        ++content;
        --count;
    }
    unsigned keep = count;
    if (count >= 2 && content[0] == 0 && content[1] == 0) {
        // No primary weights: the fragment is the next level up to its end.
        content += 2;
        count -= 2;
        keep = 0;
        while (keep < count && content[keep] != 0) ++keep;
    } else {
        for (unsigned i = 0; i + 1 < count; i += 2)
            if (content[i] == 0 && content[i + 1] == 0) {
                keep = i;
                break;
            }
    }
    std::memmove(bytes + 2, content, keep);
    bytes[1] = static_cast<unsigned char>(keep);
    bytes[0] = static_cast<unsigned char>(keep + 1);
}

const HBAbstractKey& DBMetaTree::Path::GetBinPath() const {
    if (mData) return *mData;
    return KBegin;
}

}  // namespace Quarn
