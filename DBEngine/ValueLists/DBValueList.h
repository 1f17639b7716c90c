#pragma once
// A value list: a named member of a file's value-list catalog, the values a field offers
// for choice, that validation checks a field against and that custom sort orders follow.
// The member reads its stored definition lazily, reads and writes the text of a
// custom-value list, validates names, guards opening, creation, duplication and deletion
// with the user's privilege set, repairs itself in file recovery and follows a list that
// lives in another file to the list that finally holds the values.
//
// The definition is only ever read: members are made through the catalog framework and
// the one value-list datum written is the custom text.
//
// Iterators over a list's values for one record come from DBValueListIterPtr::Setup.

#include <atomic>
#include <cstdint>

#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/ValueLists/DBValueListIter.h"
#include "DBEngine/ValueLists/DBValueListIterPtr.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBCursor;
class DBFileUser;
class DBValueListCatalog;
class HBPosition;
class Locale;
class SwapIStream;
class Task;
class Text;
struct RecoverInfo;
enum DBDataType : int32_t;

class DBValueList : public DBCatalogMember {
public:
    // List types.
    enum Type : uint8_t { kCustomValues = 0, kFieldValues = 1, kExternalList = 2 };
    // Option bits.
    enum Options : uint16_t {
        kRelatedOnly = 0x0001,       // values of the records related from the start table
        kSortBySecond = 0x0002,      // ordered by the second field
        kShowSecondOnly = 0x0004,    // shows the second field's values alone
    };
    // Errors.
    enum Errors : int {
        kAccessDenied = 9,
        kFileMissing = 100,
        kValueListMissing = 108,
        kListLoop = 8205,
    };
    // The file-option bit of a privilege set that allows new value lists.
    static constexpr unsigned short kNewValueListsOption = 0x0001;

    // The stored definition.
    struct Definition {
        Definition();
        // Fields in stored order; true when the stream was still good after the first and
        // after the second field spec. A key longer than its capacity fails the read.
        bool Read(SwapIStream& stream);
        // The stream stored under key below the position; false when it cannot be read.
        bool Read(HBPosition& position, const HBAbstractKey& key);

        uint8_t mValueListType = kCustomValues;
        uint16_t mOptionSet = 0;
        DBFieldSpec mPrimaryFieldSpec;
        DBFieldSpec mSecondaryFieldSpec;
        HBSerialKey<5> mStartTable;
        HBSerialKey<7> mValueListFile;  // the file reference of a list of another file
        HBSerialKey<7> mValueListKey;   // the list's key in that file
        unistring mSeparator;
        DBSortSpec mSortSpec;
    };

    // The list with the key in the file user's value-list catalog.
    DBValueList(const DBFileUser& fileUser, const HBAbstractKey& key);
    DBValueList(DBValueListCatalog& catalog, const HBAbstractKey& key);
    // Copies the member only: the copy reads the definition again.
    DBValueList(const DBValueList& other);
    ~DBValueList() override;

    using DBCatalogMember::GetFileUser;
    DBValueListCatalog& GetValueListCatalog() const;

    // ---- the definition ----
    // Read on first use; a definition that cannot be read is the default one (an empty
    // custom list) until ClearCachedData.
    const Definition& GetValueListDef() const;
    uint8_t GetType() const { return GetValueListDef().mValueListType; }
    uint16_t GetOptions() const { return GetValueListDef().mOptionSet; }
    const DBFieldSpec& GetPrimaryFieldSpec() const { return GetValueListDef().mPrimaryFieldSpec; }
    const DBFieldSpec& GetSecondaryFieldSpec() const { return GetValueListDef().mSecondaryFieldSpec; }
    const HBSerialKey<5>& GetStartTable() const { return GetValueListDef().mStartTable; }
    const unistring& GetSeparator() const { return GetValueListDef().mSeparator; }
    const DBSortSpec& GetSortSpec() const { return GetValueListDef().mSortSpec; }
    void ClearCachedData() const override;

    // ---- custom values, one a line ----
    // True when the text was loaded.
    bool GetCustomListData(Text& text) const;
    // Only while the member is open (OpenCustomListEdit or Open); the caller commits or
    // aborts.
    void SetCustomListData(const Text& text);

    // ---- access ----
    // 9 unless the user may edit the custom values (level 2 or more).
    DBError OpenCustomListEdit();
    // 9 unless the user has full access to the list (level 3).
    DBError Open() override;
    DBError Delete(InteractiveErrorHandler* handler) override;
    // 9 unless the user may make new value lists.
    DBError Create(const HBAbstractKey* key) override;
    DBError Duplicate(const DBCatalogMember& source) override;

    // 8200 (a warning) for spaces around the name, 12 for a name another list has, or
    // the basic rules' errors.
    DBError ValidateName(const unistring& name) const override;
    bool DoRecover(Task& task, RecoverInfo& info) override;

    // ---- lists of other files ----
    // A custom list, or a list of another file that resolves to one.
    bool IsCustomList() const;
    // Whether the list (a list of another file: the one it resolves to) has a second
    // field and, with a mask, any of the mask's option bits.
    static bool HasSecondaryField(const DBValueList& list, unsigned short mask);
    // Follows a list of another file from file to file to the first list that is not one:
    // fileUser and key name it on success. 100 for a missing file or reference, 108 for a
    // missing list, 8205 when the chain comes back to a list it passed, or the error of
    // opening a file. Bounded by the number of lists reached.
    static Error ResolveExternalValueList(const DBValueList& list, const DBFileUser*& fileUser, HBSerialKey<7>& key);

private:
    // The level of the first access of the user to the list: 1 none, 2 custom values, 3 all.
    int AccessLevel() const;

    mutable std::atomic<bool> mDefinitionLoaded{false};
    mutable Definition mDefinition;
};

}  // namespace Quarn
