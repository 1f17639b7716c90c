/*
 * Saves, restores and labels XML import and export settings in three forms: a byte stream, the
 * attributes and children of an XML node, and the calculations of a script step. A kind value
 * (none, file, HTTP, calculation) decides which source field counts, and the stream and XML
 * writers here store only that field. The stream code writes the kind but no formula, so formulas
 * come back through the step or XML readers. In the stream and XML forms QXTranslationProfile goes
 * first, and each stream reader must then take the fields in the order its writer put them. Both
 * classes share the helpers for style sheets and formulas.
 */
#include "QXScript/Profiles/QXXMLProfiles.h"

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

// The index is the QXXMLSourceKind value, so the order here must follow the enum. The words are
// stored in XML, and changing one would make existing documents read as having no source.
const wchar_t* const kXMLTypeValues[] = {L"NoXML", L"XMLFile", L"XMLHttp", L"XMLCalculation"};
const wchar_t* const kXSLTypeValues[] = {L"NoXSL", L"XSLFile", L"XSLHttp", L"XSLCalculation"};

// The search starts at 1, so the word for "none" and an unknown word both end in kSourceNone.
// L"XMLHttp" matches at index 2 and gives kSourceHttp.
uint8_t KindFromValue(const wchar_t* const values[4], const unistring& value) {
    for (uint8_t kind = 1; kind <= 3; ++kind)
        if (value == unistring(values[kind])) return kind;
    return kSourceNone;
}

// The style sheet as the stream forms keep it: the path list for a file, the address for
// HTTP, nothing otherwise (a calculation lives in the step).
void PutStyleSheet(SwapOStream& stream, unsigned kind, const UniversalPathList& paths, const unistring& address,
                   void (*put)(SwapOStream&, const unistring&)) {
    // No marker says which payload follows. The reader knows only from the kind, which the caller
    // must already have written.
    if (kind == kSourceFile) UniversalPathListToStream(paths, stream);
    if (kind == kSourceHttp) put(stream, address);
}

// Counterpart of PutStyleSheet, to be called once the kind has been read. It returns nothing, so
// callers find a failure by testing the stream afterwards.
void GetStyleSheet(SwapIStream& stream, unsigned kind, UniversalPathList& paths, unistring& address,
                   unistring* firstName, bool (*get)(SwapIStream&, unistring&)) {
    if (kind == kSourceFile) {
        // Reading into a local list keeps the old paths when the stream fails halfway.
        UniversalPathList read;
        StreamToUniversalPathList(stream, read);
        if (!stream.GetIStream().good()) return;
        paths = read;
        // An empty list leaves the earlier name in place, because front() needs at least one
        // element.
        if (firstName && !paths.empty()) *firstName = paths.front().mName;
    } else if (kind == kSourceHttp) {
        get(stream, address);
    }
}

// "XSLType" and the style sheet's child element.
void WriteStyleSheet(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node, unsigned kind,
                     const UniversalPathList& paths, const unistring& address, const unistring& calc) {
    // The attribute is written for kind 0 as well, as "NoXSL", so a reader can tell an explicit
    // "none" from a missing attribute, which keeps its current kind.
    QX_XML_Translation::SetAttribute(tree, node, "XSLType", QXXMLImportProfile::GetXSLTypeValue(uint8_t(kind)), false);
    if (kind == kSourceHttp) {
        QX_XML_Translation::AppendChild(tree, node, "XSLHttp", address);
    } else if (kind == kSourceCalculation) {
        // An empty formula leaves only the XSLType attribute behind, with no empty XSLCalc
        // element.
        if (calc.empty()) return;
        QX_XML_Result* element = QX_XML_Translation::AppendChild(tree, node, "XSLCalc", unistring());
        QX_XML_Result* text = QX_XML_Translation::AppendChild(tree, element, "Calculation", unistring());
        // CDATA lets a formula hold characters such as < and & without escaping.
        if (tree) tree->SetValueAsCDATA(text, calc);
    } else if (kind == kSourceFile) {
        unistring joined;
        UniversalPathListToUnistring(paths, joined, kSeparator);
        QX_XML_Translation::AppendChild(tree, node, "XSLFile", joined);
    }
}

// A template because the import keeps its kind in a uint8_t and the export in a uint16_t, and a
// reference must bind to the exact type.
template <class Kind>
void ReadStyleSheet(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node, Kind& kind,
                    UniversalPathList& paths, unistring& address, unistring& calc, unistring* firstName,
                    const DBCatalogItemList* items, const ScriptStep* step) {
    unistring value;
    if (XMLGetNodeAttribute(tree, node, "XSLType", value, false)) kind = QXXMLImportProfile::GetXSLTypeFromValue(value);
    // The child elements are looked for whatever the kind says, so the fields do not depend on the
    // XSLType attribute being present.
    if (GetTextData(tree, node, "XSLFile", value)) {
        UniversalPathList list;
        UnistringToUniversalPathList(value, list, kSeparator);
        paths = list;
        if (firstName && !paths.empty()) *firstName = paths.front().mName;
    }
    GetTextData(tree, node, "XSLHttp", address);
    GetCalcData(tree, node, "XSLCalc", calc, items, step);
}

