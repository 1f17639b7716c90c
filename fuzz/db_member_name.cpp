// Member names as users type them and files hold them: the rules answer without crashing,
// cleaning gives a valid name and is idempotent, and a made name is valid, within the
// maker's limit and free in the catalog, or the maker gives up with 12 and the name as
// given.
//
// Input: a flags byte (bit 0 copy, bit 1 truncate, bit 2 strip when cleaning), a byte of
// the maker's limit, a byte n taking the given name's first n numbered forms, then UTF-16
// units (least significant byte first): the given name and the taken names, separated by
// U+FFFF.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "DBEngine/Catalogs/DBMemberName.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

class Catalog : public DBUniqueName {
public:
    using DBUniqueName::DBUniqueName;
    bool IsUniqueName(const unistring& name) override {
        ++mAsked;
        return mTaken.count(name) == 0;
    }
    std::set<unistring> mTaken;
    int mAsked = 0;
};

void CheckRules(const unistring& name, bool strip) {
    const DBError basic = DBMemberName::BasicValidateName(name);
    TextBuffer text;
    text.Set(name);
    const unsigned long graphemes = text.CountGraphemes();
    if (DBMemberName::IsValidNameLength(name) != (graphemes >= 1 && graphemes <= 100)) std::abort();
    if (basic != 0 && basic != 11) std::abort();
    const DBError spaces = DBMemberName::NameHasLeadingTrailingSpaces(name);
    if (spaces != 0 && spaces != 8200) std::abort();

    unistring cleaned(name);
    const DBError result = DBMemberName::CleanNameForConversion(cleaned, strip);
    if (result != 0 && result != 11) std::abort();
    if (DBMemberName::BasicValidateName(cleaned) != 0) std::abort();
    if (cleaned.size() > name.size() && cleaned != DBMemberName::GetEmptyNameReplacement()) std::abort();
    unistring again(cleaned);
    if (DBMemberName::CleanNameForConversion(again, strip) != 0 || again != cleaned) std::abort();
    // A name that passes the rules is left alone.
    if (basic == 0 && !strip) {
        unistring same(name);
        if (DBMemberName::CleanNameForConversion(same, false) != 0 || same != name) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool copy = data[0] & 1, truncate = data[0] & 2, strip = data[0] & 4;
    const uint16_t maxLength = data[1];
    const unsigned numbered = data[2];

    std::vector<unistring> names(1);
    for (size_t i = 3; i + 1 < size; i += 2) {
        const unsigned short unit = static_cast<unsigned short>(data[i] | data[i + 1] << 8);
        if (unit == 0xFFFF)
            names.emplace_back();
        else
            names.back() += unit;
    }
    for (const unistring& name : names) CheckRules(name, strip);

    const unistring given = names[0];
    Catalog catalog(maxLength);
    catalog.mTaken.insert(names.begin(), names.end());
    for (unsigned k = 2; k < 2 + numbered; ++k) {
        unistring number;
        number.NumToString(static_cast<long long>(k));
        unistring form(given);
        form += copy ? DBMemberName::GetCopySeparator() : unistring(L" ");
        if (copy && k == 2) catalog.mTaken.insert(form);
        form += number;
        catalog.mTaken.insert(form);
    }

    unistring name(given);
    const DBError made = catalog.MakeName(name, copy, truncate);
    if (catalog.mAsked > DBUniqueName::kMaxCandidates) std::abort();
    if (made == 12) {
        if (name != given) std::abort();
    } else if (made == 0) {
        if (catalog.mTaken.count(name) != 0) std::abort();
        // A name the maker made, rather than the caller's own, is a valid name in bounds.
        if (name != given && (DBMemberName::BasicValidateName(name) != 0 || name.size() > maxLength)) std::abort();
    } else {
        std::abort();
    }
    return 0;
}
