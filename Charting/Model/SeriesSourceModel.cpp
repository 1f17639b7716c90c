/*
 * Keeps the choice of a chart's data source and moves it between stream, XML and copies. In the
 * stream, flags, kind, key and sort order follow each other without names, so Read must mirror
 * Write. XML goes by names instead: the kind becomes a text, and the table occurrence and sort
 * fields are resolved through the file user of the layout objects. SaveAsXML writes the details
 * that the current kind uses, while LoadFromXML takes the elements it finds whatever the kind.
 */
#include "Charting/Model/SeriesSourceModel.h"

#include "Charting/Model/ChartXMLTags.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "XMLEngine/XMLSortSpec.h"

namespace QXChart {

using namespace Quarn;

namespace {

// Null for a kind outside 0 to 3, which can occur because Read takes the stored number as it
// comes. SaveAsXML tests for null; LoadFromXML passes in the four known kinds alone and so
// dereferences the answer directly.
const unistring* SourceText(int32_t source) {
    switch (source) {
        case kSeriesSource_Unknown: return &sSeriesSource_Unknown();
        case kSeriesSource_Delimited: return &sSeriesSource_Delimited();
        case kSeriesSource_CurrentRecordSet: return &sSeriesSource_CurrentRecordSet();
        case kSeriesSource_RelatedRecordSet: return &sSeriesSource_RelatedRecordSet();
        default: return nullptr;
    }
}

// Null when the iterator has no list; the callers then skip the lookups that need a file.
const DBFileUser* FileUserOf(const LayoutObjectListIter& objects) {
    const LayoutObjectList* list = objects.GetList();
    return list ? &list->GetFileUser() : nullptr;
}

}  // namespace

// The sort order is non-null from here on, and the other methods dereference it without a test.
// One that is passed in is deleted with the model, so it must come from new and have no other
// owner.
SeriesSourceModel::SeriesSourceModel(DBSortSpec* sortSpec, const HBSerialKey<5>& relatedTable, SeriesSource source,
                                     uint32_t flags)
    : mSortSpec(sortSpec ? sortSpec : new DBSortSpec()), mSeriesSource(source), mFlags(flags) {
    mRelatedTable = relatedTable;
}

SeriesSourceModel::~SeriesSourceModel() { delete mSortSpec; }

void SeriesSourceModel::Copy(const IModel* other) {
    const ISeriesSourceModel* source = dynamic_cast<const ISeriesSourceModel*>(other);
    if (!source || source == this) return;
    // Assigns the contents into the model's own sort order. Taking over the pointer would leave
    // two models deleting the same object. If the other has no sort order, this one keeps its own.
    if (const DBSortSpec* spec = source->GetSortSpec()) *mSortSpec = *spec;
    SetSeriesSource(source->GetSeriesSource());
    SetRelatedTable(source->GetRelatedTable());
    SetApplySort(source->GetApplySort());
}

IModel* SeriesSourceModel::Clone() const {
    // Copy fills the empty sort order afterwards. The flags have to go in through the constructor,
    // since Copy carries over just the apply-sort bit: from flags 0x3, a clone begun with 0 would
    // end up with 0x1 and lose the group bit.
    SeriesSourceModel* clone = new SeriesSourceModel(new DBSortSpec(), GetRelatedTable(), GetSeriesSource(), mFlags);
    clone->Copy(this);
    return clone;
}

void SeriesSourceModel::Read(SwapIStream& stream) {
    uint32_t word = 0;
    stream.GetSwapped(word);
    mFlags = word;
    stream.GetSwapped(word);
    SetSeriesSource(SeriesSource(int32_t(word)));
    HBSerialKey<5> table;
    table = KNull;
    // Six bytes at most: the length byte and up to five key bytes. A key of length 2 takes three
    // bytes in the stream, and the sort order follows directly, without padding.
    stream.Get(table.Bytes(), 6);
    SetRelatedTable(table);
    mSortSpec->Read(stream);
}

void SeriesSourceModel::Write(SwapOStream& stream) const {
    stream.PutSwapped(mFlags);
    stream.PutSwapped(int32_t(GetSeriesSource()));
    const HBSerialKey<5> table = GetRelatedTable();
    stream.PutSwapped(uint8_t(table.Length()));
    // The key's buffer starts with its length byte, which has just been written, so the key bytes
    // proper begin at index 1.
    stream.PutBytes(table.Bytes() + 1, table.Length());
    mSortSpec->Write(stream);
}

bool SeriesSourceModel::SaveAsXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                                  const LayoutObjectListIter& objects) const {
    if (!tree || !node) return true;
    const unistring* source = SourceText(mSeriesSource);
    // A kind outside 0 to 3 still gets the attribute, with an empty value.
    tree->SetAttribute(sQXXML_ChartSeriesSourceAttrTag(), source ? *source : unistring(), node);
    const DBFileUser* fileUser = FileUserOf(objects);
    if (mSeriesSource == kSeriesSource_RelatedRecordSet) {
        // An occurrence the file does not hold is written with an empty name.
        unistring name;
        DBTableAliasCatalog* occurrences = fileUser ? fileUser->GetTableAliasCatalog() : nullptr;
        if (occurrences && occurrences->MemberExists(mRelatedTable))
            name = DBTableAlias(*occurrences, mRelatedTable).GetName();
        tree->AppendChild(sQXXML_ChartSeriesSourceTableTag(), name, node, nullptr, false);
        // In XML the apply-sort bit has no text of its own: LoadFromXML turns it on when it meets
        // a sort list. With the bit off, the sort order's fields are not written either.
        if (GetApplySort() && fileUser) XMLSortSpec::GenerateSort(tree, node, *fileUser, *mSortSpec, true, false);
    } else if (mSeriesSource == kSeriesSource_CurrentRecordSet) {
        tree->AppendChild(sQXXML_ChartSeriesSourceShowRecordGroupDataWhenSortedTag(),
                          ShowDataForGroupsOfRecordsWhenSorted()
                              ? sQXXML_ChartSeriesSourceShowRecordGroupDataWhenSortedTrue()
                              : sQXXML_ChartSeriesSourceShowRecordGroupDataWhenSortedFalse(),
                          node, nullptr, false);
    }
    return true;
}

