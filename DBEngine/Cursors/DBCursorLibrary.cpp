// The cursor's side of the container library: keeping the reference counts of library
// members right when a stored container value is replaced or removed.

#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

bool DBCursor::DecrementLibraryRefIfNeeded(const HBPosition& position, const HBAbstractKey& key,
                                           const DBBinaryData* newValue) const {
    bool store = true;
    (void)DecrementLibraryRefIfNeeded(position, key, newValue, store);
    return store;
}

DBError DBCursor::DecrementLibraryRefIfNeeded(const HBPosition& position, const HBAbstractKey& key,
                                              const DBBinaryData* newValue, bool& store) const {
    store = true;
    const DBTableProxy* proxy = GetTableProxy();
    // Without the table's proxy neither its library nor its base table is known.
    if (!proxy) return DBTableProxy::kUnavailable;
    const DBFileUser& fileUser = proxy->GetFileUser();
    const HBSerialKey<5>& tableKey = proxy->GetTableKey();

    // The value stored now. The utility buffer is reused: its container is emptied first,
    // so that a record holding no container is not taken for the last one read.
    DBData* old = GetUtilityBuffer();
    if (old->mBinaryData) old->mBinaryData->Reset(nullptr, KUnknown, KUnknown);
    HBPosition at(position);
    (void)old->Load(fileUser, at, key, kDBContainer, 0xFFFF, tableKey);
    at.Disassociate();
    HBSerialKey<5> member;
    member = KUnknown;
    bool changes = true;
    if (const DBBinaryData* stored = old->mBinaryData) {
        member = stored->GetLibraryKey();
        changes = !newValue || newValue->GetLibraryKey() != member || newValue->GetFileUser() != stored->GetFileUser() ||
                  newValue->GetTableKey() != stored->GetTableKey();
        // Nothing of the file stays held by the cursor between edits.
        old->mBinaryData->Reset(nullptr, KUnknown, KUnknown);
    }
    if (member == KUnknown) return DBError();
    if (!changes) {
        store = false;
        return DBError();
    }
    DBLibrary library(fileUser, tableKey);
    if (proxy->GetForeignDataSource()) library.SetAccessMode(DBCatalogMember::kAccessTemporary);
    DBLibraryMember libraryMember(library, member);
    int32_t count = 0;
    return libraryMember.AdjustReferenceCount(-1, count);
}

}  // namespace Quarn
