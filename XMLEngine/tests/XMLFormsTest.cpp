// The XML forms of field and value-list references, sort orders and formulas, written from
// and read back into a real file's schema; the written text is read again by our parser
// and by Python's expat.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/tests/CalcSchemaSupport.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/tests/TestSeed.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "XMLAbstractionLayer/tests/XMLTestSupport.h"
#include "XMLEngine/QX_XML_Translation.h"
#include "XMLEngine/XMLCalc.h"
#include "XMLEngine/XMLCatalogMember.h"
#include "XMLEngine/XMLConstants.h"
#include "XMLEngine/XMLSortSpec.h"

namespace Quarn {
namespace {

using XMLTest::Folder;
using XMLTest::U;
using XMLTest::Utf8;

// Key of the base table that owns the fields. The tests reach those fields through the occurrence
// made on it, so field specs carry mOccurrence and not this key.
const HBSerialKey<5> kPeople(0x80);

// Gives each test a schema file with one table, four fields and one value list. The keys made in
// SetUp are the only link to them, and the tests build their own field and list objects from these
// keys.
class XMLFormsTest : public SchemaTest::SchemaFile {
protected:
    void SetUp() override {
        SchemaTest::SchemaFile::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        // UnSetup before Setup makes each test start the scanner afresh, after this test's string
        // resource has been opened.
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.Open(), 0);
        mOccurrence = CalcTest::MakeOccurrence(schema, "People", kPeople);
        // The third argument is the data type number and the fourth the options. Types 1, 2 and 6
        // are the text, number and container cases the tests rely on; 2 and 6 come back later as
        // the words Number and Binary.
        mName = Field(schema, "Name", 1, 0);
        mAge = Field(schema, "Age", 2, 0);
        mPhoto = Field(schema, "Photo", 6, 0);
        mExtra = Field(schema, "Extra", 1, 0);
        // The fields are committed one by one inside Field, then the schema as a whole. The value
        // list is made only after this, straight on the user and without the schema object.
        ASSERT_EQ(schema.Commit(nullptr), 0);
        mList = List("Sizes");
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the resource was opened after the base class was
        // set up, so it is closed before the base class is torn down.
        DBResource::CloseResource();
        SchemaTest::SchemaFile::TearDown();
    }
    // Makes a normal field, then opens it again by its key to give it a data type and options. The
    // checks here and in List are EXPECT, since the ASSERT macros return without a value and do
    // not compile in a function that returns one.
    HBSerialKey<5> Field(DBSchema& schema, const char* name, int dataType, unsigned long options) {
        HBSerialKey<5> key = CalcTest::MakeField(schema, kPeople, name, DBField::kNormal);
        DBFieldCatalog* fields = schema.GetFieldCatalog(kPeople, false);
        DBField field(*fields, key);
        EXPECT_EQ(field.Open(), 0);
        field.SetDataType(DBDataType(dataType));
        // With options of 0 the field keeps whatever options its creation gave it.
        if (options) field.SetOptions(options);
        EXPECT_EQ(field.Commit(true, nullptr), 0);
        return key;
    }
    HBSerialKey<5> List(const char* name) {
        // The list starts on KUnknown because it has no key of its own yet; the real key is read
        // from it with GetKey after Create and Commit.
        DBValueList list(*mUser, KUnknown);
        EXPECT_EQ(list.Create(nullptr), 0);
        EXPECT_EQ(list.SetName(U(name)), 0);
        EXPECT_EQ(list.Commit(true, nullptr), 0);
        HBSerialKey<5> key;
        key = list.GetKey();
        return key;
    }
    // Turns the whole tree into UTF-8 text. The tests compare this text directly, so a tree should
    // hold just the element under test.
    std::string Written(const RefCountedObjPtr<QX_XML_Results>& tree) {
        QX_XML xml;
        unistring text;
        xml.WriteBuffer(*tree, text);
        return Utf8(text);
    }
    // The written text parsed again by our parser.
    RefCountedObjPtr<QX_XML_Results> Reparse(const RefCountedObjPtr<QX_XML_Results>& tree) {
        // The file stays in the folder under this name after the call. The formula test depends on
        // that: it hands the same forms.xml to the Python parser. Each call overwrites the text of
        // the one before.
        const std::string path = mFolder.Write("forms.xml", Written(tree));
        QX_XML xml;
        RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kTreeParser);
        RefCountedObjPtr<QX_XML_Results> back(new QX_XML_Results);
        EXPECT_EQ(parser->Parse(parser->CreateInputSourceFromLocation(U(path), true), back), 0);
        return back;
    }
    // Names a field as seen through the People occurrence. The repetition counts from 1, which is
    // also the value that the written form leaves out.
    DBFieldSpec Spec(const HBSerialKey<5>& field, short repetition = 1) {
        return DBFieldSpec(mOccurrence, field, repetition);
    }