// Keeps calculation n of the step in line with the chosen kind. When the kind is not a calculation
// the slot is cleared, otherwise the formula of an earlier choice would stay in the step.
void StoreCalculation(const DBCatalogItemList& items, ScriptStep& step, bool used, const unistring& text, short n) {
    if (used) {
        HBSerialKey<5> unknown;
        unknown = KUnknown;
        (void)step.SetCalculation(items, unknown, Text(text), kDBText, n);
    } else {
        step.ClearCalculation(items, n);
    }
}

unistring CalculationText(const DBCatalogItemList& items, const ScriptStep& step, short n) {
    unistring text;
    // A nonzero result is a failure, and whatever text was produced by then is dropped, so callers
    // see an empty formula.
    if (step.GetCalculationString(items, text, n) != 0) text.clear();
    return text;
}

}  // namespace

// ---- import ----

unistring QXXMLImportProfile::GetXMLTypeValue(uint8_t kind) { return unistring(kXMLTypeValues[kind <= 3 ? kind : 0]); }
uint8_t QXXMLImportProfile::GetXMLTypeFromValue(const unistring& value) { return KindFromValue(kXMLTypeValues, value); }
// A kind above 3 falls back to index 0 instead of reading past the table, so 7 gives "NoXSL".
unistring QXXMLImportProfile::GetXSLTypeValue(uint8_t kind) { return unistring(kXSLTypeValues[kind <= 3 ? kind : 0]); }
uint8_t QXXMLImportProfile::GetXSLTypeFromValue(const unistring& value) { return KindFromValue(kXSLTypeValues, value); }

// The default accepts the settings as they are and looks at neither argument. The method is
// virtual so that a derived class can ask the user.
bool QXXMLImportProfile::GetUserSettings(File&, bool) { return true; }

// For a number other than 1 or 2, out keeps its value, so the caller should set it beforehand.
void QXXMLImportProfile::GetSecondaryError(int n, int32_t& out) const {
    if (n == 1) out = mSecondaryError1;
    if (n == 2) out = mSecondaryError2;
}

void QXXMLImportProfile::SetSecondaryError(int n, int32_t value) {
    if (n == 1) mSecondaryError1 = value;
    if (n == 2) mSecondaryError2 = value;
}

// Order in the stream: base class data, XML kind byte, path or address, style sheet kind byte,
// style sheet payload. A false result can leave the profile partly updated, since fields are
// stored as they arrive.
bool QXXMLImportProfile::Read(SwapIStream& stream) {
    if (!QXTranslationProfile::Read(stream)) return false;
    std::istream& in = stream.GetIStream();
    unsigned char kind = mXMLIndex;
    stream.GetBytes(&kind, 1);
    // Checked before the member is assigned, so a stream that ends here leaves the old kind. It
    // also stops a stale kind from choosing which payload to read next.
    if (!in.good()) return false;
    mXMLIndex = kind;
    if (mXMLIndex == kSourceFile) GetText(stream, mXMLFilePath);
    if (mXMLIndex == kSourceHttp) GetText(stream, mXMLHttpString);
    kind = mXSLIndex;
    stream.GetBytes(&kind, 1);
    if (!in.good()) return false;
    mXSLIndex = kind;
    GetStyleSheet(stream, mXSLIndex, mXSLPathList, mXSLHttpString, &mXSLFileName, &GetText);
    return in.good();
}

// Must mirror the stream Read step by step. A file source without a style sheet gives the base
// data, byte 1, the path text and byte 0. For a calculation only the byte 3 is written.
bool QXXMLImportProfile::Write(SwapOStream& stream) const {
    QXTranslationProfile::Write(stream);
    stream.PutBytes(&mXMLIndex, 1);
    if (mXMLIndex == kSourceFile) PutText(stream, mXMLFilePath);
    if (mXMLIndex == kSourceHttp) PutText(stream, mXMLHttpString);
    stream.PutBytes(&mXSLIndex, 1);
    PutStyleSheet(stream, mXSLIndex, mXSLPathList, mXSLHttpString, &PutText);
    return stream.GetOStream().good();
}

