#pragma once
// Authorised files: a protected file lets only the files it authorised open it through a
// file reference (another file's relationship, script or value list reaching into it).
// Each file has its own 16-byte id. A protected file lists, per file that may open it, a
// 32-byte hash; the authorised file lists, per protected file it may open, a 64-byte
// token; opening checks that the hash made from the opener's token matches.
//
// The catalog's own node (below KIndex):
//   KName     16 bytes: this file's id
//   KFlags    4 bytes, most significant first; not 0: the file requires authorisation
//   KSummary  16 bytes: the catalog's checksum (missing: tampered with)
// An entry's node:
//   KType     2 bytes, most significant first: the entry's AuthType (absent: 0)
//   10        16 bytes: the other file's id
//   KName     the entry's name
//   11        a date key: when the entry was made (absent: 1024-01-01)
//   12        a second text
//   13        type 0: the 32-byte hash; type 1: the 64-byte token
//   KCount    16 bytes: the entry's checksum
// Entries are made by the desktop application; this engine reads, verifies and checksums
// them.

#include <cstdint>
#include <memory>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBDateTimeKey;
class DBFileUser;
class DBAuthFile;
struct CRC;
struct SHA256;
struct UUniqueID;

// The token of an entry of type 1.
struct DBAuthFileToken {
    static constexpr unsigned long kLength = 64;
    unsigned char mBytes[kLength] = {};
};

// What a file reference asks of the authorised-files catalog of the file it reaches, and
// what the verification asks of the opener's catalog.
class DBAuthFileCatalogAccess {
public:
    // The error of a file that is not authorised to open a protected file.
    static constexpr int kNotAuthorized = 825;

    virtual ~DBAuthFileCatalogAccess() = default;
    // Whether the file accepts only authorised files.
    virtual bool GetRequiresAuthorization() const = 0;
    // 0 when the opening file is authorised, else kNotAuthorized.
    virtual DBError VerifyAuthorization(const DBFileUser& opener) const = 0;
    // This file's own id; false when it has none. A catalog that cannot tell refuses.
    virtual bool GetUUID(UUniqueID& id) const;
    // The token this file holds for opening the protected file with that id (an entry of
    // type 1 with exactly 64 bytes); false when there is none.
    virtual bool GetAuthorizationToken(const UUniqueID& protectedFile, DBAuthFileToken& token) const;
};

class DBAuthFileCatalog : public DBCatalog, public DBAuthFileCatalogAccess {
public:
    static constexpr int kInternalError = -1;
    // What opening a file answers when a security catalog has been tampered with.
    static constexpr int kDamagedPrivileges = 808;
    // The newest file version that may lack the catalog.
    static constexpr unsigned short kLastVersionWithoutCatalog = 10;

    explicit DBAuthFileCatalog(const DBFileUser& fileUser);
    ~DBAuthFileCatalog() override;

    // Creates the catalog's node, left open: a fresh id, not protected. -1 (and nothing
    // made) when no random id can be had.
    DBError Create(const HBAbstractKey* key) override;
    // Stores the catalog's checksum under KSummary.
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
    // Key order only, from the beginning (caller owns it); null for any other.
    DBMemberIterator* MakeIterator(OrderingID ordering) override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;
    DBMemberTypedIterator<DBAuthFile>* MakeAuthFileIterator(OrderingID ordering);

    // Exactly 16 bytes under KName.
    bool GetUUID(UUniqueID& id) const override;
    // KFlags is a 4-byte word other than 0. A flag of another length counts as set: a
    // damaged flag keeps the file closed rather than open to every file.
    bool GetRequiresAuthorization() const override;
    // Only while the catalog is open for editing: true stores 00 00 00 01, false removes
    // the flag.
    void SetRequiresAuthorization(bool required);

    // A copy of the last entry in key order of the type whose other file's id is exactly
    // these 16 bytes; null when none matches.
    std::unique_ptr<DBAuthFile> Find(const UUniqueID& id, int type) const;
    bool GetAuthorizationToken(const UUniqueID& protectedFile, DBAuthFileToken& token) const override;

    // The keyed SHA-256 (the runtime's signing-key setting) of the opener's id, a 32-bit
    // value (most significant first), the token and this file's id (zeros without one).
    void ComputeHash(const UUniqueID& opener, uint32_t value, const DBAuthFileToken& token, SHA256& hash) const;
    // 0 when the opener may open this file: both files open, this catalog holding an
    // entry of type 0 for the opener whose 32-byte hash equals the hash made from the
    // opener's token for this file and the opener's modification count. Any failure is
    // kNotAuthorized, carrying the opener's path and this file's name.
    DBError VerifyAuthorization(const DBFileUser& opener) const override;

    // MD5 of the file's modification count, this file's id (zeros without one) and the
    // protection flag (a 32-bit 0 or 1).
    void ComputeCRC(CRC& crc) const;
    // A missing catalog is tampered with unless the file's version is known and at most
    // kLastVersionWithoutCatalog; an existing one when its checksum or an entry's is
    // missing or differs.
    bool HasBeenTampered() const;
    // The file's version: 2 bytes under the root's KStatus + KVersion of a storage file
    // of the current kind.
    bool GetDBFileVersion(unsigned short& version) const;

    // The 32-bit modification count of the file user's open database file (0 without one).
    static uint32_t GetFileModCount(const DBFileUser& fileUser);
};

class DBAuthFile : public DBCatalogMember {
public:
    enum AuthType : int {
        kAuthorizedToOpenThis = 0,  // in a protected file: a file that may open it
        kMayOpenProtected = 1,      // in an authorised file: a protected file it may open
    };
    // Sub-keys of an entry.
    static constexpr DBKeyWord KOtherFile = MakeKeyWord(10);
    static constexpr DBKeyWord KAuthDate = MakeKeyWord(11);
    static constexpr DBKeyWord KText = MakeKeyWord(12);
    static constexpr DBKeyWord KSecret = MakeKeyWord(13);
    static constexpr unsigned long kHashLength = 32;

    DBAuthFile(DBAuthFileCatalog& catalog, const HBAbstractKey& key);
    ~DBAuthFile() override;

    DBAuthFileCatalog& GetAuthFileCatalog() const { return static_cast<DBAuthFileCatalog&>(GetCatalog()); }

    // KType as a 2-byte number; 0 when absent or of another length.
    int GetType() const;
    // The other file's id; false unless exactly 16 bytes are stored.
    bool GetOtherFile(UUniqueID& id) const;
    // Sub-key 11, or the key of 1024-01-01 when absent.
    void GetAuthDateKey(DBDateTimeKey& key) const;
    // The bytes under sub-key 13 when there are exactly length of them.
    bool GetSecret(unsigned char* bytes, unsigned long length) const;

    // MD5 of the file's modification count, the member key, the type (2 bytes), the other
    // file's id (zeros when absent), the name, the date key, the second text and, for
    // type 0 the 32 bytes and for type 1 the 64 bytes of sub-key 13.
    void ComputeCRC(CRC& crc) const;
    // Stores the entry's checksum under KCount.
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
};

}  // namespace Quarn