    Folder mFolder;
    HBSerialKey<5> mOccurrence, mName, mAge, mPhoto, mExtra, mList;
};

TEST_F(XMLFormsTest, FieldAndValueListReferences) {
    DBTableAliasCatalog& occurrences = *mUser->GetTableAliasCatalog();
    const DBTableAlias occurrence(occurrences, mOccurrence);
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    // This tree and its root are used only by the KNull case near the end; the other cases write
    // to trees of their own.
    QX_XML_Result* root = tree->AppendChild(U("R"), U(""), nullptr, nullptr, true);
    const std::string id = std::to_string(mName.GetSerialKeyValue());
    const std::string extraId = std::to_string(mExtra.GetSerialKeyValue());
    const std::string tableId = std::to_string(mOccurrence.GetSerialKeyValue());
    const DBField name(*mUser, Spec(mName));
    // The supplemental bit as the definition carries it (a field of an external table).
    DBField extra(*mUser, Spec(mExtra));
    // The bit is added to the options already there and is not committed, so just this object
    // carries it and the field stored in the file is unchanged.
    extra.SetOptions(extra.GetOptions() | DBField::kSupplemental);
    // The rows fix the order of the attributes as well as their values: tableId, table, id, then
    // shadowType or repetition, and name last. Repetition is written for 2 and for 0 but left out
    // for 1.
    const struct {
        // A reference, so the field objects must be declared before the table and outlive it.
        const DBField& field;
        short repetition;
        bool showId, showTableId;
        std::string written;
    } cases[] = {
        {name, 2, true, false, "<Field table=\"People\" id=\"" + id + "\" repetition=\"2\" name=\"Name\"></Field>"},
        {name, 1, true, false, "<Field table=\"People\" id=\"" + id + "\" name=\"Name\"></Field>"},
        {name, 0, false, true, "<Field tableId=\"" + tableId + "\" table=\"People\" repetition=\"0\" name=\"Name\"></Field>"},
        {extra, 1, true, false,
         "<Field table=\"People\" id=\"" + extraId + "\" shadowType=\"Supplemental\" name=\"Extra\"></Field>"},
    };
    for (const auto& c : cases) {
        RefCountedObjPtr<QX_XML_Results> one(new QX_XML_Results);
        // A null parent puts the element at the top of a new tree, so the written text is that one
        // element and nothing else.
        XMLField(one, c.field).GetNode(nullptr, occurrence, true, c.repetition, c.showId, c.showTableId);
        EXPECT_EQ(Written(one), c.written);
    }
    // The full form: kind and data type words; a data type without a word is empty.
    const DBField age(*mUser, Spec(mAge)), photo(*mUser, Spec(mPhoto));
    EXPECT_EQ(Utf8(XMLField::GetTypeVal(age)), "Normal");
    EXPECT_EQ(Utf8(XMLField::GetDataTypeVal(age)), "Number");
    EXPECT_EQ(Utf8(XMLField::GetDataTypeVal(photo)), "Binary");
    RefCountedObjPtr<QX_XML_Results> full(new QX_XML_Results);
    // This overload takes no occurrence, so the expected text has no table attribute. The
    // repetition of 1 is left out here too.
    XMLField(full, age).GetNode(nullptr, false, true, true, false, 1, false);
    EXPECT_EQ(Written(full), "<Field dataType=\"Number\" fieldType=\"Normal\" name=\"Age\"></Field>");
    // A KNull field writes nothing; the occurrence form then sets nothing.
    HBSerialKey<5> nullKey;
    nullKey = KNull;
    const DBField none(*mUser, DBFieldSpec(mOccurrence, nullKey, 1));
    // Both id flags are on and a parent is given, yet the result must be null: without a field
    // there is no element to carry the attributes.
    EXPECT_EQ(XMLField(tree, none).GetNode(root, occurrence, true, 1, true, true), nullptr);

    const DBValueList list(*mUser, mList);
    RefCountedObjPtr<QX_XML_Results> lists(new QX_XML_Results);
    XMLValueList(lists, list).GetNode(nullptr, true);
    // The key is written as its decimal number, the same way as the field ids above.
    EXPECT_EQ(Written(lists), "<ValueList id=\"" + std::to_string(mList.GetSerialKeyValue()) + "\" name=\"Sizes\"></ValueList>");
}

