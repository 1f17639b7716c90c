#pragma once
// Extended privileges: named switches of a file, each saying which privilege sets may use
// a way of access to the file (a guest's login, the host's file list, the automatic login
// after a restored session ...). Four are built into every file and can be neither
// renamed nor deleted.
//
// Under an entry's node:
//   KName         the keyword (ASCII letters and digits)
//   KDescription  a description (empty for the entries the engine makes)
//   KStatus       a key of one sub-key of one byte: 0 every set holds the privilege,
//                 1 the sets under KItems, 2 none; anything else counts as 2
//   KItems        the keys of the privilege sets that hold it (empty values)
//   KCount        16 bytes: the entry's checksum, rewritten at every commit

#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBFileUser;
class DBPrivilegeExtensions;
struct CRC;

class DBPrivilegeExtensionsCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList {
public:
    // The file user's access right the catalog's edits need.
    static constexpr unsigned short kExtendedPrivilegesRight = 8;
    static constexpr int kCannotModifySchema = 207;

    explicit DBPrivilegeExtensionsCatalog(const DBFileUser& fileUser);
    ~DBPrivilegeExtensionsCatalog() override;

    // 207 unless the file user has access right 8.
    DBError Open() override;
    // Creates the catalog and its four built-in entries, each committed into the
    // catalog's edit, which is left open; on an error the edit is aborted.
    DBError Create(const HBAbstractKey* key) override;
    DBMemberIterator* MakeIterator(OrderingID ordering) override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;
    // Key, name or custom order, from the beginning (caller owns it); null for any other.
    DBMemberTypedIterator<DBPrivilegeExtensions>* MakePrivilegeExtensionsIterator(OrderingID ordering);

    // Whether an entry's stored checksum is missing or differs from its content; a
    // catalog without entries counts as tampered with.
    bool HasBeenTampered();

    // Whether the file user has the access right: with global access or without a
    // privilege set it has; otherwise its privilege set's file options tell.
    static bool HasAccessRight(const DBFileUser& fileUser, unsigned short right);
    // The keys of the file's privilege sets, in key order.
    static void GetPrivilegeSetKeys(const DBFileUser& fileUser, std::vector<HBSerialKey<7>>& keys);
};

class DBPrivilegeExtensions : public DBCatalogMember {
public:
    enum BuiltInExtensions : int { kBrowse = 0, kXDBC = 1, kApplication = 2, kMobile = 3, kBuiltInCount = 4 };
    // "qxbrw", "qxxdbc", "qxapp", "qxmobile".
    static const unistring kBuiltInExtensions[kBuiltInCount];

    enum Status : unsigned char { kAllSets = 0, kListedSets = 1, kNoSets = 2 };

    // Errors of names and deletion.
    static constexpr int kNotAlphaNumeric = 19;
    static constexpr int kCannotDelete = 5;

    DBPrivilegeExtensions(DBPrivilegeExtensionsCatalog& catalog, const HBAbstractKey& key);
    // The catalog's entry named by the built-in keyword; KUnknown when there is none.
    DBPrivilegeExtensions(DBPrivilegeExtensionsCatalog& catalog, BuiltInExtensions index);
    ~DBPrivilegeExtensions() override;

    DBPrivilegeExtensionsCatalog& GetPrivilegeExtensionsCatalog() const {
        return static_cast<DBPrivilegeExtensionsCatalog&>(GetCatalog());
    }

    // 19 for anything but ASCII letters and digits; then the member rules; 207 for a
    // built-in entry; 12 for a name another entry has (case ignored).
    DBError ValidateName(const unistring& name) const override;
    // 5 for a built-in entry.
    DBError Delete(InteractiveErrorHandler* handler) override;
    // Validates, then stores the checksum under KCount.
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
    // The member's repair and its name's; with a listed status, stored keys that are no
    // serial keys are removed and logged.
    bool DoRecover(Task& task, RecoverInfo& info) override;

    // The name is one of the four keywords, case ignored.
    bool IsBuiltInExtension() const;
    // The stored status; kNoSets when missing or malformed.
    Status GetStatus() const;
    bool IsPrivilegeSetInList(const HBAbstractKey& privilegeSet) const;
    bool AnyPrivilegeSetInList() const;
    // All sets (status 0), the listed keys that still name a set in stored order
    // (status 1), or none.
    void GetPrivilegeSetList(std::vector<HBSerialKey<7>>& keys) const;
    // Only while the entry is open for editing; each leaves the status at 1.
    void AddAllPrivilegeSets();
    void RemoveAllPrivilegeSets();
    void RemovePrivilegeSet(const HBAbstractKey& privilegeSet);

    // MD5 of the name, the description, the status byte and each key under KItems in
    // stored order (its length byte and bytes).
    void ComputeCRC(CRC& crc) const;

private:
    void SetStatus(Status status);
    // The keys stored under KItems, in stored order, whatever they name.
    std::vector<HBKey<HBAbstractKey::kMaxLength>> GetStoredKeys() const;
};

}  // namespace Quarn
