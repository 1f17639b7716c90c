#pragma once
// Order-preserving keys of dates, times and timestamps: one sub-key holding a 24-bit date
// word (0x800000 | year << 10 | month << 6 | day, or 0x800000 alone without a date),
// followed by the number content of the seconds since midnight (DBFixPtKey). Descending
// keys complement the date word and use the descending number content.

#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DateTime;

class DBDateTimeKey : public HBKey<32> {
public:
    using HBKey<32>::operator=;
    DBDateTimeKey() { mKeyString[0] = 0; }

    // An empty value gives the null entry and an invalid one the invalid entry (inverted
    // when descending).
    void Set(const DateTime& value, bool descending);
    // Decodes an ascending key: DateTime::kEmpty for the null entry (an empty value),
    // kInvalid for bytes that are no date key, else kExact. The value's parse result is
    // the code returned.
    int Get(DateTime& value) const;

    // The calendar date of an ascending key at midnight (every key of a date field) whose
    // date word holds a real date: year 1 to 4000, month 1 to 12, a day of that month. False
    // for any other key, which Get then reads. What Get gives for such a key, without
    // making a DateTime.
    static bool GetMidnightDate(const HBAbstractKey& key, int& year, int& month, int& day);
    // The ascending key of that date at midnight: the bytes Set writes for it.
    void SetMidnightDate(int year, int month, int day);
};

}  // namespace Quarn