TEST_F(XMLFormsTest, FourCharacterCodes) {
    EXPECT_EQ(XMLScriptUtils::GetAsQuadChar(U("TEXT")), QuadChar("TEXT"));
    EXPECT_EQ(XMLScriptUtils::GetAsQuadChar(U("")), QuadChar("????"));
    EXPECT_EQ(Utf8(XMLScriptUtils::GetAttribAsUnistring(XMLScriptUtils::GetAsQuadChar(U("AB")))), "AB");
    EXPECT_EQ(Utf8(XMLScriptUtils::GetAttribAsUnistring(QuadChar(QuadChar::Pack('A', 0, 'B', 'C')))), "ABC");
    // Every code without zero bytes goes there and back (a sample of them).
    std::mt19937 random(TestSeed());
    // Bytes are drawn from 1 to 255. Zero has to stay out because it is dropped on the way to
    // text: A, 0, B, C would become ABC and come back as a different code. Values above 127 are
    // included, so a byte that was sign-extended on the way would show up.
    for (int i = 0; i < 5000; ++i) {
        const QuadChar code(QuadChar::Pack(char(1 + random() % 255), char(1 + random() % 255), char(1 + random() % 255),
                                           char(1 + random() % 255)));
        EXPECT_EQ(XMLScriptUtils::GetAsQuadChar(XMLScriptUtils::GetAttribAsUnistring(code)), code);
    }
}

// A reader that keeps its reports.
class Recording : public XMLNameBasedSortSpecReader {
public:
    using XMLNameBasedSortSpecReader::XMLNameBasedSortSpecReader;
    // Each report is flattened to three words in the order of the calls: where, error code, what.
    // The overload shows in the words: "Sort 10 type" is an element and an attribute, "SortList 11
    // sort" an element and a child, "type 11 descending" an attribute and its value.
    std::vector<std::string> reports;
    void LogError(const unistring& element, const DBError& error, const unistring& child) override {
        reports.push_back(Utf8(element) + " " + std::to_string(error.Code()) + " " + Utf8(child));
    }
    void LogError(const unistring& element, const DBError& error, const char* attribute) override {
        reports.push_back(Utf8(element) + " " + std::to_string(error.Code()) + " " + attribute);
    }
    void LogError(const char* attribute, const DBError& error, const unistring& value) override {
        reports.push_back(std::string(attribute) + " " + std::to_string(error.Code()) + " " + Utf8(value));
    }
};

