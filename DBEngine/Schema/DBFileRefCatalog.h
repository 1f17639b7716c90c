#pragma once
// File references: the other files a database file uses (their tables, scripts, value
// lists) and the external SQL sources behind its foreign tables, each a named member of
// the file's file-reference catalog. Tables, script steps and data sources keep the key
// of the reference they use.
//
// Under a reference's node:
//   KPathString     the candidate paths, as a big value: a 32-bit count, most significant
//                   byte first, then per path its type, path and name strings (a unit
//                   count and SCSU bytes each)
//   KODBCFlags      16 bits, most significant first (absent: 0): 0x0001 no credentials,
//                   else 0x0020 single sign-on under the name in KSsoSpn, else the
//                   user-name and password calculations
//   KSsoSpn         the service principal name
//   KUserNameCalc,  stored calculations (KFormula and KPolish below each), scrambled by
//   KPasswordCalc   CopyCodedStream
//
// A reference resolves to an open file user through the referencing file user's cache
// (DBFileUser::AliasInfo); a failure resolves to the session's null file user.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBAuthenticationInfo;
class DBFileReference;
class DBFileUser;
class HBPosition;
class Task;
class UniversalPath;
struct RecoverInfo;

class DBFileRefCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList {
public:
    explicit DBFileRefCatalog(const DBFileUser& fileUser);
    ~DBFileRefCatalog() override;

    // Also drops the cached resolutions whose reference is gone or was edited since.
    void ClearCachedData() const override;
    DBMemberIterator* MakeIterator(OrderingID ordering) override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    // Also drops the reference's cached resolution.
    void ClearCachedData(const HBAbstractKey& key, const DBCatalogMember* except) const override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;

    // Key, name or custom order, from the beginning (caller owns it); null for any other.
    DBMemberTypedIterator<DBFileReference>* MakeFileRefIterator(OrderingID ordering);
};

class DBFileReference : public DBCatalogMember {
public:
    // Path types of the platforms' local files; the file search drops the Windows and
    // Unix ones.
    static const unistring kPathType_Local_Windows;    // "filewin"
    static const unistring kPathType_Local_Macintosh;  // "filemac"
    static const unistring kPathType_Local_Unix;       // "fileunix"

    // Errors of resolution.
    static constexpr int kFileMissing = 100;
    static constexpr int kFileReferenceMissing = 114;

    // The reference with the key in the file user's catalog.
    DBFileReference(const DBFileUser& fileUser, const HBAbstractKey& key);
    // A new reference (KUnknown), for Create.
    explicit DBFileReference(DBFileRefCatalog& catalog);
    DBFileReference(DBFileRefCatalog& catalog, const HBAbstractKey& key);
    ~DBFileReference() override;

    DBFileRefCatalog& GetFileRefCatalog() const { return static_cast<DBFileRefCatalog&>(GetCatalog()); }

    // The member rules, then 12 for a name another reference has.
    DBError ValidateName(const unistring& name) const override;

    // ---- paths ----
    // The stored paths; empty when the reference has no node or its list is damaged.
    void GetUniversalPathList(std::vector<UniversalPath>& paths) const;
    std::vector<UniversalPath>* GetUniversalPathList() const;
    // The first path, cleared when there is none.
    void GetFirstUniversalPath(UniversalPath& path) const;
    // The name of the first path: the data source name of an external source.
    void GetDsn(unistring& dsn) const;
    // The first path names an external SQL source ("odbc" or "qxombrel").
    bool IsForeignReference() const;
    // Writes the paths (only while an edit is open); false when nothing was written.
    bool SetUniversalPathList(const std::vector<UniversalPath>& paths);

    // A stored path list under key below pos. The reader takes only a whole list (count,
    // lengths and strings sound, nothing after them): false and an empty vector
    // otherwise, nothing guessed.
    static bool ReadUniversalPathList(std::vector<UniversalPath>& paths, HBPosition& pos, const HBAbstractKey& key);
    static bool WriteUniversalPathList(const std::vector<UniversalPath>& paths, HBPosition& pos,
                                       const HBAbstractKey& key);
    // The same over the stored bytes. With salvage, a path that is not valid is dropped
    // and reading goes on, and a read error ends the list with the paths read before it;
    // the answer is then whether the bytes were sound and held only valid paths.
    static bool ParseUniversalPathList(const void* bytes, size_t length, std::vector<UniversalPath>& paths,
                                       bool salvage);

    // ---- resolution ----
    // The file user the reference leads to: the referencing file user itself for an
    // external source it serves, an open file user of the session, or (interactive) one
    // the session opens. Failures give the session's null file user: 100 file missing, 114
    // reference missing, or the error of the open, the authorisation or the session's hook.
    // A failure the user was involved in is cached and answered 0 until retryFailed.
    DBError GetReferencedFileUser(RefCountedObjPtr<DBFileUser>& out, bool interactive, bool retryFailed) const;

    // ---- credentials of an external source ----
    // The authentication the reference stores. A calculation that cannot be loaded or
    // solved leaves its credential empty.
    void GetOdbcAuthentication(DBAuthenticationInfo& info) const;

    // The two 8-byte constants of the calculation scramble. They are settings chosen once:
    // calculations scrambled under one pair are read only under the same pair.
    static constexpr size_t kCodedStreamConstantLength = 8;
    static const unsigned char kDefaultCodedStreamPassword[kCodedStreamConstantLength];
    static const unsigned char kDefaultCodedStreamSalt[kCodedStreamConstantLength];
    static void SetCodedStreamConstants(const unsigned char (&password)[kCodedStreamConstantLength],
                                        const unsigned char (&salt)[kCodedStreamConstantLength]);
    static void GetCodedStreamConstants(unsigned char (&password)[kCodedStreamConstantLength],
                                        unsigned char (&salt)[kCodedStreamConstantLength]);

    // The scramble's secrets for a stream: the password constant with its last 4 bytes
    // replaced by the file value (most significant first), and the salt constant with its
    // last bytes replaced by the key (its count byte and bytes, aligned to the end). False
    // for a key of more than 7 bytes.
    static bool MakeCodedStreamSecrets(uint32_t fileValue, const HBAbstractKey& key,
                                       unsigned char (&password)[kCodedStreamConstantLength],
                                       unsigned char (&salt)[kCodedStreamConstantLength]);
    // 256 bytes of PBKDF2-HMAC-SHA1 of one iteration; false when they could not be made.
    static constexpr size_t kKeystreamLength = 256;
    static bool DeriveCodedStreamKeystream(const void* password, size_t passwordLength, const void* salt,
                                           size_t saltLength, unsigned char (&keystream)[kKeystreamLength]);
    // Copies the value under key from source to target, each byte XORed with the
    // keystream byte of its offset modulo 256: its own inverse. A missing value copies
    // nothing (true). False when it could not be done; the target then holds no value
    // under the key, never a copy left unscrambled.
    static bool CopyCodedStream(uint32_t fileValue, const HBPosition& source, HBPosition& target,
                                const HBAbstractKey& key);
    // Copies both calculations from a reference's node to target, then passes their
    // formula and compiled streams through CopyCodedStream under the file's value.
    static bool CopyCodedCalcs(const DBFileUser& fileUser, const HBPosition& source, HBPosition& target);

    // ---- recovery ----
    // The member's repair, a name for a reference without one, then the path list's;
    // counted once when any of them changed something.
    bool DoRecover(Task& task, RecoverInfo& info) override;
    // Rewrites a damaged path list inside the open edit: the paths read before a read
    // error, without the paths that are not valid. True when it rewrote the list.
    bool RecoverPathList();
};

}  // namespace Quarn
