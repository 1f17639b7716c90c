#include "DBEngine/Schema/DBAuthFile.h"

#include <openssl/crypto.h>

#include <cstring>

#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBDateTimeKey.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Runtime/CRC.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

using Iterator = DBMemberTypedIterator<DBAuthFile>;

void PutWord(unsigned char (&bytes)[4], uint32_t value) {
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
}

void FeedWord(CRCContext& context, uint32_t value) {
    unsigned char bytes[4];
    PutWord(bytes, value);
    context.Update(bytes, sizeof bytes);
}

// Exactly length bytes under key of the member; false for any other size.
bool ReadExactly(const DBCatalogMember& member, const HBAbstractKey& key, unsigned char* bytes,
                 unsigned long length) {
    unsigned char buffer[DBAuthFileToken::kLength + 1];
    unsigned long read = 0;
    if (length >= sizeof buffer) return false;
    const bool found = member.GetMemberData(key, buffer, read, length + 1) && read == length;
    if (found) std::memcpy(bytes, buffer, length);
    OPENSSL_cleanse(buffer, sizeof buffer);
    return found;
}

// 825 naming the opener's file and this file.
DBError NotAuthorized(const DBFileUser& opener, const DBFileUser& protectedFile) {
    unistring path, name;
    if (const HBFile* storage = opener.GetDatabaseStorage()) path = storage->GetUniversalPath().GetUserEntryFormat();
    if (const HBFile* storage = protectedFile.GetDatabaseStorage()) name = storage->GetUniversalPath().mName;
    DBError error(DBAuthFileCatalogAccess::kNotAuthorized);
    error.Set(DBFileError(DBAuthFileCatalogAccess::kNotAuthorized, Error(DBAuthFileCatalogAccess::kNotAuthorized), path,
                          path, name, unistring()));
    return error;
}

}  // namespace

// ---- DBAuthFileCatalogAccess ----

bool DBAuthFileCatalogAccess::GetUUID(UUniqueID&) const { return false; }
bool DBAuthFileCatalogAccess::GetAuthorizationToken(const UUniqueID&, DBAuthFileToken&) const { return false; }

// ---- DBAuthFileCatalog ----

DBAuthFileCatalog::DBAuthFileCatalog(const DBFileUser& fileUser) : DBCatalog(fileUser, KAuthFiles, kEditInsideCatalog) {}

DBAuthFileCatalog::~DBAuthFileCatalog() { LeaveFileUser(); }

void DBAuthFileCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KAuthFiles; }

DBCatalogMember* DBAuthFileCatalog::MakeMember(const HBAbstractKey& key) { return new DBAuthFile(*this, key); }

DBCatalog::DBMemberIterator* DBAuthFileCatalog::MakeIterator(OrderingID ordering) {
    if (ordering != kKeyOrder) return nullptr;
    return new DBKeyIterator<DBAuthFileCatalog, DBAuthFile>(new DBAuthFile(*this, KUnknown),
                                                            DBMemberIterator::kBeginning);
}

Iterator* DBAuthFileCatalog::MakeAuthFileIterator(OrderingID ordering) {
    if (ordering != kKeyOrder) return nullptr;
    return new DBKeyIterator<DBAuthFileCatalog, DBAuthFile>(new DBAuthFile(*this, KUnknown),
                                                            DBMemberIterator::kBeginning);
}

DBError DBAuthFileCatalog::Create(const HBAbstractKey* key) {
    DBError error = DBCatalogMember::Create(key);
    if (error != 0) return error;
    UUniqueID id;
    if (!id.Generate()) {
        // Without random bytes the file would share the id of zeros with every other such
        // file: no catalog rather than one that cannot tell files apart.
        Abort();
        return kInternalError;
    }
    SetMemberData(KName, id.mBytes, sizeof id.mBytes);
    SetRequiresAuthorization(false);
    return 0;
}

bool DBAuthFileCatalog::GetUUID(UUniqueID& id) const { return ReadExactly(*this, KName, id.mBytes, sizeof id.mBytes); }

bool DBAuthFileCatalog::GetRequiresAuthorization() const {
    unsigned char bytes[5];
    unsigned long length = 0;
    if (!GetMemberData(KFlags, bytes, length, sizeof bytes)) return false;
    if (length != 4) return true;
    return (bytes[0] | bytes[1] | bytes[2] | bytes[3]) != 0;
}