TEST_F(XMLFormsTest, SortOrdersReadBackAsWritten) {
    const std::string seedText = std::to_string(TestSeed());
    // One generator feeds all the rounds, so a failing round can be repeated only by starting from
    // round 0 with the printed seed.
    std::mt19937 random(TestSeed());
    HBSerialKey<5> none;
    none = KNull;
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    const HBSerialKey<5> fields[] = {mName, mAge, mPhoto};
    for (int round = 0; round < 40; ++round) {
        DBSortSpec spec;
        // Both values of the flag are tried: 0 is written as Maintain "True" and 1 as "False".
        spec.mFlags = random() % 2;
        const int entries = 1 + int(random() % 4);
        for (int i = 0; i < entries; ++i) {
            const HBSerialKey<5> field = fields[random() % 3];
            const bool byList = random() % 3 == 0;
            const bool withSummary = random() % 3 == 0;
            const Locale::Type language = random() % 2 ? Locale::Type(Locale::kEnglish) : Locale::Type(0);
            // What an entry lacks is spelled in three ways: no value list is KNull, no summary
            // field is a spec with both keys KUnknown, and no language is type 0. The reader must
            // return exactly these values, or the comparison below fails.
            spec.mVector.emplace_back(random() % 2 ? DBSortSpec::kDescending : DBSortSpec::kAscending, Spec(field),
                                      byList ? mList : none, withSummary ? Spec(mAge) : DBFieldSpec(unknown, unknown, 1),
                                      language);
        }
        RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
        QX_XML_Result* root = QX_XML_Translation::AppendChild(tree, nullptr, "Root", unistring());
        XMLSortSpec::GenerateSort(tree, root, *mUser, spec, true, false);
        RefCountedObjPtr<QX_XML_Results> back = Reparse(tree);
        DBSortSpec read;
        XMLNameBasedSortSpecReader reader(back, *mUser);
        // GetNextPeer on null gives the top element, here Root, and its first child is the sort
        // list. In the tests below the list itself is the top element, so they leave out the
        // second step.
        reader.GetSortSpec(back->GetFirstChild(back->GetNextPeer(nullptr)), read);
        // Up to the form's rules: an entry by a value list reads ascending; a container
        // field keeps no language.
        DBSortSpec expected = spec;
        // Adjusts the written spec to what the text can carry. An entry by value list is written
        // with the type "Custom" in place of a direction, so a descending one has lost its
        // direction by the time it is read.
        for (DBSortSpec::Entry& e : expected.mVector) {
            if (e.mValueListKey != KNull) e.mSortOrder = DBSortSpec::kAscending;
            if (e.mFieldSpec.GetFieldKey() == mPhoto) e.mLocaleType = Locale::Type(0);
        }
        EXPECT_EQ(read, expected) << "seed " << seedText << " round " << round << "\n" << Written(tree);
    }
}

