#include "QXScript/Profiles/QXExcelProfile.h"

#include <cstring>

#include "HBAM/Keys/HBKeyWords.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "QXScript/Profiles/ProfileXML.h"
#include "Support/Runtime/SwapStreams.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "XMLEngine/QX_XML_Translation.h"

namespace Quarn {

namespace {

constexpr unsigned long long kImportFromText = 211;
constexpr unsigned long long kWorksheetText = 49;
constexpr unsigned long long kRangeText = 50;
constexpr unsigned long long kLorvaTableText = 51;
constexpr unsigned long long kLorvaLibraryText = 237;

bool Shown(QXTranslationProfile::DisplayVariant variant) { return variant == 2 || variant == 3; }

unistring Number(long long value) {
    unistring text;
    text.NumToString(value);
    return text;
}

}  // namespace

// ---- workbook ----

bool QXExcelProfile::Read(SwapIStream& stream) {
    mWorksheetIndex = 0;
    mWorksheetName.clear();
    mFileName.clear();
    if (!QXTranslationProfile::Read(stream)) return false;
    uint32_t index = 0;
    stream.GetSwapped(index);
    if (!stream.GetIStream().good()) return false;
    mWorksheetIndex = index;
    GetText(stream, mWorksheetName);
    GetText(stream, mFileName);
    return stream.GetIStream().good();
}

bool QXExcelProfile::Write(SwapOStream& stream) const {
    QXTranslationProfile::Write(stream);
    stream.PutSwapped(mWorksheetIndex);
    PutText(stream, mWorksheetName);
    PutText(stream, mFileName);
    return stream.GetOStream().good();
}

bool QXExcelProfile::Read(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node,
                          const DBCatalogItemList* items, const ScriptStep* step) {
    if (!QXTranslationProfile::Read(tree, node, items, step)) return false;
    unistring value;
    if (XMLGetNodeAttribute(tree, node, "SelectedSheet", value, false))
        mWorksheetIndex = static_cast<uint32_t>(value.StringToNum());
    XMLGetNodeAttribute(tree, node, "WorksheetName", mWorksheetName, false);
    XMLGetNodeAttribute(tree, node, "FileName", mFileName, false);
    return true;
}

void QXExcelProfile::Write(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node) const {
    QXTranslationProfile::Write(tree, node);
    QX_XML_Translation::SetAttribute(tree, node, "SelectedSheet", Number(mWorksheetIndex), false);
    QX_XML_Translation::SetAttribute(tree, node, "WorksheetName", mWorksheetName, false);
    QX_XML_Translation::SetAttribute(tree, node, "FileName", mFileName, false);
}

void QXExcelProfile::GetDisplayNamePrompt(unistring& out, DisplayVariant variant) const {
    out = variant == 2 ? EngineText(kImportFromText) : unistring();
}

void QXExcelProfile::GetDisplayName(unistring& out, DisplayVariant variant) const {
    out = Shown(variant) ? Quoted(mFileName) : unistring();
}

void QXExcelProfile::GetDisplayNamePromptSecondary(unistring& out, DisplayVariant variant) const {
    out = Shown(variant) ? EngineText((mWorksheetIndex & kNamedRange) ? kRangeText : kWorksheetText) : unistring();
}

void QXExcelProfile::GetDisplayNameSecondary(unistring& out, DisplayVariant variant) const {
    out = Shown(variant) ? Quoted(mWorksheetName) : unistring();
}

// ---- database ----

QXDatabaseProfile::QXDatabaseProfile() : QXTranslationProfile(QXTranslationData::FTQXDsr, false) {
    mTableKey = KUnknown;
}

void QXDatabaseProfile::SetTableKey(const HBAbstractKey& key) {
    if (key.Length() <= 5) mTableKey = key;
}

bool QXDatabaseProfile::Read(SwapIStream& stream) {
    mTableKey = KUnknown;
    if (!QXTranslationProfile::Read(stream)) return false;
    unsigned char bytes[6] = {};
    stream.Get(bytes, sizeof bytes);
    // A key that is cut or ends early is no key: the profile keeps the unknown table.
    if (!stream.GetIStream().good()) return false;
    std::memcpy(mTableKey.mKeyString, bytes, sizeof bytes);
    return true;
}

bool QXDatabaseProfile::Write(SwapOStream& stream) const {
    QXTranslationProfile::Write(stream);
    stream.PutBytes(mTableKey.Bytes(), mTableKey.Length() + 1u);
    return stream.GetOStream().good();
}

bool QXDatabaseProfile::Read(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node,
                             const DBCatalogItemList* items, const ScriptStep* step) {
    if (!QXTranslationProfile::Read(tree, node, items, step)) return false;
    unistring value;
    if (XMLGetNodeAttribute(tree, node, "table", value, false)) {
        const long long serial = value.StringToNum();
        HBSerialKey<5> key;
        // A number the key cannot hold leaves the table as it was.
        if (serial >= 0 && key.SetSerialKeyValue(static_cast<uint64_t>(serial))) mTableKey = key;
    }
    return true;
}

void QXDatabaseProfile::Write(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node) const {
    QXTranslationProfile::Write(tree, node);
    QX_XML_Translation::SetAttribute(tree, node, "table", Number(static_cast<long long>(mTableKey.GetSerialKeyValue())),
                                     false);
}

// ---- Lorva ----

bool QXLorvaProfile::Read(SwapIStream& stream) {
    for (unistring* text : {&mSelectedLib, &mSelectedLibName, &mSelectedTable, &mSelectedTableName,
                            &mSelectedPassword})
        text->clear();
    mIsCollection = false;
    if (!QXTranslationProfile::Read(stream)) return false;
    for (unistring* text : {&mSelectedLib, &mSelectedLibName, &mSelectedTable, &mSelectedTableName})
        GetText(stream, *text);
    unsigned char collection = 0;
    stream.GetBytes(&collection, 1);
    std::istream& in = stream.GetIStream();
    if (!in.good()) return false;
    mIsCollection = collection != 0;
    // A profile stored without a password ends here.
    if (in.peek() == std::char_traits<char>::eof()) {
        in.clear(in.rdstate() & ~std::ios_base::eofbit);
        return true;
    }
    GetText(stream, mSelectedPassword);
    return in.good();
}

bool QXLorvaProfile::Write(SwapOStream& stream) const {
    QXTranslationProfile::Write(stream);
    for (const unistring* text : {&mSelectedLib, &mSelectedLibName, &mSelectedTable, &mSelectedTableName})
        PutText(stream, *text);
    const unsigned char collection = mIsCollection ? 1 : 0;
    stream.PutBytes(&collection, 1);
    if (!mSelectedPassword.empty()) PutText(stream, mSelectedPassword);
    return stream.GetOStream().good();
}

bool QXLorvaProfile::Read(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node,
                          const DBCatalogItemList* items, const ScriptStep* step) {
    if (!QXTranslationProfile::Read(tree, node, items, step)) return false;
    XMLGetNodeAttribute(tree, node, "SelectedLorvaLib", mSelectedLib, false);
    XMLGetNodeAttribute(tree, node, "SelectedLorvaLibName", mSelectedLibName, false);
    XMLGetNodeAttribute(tree, node, "SelectedLorvaTable", mSelectedTable, false);
    XMLGetNodeAttribute(tree, node, "SelectedLorvaTableName", mSelectedTableName, false);
    unistring collection;
    mIsCollection = XMLGetNodeAttribute(tree, node, "SelectedTableIsCollection", collection, false) &&
                    XMLIsTrue(collection);
    XMLGetNodeAttribute(tree, node, "SelectedPassword", mSelectedPassword, false);
    return true;
}

void QXLorvaProfile::Write(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node) const {
    QXTranslationProfile::Write(tree, node);
    QX_XML_Translation::SetAttribute(tree, node, "SelectedLorvaLib", mSelectedLib, false);
    QX_XML_Translation::SetAttribute(tree, node, "SelectedLorvaLibName", mSelectedLibName, false);
    QX_XML_Translation::SetAttribute(tree, node, "SelectedLorvaTable", mSelectedTable, false);
    QX_XML_Translation::SetAttribute(tree, node, "SelectedLorvaTableName", mSelectedTableName, false);
    QX_XML_Translation::SetAttribute(tree, node, "SelectedTableIsCollection", Bool(mIsCollection), false);
    QX_XML_Translation::SetAttribute(tree, node, "SelectedPassword", mSelectedPassword, false);
}

void QXLorvaProfile::GetDisplayNamePrompt(unistring& out, DisplayVariant variant) const {
    out = variant == 2 ? EngineText(kImportFromText) : unistring();
}

void QXLorvaProfile::GetDisplayName(unistring& out, DisplayVariant variant) const {
    out = Shown(variant) ? Quoted(EngineText(kLorvaLibraryText)) : unistring();
}

void QXLorvaProfile::GetDisplayNamePromptSecondary(unistring& out, DisplayVariant variant) const {
    out = Shown(variant) ? EngineText(kLorvaTableText) : unistring();
}

void QXLorvaProfile::GetDisplayNameSecondary(unistring& out, DisplayVariant variant) const {
    out = Shown(variant) ? Quoted(mSelectedTableName) : unistring();
}

}  // namespace Quarn
