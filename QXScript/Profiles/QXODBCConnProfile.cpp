#include "QXScript/Profiles/QXODBCConnProfile.h"

#include "HBAM/Keys/HBKeyWords.h"
#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "DBEngine/Values/DBData.h"
#include "QXScript/Profiles/ProfileXML.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "XMLEngine/QX_XML_Translation.h"
#include "XMLEngine/XMLConstants.h"

namespace Quarn {

namespace {

constexpr unsigned long long kFromDataSourceText = 444;
constexpr unsigned long long kDataSourceText = 226;
constexpr unsigned long long kQueryText = 227;
constexpr unsigned long long kQueryCalculationText = 228;

bool Shown(QXTranslationProfile::DisplayVariant variant) { return variant == 2 || variant == 3; }

}  // namespace

QXODBCConnProfile::QXODBCConnProfile() : QXTranslationProfile(QXTranslationData::FTODBC, false) {
    SetFlag(0x8, false);
}

bool QXODBCConnProfile::IsFileDSN() const { return mDsn.starts_with(unistring(L"FILEDSN")); }

unistring QXODBCConnProfile::GetQueryTypeValue() const {
    return mQueryType == 1 ? kQXXML_Calculation : unistring(L"Query");
}

bool QXODBCConnProfile::Read(SwapIStream& stream) {
    if (!QXTranslationProfile::Read(stream)) {
        for (unistring* text : {&mDsn, &mUserName, &mPassword, &mQuery}) text->clear();
        return false;
    }
    GetText(stream, mDsn);
    GetText(stream, mUserName);
    GetText(stream, mPassword);
    uint16_t flags = mFlags;
    stream.GetSwapped(flags);
    unsigned char type = mQueryType;
    stream.GetBytes(&type, 1);
    if (!stream.GetIStream().good()) return false;
    mFlags = flags;
    mQueryType = type;
    if (mQueryType == 0) GetText(stream, mQuery);
    return stream.GetIStream().good();
}

bool QXODBCConnProfile::Write(SwapOStream& stream) const {
    QXTranslationProfile::Write(stream);
    PutText(stream, mDsn);
    PutText(stream, mUserName);
    PutText(stream, mPassword);
    stream.PutSwapped(mFlags);
    stream.PutBytes(&mQueryType, 1);
    if (mQueryType == 0) PutText(stream, mQuery);
    return stream.GetOStream().good();
}

bool QXODBCConnProfile::Read(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node,
                             const DBCatalogItemList* items, const ScriptStep* step) {
    if (!QXTranslationProfile::Read(tree, node, items, step)) return false;
    XMLGetNodeAttribute(tree, node, "dsn", mDsn, false);
    XMLGetNodeAttribute(tree, node, "UserName", mUserName, false);
    XMLGetNodeAttribute(tree, node, "password", mPassword, false);
    unistring value;
    if (XMLGetNodeAttribute(tree, node, "flags", value, false)) mFlags = static_cast<uint16_t>(value.StringToNum());
    if (XMLGetNodeAttribute(tree, node, "QueryType", value, false)) mQueryType = value == kQXXML_Calculation ? 1 : 0;
    GetCalcData(tree, node, "QueryCalc", mQueryCalc, items, step);
    GetTextData(tree, node, "Query", mQuery);
    return true;
}

void QXODBCConnProfile::Write(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node) const {
    QXTranslationProfile::Write(tree, node);
    unistring flags;
    flags.NumToString(static_cast<long long>(mFlags));
    QX_XML_Translation::SetAttribute(tree, node, "dsn", mDsn, false);
    QX_XML_Translation::SetAttribute(tree, node, "UserName", mUserName, false);
    QX_XML_Translation::SetAttribute(tree, node, "password", mPassword, false);
    QX_XML_Translation::SetAttribute(tree, node, "flags", flags, false);
    QX_XML_Translation::SetAttribute(tree, node, "QueryType", GetQueryTypeValue(), false);
    if (mQueryType == 1 && !mQueryCalc.empty()) {
        QX_XML_Result* calc = QX_XML_Translation::AppendChild(tree, node, "QueryCalc", unistring());
        QX_XML_Result* text = QX_XML_Translation::AppendChild(tree, calc, "Calculation", unistring());
        if (tree) tree->SetValueAsCDATA(text, mQueryCalc);
    } else if (mQueryType == 0 && !mQuery.empty()) {
        // The XML text ends at a NUL; the stream form keeps the whole query.
        const size_t nul = mQuery.find(static_cast<unsigned short>(0));
        QX_XML_Translation::AppendChild(tree, node, "Query", nul == unistring::npos ? mQuery : mQuery.substr(0, nul));
    }
}

void QXODBCConnProfile::Read(const DBCatalogItemList& items, const ScriptStep& step) {
    unistring text;
    if (step.GetCalculationString(items, text, 0) == 0) mQueryCalc = text;
    mCalcsLoaded = true;
}

void QXODBCConnProfile::Write(const DBCatalogItemList& items, ScriptStep& step) const {
    if (mQueryType == 1) {
        HBSerialKey<5> unknown;
        unknown = KUnknown;
        (void)step.SetCalculation(items, unknown, Text(mQueryCalc), kDBText, 0);
    } else {
        step.ClearCalculation(items, 0);
    }
}

void QXODBCConnProfile::GetDisplayNamePrompt(unistring& out, DisplayVariant variant) const {
    if (variant == 2) {
        out = EngineText(kFromDataSourceText);
    } else if (variant == 3) {
        unistring dsn;
        GetDsn(dsn);
        out = EngineText(kDataSourceText) + dsn;
    }
}

void QXODBCConnProfile::GetDisplayName(unistring& out, DisplayVariant) const { GetDsn(out); }

void QXODBCConnProfile::GetDisplayNamePromptSecondary(unistring& out, DisplayVariant variant) const {
    if (Shown(variant)) out = EngineText(mQueryType == 1 ? kQueryCalculationText : kQueryText);
}

void QXODBCConnProfile::GetDisplayNameSecondary(unistring& out, DisplayVariant variant) const {
    if (Shown(variant)) out = mQueryType == 1 ? mQueryCalc : mQuery;
}

bool QXODBCConnProfile::GetPrintString(unistring& out) const {
    unistring prompt;
    GetDisplayNamePrompt(prompt, 3);
    AppendString(out, prompt, unistring());
    AppendString(out, mQueryType == 1 ? mQueryCalc : mQuery,
                 EngineText(mQueryType == 1 ? kQueryCalculationText : kQueryText));
    return true;
}

bool QXODBCConnProfile::GetScriptString(int n, unistring& out) const {
    switch (n) {
    case 0: out = mDsn; return true;
    case 1:
    case 2: out.clear(); return true;
    case 3: out = mQuery; return true;
    default: return false;
    }
}

void QXODBCConnProfile::SetScriptString(int n, const unistring& text) {
    if (n == 0) mDsn = text;
    if (n == 3) mQuery = text;
}

}  // namespace Quarn