TEST_F(XMLFormsTest, SortOrderEdgeCases) {
    // An empty sort order.
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    DBSortSpec empty;
    QX_XML_Result* list = XMLSortSpec::GenerateSort(tree, nullptr, *mUser, empty, true, false);
    EXPECT_EQ(Written(tree), "<SortList Maintain=\"True\" value=\"False\"></SortList>");
    DBSortSpec read;
    // Set to a value that is neither of the expected ones, so the 0 below proves that reading an
    // empty list still sets the flags and does not merely leave them alone.
    read.mFlags = 7;
    XMLNameBasedSortSpecReader(tree, *mUser).GetSortSpec(list, read);
    EXPECT_TRUE(read.mVector.empty());
    EXPECT_EQ(read.mFlags, 0);

    // Descending by a value list is "Custom"; a container's language is left out.
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    DBSortSpec spec;
    // Both entries ask for English. The first is on a text field and keeps it; the second is on
    // the container field and must lose it.
    spec.mVector.emplace_back(DBSortSpec::kDescending, Spec(mName), mList, DBFieldSpec(unknown, unknown, 1),
                              Locale::Type(Locale::kEnglish));
    HBSerialKey<5> none;
    none = KNull;
    spec.mVector.emplace_back(DBSortSpec::kAscending, Spec(mPhoto), none, DBFieldSpec(unknown, unknown, 1),
                              Locale::Type(Locale::kEnglish));
    RefCountedObjPtr<QX_XML_Results> two(new QX_XML_Results);
    XMLSortSpec::GenerateSort(two, nullptr, *mUser, spec, true, false);
    const std::string text = Written(two);
    EXPECT_NE(text.find("<Sort type=\"Custom\">"), std::string::npos) << text;
    EXPECT_EQ(text.find("<OverrideLanguage "), text.rfind("<OverrideLanguage ")) << text;  // once only
    // The check above also holds when neither search finds anything, so this one is needed to
    // prove that the single element is there.
    EXPECT_NE(text.find("<OverrideLanguage language=\"English\">"), std::string::npos) << text;

    // Hand-written lists and the reports they give.
    const struct {
        const char* xml;
        // Entries added by the list, on top of the one already in the spec. An unknown or missing
        // type is reported but the entry is kept. A Sort with an empty PrimaryField gives neither
        // entry nor report, and one with a foreign child gives a report but no entry.
        size_t entries;
        // The flag is 1 only for the value "False". The attribute name is matched without regard
        // to case but the value is not: MAINTAIN="False" gives 1, while Maintain="false" and a
        // missing attribute both give 0.
        uint16_t flags;
        // Reports in the order the reader makes them. Unknown names of tables, lists and
        // languages, such as Klingon, are not reported at all.
        std::vector<std::string> reports;
    } cases[] = {
        {"<SortList Maintain=\"false\"><Sort type=\"descending\"><PrimaryField><Field table=\"People\" "
         "name=\"Name\"/></PrimaryField></Sort></SortList>",
         1, 0, {"type 11 descending"}},
        {"<SortList MAINTAIN=\"False\"><Sort><PrimaryField><Field table=\"People\" name=\"Age\"/></PrimaryField>"
         "<OverrideLanguage language=\"Klingon\"/></Sort><sort/></SortList>",
         1, 1, {"Sort 10 type", "SortList 11 sort"}},
        {"<SortList><Sort type=\"Ascending\"><PrimaryField/></Sort><Sort type=\"Ascending\"><Other/></Sort></SortList>",
         0, 0, {"Sort 11 Other"}},
        {"<SortList><Sort type=\"Ascending\"><PrimaryField><Field table=\"Nobody\" name=\"Name\"/></PrimaryField>"
         "<ValueList name=\"Gone\"/></Sort></SortList>",
         1, 0, {}},
    };
    for (const auto& c : cases) {
        // Each row overwrites the same file, so it must be parsed before the next one is written.
        const std::string path = mFolder.Write("sort.xml", c.xml);
        QX_XML xml;
        RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kTreeParser);
        RefCountedObjPtr<QX_XML_Results> parsed(new QX_XML_Results);
        ASSERT_EQ(parser->Parse(parser->CreateInputSourceFromLocation(U(path), true), parsed), 0);
        DBSortSpec into;
        into.mVector.emplace_back();  // appended to, never replaced
        Recording reader(parsed, *mUser);
        reader.GetSortSpec(parsed->GetNextPeer(nullptr), into);
        EXPECT_EQ(into.mVector.size(), 1 + c.entries) << c.xml;
        EXPECT_EQ(into.mFlags, c.flags) << c.xml;
        EXPECT_EQ(reader.reports, c.reports) << c.xml;
    }
    // Unknown names give KUnknown keys; an unknown value list is not KNull, so it writes
    // back as a custom order.
    const std::string path = mFolder.Write("unknown.xml", cases[3].xml);
    QX_XML xml;
    RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kTreeParser);
    RefCountedObjPtr<QX_XML_Results> parsed(new QX_XML_Results);
    ASSERT_EQ(parser->Parse(parser->CreateInputSourceFromLocation(U(path), true), parsed), 0);
    DBSortSpec unknownRead;
    XMLNameBasedSortSpecReader(parsed, *mUser).GetSortSpec(parsed->GetNextPeer(nullptr), unknownRead);
    // Stops the test here if there is no entry, as the lines below index the first one.
    ASSERT_EQ(unknownRead.mVector.size(), 1u);
    EXPECT_EQ(unknownRead.mVector[0].mFieldSpec.GetTableKey(), KUnknown);
    EXPECT_EQ(unknownRead.mVector[0].mFieldSpec.GetFieldKey(), KUnknown);
    EXPECT_EQ(unknownRead.mVector[0].mValueListKey, KUnknown);
    EXPECT_EQ(Utf8(XMLSortSpec::GetSortType(unknownRead.mVector[0])), "Custom");
}

