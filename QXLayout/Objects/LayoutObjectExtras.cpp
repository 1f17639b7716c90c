// What a layout object keeps under its data key in its list's data node: calculations,
// name, reference and tab-order lists, a portal's sort order; checks of a stored record
// and copies of its extras into another list.
#include "QXLayout/Objects/LayoutObjectExtras.h"

#include <cstdlib>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Catalogs/IndexList.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "QXLayout/Formatting/RuntimeCFCondition.h"
#include "QXLayout/Objects/ScriptTrigger.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

using Path = HBKey<HBAbstractKey::kMaxLength>;

Path Below(const HBAbstractKey& item, const HBAbstractKey& word) {
    Path path;
    path = item;
    path.Append(word);
    return path;
}

long ShownRepetitions(const LayoutObject& o) {
    const int16_t reps = o.GetNumOfReps();
    return reps == -32768 ? 0 : std::labs(long(reps));
}

bool EmptyOrSerial(const HBAbstractKey& key) { return key.IsEmpty() || key.IsValidSerialKey(); }

}  // namespace

bool LayoutObject::Validate(const LayoutObjectListIter& list) const {
    const LayoutObjectList* objects = list.GetList();
    if (!objects || portalIndex >= objects->GetCount()) return false;
    if (!dataKey.IsEmpty()) {
        if (!dataKey.IsValidSerialKey()) return false;
        if (objType != kGroup && objType != kGroupEnd) {
            HBPosition& items = objects->GetDataPos();
            if (!items.GetFilePtr() || items.Get(dataKey) == HBPosition::kNoEntry) return false;
        }
    }
    switch (objType) {
        case kField: {
            const DBFieldSpec spec = GetFieldSpec();
            return spec.GetTableKey().IsValidSerialKey() && spec.GetFieldKey().IsValidSerialKey() &&
                   EmptyOrSerial(GetValueListKey());
        }
        case kGraphic: return EmptyOrSerial(GetLibraryKey());
        case kView: return EmptyOrSerial(GetViewKey());
        case kPortal: return EmptyOrSerial(GetPortalTableKey());
        default: return true;
    }
}

void LayoutObject::CopyExtendedData(const LayoutObjectListIter& source, const LayoutObjectListIter& destination,
                                    const HBAbstractKey& newKey, bool keepLists, bool partial) {
    const LayoutObjectList* from = source.GetList();
    const LayoutObjectList* to = destination.GetList();
    if (from && to && !dataKey.IsEmpty() && !newKey.IsEmpty()) {
        HBPosition& in = from->GetDataPos();
        HBPosition& out = to->GetDataPos();
        if (in.GetFilePtr() && out.GetFilePtr()) {
            if (!partial) {
                out.CopyFrom(in, dataKey, newKey, 0, nullptr);
                if (objType == kPortal || (IsTabbable() && !keepLists)) out.Delete(Below(newKey, KList));
            } else {
                for (const HBAbstractKey* word : {static_cast<const HBAbstractKey*>(&KList),
                                                  static_cast<const HBAbstractKey*>(&KName),
                                                  static_cast<const HBAbstractKey*>(&KScriptTriggers)}) {
                    const Path at = Below(dataKey, *word);
                    if (in.Get(at) == HBPosition::kNoEntry) continue;
                    out.PutNodeIfMissing(newKey);
                    out.CopyFrom(in, at, Below(newKey, *word), 0, nullptr);
                }
            }
        }
    }
    // What was cached belongs to the old key; the field and the scroll position stay.
    mAttrsPtr.reset();
    mSortSpecPtr.reset();
    mRuntimeCFVectorPtr.reset();
    mTriggersCachePtr.reset();
}

void LayoutObject::LoadTabOrderList(const LayoutObjectListIter& list, IndexList& order) const {
    order.mIndexes.clear();
    if (!IsTabbable()) return;
    const LayoutObjectList* objects = list.GetList();
    if (objects && !dataKey.IsEmpty()) {
        HBPosition& items = objects->GetDataPos();
        if (items.GetFilePtr()) order.Load(items, Below(dataKey, KList));
    }
    const size_t want = objType == kField ? size_t(ShownRepetitions(*this)) : 1;
    order.mIndexes.resize(want, -1);
}

bool LayoutObject::LoadReferenceList(const LayoutObjectListIter& list, IndexList& refs) const {
    refs.mIndexes.clear();
    const LayoutObjectList* objects = list.GetList();
    if (objType != kPortal || dataKey.IsEmpty() || !objects) return false;
    HBPosition& items = objects->GetDataPos();
    if (items.GetFilePtr()) refs.Load(items, Below(dataKey, KList));
    return true;
}