bool SeriesSourceModel::LoadFromXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                                    const LayoutObjectListIter& objects) {
    if (!tree || !node) return true;
    for (QX_XML_Result* attribute = tree->GetFirstAttribute(node); attribute;
         attribute = tree->GetNextPeer(attribute)) {
        if (attribute->mName != sQXXML_ChartSeriesSourceAttrTag()) continue;
        for (int32_t source : {kSeriesSource_Delimited, kSeriesSource_CurrentRecordSet, kSeriesSource_RelatedRecordSet,
                               kSeriesSource_Unknown}) {
            // A text that matches none of the four leaves the kind as it was. The break ends just
            // the inner loop, so a later attribute of the same name would replace the kind found
            // here.
            if (attribute->mValue == *SourceText(source)) {
                SetSeriesSource(SeriesSource(source));
                break;
            }
        }
    }
    const DBFileUser* fileUser = FileUserOf(objects);
    for (QX_XML_Result* child = tree->GetFirstChild(node); child; child = tree->GetNextPeer(child)) {
        if (child->mName == sQXXML_ChartSeriesSourceTableTag()) {
            DBTableAliasCatalog* occurrences = fileUser ? fileUser->GetTableAliasCatalog() : nullptr;
            HBSerialKey<5> found;
            // The lookup fills a separate key, so a name the file does not know leaves the present
            // table in place.
            if (occurrences && occurrences->GetKeyByName(child->mValue, found, false)) SetRelatedTable(found);
        } else if (child->mName == sQXXML_ChartSeriesSourceSortListTag()) {
            // The bit is set even without a file; the sort order then keeps its present contents.
            SetApplySort(true);
            if (fileUser) {
                XMLNameBasedSortSpecReader reader(tree, *fileUser);
                reader.GetSortSpec(child, *mSortSpec);
            }
        } else if (child->mName == sQXXML_ChartSeriesSourceShowRecordGroupDataWhenSortedTag()) {
            // Text other than the true text turns the bit off. If the element is absent, the bit
            // stays as it was.
            SetShowDataForGroupsOfRecordsWhenSorted(child->mValue ==
                                                    sQXXML_ChartSeriesSourceShowRecordGroupDataWhenSortedTrue());
        }
    }
    return true;
}

HBSerialKey<5> NullSeriesSourceModel::GetRelatedTable() const {
    HBSerialKey<5> key;
    key = KNull;
    return key;
}

}  // namespace QXChart
