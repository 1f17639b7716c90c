#pragma once
// Names of catalog members: the rules every name follows, the cleaning of names that come
// from outside sources, and the making of a name that is unique in its catalog. Lengths of
// names are counted in graphemes; the uniqueness itself is the catalog's name index's to
// answer.

#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {

class unistring;

// The rules, for the member kinds to build their validation from.
class DBMemberName {
public:
    static constexpr unsigned long kMaxNameLength = 100;  // graphemes

    // Engine error codes of names.
    static constexpr int kInvalidName = 11;
    static constexpr int kDuplicateName = 12;
    static constexpr int kLeadingTrailingSpaceWarning = 8200;

    // 1 to kMaxNameLength graphemes.
    static bool IsValidNameLength(const unistring& name);
    // 11 for a name of no or too many graphemes (carrying an ErrorCount of the longest
    // length) or holding a control character; 0 otherwise.
    static DBError BasicValidateName(const unistring& name);
    // The warning 8200 for a name that begins or ends with a space; 0 otherwise.
    static DBError NameHasLeadingTrailingSpaces(const unistring& name);
    // Whether a name whose validation answered this is stored: on success and on the
    // space warning alone.
    static bool IsStorableName(const DBError& validation) {
        return validation == 0 || validation == kLeadingTrailingSpaceWarning;
    }
    // Makes a name from an outside source valid in place: control characters become
    // spaces (answering 11, the name cleaned all the same), spaces around it go when
    // strip is set, it is cut to the longest length, and an empty result becomes the
    // engine's text for a nameless thing. 0 when no control character was met.
    static DBError CleanNameForConversion(unistring& name, bool strip);

    // The engine's texts of names; the built-in English text where the resource file is
    // not open or holds an empty text, so that a separator is never empty.
    static unistring GetCopySeparator();      // placed before the number of a copy
    static unistring GetNewMemberName();      // the default name of a new member
    static unistring GetEmptyNameReplacement();  // for a name empty after cleaning

    // Their place in the engine's texts.
    static constexpr unsigned long kTextGroup = 129;
    static constexpr unsigned long long kCopySeparatorId = 94;
    static constexpr unsigned long long kNewMemberNameId = 96;
    static constexpr unsigned long long kEmptyNameId = 137;
};

// A name maker: changes a name until IsUniqueName accepts it, by a number after a space,
// or, for the copy of a member, after the copy separator.
class DBUniqueName {
public:
    // A maker gives up after this many candidates, the caller's own name included.
    static constexpr int kMaxCandidates = 1000;

    explicit DBUniqueName(uint16_t maxLength = DBMemberName::kMaxNameLength) : mMaxLength(maxLength) {}
    virtual ~DBUniqueName() = default;

    // Sets the name to the default name of a new member.
    virtual void RequestNewName(unistring& name);
    virtual bool IsUniqueName(const unistring& name) = 0;

    // Makes the name unique. With truncate, a name longer than mMaxLength is cut first,
    // and numbered names are kept within mMaxLength by shortening what precedes the
    // number; without, a numbered name that grows too long starts again from the default
    // name. The candidates offered after the caller's own name are valid names within
    // mMaxLength, cut only between graphemes. 0 when a name was accepted; 12 (duplicate
    // name) when every candidate was refused, the name then left as it was given.
    DBError MakeName(unistring& name, bool copy, bool truncate);

    uint16_t mMaxLength;  // the longest name it may produce, in code units
};

// The maker of a catalog's names: asks one or two name indexes, each with the key of the
// member whose own entry is no clash (the member being renamed; null or KNull for none).
// NameList is any index answering IsNameUnique(unistring const&, HBAbstractKey const&).
template <class NameList>
class DBCatalogUniqueNameOf : public DBUniqueName {
public:
    using DBUniqueName::DBUniqueName;

    bool IsUniqueName(const unistring& name) override {
        if (mNameList1 && !mNameList1->IsNameUnique(name, mExceptKey1 ? *mExceptKey1 : KNull)) return false;
        if (mNameList2) return mNameList2->IsNameUnique(name, mExceptKey2 ? *mExceptKey2 : KNull);
        return true;
    }

    const HBAbstractKey* mExceptKey1 = nullptr;
    const HBAbstractKey* mExceptKey2 = nullptr;
    NameList* mNameList1 = nullptr;
    NameList* mNameList2 = nullptr;
};

}  // namespace Quarn