void DBAuthFileCatalog::SetRequiresAuthorization(bool required) {
    if (!IsOpen()) return;
    if (required) {
        unsigned char word[4];
        PutWord(word, 1);
        SetMemberData(KFlags, word, sizeof word);
        return;
    }
    // A catalog keeps empty values, so the flag is removed from its node directly.
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return;
    pos.Delete(KFlags);
    pos.Disassociate();
    Release();
    mChanged = true;
}

std::unique_ptr<DBAuthFile> DBAuthFileCatalog::Find(const UUniqueID& id, int type) const {
    std::unique_ptr<DBAuthFile> found;
    std::unique_ptr<Iterator> entries(const_cast<DBAuthFileCatalog*>(this)->MakeAuthFileIterator(kKeyOrder));
    if (!entries) return found;
    while (entries->Next(1)) {
        const DBAuthFile* entry = entries->Current();
        UUniqueID other;
        if (entry->GetType() != type || !entry->GetOtherFile(other) || !(other == id)) continue;
        found = std::make_unique<DBAuthFile>(const_cast<DBAuthFileCatalog&>(*this), entry->GetKey());
    }
    return found;
}

bool DBAuthFileCatalog::GetAuthorizationToken(const UUniqueID& protectedFile, DBAuthFileToken& token) const {
    const std::unique_ptr<DBAuthFile> entry = Find(protectedFile, DBAuthFile::kMayOpenProtected);
    return entry && entry->GetSecret(token.mBytes, sizeof token.mBytes);
}

void DBAuthFileCatalog::ComputeHash(const UUniqueID& opener, uint32_t value, const DBAuthFileToken& token,
                                    SHA256& hash) const {
    SHA256Context context;
    opener.UpdateSHA256(context);
    unsigned char word[4];
    PutWord(word, value);
    context.Update(word, sizeof word);
    context.Update(token.mBytes, sizeof token.mBytes);
    UUniqueID own;
    if (!GetUUID(own)) own = UUniqueID();
    own.UpdateSHA256(context);
    context.Finalize(hash);
}

DBError DBAuthFileCatalog::VerifyAuthorization(const DBFileUser& opener) const {
    const DBFileUser& self = GetFileUser();
    UUniqueID ownId, openerId;
    if (!self.IsOpen() || !opener.IsOpen() || GetMemberCount(false) == 0 || !GetUUID(ownId))
        return NotAuthorized(opener, self);
    const DBAuthFileCatalogAccess* openerCatalog = opener.GetAuthFileCatalog();
    if (!openerCatalog || !openerCatalog->GetUUID(openerId)) return NotAuthorized(opener, self);

    unsigned char expected[DBAuthFile::kHashLength];
    const std::unique_ptr<DBAuthFile> entry = Find(openerId, DBAuthFile::kAuthorizedToOpenThis);
    if (!entry || !entry->GetSecret(expected, sizeof expected)) return NotAuthorized(opener, self);
    DBAuthFileToken token;
    if (!openerCatalog->GetAuthorizationToken(ownId, token)) {
        OPENSSL_cleanse(expected, sizeof expected);
        return NotAuthorized(opener, self);
    }
    SHA256 hash;
    ComputeHash(openerId, GetFileModCount(opener), token, hash);
    static_assert(sizeof hash.mBytes == sizeof expected);
    const bool same = CRYPTO_memcmp(hash.mBytes, expected, sizeof expected) == 0;
    OPENSSL_cleanse(token.mBytes, sizeof token.mBytes);
    OPENSSL_cleanse(hash.mBytes, sizeof hash.mBytes);
    OPENSSL_cleanse(expected, sizeof expected);
    return same ? DBError(0) : NotAuthorized(opener, self);
}

uint32_t DBAuthFileCatalog::GetFileModCount(const DBFileUser& fileUser) {
    const DBFile* file = fileUser.GetDatabaseFile();
    return file ? file->GetFileValue() : 0;
}

void DBAuthFileCatalog::ComputeCRC(CRC& crc) const {
    CRCContext context;
    FeedWord(context, GetFileModCount(GetFileUser()));
    UUniqueID id;
    if (!GetUUID(id)) id = UUniqueID();
    id.UpdateCRC(context);
    FeedWord(context, GetRequiresAuthorization() ? 1 : 0);
    context.Finalize(crc);
}

DBError DBAuthFileCatalog::DoCommitProcessing(InteractiveErrorHandler* handler) {
    DBError error = DBCatalog::DoCommitProcessing(handler);
    if (error != 0) return error;
    CRC crc;
    ComputeCRC(crc);
    SetMemberData(KSummary, crc.mBytes, sizeof crc.mBytes);
    return 0;
}

