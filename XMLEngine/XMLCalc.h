#pragma once
// Formulas in XML, written twice under one parent: a "Calculation" element holding the
// formula text in CDATA sections, and a "DisplayCalculation" element holding the same
// formula cut into typed chunks (plain text, functions, custom functions, field references
// with their "Field" element), so a reader can show or re-map it without parsing.
// TranslateFromXML turns formula text read back into the text the file stores.

#include <vector>

#include "DBEngine/Calc/DBUnTokenizeFunctor.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace Quarn {

class DBFileUser;
class DBTableFieldNameRemap;
class Text;

class XMLCalc {
public:
    enum ChunkType { kText = 0, kFunctionRef = 1, kCustomFunctionRef = 2 };

    XMLCalc(const DBFileUser& fileUser, RefCountedObjPtr<QX_XML_Results>& tree)
        : mFileUser(fileUser), mTree(tree) {}
    ~XMLCalc() = default;

    // The "Calculation" element under the parent; for an empty formula none, or an empty
    // one when createWhenEmpty.
    QX_XML_Result* GetNode(const Text& formula, QX_XML_Result* parent, bool createWhenEmpty);
    // The "DisplayCalculation" element under the parent with the formula's chunks.
    QX_XML_Result* GetChunkNodes(const Text& formula, const HBSerialKey<5>& context, QX_XML_Result* parent);
    // Converts formula text read from XML in place (line ends, CDATA markers, renames,
    // checked by parsing in the context); errors are dropped.
    static void TranslateFromXML(unistring& text, DBTableAliasCatalog& catalog, const HBSerialKey<5>& context,
                                 bool commentOut, bool lenient, const DBTableFieldNameRemap* remap);

private:
    const DBFileUser& mFileUser;
    RefCountedObjPtr<QX_XML_Results>& mTree;
};

// Cuts text so that no piece holds "]]>": each piece fits one CDATA section, and the
// pieces joined give the text back.
class CDATAChunker {
public:
    void GetCDATAChunkList(std::vector<unistring>& out, const Text& text) const;
    static void GetCDATAChunkList(std::vector<unistring>& out, const unistring& text);
};

// Receives the pieces of an untokenized formula and writes them as chunks; plain text is
// collected until the next reference, the last of it written when the functor goes.
class QX_XML_Calc_Functor : public DBUnTokenizeFunctor {
public:
    QX_XML_Calc_Functor(const DBFileUser& fileUser, RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* parent);
    ~QX_XML_Calc_Functor() override;

    void operator()(uint16_t opcode, const unistring& text, const DBCalc* node) override;
    void operator()(uint16_t opcode, const unistring& text, const DBFieldSpec& spec) override;

    // A "Chunk" element of the type holding the text; none for an empty text unless forced.
    QX_XML_Result* CreateChunk(const char* type, const unistring& text, bool force);
    void MakeChunk(XMLCalc::ChunkType kind, const unistring& text);
    void MakeChunk(const DBFieldSpec& spec);

private:
    const DBFileUser* mFileUser;
    RefCountedObjPtr<QX_XML_Results>* mTree;
    QX_XML_Result* mParent;
    unistring mPending;
    HBSerialKey<5> mTableKey;
};

}  // namespace Quarn
