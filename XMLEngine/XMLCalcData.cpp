#include "XMLEngine/XMLCalcData.h"

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "XMLEngine/XMLConstants.h"

namespace Quarn {

DBError XMLGetCalcData(unistring& text, const DBTableAliasCatalog* catalog, const HBSerialKey<5>& table,
                       bool commentOut, bool lenient, const DBTableFieldNameRemap* remap) {
    DBError error;
    XMLInternalizeLineEndings(text);
    XMLStripCDATASectionTags(text);
    // Without the file there is nothing to check the text against.
    if (!catalog) return error;
    DBCalcParse parser(Locale(Locale::kSystem), catalog);
    Text styled(text);
    if (remap) {
        parser.GetScanner().SetNameRemap(remap);
        StringSwapStream tokens;
        if (parser.GetScanner().Tokenize(tokens, &styled, table) == 0) {
            Text renamed;
            if (parser.GetScanner().UnTokenize(renamed, tokens) == 0) styled.Set(renamed);
        }
        parser.GetScanner().SetNameRemap(nullptr);
    }
    parser.SetOptions(parser.GetOptions() | (lenient ? DBCalcParse::kSkipSummaryChecks : 0) |
                      DBCalcParse::kAllowSelf);
    DBBindingEnv env;
    DBCalc* tree = nullptr;
    error = DBError(parser.DoParse(tree, styled, table, env));
    env.Clear(nullptr);
    delete tree;
    styled.GetTextBuffer().Get(text, 0, styled.GetLength());
    if (error != 0 && commentOut) text = unistring(L"/*") + text + unistring(L"*/");
    return error;
}

void XMLStripCDATASectionTags(unistring& text) {
    const size_t begin = text.find(kQXXML_BeginCDATA);
    if (begin == unistring::npos || begin > 1) return;
    const size_t content = begin + kQXXML_BeginCDATA.size();
    // The section ends at its last closing marker; whatever follows it (the line end a
    // writer puts after the section) goes with it, so a section reads back as written.
    static const unistring kEnd(L"]]>");
    size_t end = text.rfind(kEnd);
    if (end == unistring::npos || end < content) end = text.size() >= content + 3 ? text.size() - 3 : content;
    text = text.substr(content, end - content);
}

void XMLInternalizeLineEndings(unistring& text) {
    constexpr unsigned short kCR = 0x0D, kLF = 0x0A;
    size_t in = 0, out = 0;
    const size_t size = text.size();
    for (; in < size && text[in] != 0; ++in, ++out) {
        const unsigned short c = text[in];
        if (c == kCR || c == kLF) {
            text[out] = kCR;
            const unsigned short pair = c == kCR ? kLF : kCR;
            if (in + 1 < size && text[in + 1] == pair) ++in;
        } else {
            text[out] = c;
        }
    }
    // What follows a NUL stays as it was, moved up by the pairs folded.
    for (; in < size; ++in, ++out) text[out] = text[in];
    text.resize(out);
}

}  // namespace Quarn