bool LayoutObject::SaveIndexList(const LayoutObjectListIter& list, const IndexList& indexes) {
    const LayoutObjectList* objects = list.GetList();
    if (!objects) return false;
    MakeDataKey(*objects);
    HBPosition& items = objects->GetDataPos();
    if (dataKey.IsEmpty() || !items.GetFilePtr()) return false;
    items.PutNodeIfMissing(dataKey);
    indexes.Save(items, Below(dataKey, KList));
    return true;
}

unistring LayoutObject::GetObjectName(const LayoutObjectListIter& list) const {
    unistring name;
    const LayoutObjectList* objects = list.GetList();
    if (!objects || dataKey.IsEmpty()) return name;
    HBPosition& items = objects->GetDataPos();
    if (!items.GetFilePtr()) return name;
    TextBuffer text;
    if (!items.IsWholeValue(items.Get(Below(dataKey, KName), text))) return name;
    if (text.Get(name, 0, text.GetLength()) != 0) name.clear();
    return name;
}

RefCountedObjPtr<DBCalcFormula> LayoutObject::GetCalculation(const LayoutObjectListIter& list, short n) const {
    const LayoutObjectList* objects = list.GetList();
    if (!objects || dataKey.IsEmpty()) return {};
    return objects->GetCalculation(dataKey, n);
}

std::unique_ptr<DBCalc> LayoutObject::GetCalculationTree(const LayoutObjectListIter& list, short n) const {
    const LayoutObjectList* objects = list.GetList();
    if (!objects || dataKey.IsEmpty()) return nullptr;
    HBPosition& items = objects->GetDataPos();
    if (!items.GetFilePtr()) return nullptr;
    HBKey<HBAbstractKey::kMaxLength> key;
    DBCatalogItemList::MakeCalculationKey(dataKey, n, key);
    HBPosition node;
    if (!node.GetAnchor(items, key)) return nullptr;
    std::unique_ptr<DBCalc> tree(DBCalcFormula::LoadCalc(objects->GetFileUser(), node));
    node.Disassociate();
    return tree;
}

DBError LayoutObject::GetCalculationText(const LayoutObjectListIter& list, Text& text, short n) const {
    const LayoutObjectList* objects = list.GetList();
    if (!objects) return DBError(100);
    // An object without calculation n answers an error, not an empty text.
    text.Delete(0, text.GetLength());
    HBPosition& items = objects->GetDataPos();
    HBKey<HBAbstractKey::kMaxLength> key;
    DBCatalogItemList::MakeCalculationKey(dataKey, n, key);
    if (dataKey.IsEmpty() || !items.GetFilePtr() || items.Get(key) == HBPosition::kNoEntry) return DBError(100);
    HBSerialKey<5> table;
    return objects->GetCalculationText(dataKey, table, text, n);
}

DBError LayoutObject::SetCalculation(const LayoutObjectListIter& list, const Text& text, DBDataType resultType, short n) {
    const LayoutObjectList* objects = list.GetList();
    if (!objects) return DBError(100);
    MakeDataKey(*objects);
    HBSerialKey<5> table;
    table = KUnknown;
    return objects->SetCalculation(dataKey, table, text, resultType, n, 0);
}

bool LayoutObject::DeleteCalculation(const LayoutObjectListIter& list, short n) {
    const LayoutObjectList* objects = list.GetList();
    if (!objects || dataKey.IsEmpty()) return false;
    HBPosition& items = objects->GetDataPos();
    const Path at = Below(dataKey, HBInt16Key(uint16_t(n)));
    if (!items.GetFilePtr() || items.Get(at) != HBPosition::kNode) return false;
    return items.Delete(at);
}

DBError LayoutObject::SaveData(const LayoutObjectListIter& list, DBData& value) {
    const LayoutObjectList* objects = list.GetList();
    if (!objects) return DBError(100);
    const HBSerialKey<5> unknown(0);
    DBBinaryData* picture = value.GetBinaryData();
    if (objType == kGraphic && picture && picture->CountStreams() > 0) {
        const DBError e = picture->Save(objects->GetFileUser(), unknown);
        if (e == 0) SetLibraryKey(picture->GetLibraryKey());
        return e;
    }
    MakeDataKey(*objects);
    HBPosition& items = objects->GetDataPos();
    if (dataKey.IsEmpty() || !items.GetFilePtr()) return DBError(100);
    items.PutNodeIfMissing(dataKey);
    Path at = Below(dataKey, KValue);
    return value.Save(objects->GetFileUser(), items, at, kDBText, unknown);
}

DBError LayoutObject::LoadData(const LayoutObjectListIter& list, DBData& value) const {
    value.Clear(kDBText);
    const LayoutObjectList* objects = list.GetList();
    if (!objects) return DBError(100);
    const HBSerialKey<5> unknown(0);
    if (objType == kGraphic && !GetLibraryKey().IsEmpty()) {
        value.GetBinaryData(true)->Reset(&objects->GetFileUser(), unknown, GetLibraryKey());
        return 0;
    }
    if (dataKey.IsEmpty()) return 0;
    HBPosition& items = objects->GetDataPos();
    if (!items.GetFilePtr()) return DBError(100);
    Path at = Below(dataKey, KValue);
    return value.Load(objects->GetFileUser(), items, at, kDBText, 65535, unknown);
}