TEST_F(XMLFormsTest, FormulasAsTextAndAsChunks) {
    const struct {
        const char* formula;
        // Text chunks keep the formula's own spaces. "Abs ( Age ) + 1" splits into the function
        // Abs, the text " ( ", the field, and the text " ) + 1"; a quoted string stays inside the
        // text chunk around it.
        std::string chunks;  // type:text per chunk, "F" for a field reference
    } cases[] = {
        {"Name & \"x]]>y\"", "F|NoRef: & \"x]]>y\""},
        {"Name", "F"},
        {"Abs ( Age ) + 1", "FunctionRef:Abs|NoRef: ( |F|NoRef: ) + 1"},
        {"Abs(Int(Age))", "FunctionRef:Abs|NoRef:(|FunctionRef:Int|NoRef:(|F|NoRef:))"},
        {"Length ( Name ) & \"tail\"", "FunctionRef:Length|NoRef: ( |F|NoRef: ) & \"tail\""},
    };
    for (const auto& c : cases) {
        const Text formula(U(c.formula));
        RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
        // Both forms of the formula go under this root: the plain text as "Calculation" and the
        // chunks as a separate display node.
        QX_XML_Result* root = QX_XML_Translation::AppendChild(tree, nullptr, "Root", unistring());
        XMLCalc calc(*mUser, tree);
        ASSERT_NE(calc.GetNode(formula, root, false), nullptr);
        QX_XML_Result* display = calc.GetChunkNodes(formula, mOccurrence, root);
        ASSERT_NE(display, nullptr);
        std::string chunks;
        for (QX_XML_Result* chunk = tree->GetFirstChild(display); chunk; chunk = chunk->mNextPeer) {
            const std::string type = Utf8(tree->GetAttribute(U("type"), chunk));
            if (!chunks.empty()) chunks += "|";
            if (type == "FieldRef") {
                chunks += "F";
                // A field chunk has no text of its own and names the field in a child element,
                // while any other chunk must have text.
                EXPECT_TRUE(chunk->mValue.empty());
                const QX_XML_Result* field = tree->GetFirstChild(chunk);
                ASSERT_NE(field, nullptr) << c.formula;
                EXPECT_EQ(Utf8(tree->GetAttribute(U("table"), field)), "People");
            } else {
                EXPECT_FALSE(chunk->mValue.empty()) << c.formula;
                chunks += type + ":" + Utf8(chunk->mValue);
            }
        }
        EXPECT_EQ(chunks, c.chunks) << c.formula;

        // Read back: the sections joined are the formula, in our parser and in expat.
        RefCountedObjPtr<QX_XML_Results> back = Reparse(tree);
        // Starts from the top element with no previous child, which finds the first "Calculation"
        // under Root.
        const QX_XML_Result* calculation = back->GetNextChildByName(U("Calculation"), back->GetNextPeer(nullptr), nullptr);
        ASSERT_NE(calculation, nullptr);
        EXPECT_EQ(Utf8(calculation->mValue), c.formula);
        std::string python;
        // Reads the forms.xml that Reparse has just written, so this must come after Reparse and
        // before the next formula.
        ASSERT_EQ(XMLTest::Reference("tree", mFolder.Path("forms.xml"), python), 0);
        // The text is compared as hex, so quotes, brackets and spaces in the formula cannot be
        // mistaken for the tabs and line ends of the listing.
        EXPECT_NE(python.find("1\tCalculation\t\t" + XMLTest::Hex(c.formula) + "\n"), std::string::npos) << python;
        // Translated, it tokenizes to the same stream as the formula.
        unistring text = calculation->mValue;
        // Works in place on the copy. Comparing token streams below, and not the two texts, allows
        // the translation to differ in spelling so long as the scanner sees the same formula.
        XMLCalc::TranslateFromXML(text, *mUser->GetTableAliasCatalog(), mOccurrence, false, true, nullptr);
        DBCalcScan scanner(Locale(Locale::kSystem), mUser->GetTableAliasCatalog(), nullptr);
        StringSwapStream a, b;
        const Text translated(text);
        ASSERT_EQ(scanner.Tokenize(a, &formula, mOccurrence), 0);
        ASSERT_EQ(scanner.Tokenize(b, &translated, mOccurrence), 0);
        EXPECT_EQ(a.str(), b.str()) << c.formula;
    }
    // An empty formula: no "Calculation", an empty "DisplayCalculation".
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    XMLCalc calc(*mUser, tree);
    // The last argument decides what an empty formula gives: false gives no node, true gives a
    // node without text.
    EXPECT_EQ(calc.GetNode(Text(), nullptr, false), nullptr);
    EXPECT_NE(calc.GetNode(Text(), nullptr, true), nullptr);
    QX_XML_Result* display = calc.GetChunkNodes(Text(), mOccurrence, nullptr);
    EXPECT_EQ(tree->GetFirstChild(display), nullptr);

    std::vector<unistring> pieces;
    // A CDATA section ends at the first "]]>", so the text is cut between "]]" and ">" each time
    // they meet. "a]]>b]]>" becomes "a]]", ">b]]" and ">": no piece holds the end mark, and the
    // pieces joined give the text back.
    CDATAChunker::GetCDATAChunkList(pieces, U("a]]>b]]>"));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(Utf8(pieces[0]), "a]]");
    EXPECT_EQ(Utf8(pieces[1]), ">b]]");
    EXPECT_EQ(Utf8(pieces[2]), ">");
}

}  // namespace
}  // namespace Quarn
