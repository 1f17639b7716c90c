/*
 * Writes calculation formulas into an XML tree in two forms: the whole text in CDATA sections, or
 * a display element holding a list of typed chunks. For the chunks, the formula is tokenized and
 * then untokenized into a functor, which gathers plain text in mPending and flushes it before each
 * reference and again on destruction. The functor keeps pointers to the caller's file user and
 * tree pointer, so both must outlive it. TranslateFromXML serves the opposite direction by handing
 * its text to XMLGetCalcData.
 */
#include "XMLEngine/XMLCalc.h"


#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "XMLEngine/QX_XML_Translation.h"
#include "XMLEngine/XMLCalcData.h"
#include "XMLEngine/XMLCatalogMember.h"
#include "XMLEngine/XMLConstants.h"

namespace Quarn {

namespace {

// The untokenizer's placeholders of group 129: a custom function it cannot name, and one
// the account may not see.
constexpr unsigned long kNameTexts = 129;
constexpr unsigned long kMissingFunctionText = 59;
constexpr unsigned long kHiddenFunctionText = 93;

unistring TextOf(const Text& text) {
    unistring out;
    text.GetTextBuffer().Get(out, 0, text.GetLength());
    return out;
}

// Opcodes whose pieces are plain text: punctuation, operators, literals, comments and
// white space.
bool IsPlainText(uint16_t opcode) {
    // An opcode left out of this list is written as a function reference, unless it is 27, which
    // the functor handles separately.
    return (opcode >= 3 && opcode <= 7) || (opcode >= 11 && opcode <= 13) || opcode == 16 || opcode == 17 ||
           opcode == 19 || opcode == 26 || (opcode >= 36 && opcode <= 41) || opcode == 44 ||
           (opcode >= 65 && opcode <= 73) || opcode == 80 || opcode == 156;
}

}  // namespace

void CDATAChunker::GetCDATAChunkList(std::vector<unistring>& out, const unistring& text) {
    static const unistring kEnd(L"]]>");
    size_t from = 0;
    // Each cut falls between "]]" and ">", so no piece contains a full end marker. For "a]]>b" the
    // match is at 1, giving "a]]" and then ">b" from position 3. The search resumes on the ">"
    // itself, so no character is lost or doubled.
    for (size_t at; (at = text.find(kEnd, from)) != unistring::npos; from = at + 2)
        out.push_back(text.substr(from, at + 2 - from));
    if (from < text.size()) out.push_back(text.substr(from));
}

void CDATAChunker::GetCDATAChunkList(std::vector<unistring>& out, const Text& text) const {
    GetCDATAChunkList(out, TextOf(text));
}

QX_XML_Result* XMLCalc::GetNode(const Text& formula, QX_XML_Result* parent, bool createWhenEmpty) {
    const unistring text = TextOf(formula);
    // Without createWhenEmpty, an empty formula adds nothing to the tree and the caller gets null.
    if (text.empty())
        return createWhenEmpty ? QX_XML_Translation::AppendChild(mTree, parent, sCalculationElem, unistring())
                               : nullptr;
    std::vector<unistring> pieces;
    CDATAChunker::GetCDATAChunkList(pieces, text);
    unistring value;
    // Every piece gets a section of its own; joined in order, the sections' contents are the
    // formula again.
    for (const unistring& piece : pieces) {
        value += kQXXML_BeginCDATA;
        value += piece;
        value += kQXXML_EndCDATA;
    }
    return QX_XML_Translation::AppendChild(mTree, parent, sCalculationElem, value);
}

QX_XML_Result* XMLCalc::GetChunkNodes(const Text& formula, const HBSerialKey<5>& context, QX_XML_Result* parent) {
    // Created before the formula is looked at, so an empty formula still yields an empty display
    // element.
    QX_XML_Result* display = QX_XML_Translation::AppendChild(mTree, parent, sDisplayElem, unistring());
    if (formula.GetLength() == 0 || !display) return display;
    {
        QX_XML_Calc_Functor functor(mFileUser, mTree, display);
        DBCalcScan scanner(Locale(Locale::kSystem), mFileUser.GetTableAliasCatalog(), nullptr);
        StringSwapStream tokens;
        // If tokenizing fails, the functor receives no pieces and the display element stays
        // without chunks.
        if (scanner.Tokenize(tokens, &formula, context) == 0) {
            (void)scanner.UnTokenizeToFunctor(tokens, functor);
        }
    }  // the functor writes the text after the last reference as it goes
    return display;
}

void XMLCalc::TranslateFromXML(unistring& text, DBTableAliasCatalog& catalog, const HBSerialKey<5>& context,
                               bool commentOut, bool lenient, const DBTableFieldNameRemap* remap) {
    (void)XMLGetCalcData(text, &catalog, context, commentOut, lenient, remap);
}

QX_XML_Calc_Functor::QX_XML_Calc_Functor(const DBFileUser& fileUser, RefCountedObjPtr<QX_XML_Results>& tree,
                                         QX_XML_Result* parent)
    : mFileUser(&fileUser), mTree(&tree), mParent(parent) {
    mTableKey = KUnknown;
}

// Not forced, so a formula that ends in a reference gets no empty trailing chunk.
QX_XML_Calc_Functor::~QX_XML_Calc_Functor() { CreateChunk(sNoRefVal, mPending, false); }

void QX_XML_Calc_Functor::operator()(uint16_t opcode, const unistring& text, const DBCalc*) {
    if (IsPlainText(opcode)) {
        MakeChunk(XMLCalc::kText, text);
    } else if (opcode == 27) {
        // A placeholder arrives under the same opcode as a real custom function, so only its text
        // tells them apart. It is then typed as a plain function reference.
        const bool placeholder = text == DBResource::GetResourceString(kNameTexts, kMissingFunctionText, 1) ||
                                 text == DBResource::GetResourceString(kNameTexts, kHiddenFunctionText, 1);
        MakeChunk(placeholder ? XMLCalc::kFunctionRef : XMLCalc::kCustomFunctionRef, text);
    } else {
        MakeChunk(XMLCalc::kFunctionRef, text);
    }
}

void QX_XML_Calc_Functor::operator()(uint16_t, const unistring&, const DBFieldSpec& spec) { MakeChunk(spec); }

QX_XML_Result* QX_XML_Calc_Functor::CreateChunk(const char* type, const unistring& text, bool force) {
    // Empty text normally makes no chunk; force is for field references, whose content is added
    // afterwards as a child node.
    if (text.empty() && !force) return nullptr;
    QX_XML_Result* chunk = QX_XML_Translation::AppendChild(*mTree, mParent, sChunkElem, text);
    QX_XML_Translation::SetAttribute(*mTree, chunk, sTypeAttr, XMLName(type), false);
    return chunk;
}

void QX_XML_Calc_Functor::MakeChunk(XMLCalc::ChunkType kind, const unistring& text) {
    switch (kind) {
        case XMLCalc::kText:
            // Consecutive text pieces merge into one chunk: "1 ", "+ " and then a function give a
            // single "1 + " chunk ahead of the function's.
            mPending += text;
            return;
        case XMLCalc::kFunctionRef:
        case XMLCalc::kCustomFunctionRef:
            // The waiting text goes out first to keep the chunks in formula order, and is cleared
            // so that the next flush does not write it again.
            CreateChunk(sNoRefVal, mPending, false);
            mPending.clear();
            CreateChunk(kind == XMLCalc::kFunctionRef ? sFunctionRefVal : sCustomFunctionVal, text, false);
            return;
    }
}

void QX_XML_Calc_Functor::MakeChunk(const DBFieldSpec& spec) {
    CreateChunk(sNoRefVal, mPending, false);
    mPending.clear();
    QX_XML_Result* chunk = CreateChunk(sFieldRefVal, unistring(), true);
    mTableKey = spec.GetTableKey();
    DBTableAliasCatalog* occurrences = mFileUser->GetTableAliasCatalog();
    // Returning here, or below when there is no field catalog, leaves the field chunk in place
    // with its type but no field node inside.
    if (!occurrences) return;
    const DBTableAlias occurrence(*occurrences, mTableKey);
    RefCountedObjPtr<DBFieldCatalog> fields = mFileUser->GetFieldCatalog(mTableKey);
    if (!fields) return;
    const DBField field(*fields, spec.GetFieldKey());
    XMLField(*mTree, field).GetNode(chunk, occurrence, true, spec.GetRepetition(), true, false);
}

}  // namespace Quarn
