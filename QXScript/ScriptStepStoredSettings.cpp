// The step's stored find requests, sort order and file path lists: settings kept among the
// owner's items below the step's parameter key.

#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXScript/ScriptStep.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn {

void ScriptStep::GetFindRequestSet(const DBCatalogItemList& items, const DBRequestSetPtr& set) const {
    if (!HasFlag(kHasSettings) || mParamKey.IsEmpty() || !set) return;
    HBKey<HBAbstractKey::kMaxLength> path;
    path.Concat(mParamKey, KRequests);
    set->LoadSet(items.GetDataPos(), path, false);
}

void ScriptStep::GetSortSpec(const DBCatalogItemList& items, DBSortSpec& spec) const {
    if (!HasFlag(kHasSettings) || mParamKey.IsEmpty()) return;
    HBKey<HBAbstractKey::kMaxLength> path;
    path.Concat(mParamKey, KSortOrder);
    spec.Read(items.GetDataPos(), path);
}

void ScriptStep::GetUniversalPathList(const DBCatalogItemList& items, std::vector<UniversalPath>& out, short index,
                                      bool expand) const {
    if (!HasFlag(kHasProfile) || mParamKey.IsEmpty()) return;
    HBKey<HBAbstractKey::kMaxLength> item;
    item.Concat(mParamKey, HBInt16Key(static_cast<uint16_t>(index)));
    HBPosition& data = items.GetDataPos();
    if (data.Get(item) == HBPosition::kNoEntry) return;
    HBPosition at;
    if (!at.GetAnchor(data, item)) return;
    // The list sits directly below the item, or one level lower below the path-string key.
    HBKey<HBAbstractKey::kMaxLength> nested;
    nested.Concat(KPathString, KPathString);
    if (at.Get(nested) != HBPosition::kNoEntry) {
        HBPosition lower;
        if (!lower.GetAnchor(at, KPathString)) return;
        at = lower;
    }
    DBFileReference::ReadUniversalPathList(out, at, KPathString);
    if (expand && !out.empty() && items.GetFileUser().ExpandVariables(out) != 0) out.clear();
}

}  // namespace Quarn
