// The reference counts that a record's container values hold in the table's container
// library: raised when a record takes a value, lowered when a committed deletion, a
// revert or a replaced value lets one go.
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

DBError DBTableProxy::UpdateLibraryRefs(DBLibrary& library, const HBPosition& valuePosition, HBPosition& rowPosition,
                                        int delta, DBData& buffer) const {
    const DBFileUser& fileUser = GetFileUser();
    const DBFile* file = fileUser.GetDatabaseFile();
    if (!fileUser.IsOpen() || !file || file->IsReadOnly()) return 0;
    RefCountedObjPtr<DBFieldCatalog> catalog = fileUser.GetFieldCatalog(GetTableKey());
    HBPosition containers;
    if (!catalog || !catalog->GetDependencyListPos(containers, KContainer)) return 0;

    // The values are read through positions of their own, so that a record walked and
    // read through the same position keeps its place in the walk.
    HBPosition walk(rowPosition);
    HBPosition values(valuePosition);
    DBError result = 0;
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    HBKey<HBAbstractKey::kMaxLength> field{std::in_place, 0};
    NullBlobProxy nothing;
    walk.GetBegin();
    while (walk.GetNext(key, nothing) != HBPosition::kNoEntry) {
        HBAbstractKey::TruncateSerialKey(key, field);
        if (field.IsEmpty() || containers.Get(field) == HBPosition::kNoEntry) continue;
        if (values.Get(key) == HBPosition::kNoEntry) continue;  // a touched field without a value
        DBError error = buffer.Load(fileUser, values, key, kDBContainer, 0xFFFF, GetTableKey());
        const DBBinaryData* value = error == 0 ? buffer.GetBinaryData() : nullptr;
        if (error == 0 && value && !(value->GetLibraryKey() == KUnknown)) {
            DBLibraryMember member(library, value->GetLibraryKey());
            int32_t count = 0;
            error = member.AdjustReferenceCount(delta, count);
        }
        if (error != 0 && result == 0) result = error;
    }
    return result;
}

DBError DBTableProxy::UpdateLibraryRefs(const DBTransaction&, const HBPosition& valuePosition, HBPosition& rowPosition,
                                        int delta, DBData& buffer) const {
    DBLibrary library(GetFileUser(), GetTableKey());
    return UpdateLibraryRefs(library, valuePosition, rowPosition, delta, buffer);
}

}  // namespace Quarn
