#include "DBEngine/Catalogs/DBMemberName.h"

#include <cstdint>
#include <limits>

#include "DBEngine/Sessions/DBResource.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

unistring ResourceText(unsigned long long id, const wchar_t* builtIn) {
    unistring text = DBResource::GetResourceString(DBMemberName::kTextGroup, id, 1);
    if (text.empty()) text = builtIn;
    return text;
}

// Cuts the name to at most length code units, between two graphemes, so that no mark
// loses its base and no surrogate pair is split.
void CutName(unistring& name, unistring::size_type length) {
    if (name.size() <= length) return;
    TextBuffer text;
    text.Set(name);
    while (length > 0 && !text.IsGraphemeBoundary(length)) --length;
    name.erase(length);
}

// The number that fills the name from start to its end, written in ASCII or full-width
// digits; 0 when anything else is there, or when the number after it would not fit in
// 64 bits (a name may end in any run of digits a user typed).
long long TrailingNumber(const unistring& name, unistring::size_type start) {
    constexpr long long kLargest = std::numeric_limits<long long>::max() - 1;
    long long value = 0;
    for (unistring::size_type i = start; i < name.size(); ++i) {
        const int digit = Unicode::GetNumericValue(name[i]);
        if (digit < 0) return 0;
        if (value > (kLargest - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

bool HasControlCharacter(const unistring& name) {
    for (unsigned short unit : name)
        if (unit < 0x20) return true;
    return false;
}

bool IsValidName(const unistring& name) {
    return DBMemberName::IsValidNameLength(name) && !HasControlCharacter(name);
}

}  // namespace

// ---- The rules -------------------------------------------------------------------------

bool DBMemberName::IsValidNameLength(const unistring& name) {
    if (name.empty()) return false;
    // Every grapheme has at least one unit: a short name needs no count.
    if (name.size() <= kMaxNameLength) return true;
    TextBuffer text;
    text.Set(name);
    return text.CountGraphemes() <= kMaxNameLength;
}

DBError DBMemberName::BasicValidateName(const unistring& name) {
    DBError result;
    if (!IsValidNameLength(name)) {
        ErrorCount longest(kInvalidName);
        longest.mOrdinal = static_cast<int>(kMaxNameLength);
        result.Set(longest);
    } else if (HasControlCharacter(name)) {
        result = kInvalidName;
    }
    return result;
}

DBError DBMemberName::NameHasLeadingTrailingSpaces(const unistring& name) {
    if (Unicode::IsLeadingTrailingSpace(name, false) || Unicode::IsLeadingTrailingSpace(name, true))
        return kLeadingTrailingSpaceWarning;
    return 0;
}

DBError DBMemberName::CleanNameForConversion(unistring& name, bool strip) {
    DBError result;
    if (HasControlCharacter(name)) {
        for (unsigned short& unit : name)
            if (unit < 0x20) unit = 0x20;
        result = kInvalidName;
    }
    if (strip) {
        Unicode::StripLeadingSpaces(name);
        Unicode::StripTrailingSpaces(name);
    }
    if (!name.empty() && !IsValidNameLength(name)) {
        Unicode::TruncateGraphemes(name, name, kMaxNameLength, Unicode::kTruncateOnly);
        // The cut may fall after a space that was inside the name.
        if (strip) Unicode::StripTrailingSpaces(name);
    }
    if (name.empty()) name = GetEmptyNameReplacement();
    return result;
}

unistring DBMemberName::GetCopySeparator() { return ResourceText(kCopySeparatorId, L" Copy"); }
unistring DBMemberName::GetNewMemberName() { return ResourceText(kNewMemberNameId, L"Untitled"); }
unistring DBMemberName::GetEmptyNameReplacement() { return ResourceText(kEmptyNameId, L"Untitled"); }

// ---- Unique names ----------------------------------------------------------------------

void DBUniqueName::RequestNewName(unistring& name) { name = DBMemberName::GetNewMemberName(); }

DBError DBUniqueName::MakeName(unistring& name, bool copy, bool truncate) {
    const unistring given(name);
    const unistring separator = copy ? DBMemberName::GetCopySeparator() : unistring(L" ");

    unistring::size_type limit = name.size();
    if (truncate && name.size() > mMaxLength) {
        CutName(name, mMaxLength);
        limit = mMaxLength;
    }
    int tries = 0;
    for (int candidates = 1;; ++candidates) {
        // The caller's own name is asked about as it stands; a made one only when it is a
        // name at all, so that no cut or restart can hand out an empty or oversized name.
        const bool offered = (candidates == 1 && name == given) || (name.size() <= mMaxLength && IsValidName(name));
        if (offered && IsUniqueName(name)) return 0;
        if (candidates == kMaxCandidates) {
            name = given;
            return DBMemberName::kDuplicateName;
        }
        ++tries;

        // The number after the last separator goes up by one; a name without one gets it.
        long long number = 0;
        unistring::size_type start = name.FindLastPattern(separator, 0);
        if (start != unistring::npos) {
            start += separator.size();
            number = start == name.size() ? 2 : TrailingNumber(name, start);
            if (number != 0 && start != name.size()) ++number;
        }
        if (number == 0) {
            name += separator;
            start = name.size();
            if (!copy) number = 2;
        }
        if (number != 0) {
            unistring digits;
            digits.NumToString(number);
            if (tries < 100) {
                name.replace(start, unistring::npos, digits);
            } else {
                // A crowded stem: number a shorter one.
                CutName(name, limit / 2);
                name += digits;
                tries = 0;
            }
        }
        if (name.size() > mMaxLength) {
            if (truncate) {
                if (limit > 0) --limit;
                CutName(name, limit);
            } else {
                RequestNewName(name);
            }
        }
    }
}

}  // namespace Quarn
