// The file user's digests of its privileges and of its file's identity, and the names of
// the extended privileges a privilege set holds.

#include <cstdint>
#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBAuthFile.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/CRC.h"

namespace Quarn {

namespace {

// The first format version whose account checksums are seeded with the file's identity.
constexpr unsigned short kFirstSeededVersion = 11;

void FeedWord(CRCContext& context, uint32_t value) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    context.Update(bytes, sizeof bytes);
}

}  // namespace

void DBFileUser::GetExtendedPrivSetString(const HBAbstractKey& set, unistring& text) const {
    DBPrivilegeExtensionsCatalog* catalog = GetPrivilegeExtensionsCatalog();
    if (!catalog) return;
    std::unique_ptr<DBMemberTypedIterator<DBPrivilegeExtensions>> entries(
        catalog->MakePrivilegeExtensionsIterator(DBCatalog::kNameOrder));
    if (!entries) return;
    bool first = true;
    while (entries->Next(1)) {
        const DBPrivilegeExtensions* entry = entries->Current();
        if (!entry->IsPrivilegeSetInList(set)) continue;
        if (!first) text += static_cast<unsigned short>(13);  // carriage return
        text += entry->GetName();
        first = false;
    }
}

void DBFileUser::GetGlobalAccessKey(CRC& key, const RCConnection& connection, unsigned long value) const {
    CRCContext context;
    FeedWord(context, static_cast<uint32_t>(value));
    context.Update(connection.mToken.mBytes, sizeof connection.mToken.mBytes);
    uint32_t fileId = 0;
    if (const HBFile* storage = GetDatabaseStorage()) {
        if (storage->mHBType == kHBLocal || storage->mHBType == kHBOldFormat)
            fileId = static_cast<uint32_t>(storage->mSerialNumber);
        else if (storage->mHBType == kHBHosted)
            fileId = storage->mHostFileNumber;
    }
    FeedWord(context, fileId);
    context.Finalize(key);
}

void DBFileUser::InitSecureCRC(CRCContext& context) const {
    // The cache file carries a copy of the file's status; a file user made without one
    // reads the file's own, so that what it writes checks out for every other user.
    HBFile* status = GetCacheFile();
    if (!status) status = GetDatabaseStorage();
    unsigned short version = 0;
    if (!DBFile::ReadFormatVersion(status, version) || version < kFirstSeededVersion) return;
    UUniqueID id;
    if (const DBAuthFileCatalogAccess* authorised = GetAuthFileCatalog(); authorised && authorised->GetUUID(id))
        id.UpdateCRC(context);
    FeedWord(context, mFile ? mFile->mModifiedCount.load() : 0u);
}

}  // namespace Quarn
