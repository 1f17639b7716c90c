#pragma once
// Catalogs: the named, keyed collections of schema objects in a database file. So far only
// the naming of catalog kinds by their key paths; the catalog itself joins this class.

#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class unistring;

class DBCatalog {
public:
    // Kind numbers of the catalogs, as the engine strings number their names.
    enum Kind : int {
        kNoKind = 0,
        kLayouts = 1,
        kScripts = 2,
        kValueLists = 3,
        kFonts = 4,
        kFields = 5,
        kTables = 6,
        kTableOccurrences = 7,
        kRelationships = 8,
        kLibrary = 9,
        kFileReferences = 10,
        kCustomMenuSets = 11,
        kCustomMenus = 12,
        kAccounts = 13,
        kPrivilegeSets = 14,
        kExtendedPrivileges = 15,
        kAuthorisedFiles = 16,
        kCustomFunctions = 17,
    };

    // The kind of catalog a key path leads to; kNoKind for a path that names none.
    static Kind GetCatalogKind(const HBAbstractKey& path);

    // The display name of the catalog at a key path: the engine string of its kind, from
    // the group of catalog names (memberKind false) or of member kinds (memberKind true).
    // "<0>" for the empty path; a path of no kind is shown as key text: its last sub-key
    // when it starts with a base table's key, else the whole path.
    static unistring GetCatalogName(const HBAbstractKey& path, bool memberKind);

    // The engine string groups of the two name forms.
    static constexpr unsigned long kCatalogNameGroup = 148;
    static constexpr unsigned long kMemberKindNameGroup = 149;
};

}  // namespace Quarn
