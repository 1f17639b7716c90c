// The step's stored find requests, sort order, file path lists and option items: settings kept among the
// owner's items below the step's parameter key.

#include <cstring>

#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn {

// A step without the settings flag or a parameter key leaves the set as it was, and a null set is
// accepted and ignored. The caller gets no result that tells these cases from a load.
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

// Early returns leave out as the caller passed it, so a vector used for several reads should be
// emptied between them.
void ScriptStep::GetUniversalPathList(const DBCatalogItemList& items, std::vector<UniversalPath>& out, short index,
                                      bool expand) const {
    if (!HasFlag(kHasProfile) || mParamKey.IsEmpty()) return;
    HBKey<HBAbstractKey::kMaxLength> item;
    item.Concat(mParamKey, HBInt16Key(static_cast<uint16_t>(index)));
    HBPosition& data = items.GetDataPos();
    // The item may hold a value, a node or both, so the test is only that something is there. The
    // anchor taken next makes the keys used below relative to the item.
    if (data.Get(item) == HBPosition::kNoEntry) return;
    HBPosition at;
    if (!at.GetAnchor(data, item)) return;
    // The list sits directly below the item, or one level lower below the path-string key.
    HBKey<HBAbstractKey::kMaxLength> nested;
    // Finding the path-string key below another one means the lower form. Stepping down one level
    // then lets the same read with KPathString serve both forms.
    nested.Concat(KPathString, KPathString);
    if (at.Get(nested) != HBPosition::kNoEntry) {
        HBPosition lower;
        if (!lower.GetAnchor(at, KPathString)) return;
        at = lower;
    }
    DBFileReference::ReadUniversalPathList(out, at, KPathString);
    // A nonzero result from the expansion drops the whole list, so the caller is not handed paths
    // that may be only partly expanded.
    if (expand && !out.empty() && items.GetFileUser().ExpandVariables(out) != 0) out.clear();
}

bool ScriptStep::SetUniversalPathList(const DBCatalogItemList& items, const std::vector<UniversalPath>& paths,
                                      short index) {
    // A step that has stored nothing yet gets its parameter key here. The key can still be empty
    // afterwards, and then there is no place to write the list.
    MakeParamKey(items);
    if (mParamKey.IsEmpty()) return false;
    HBKey<HBAbstractKey::kMaxLength> key;
    if (!key.Concat(mParamKey, HBInt16Key(static_cast<uint16_t>(index)), KPathString)) return false;
    if (!DBFileReference::WriteUniversalPathList(paths, items.GetDataPos(), key)) return false;
    // Set only after the write succeeded, because GetUniversalPathList reads nothing without this
    // flag. The flag belongs to the step, so the step list must be saved as well for the paths to
    // be found later.
    SetFlag(kHasProfile, true);
    return true;
}

namespace {

// The bytes of option item i when exactly size bytes are stored.
bool GetOptionBytes(const DBCatalogItemList& items, const HBSerialKey<5>& param, short index, unsigned char* out,
                    uint32_t size) {
    if (param.IsEmpty()) return false;
    HBKey<HBAbstractKey::kMaxLength> key;
    if (!key.Concat(param, HBInt16Key(static_cast<uint16_t>(index)), KUnique)) return false;
    // Three bytes cover the largest request made here: two wanted and one extra. A caller wanting
    // more needs a larger buffer.
    unsigned char bytes[3] = {};
    uint32_t stored = 0;
    // One byte more than wanted, so that a longer value is told from an exact one.
    if (items.GetDataPos().Get(key, bytes, stored, size + 1) != HBPosition::kValue || stored != size) return false;
    std::memcpy(out, bytes, size);
    return true;
}

}  // namespace

bool ScriptStep::GetOptionByte(const DBCatalogItemList& items, short index, uint8_t& value) const {
    unsigned char byte = 0;
    if (!GetOptionBytes(items, mParamKey, index, &byte, 1)) return false;
    value = byte;
    return true;
}

bool ScriptStep::GetOptionNumber(const DBCatalogItemList& items, short index, int16_t& value) const {
    unsigned char bytes[2] = {};
    if (!GetOptionBytes(items, mParamKey, index, bytes, 2)) return false;
    // The high byte is stored first: bytes 01 02 give 258, and FF FE give 65534, which the cast
    // turns into -2.
    value = static_cast<int16_t>(uint16_t(bytes[0] << 8 | bytes[1]));
    return true;
}

template <>
bool ScriptStep::GetNumericData<bool>(const DBCatalogItemList& items, short index) const {
    // A missing option, or one stored with another length, reads as false, just like a stored
    // zero. Callers that need to tell them apart use GetOptionByte.
    uint8_t byte = 0;
    return GetOptionByte(items, index, byte) && byte != 0;
}

void ScriptStep::SetNumericData(const DBCatalogItemList& items, bool value, short index) {
    MakeParamKey(items);
    HBKey<HBAbstractKey::kMaxLength> key;
    if (!key.Concat(mParamKey, HBInt16Key(static_cast<uint16_t>(index)), KUnique)) return;
    // One byte under the same key path that GetOptionBytes builds, since GetOptionByte refuses a
    // value of any other length.
    const unsigned char byte = value ? 1 : 0;
    items.GetDataPos().Put(key, &byte, 1);
}

}  // namespace Quarn