bool LayoutObject::LoadScriptTriggerCache(const LayoutObjectListIter& list, bool withCalcs, bool anyKind) const {
    if (!anyKind && !CanHaveScriptTrigger()) return false;
    if (mTriggersCachePtr) {
        if (!withCalcs || mTriggersCachePtr->WithText()) return true;
        mTriggersCachePtr.reset();
    }
    const LayoutObjectList* objects = list.GetList();
    if (!objects || dataKey.IsEmpty()) return false;
    mTriggersCachePtr = std::make_unique<ScriptTriggerCache>(withCalcs);
    HBPosition& items = objects->GetDataPos();
    HBPosition node;
    if (items.GetFilePtr() && node.GetAnchor(items, dataKey)) {
        mTriggersCachePtr->Read(node, KScriptTriggers, objects->GetFileUser(), objects->GetLocale());
        node.Disassociate();
    }
    return true;
}

ScriptTrigger* LayoutObject::GetScriptTrigger(const LayoutObjectListIter& list, uint16_t eventID, bool withCalcs) const {
    if (!LoadScriptTriggerCache(list, withCalcs, false) || !mTriggersCachePtr) return nullptr;
    return mTriggersCachePtr->FindTrigger(eventID);
}

bool LayoutObject::GetExternalDependentFieldSpecList(const LayoutObjectListIter& list,
                                                     std::vector<DBFieldSpec>& out) const {
    const LayoutObjectList* objects = list.GetList();
    if (!objects || dataKey.IsEmpty()) return false;
    HBPosition& items = objects->GetDataPos();
    if (!items.GetFilePtr()) return false;
    Path at;
    at.Concat(dataKey, KExternalOptions, HBInt16Key(0));
    HBCharIStream in(items, at);
    std::istream& stream = in.GetIStream();
    if (!stream.good() || in.SizeOf() == 0) return false;
    // One reference after another until the value ends; one cut short fails the list.
    while (stream.peek() != std::char_traits<char>::eof()) {
        DBFieldSpec spec;
        if (!spec.Read(in)) return false;
        out.push_back(spec);
    }
    return true;
}

bool LayoutObject::SetExternalDependentFieldSpecList(const LayoutObjectListIter& list,
                                                     const std::vector<DBFieldSpec>& specs) {
    const LayoutObjectList* objects = list.GetList();
    if (!objects) return false;
    MakeDataKey(*objects);
    HBPosition& items = objects->GetDataPos();
    if (dataKey.IsEmpty() || !items.GetFilePtr()) return false;
    Path options;
    options.Concat(dataKey, KExternalOptions);
    items.PutNodeIfMissing(dataKey);
    items.PutNodeIfMissing(options);
    Path at;
    at.Concat(dataKey, KExternalOptions, HBInt16Key(0));
    HBCharOStream out(items, at);
    for (const DBFieldSpec& spec : specs) spec.Write(out);
    if (!out.Flush()) return false;
    return !specs.empty();
}

bool LayoutObject::GetExternalProperties(const LayoutObjectListIter& list, ExternalObjProperties& props) const {
    const LayoutObjectList* objects = list.GetList();
    if (!objects || dataKey.IsEmpty()) return false;
    HBPosition& items = objects->GetDataPos();
    if (!items.GetFilePtr()) return false;
    Path at;
    at.Concat(dataKey, KExternalOptions, HBInt16Key(10));
    HBCharIStream in(items, at);
    return props.Read(in);
}

bool LayoutObject::SetExternalProperties(const LayoutObjectListIter& list, const ExternalObjProperties& props) {
    const LayoutObjectList* objects = list.GetList();
    if (!objects) return false;
    MakeDataKey(*objects);
    HBPosition& items = objects->GetDataPos();
    if (dataKey.IsEmpty() || !items.GetFilePtr()) return false;
    Path options, at;
    options.Concat(dataKey, KExternalOptions);
    at.Concat(dataKey, KExternalOptions, HBInt16Key(10));
    items.PutNodeIfMissing(dataKey);
    items.PutNodeIfMissing(options);
    HBCharOStream out(items, at);
    const bool written = props.Write(out);
    return out.Flush() && written;
}