// Only a failure of the base class makes this fail. A missing XMLType leaves the kind as it was,
// which in a new profile is kSourceHttp.
bool QXXMLImportProfile::Read(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node,
                              const DBCatalogItemList* items, const ScriptStep* step) {
    if (!QXTranslationProfile::Read(tree, node, items, step)) return false;
    unistring value;
    if (XMLGetNodeAttribute(tree, node, "XMLType", value, false)) mXMLIndex = GetXMLTypeFromValue(value);
    GetTextData(tree, node, "XMLFile", mXMLFilePath);
    GetTextData(tree, node, "XMLHttp", mXMLHttpString);
    GetCalcData(tree, node, "XMLCalc", mXMLCalc, items, step);
    ReadStyleSheet(tree, node, mXSLIndex, mXSLPathList, mXSLHttpString, mXSLCalc, &mXSLFileName, items, step);
    return true;
}

void QXXMLImportProfile::Write(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node) const {
    QXTranslationProfile::Write(tree, node);
    QX_XML_Translation::SetAttribute(tree, node, "XMLType", GetXMLTypeValue(mXMLIndex), false);
    if (mXMLIndex == kSourceHttp) {
        QX_XML_Translation::AppendChild(tree, node, "XMLHttp", mXMLHttpString);
    } else if (mXMLIndex == kSourceCalculation) {
        // The empty case is skipped with a condition and not with a return as in WriteStyleSheet,
        // because the style sheet still has to be written below.
        if (!mXMLCalc.empty()) {
            QX_XML_Result* element = QX_XML_Translation::AppendChild(tree, node, "XMLCalc", unistring());
            QX_XML_Result* text = QX_XML_Translation::AppendChild(tree, element, "Calculation", unistring());
            if (tree) tree->SetValueAsCDATA(text, mXMLCalc);
        }
    } else if (mXMLIndex == kSourceFile) {
        QX_XML_Translation::AppendChild(tree, node, "XMLFile", mXMLFilePath);
    }
    WriteStyleSheet(tree, node, mXSLIndex, mXSLPathList, mXSLHttpString, mXSLCalc);
}

// Calculation 0 of the step is the XML source and 1 the style sheet, as in the matching Write. The
// kinds are not touched, so they must come from the stream or XML form. mCalcsLoaded is set even
// when both formulas turn out empty.
void QXXMLImportProfile::Read(const DBCatalogItemList& items, const ScriptStep& step) {
    mXMLCalc = CalculationText(items, step, 0);
    mXSLCalc = CalculationText(items, step, 1);
    mCalcsLoaded = true;
}

void QXXMLImportProfile::Write(const DBCatalogItemList& items, ScriptStep& step) const {
    StoreCalculation(items, step, mXMLIndex == kSourceCalculation, mXMLCalc, 0);
    StoreCalculation(items, step, mXSLIndex == kSourceCalculation, mXSLCalc, 1);
}

void QXXMLImportProfile::GetDisplayNamePrompt(unistring& out, DisplayVariant variant) const {
    // For another variant or kind, out is left as it was, unlike the secondary prompt, which
    // clears it first.
    if (variant != 3 || mXMLIndex < kSourceFile || mXMLIndex > kSourceCalculation) return;
    // Kinds 1 to 3 give texts 620 to 622, so the texts must stay in the order of the enum.
    out = EngineText(619 + mXMLIndex);
}

void QXXMLImportProfile::GetDisplayName(unistring& out, DisplayVariant variant) const {
    switch (mXMLIndex) {
    case kSourceFile: out = mXMLFilePath; break;
    case kSourceHttp:
        // Variant 1 shows the fixed word "XML", variant 0 shows text 621, the one also used as the
        // HTTP prompt, and other variants show the address itself.
        out = variant == 1 ? unistring(L"XML") : variant == 0 ? EngineText(621) : mXMLHttpString;
        break;
    case kSourceCalculation: out = variant == 1 ? unistring(L"XML") : mXMLCalc; break;
    default: out.clear(); break;
    }
}

void QXXMLImportProfile::GetDisplayNamePromptSecondary(unistring& out, DisplayVariant variant) const {
    out.clear();
    // Kinds 1 to 3 give texts 623 to 625, directly after those of the XML source.
    if (variant == 3 && mXSLIndex >= kSourceFile && mXSLIndex <= kSourceCalculation) out = EngineText(622 + mXSLIndex);
}

void QXXMLImportProfile::GetDisplayNameSecondary(unistring& out, DisplayVariant) const {
    switch (mXSLIndex) {
    // Shows only the name of the first style sheet, as the readers remembered it, not the whole
    // path list.
    case kSourceFile: out = mXSLFileName; break;
    case kSourceHttp: out = mXSLHttpString; break;
    case kSourceCalculation: out = mXSLCalc; break;
    default: out.clear(); break;
    }
}

// ---- export ----

