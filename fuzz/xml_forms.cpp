// The input parsed as an XML tree in a scratch file: every "SortList" read into a sort
// order and written again, every "Calculation" translated, every "Font-family"
// loaded into the file's font table, every formula read written as its two forms; the tree
// is then written and parsed again. Nothing faults or hangs, whatever the bytes.
#include <cstdint>
#include <string>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "XMLEngine/XMLCalc.h"
#include "XMLEngine/XMLSortSpec.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;

namespace {

unistring Ascii(const char* text) {
    unistring out;
    out.AppendAscii(text);
    return out;
}

// The file and user that every input shares, with one table occurrence, "People", over a table
// with the fields "Name" and "Age". The occurrence's key is kept as the context the calculations
// are read in.
struct Scratch {
    Scratch()
        : setting("xmlforms.qx7"), user(*new DBFileUser(Locale(Locale::kEnglish), &setting.session, &setting.database)) {
        DBCalcScan::Setup();
        // The occurrence and the field catalog both take this one key, which is what puts "Name"
        // and "Age" in the table that "People" stands for.
        HBSerialKey<5> table(0x80);
        DBSchema schema(user);
        Check(schema.Open() == 0);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        if (!occurrences.IsOpen()) Check(occurrences.Open() == 0);
        DBTableAlias occurrence(occurrences, KNull);
        Check(occurrence.Create(nullptr) == 0);
        occurrence.SetName(Ascii("People"));
        HBSerialKey<5> local;
        local = KLocalToFile;
        occurrence.SetDefinition(local, table);
        Check(occurrence.Commit(true, nullptr) == 0);
        context = occurrence.GetKey();
        DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
        Check(fields != nullptr);
        if (!fields->Exists()) Check(fields->Create() == 0);
        if (!fields->IsOpen()) Check(fields->Open() == 0);
        for (const char* name : {"Name", "Age"}) {
            DBField field(*fields, KNull);
            Check(field.Create(nullptr) == 0);
            field.SetName(Ascii(name));
            // The first letter picks the type: "Age" gets 2, "Name" gets 1.
            field.SetDataType(DBDataType(name[0] == 'A' ? 2 : 1));
            field.SetFieldType(DBField::kNormal);
            Check(field.Commit(true, nullptr) == 0);
        }
        Check(schema.Commit(nullptr) == 0);
    }
    CatalogFuzz::Setting setting;
    DBFileUser& user;
    HBSerialKey<5> context;
};

// Visits every element, depth first, without recursion.
template <class F>
void Walk(QX_XML_Results& tree, F&& visit) {
    // Nesting depth comes from the input, so the pending nodes sit on the heap and not on the call
    // stack. The last node pushed is visited first: of the peers a, b, c the order is c with all
    // below it, then b, then a.
    std::vector<QX_XML_Result*> stack;
    for (QX_XML_Result* top = tree.GetNextPeer(nullptr); top; top = top->mNextPeer) stack.push_back(top);
    while (!stack.empty()) {
        QX_XML_Result* node = stack.back();
        stack.pop_back();
        visit(node);
        for (QX_XML_Result* child = tree.GetFirstChild(node); child; child = child->mNextPeer) stack.push_back(child);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and never destroyed, so what one input leaves in the user's
    // catalogs is there for the next.
    static Scratch& scratch = *new Scratch;
    QX_XML xml;
    RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kTreeParser);
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    if (parser->Parse(new QX_XML_InputSource(QX_XML_InputSource::kMemory,
                                             std::string(reinterpret_cast<const char*>(data), size)),
                      tree) != 0)
        return 0;
    RefCountedObjPtr<QX_XML_Results> out(new QX_XML_Results);
    // All output hangs under this one element, since an XML document may have only one at the top.
    QX_XML_Result* root = out->AppendChild(Ascii("Out"), unistring(), nullptr, nullptr, true);
    size_t visited = 0;
    Walk(*tree, [&](QX_XML_Result* node) {
        // Only the work stops here: the walk still pops the remaining nodes, and each returns at
        // once.
        if (++visited > 2000) return;  // bounded work per input
        if (node->mName == Ascii("SortList")) {
            DBSortSpec spec;
            XMLNameBasedSortSpecReader(tree, scratch.user).GetSortSpec(node, spec);
            Check(spec.mVector.size() <= XMLSortSpec::kMaxEntries);
            XMLSortSpec::GenerateSort(out, root, scratch.user, spec, true, true);
        } else if (node->mName == Ascii("Calculation")) {
            // A copy, so the parsed tree keeps its value. The formula is built after the
            // translation and holds whatever that left in the text.
            unistring text = node->mValue;
            if (text.size() > 4096) return;
            XMLCalc::TranslateFromXML(text, *scratch.user.GetTableAliasCatalog(), scratch.context, true, true, nullptr);
            XMLCalc calc(scratch.user, out);
            const Text formula(text);
            calc.GetNode(formula, root, true);
            calc.GetChunkNodes(formula, scratch.context, root);
        } else if (node->mName == Ascii("Font-family")) {
            // The id from the scratch file's font table goes straight back through the same table
            // into the output.
            const unsigned short id = tree->LoadLocalFontIDFromFontNode(node, *scratch.user.GetFontCatalog());
            out->SaveLocalFontIDToFontNode(root, *scratch.user.GetFontCatalog(), id);
        }
    });
    unistring text;
    xml.WriteBuffer(*out, text);
    // The mark for little-endian UTF-16, so each unit follows low byte first: 0x20AC is written as
    // AC 20.
    std::string bytes("\xff\xfe", 2);
    for (unsigned short c : text) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    RefCountedObjPtr<QX_XML_Results> again(new QX_XML_Results);
    // Input that failed to parse returned early, but here a failure aborts: whatever values the
    // writer was handed, its output has to parse.
    Check(parser->Parse(new QX_XML_InputSource(QX_XML_InputSource::kMemory, bytes), again) == 0);
    return 0;
}
