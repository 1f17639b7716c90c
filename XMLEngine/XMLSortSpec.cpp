/*
 * Writes a sort order as a tree of XML elements and reads such a tree back into sort entries. The
 * writer emits ids beside the names, but the name-based reader resolves by name alone, first the
 * table occurrence and then the field within it. Reading starts at the list, goes through its
 * children one entry at a time, and hands each field and value list element to the derived class.
 * An entry starts from defaults that its child elements replace, and it is appended only once a
 * primary field has been read. Problems are reported through LogError and reading goes on.
 */
#include "XMLEngine/XMLSortSpec.h"

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/ValueLists/DBValueListCatalog.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "XMLEngine/QX_XML_Translation.h"
#include "XMLEngine/XMLCatalogMember.h"
#include "XMLEngine/XMLConstants.h"

namespace Quarn {

namespace {

constexpr char sLanguage[] = "language";
constexpr char sDescending[] = "Descending";
constexpr char sAscending[] = "Ascending";
constexpr char sCustom[] = "Custom";
constexpr char sPrimaryField[] = "PrimaryField";
constexpr char sSummaryField[] = "SummaryField";
constexpr char sValueList[] = "ValueList";
constexpr char sOverrideLanguage[] = "OverrideLanguage";
// Only the writer uses this name; the reader matches children against kQXXML_Sort, so both must
// hold the same text.
constexpr char sSort[] = "Sort";
constexpr char sMaintain[] = "Maintain";

constexpr int kMissingAttribute = 10;
constexpr int kUnexpected = 11;

// The field's element under the holder, with its own table occurrence.
void WriteField(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* holder, const DBFileUser& fileUser,
                const DBFieldSpec& spec, bool showOccurrenceIds) {
    const DBField field(fileUser, spec);
    DBTableAliasCatalog* occurrences = fileUser.GetTableAliasCatalog();
    // The holder then stays without a "Field" child, and a primary field written that way makes
    // the name-based reader drop the entry.
    if (!occurrences) return;
    const DBTableAlias occurrence(*occurrences, spec.GetTableKey());
    // The repetition is not written, which is why the reader starts its field specs at repetition
    // 1.
    XMLField(tree, field).GetNode(holder, occurrence, false, 1, true, showOccurrenceIds);
}

// An attribute's value; an empty one counts as absent.
bool Attribute(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node, const char* name,
               unistring& out) {
    const QX_XML_Result* attribute = tree->FindAttribute(XMLName(name), node);
    // The output keeps its earlier value on failure, so callers must test the result before
    // looking at it.
    if (!attribute || attribute->mValue.empty()) return false;
    out = attribute->mValue;
    return true;
}

bool IsBinary(const DBFileUser& fileUser, const DBFieldSpec& spec) {
    const DBField field(fileUser, spec);
    // Code 6 is the one XMLField::GetDataTypeVal words as "Binary".
    return field.GetFieldDefinition().mDataType == 6;
}

}  // namespace

unistring XMLSortSpecReader::smScratchUnistring;

unistring XMLSortSpec::GetSortType(const DBSortSpec::Entry& entry) {
    // The value list is tested first, so a descending entry with a value list is written as
    // "Custom" and its direction is not recorded.
    if (entry.mValueListKey != KNull) return XMLName(sCustom);
    return XMLName(entry.IsDescending() ? sDescending : sAscending);
}

QX_XML_Result* XMLSortSpec::GenerateSort(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* parent,
                                         const DBFileUser& fileUser, const DBSortSpec& spec, bool showState,
                                         bool showOccurrenceIds) {
    QX_XML_Result* list = QX_XML_Translation::AppendChild(tree, parent, sSortList, unistring());
    if (!list) return nullptr;
    // The state is "True" only when it is asked for and there are entries: an empty sort order
    // gives "False" either way. GetSortSpec does not read this attribute.
    QX_XML_Translation::SetAttribute(tree, list, sValueAttr,
                                     showState && !spec.mVector.empty() ? kQXXML_True : kQXXML_False, false);
    // The flag is stored in the negative and written in the positive, so a set kNotMaintained bit
    // becomes "False".
    QX_XML_Translation::SetAttribute(tree, list, sMaintain,
                                     (spec.mFlags & DBSortSpec::kNotMaintained) ? kQXXML_False : kQXXML_True, false);
    for (const DBSortSpec::Entry& entry : spec.mVector) {
        QX_XML_Result* sort = QX_XML_Translation::AppendChild(tree, list, sSort, unistring());
        QX_XML_Translation::SetAttribute(tree, sort, sTypeAttr, GetSortType(entry), false);
        QX_XML_Result* primary = QX_XML_Translation::AppendChild(tree, sort, sPrimaryField, unistring());
        WriteField(tree, primary, fileUser, entry.mFieldSpec, showOccurrenceIds);
        const HBSerialKey<5>& summary = entry.mSummaryFieldSpec.GetFieldKey();
        // Both marker keys mean no summary field. The reader starts the summary at KUnknown, so an
        // entry read without one is written without one again.
        if (summary != KUnknown && summary != KNull) {
            QX_XML_Result* holder = QX_XML_Translation::AppendChild(tree, sort, sSummaryField, unistring());
            WriteField(tree, holder, fileUser, entry.mSummaryFieldSpec, showOccurrenceIds);
        }
        if (entry.mValueListKey != KNull) {
            const DBValueList valueList(fileUser, entry.mValueListKey);
            XMLValueList(tree, valueList).GetNode(sort, true);
        }
        // Locale type 0 means no override, and a binary field gets no language element even when
        // its entry has one.
        if (entry.mLocaleType != 0 && !IsBinary(fileUser, entry.mFieldSpec)) {
            QX_XML_Result* language = QX_XML_Translation::AppendChild(tree, sort, sOverrideLanguage, unistring());
            const unsigned short* name = Locale::GetNonLocalizedName(entry.mLocaleType);
            // A locale without a name gives an empty value, which the reader's Attribute treats as
            // a missing one.
            QX_XML_Translation::SetAttribute(tree, language, sLanguage, name ? unistring(name) : unistring(), false);
        }
    }
    return list;
}

void XMLSortSpecReader::GetSortSpec(QX_XML_Result* list, DBSortSpec& spec) {
    // Returning here leaves the sort order untouched, its option word included.
    if (!mTree || !list) return;
    const QX_XML_Result* maintain = mTree->FindAttribute(XMLName(sMaintain), list);
    // The whole option word is replaced, not just one bit. Only the exact word "False" gives 1; a
    // missing attribute or another word gives 0.
    spec.mFlags = maintain && maintain->mValue == kQXXML_False ? 1 : 0;
    for (QX_XML_Result* child = mTree->GetFirstChild(list); child; child = child->mNextPeer) {
        if (child->mName == kQXXML_Sort) {
            // The stored form counts entries in 16 bits: a list cannot hold more.
            if (spec.mVector.size() >= XMLSortSpec::kMaxEntries) {
                // Entries already in the sort order before this call count towards the limit too.
                // The loop goes on, so each surplus "Sort" element is reported.
                LogError(list->mName, DBError(kUnexpected), child->mName);
                continue;
            }
            GetSortEntry(spec, child);
        } else {
            LogError(list->mName, DBError(kUnexpected), child->mName);
        }
    }
}

void XMLSortSpecReader::GetSortEntry(DBSortSpec& spec, QX_XML_Result* sort) {
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    // These are the values an entry keeps for children that are absent: unknown fields at
    // repetition 1, ascending order, KNull for no value list and 0 for no language.
    DBFieldSpec primary(unknown, unknown, 1), summary(unknown, unknown, 1);
    DBSortSpec::SortOrder order = DBSortSpec::kAscending;
    HBSerialKey<5> valueList;
    valueList = KNull;
    Locale::Type language = Locale::Type(0);
    (void)GetSortOrder(sort, order);
    bool havePrimary = false;
    for (QX_XML_Result* child = mTree->GetFirstChild(sort); child; child = child->mNextPeer) {
        if (child->mName == XMLName(sPrimaryField)) {
            // An unreadable primary field ends the walk, so later children are neither read nor
            // reported. If an earlier "PrimaryField" was readable, the entry is still appended
            // with what was read up to this point.
            if (!GetSortEntryFieldSpec(child, primary)) break;
            havePrimary = true;
        } else if (child->mName == XMLName(sSummaryField)) {
            (void)GetSortEntryFieldSpec(child, summary);
        } else if (child->mName == XMLName(sValueList)) {
            (void)GetSortEntryValueListKey(child, valueList);
        } else if (child->mName == XMLName(sOverrideLanguage)) {
            (void)GetSortEntryLocaleOverride(child, language);
        } else {
            LogError(sort->mName, DBError(kUnexpected), child->mName);
        }
    }
    if (havePrimary) spec.mVector.emplace_back(order, primary, valueList, summary, language);
}

bool XMLSortSpecReader::GetSortOrder(QX_XML_Result* element, DBSortSpec::SortOrder& order) {
    if (!Attribute(mTree, element, sTypeAttr, smScratchUnistring)) {
        // The order is left as the caller set it, which in GetSortEntry means ascending.
        LogError(element->mName, DBError(kMissingAttribute), sTypeAttr);
        return false;
    }
    if (smScratchUnistring == XMLName(sDescending)) {
        order = DBSortSpec::kDescending;
    } else if (smScratchUnistring == XMLName(sAscending) || smScratchUnistring == XMLName(sCustom)) {
        // "Custom" carries no direction; the value list itself comes from the entry's "ValueList"
        // child.
        order = DBSortSpec::kAscending;
    } else {
        order = DBSortSpec::kAscending;
        // An unknown word is reported but still returns true, because the result only tells
        // whether the attribute was there. The text passed is the shared scratch string, so an
        // override that keeps it must copy it.
        LogError(sTypeAttr, DBError(kUnexpected), smScratchUnistring);
    }
    return true;
}

bool XMLSortSpecReader::GetSortEntryLocaleOverride(QX_XML_Result* element, Locale::Type& language) {
    if (!Attribute(mTree, element, sLanguage, smScratchUnistring)) {
        LogError(element->mName, DBError(kMissingAttribute), sLanguage);
        return false;
    }
    const Locale::Type type = Locale::GetTypeFromNonLocalizedName(smScratchUnistring.c_str());
    // An unknown language name is not reported; the caller's value stays, which in GetSortEntry
    // means no override.
    if (type == 0) return false;
    language = type;
    return true;
}

bool XMLNameBasedSortSpecReader::GetSortEntryFieldSpec(QX_XML_Result* element, DBFieldSpec& spec) {
    QX_XML_Result* field = mTree->GetNextChildByName(XMLName(sFieldElem), element, nullptr);
    if (!field) return false;
    HBSerialKey<5> occurrence, fieldKey;
    occurrence = KUnknown;
    fieldKey = KUnknown;
    if (DBTableAliasCatalog* occurrences = mFileUser.GetTableAliasCatalog()) {
        // The lookup fills a separate key, so a failed one leaves the occurrence at KUnknown
        // whatever it did to its output.
        HBSerialKey<5> found;
        if (occurrences->GetKeyByName(mTree->GetAttribute(XMLName(sTableAliasAttr), field), found, false))
            occurrence = found;
        // Field names are looked up in the occurrence's own catalog, so without an occurrence the
        // field stays unknown too.
        if (occurrence != KUnknown) {
            RefCountedObjPtr<DBFieldCatalog> fields = occurrences->GetFieldCatalog(occurrence);
            HBSerialKey<5> named;
            if (fields && fields->GetKeyByName(mTree->GetAttribute(XMLName(sNameAttr), field), named, false))
                fieldKey = named;
        }
    }
    // A "Field" element whose names do not resolve still counts as read: a known table with an
    // unknown field gives the occurrence's key with KUnknown for the field, and the entry is kept.
    spec = DBFieldSpec(occurrence, fieldKey, spec.GetRepetition());
    return true;
}

bool XMLNameBasedSortSpecReader::GetSortEntryValueListKey(QX_XML_Result* element, HBSerialKey<5>& key) {
    // GetSortEntry ignores the result, so a name that is not found leaves KUnknown in the entry.
    // That differs from the KNull of an entry without a value list, and GetSortType still words it
    // "Custom".
    key = KUnknown;
    if (DBValueListCatalog* lists = mFileUser.GetValueListCatalog()) {
        HBSerialKey<5> found;
        if (lists->GetKeyByName(mTree->GetAttribute(XMLName(sNameAttr), element), found, false)) key = found;
    }
    return key != KUnknown;
}

}  // namespace Quarn