unistring QXXMLExportProfile::GetGrammarValue(uint16_t grammar) {
    // Every grammar but 2 is written as ZVDXMLRESULT, and GetGrammarFromValue turns every unknown
    // word into 1. A grammar of 5 would therefore come back from XML as 1, while the stream form
    // keeps the number.
    return unistring(grammar == 2 ? L"ZVDDSORESULT" : L"ZVDXMLRESULT");
}

uint16_t QXXMLExportProfile::GetGrammarFromValue(const unistring& value) {
    return value == unistring(L"ZVDDSORESULT") ? 2 : 1;
}

bool QXXMLExportProfile::Read(SwapIStream& stream) {
    if (!QXTranslationProfile::Read(stream)) return false;
    // Both numbers go into locals first and are stored together after the check, so a short stream
    // changes neither.
    uint16_t grammar = mGrammar, kind = mXSLIndex;
    stream.GetSwapped(grammar);
    stream.GetSwapped(kind);
    if (!stream.GetIStream().good()) return false;
    mGrammar = grammar;
    mXSLIndex = kind;
    // No name is passed because the export keeps no separate file name. GetDisplayNameTertiary
    // takes it from the path list.
    GetStyleSheet(stream, mXSLIndex, mXSLPathList, mXSLHttpString, nullptr, &GetText);
    return stream.GetIStream().good();
}

// Grammar and kind are 16-bit values here, where the import writes its kinds as single bytes, so
// neither class can read the other's stream.
bool QXXMLExportProfile::Write(SwapOStream& stream) const {
    QXTranslationProfile::Write(stream);
    stream.PutSwapped(mGrammar);
    stream.PutSwapped(mXSLIndex);
    PutStyleSheet(stream, mXSLIndex, mXSLPathList, mXSLHttpString, &PutText);
    return stream.GetOStream().good();
}

bool QXXMLExportProfile::Read(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node,
                              const DBCatalogItemList* items, const ScriptStep* step) {
    if (!QXTranslationProfile::Read(tree, node, items, step)) return false;
    unistring value;
    if (XMLGetNodeAttribute(tree, node, "grammar", value, false)) mGrammar = GetGrammarFromValue(value);
    ReadStyleSheet(tree, node, mXSLIndex, mXSLPathList, mXSLHttpString, mXSLCalc, nullptr, items, step);
    return true;
}

void QXXMLExportProfile::Write(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node) const {
    QXTranslationProfile::Write(tree, node);
    QX_XML_Translation::SetAttribute(tree, node, "grammar", GetGrammarValue(mGrammar), false);
    WriteStyleSheet(tree, node, mXSLIndex, mXSLPathList, mXSLHttpString, mXSLCalc);
}

void QXXMLExportProfile::Read(const DBCatalogItemList& items, const ScriptStep& step) {
    // The style sheet formula is calculation 0 here, as an export has no XML source. In an import
    // it is calculation 1.
    mXSLCalc = CalculationText(items, step, 0);
}

void QXXMLExportProfile::Write(const DBCatalogItemList& items, ScriptStep& step) const {
    StoreCalculation(items, step, mXSLIndex == kSourceCalculation, mXSLCalc, 0);
}

void QXXMLExportProfile::GetDisplayNamePromptSecondary(unistring& out, DisplayVariant variant) const {
    out = variant == 3 ? EngineText(626) : unistring();
}

void QXXMLExportProfile::GetDisplayNameSecondary(unistring& out, DisplayVariant) const {
    // A grammar other than 1 or 2 passes an empty text to Quoted, so no grammar name is shown.
    out = mGrammar == 1 ? Quoted(EngineText(630)) : mGrammar == 2 ? Quoted(EngineText(631)) : Quoted(unistring());
}

void QXXMLExportProfile::GetDisplayNamePromptTertiary(unistring& out, DisplayVariant variant) const {
    out.clear();
    // Kinds 1 to 3 give texts 627 to 629. Text 626 is the grammar prompt, and 630 and 631 name the
    // grammars.
    if (variant == 3 && mXSLIndex >= kSourceFile && mXSLIndex <= kSourceCalculation) out = EngineText(626 + mXSLIndex);
}

void QXXMLExportProfile::GetDisplayNameTertiary(unistring& out, DisplayVariant) const {
    switch (mXSLIndex) {
    case kSourceHttp: out = Quoted(mXSLHttpString); break;
    case kSourceCalculation: out = mXSLCalc; break;
    // The list can be empty although the kind says file, and calling front() on an empty list is
    // undefined.
    case kSourceFile: out = Quoted(mXSLPathList.empty() ? unistring() : mXSLPathList.front().mName); break;
    default: out.clear(); break;
    }
}

}  // namespace Quarn