bool DBAuthFileCatalog::GetDBFileVersion(unsigned short& version) const {
    HBFile* storage = GetFileUser().GetDatabaseStorage();
    if (!storage || storage->mHBType != kHBLocal) return false;
    HBPosition root;
    if (!root.SetAnchorToRoot(storage)) return false;
    HBKey<8> path{std::in_place, 0};
    path.Concat(KStatus, KVersion);
    unsigned char bytes[3];
    uint32_t size = 0;
    const bool read = root.Get(path, bytes, size, sizeof bytes) == HBPosition::kValue && size == 2;
    root.Disassociate();
    if (read) version = static_cast<unsigned short>(bytes[0] << 8 | bytes[1]);
    return read;
}

bool DBAuthFileCatalog::HasBeenTampered() const {
    if (!Exists()) {
        unsigned short version = 0;
        return !GetDBFileVersion(version) || version > kLastVersionWithoutCatalog;
    }
    unsigned char stored[sizeof CRC::mBytes];
    CRC computed;
    if (!ReadExactly(*this, KSummary, stored, sizeof stored)) return true;
    ComputeCRC(computed);
    if (std::memcmp(stored, computed.mBytes, sizeof stored) != 0) return true;
    std::unique_ptr<Iterator> entries(const_cast<DBAuthFileCatalog*>(this)->MakeAuthFileIterator(kKeyOrder));
    if (!entries) return true;
    while (entries->Next(1)) {
        const DBAuthFile* entry = entries->Current();
        CRC storedEntry, entryCRC;
        if (entry->GetCRC(storedEntry) != 0) return true;
        entry->ComputeCRC(entryCRC);
        if (!(storedEntry == entryCRC)) return true;
    }
    return false;
}

// ---- DBAuthFile ----

DBAuthFile::DBAuthFile(DBAuthFileCatalog& catalog, const HBAbstractKey& key) : DBCatalogMember(catalog, key) {}

DBAuthFile::~DBAuthFile() = default;

int DBAuthFile::GetType() const {
    unsigned char bytes[2];
    if (!ReadExactly(*this, KType, bytes, sizeof bytes)) return 0;
    return bytes[0] << 8 | bytes[1];
}

bool DBAuthFile::GetOtherFile(UUniqueID& id) const { return ReadExactly(*this, KOtherFile, id.mBytes, sizeof id.mBytes); }

void DBAuthFile::GetAuthDateKey(DBDateTimeKey& key) const {
    if (GetMemberData(KAuthDate, key, sizeof key.mKeyString)) return;
    DateTime made;
    made.SetDate(1, 1, 1024, true);
    key.Set(made, false);
}

bool DBAuthFile::GetSecret(unsigned char* bytes, unsigned long length) const {
    return ReadExactly(*this, KSecret, bytes, length);
}

void DBAuthFile::ComputeCRC(CRC& crc) const {
    CRCContext context;
    FeedWord(context, DBAuthFileCatalog::GetFileModCount(GetFileUser()));
    GetKey().UpdateCRC(context);
    const int type = GetType();
    const unsigned char typeBytes[2] = {static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type)};
    context.Update(typeBytes, sizeof typeBytes);
    UUniqueID other;
    if (!GetOtherFile(other)) other = UUniqueID();
    other.UpdateCRC(context);
    context.Update(GetMemberData(KName));
    DBDateTimeKey date;
    GetAuthDateKey(date);
    date.UpdateCRC(context);
    context.Update(GetMemberData(KText));
    // A secret of another length than its type's feeds zeros: such an entry verifies
    // nothing, and its checksum still covers its type.
    unsigned long length = 0;
    if (type == kAuthorizedToOpenThis) length = kHashLength;
    if (type == kMayOpenProtected) length = DBAuthFileToken::kLength;
    if (length != 0) {
        unsigned char secret[DBAuthFileToken::kLength] = {};
        if (!GetSecret(secret, length)) std::memset(secret, 0, sizeof secret);
        context.Update(secret, length);
        OPENSSL_cleanse(secret, sizeof secret);
    }
    context.Finalize(crc);
}

DBError DBAuthFile::DoCommitProcessing(InteractiveErrorHandler* handler) {
    DBError error = DBCatalogMember::DoCommitProcessing(handler);
    if (error != 0) return error;
    CRC crc;
    ComputeCRC(crc);
    SetMemberData(KCount, crc.mBytes, sizeof crc.mBytes);
    return 0;
}

}  // namespace Quarn