const DBCalcFormula* LayoutObject::GetFilterCalc(const LayoutObjectListIter& list) const {
    if (objType != kPortal) return nullptr;
    if (!(GetPortalFlags() & kPortalFiltered)) {
        mFilterPtr.Set(nullptr);
        return nullptr;
    }
    if (mFilterPtr) return mFilterPtr.Get();
    const LayoutObjectList* objects = list.GetList();
    if (!objects || dataKey.IsEmpty()) return nullptr;
    HBPosition& items = objects->GetDataPos();
    if (!items.GetFilePtr()) return nullptr;
    mFilterPtr = DBCalcFormula::Get(objects->GetFileUser(), items, Below(dataKey, KFilter));
    return mFilterPtr.Get();
}

std::unique_ptr<DBCalc> LayoutObject::GetFilterCalcTree(const LayoutObjectListIter& list) const {
    if (objType != kPortal || !(GetPortalFlags() & kPortalFiltered) || dataKey.IsEmpty()) return nullptr;
    const LayoutObjectList* objects = list.GetList();
    if (!objects) return nullptr;
    HBPosition& items = objects->GetDataPos();
    HBPosition node;
    if (!items.GetFilePtr() || !node.GetAnchor(items, Below(dataKey, KFilter))) return nullptr;
    std::unique_ptr<DBCalc> tree(DBCalcFormula::LoadCalc(objects->GetFileUser(), node));
    node.Disassociate();
    return tree;
}

DBError LayoutObject::SetupRelatedSet(DBRelatedSetPtr& set, const DBCursor& record,
                                      const LayoutObjectListIter& list) const {
    if (objType != kPortal) return 0;
    return set.Reset(record, GetPortalTableKey(), GetSortSpec(list), GetFilterCalc(list), 1);
}

const DBField* LayoutObject::GetField(const LayoutObjectListIter& list) const {
    if (mFieldPtr) return mFieldPtr.get();
    const LayoutObjectList* objects = list.GetList();
    if (!objects || objType != kField) return nullptr;
    mFieldPtr = std::make_unique<DBField>(objects->GetFileUser(), GetFieldSpec());
    return mFieldPtr.get();
}

bool LayoutObject::DisplayAsModifiable(const DBField& field, bool findMode) const {
    const DBField::FieldType type = field.GetFieldType();
    if (findMode)
        return (type == DBField::kNormal || type == DBField::kCalculation) && field.GetAccessLevel() != 1 &&
               field.GetDataType() != kDBContainer && !field.IsGlobal() && !(GetFieldFlags() & kFieldNoFindEntry);
    return type == DBField::kNormal && field.GetAccessLevel() == 3 && !(GetFieldFlags() & kFieldNoBrowseEntry);
}

const DBSortSpec* LayoutObject::GetSortSpec(const LayoutObjectListIter& list) const {
    if (objType != kPortal) return nullptr;
    if (!(GetPortalFlags() & kPortalSorted)) {
        mSortSpecPtr.reset();
        return nullptr;
    }
    if (mSortSpecPtr) return mSortSpecPtr.get();
    const LayoutObjectList* objects = list.GetList();
    if (!objects || dataKey.IsEmpty()) return nullptr;
    HBPosition& items = objects->GetDataPos();
    if (!items.GetFilePtr()) return nullptr;
    auto spec = std::make_unique<DBSortSpec>();
    if (!spec->Read(items, Below(dataKey, KSortOrder))) return nullptr;
    mSortSpecPtr = std::move(spec);
    return mSortSpecPtr.get();
}

LayoutObjCalcIndexIter::LayoutObjCalcIndexIter(const LayoutObjectListIter& list, const LayoutObject& object) {
    const LayoutObjectList* objects = list.GetList();
    if (!objects || object.GetDataKey().IsEmpty()) return;
    HBPosition& items = objects->GetDataPos();
    if (!items.GetFilePtr() || !mPos.GetAnchor(items, object.GetDataKey())) return;
    mPos.GetBegin();
    mValid = true;
}

LayoutObjCalcIndexIter::~LayoutObjCalcIndexIter() { mPos.Disassociate(); }

bool LayoutObjCalcIndexIter::GetNextCalcIndex(short& n) const {
    if (!mValid) return false;
    Path key;
    NullBlobProxy nothing;
    while (mPos.GetNext(key, nothing) != HBPosition::kNoEntry) {
        // The key words stand beside the calculations' 16-bit numbers.
        const unsigned char* k = key.Bytes();
        if (k[0] != 3 || k[1] != 2) continue;
        n = short(k[2] << 8 | k[3]);
        return true;
    }
    return false;
}

bool LayoutObjDescriptor::Load(const LayoutObjectListIter& list, short index) {
    const LayoutObjectList* objects = list.GetList();
    if (!objects || !objects->IsValidIndex(index)) {
        objIndex = -1;
        obj.Init(LayoutObject::kFiller);
        return false;
    }
    objIndex = index;
    obj = *objects->GetObjPtr(index);
    if (!obj.GetDataKey().IsEmpty()) (void)obj.GetExtendedAttrs(*objects, objAttrs);
    return true;
}

}  // namespace Quarn
