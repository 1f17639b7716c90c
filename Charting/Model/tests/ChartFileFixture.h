/*
 * Builds a fresh database and layout for each test, closes and opens them again on demand, and
 * hands out models and trees to work on. Session, file, layout and object list form a chain in
 * which the later links depend on the earlier ones, so they are made in that order and let go in
 * reverse by Reopen and TearDown. The chart itself is remembered by its index, since the object
 * list is fetched anew after a reopen. Trees make their round trip as plain text in a file, so a
 * test that uses Reparse checks what the parser really sees.
 */
#pragma once
// A real database file for chart model tests: a table "Main" related to "Child" (fields
// named "Key" and "Value"), a layout with a chart object, and the XML helpers that write
// a tree as text, parse it again with our parser, and list an element's children.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Charting/Calc/CalcModel.h"
#include "Charting/Model/SeriesListModel.h"
#include "Charting/Model/SeriesSourceModel.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/SwapStreams.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/tests/PortalFixture.h"
#include "Support/Text/Text.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "XMLAbstractionLayer/QX_XML_Parser.h"
#include "XMLAbstractionLayer/tests/XMLTestSupport.h"

namespace Quarn::ChartTest {

using namespace UserModelTest;
using namespace QXChart;
using Tree = RefCountedObjPtr<QX_XML_Results>;

// Gives UTF-8, so a unit beyond ASCII comes out as several bytes; the expected strings in the
// tests are compared as such bytes.
inline std::string Ascii(const unistring& text) { return XMLTest::Utf8(text); }

// Child names and values of an element, "name=value" each.
inline std::vector<std::string> Children(const Tree& tree, const QX_XML_Result* node) {
    // Attributes do not show up here, and an element without text of its own gives its name and a
    // bare "=", such as "Title=".
    std::vector<std::string> out;
    for (QX_XML_Result* c = tree->GetFirstChild(node); c; c = tree->GetNextPeer(c))
        out.push_back(Ascii(c->mName) + "=" + Ascii(c->mValue));
    return out;
}

class ChartFile : public PortalFiles {
protected:
    // A fatal failure in here makes gtest skip the test body but still run TearDown.
    void SetUp() override {
        PortalFiles::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(U(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        // The scanner is set up again once the string resource is open, and before any session or
        // calculation of the test exists.
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        // Reset first, because the assignment alone would construct the new session while the old
        // one is still alive.
        mSession.reset();
        mSession = std::make_unique<TestSession>(Login());
        PortalSpec spec;
        spec.parents = {{1, "a"}, {2, "b"}};
        spec.children = {{11, {"a", "x1"}}, {21, {"b", "y1"}}};
        mMade = MakePortalFile("Chart.qx7", spec);
        mFile = Open("Chart.qx7");
        ASSERT_NE(mFile, nullptr);
        NameField(kTable, kTextField, "Key");
        NameField(kChildTable, kTextField, "Key");
        NameField(kChildTable, kValueField, "Value");
        mLayout = std::make_unique<QXLayout>(mFile->GetLayoutCatalog(), mMade.file.layouts[0]);
        ASSERT_EQ(int(mLayout->Open()), 0);
        ASSERT_TRUE(mLayout->GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
        mList = mLayout->GetObjectList(true);
        LayoutObject chart(LayoutObject::kExternalChart);
        chart.mBoundsRect = CoordRect(Coord(10), Coord(10), Coord(210), Coord(160));
        // The list answers the new object's index, which Chart() and Reopen use from here on; a
        // negative one means that nothing was added.
        mChart = mList.GetList()->Add(chart, nullptr);
        ASSERT_GE(mChart, 0);
    }
    // Commits the layout, closes the file (the session that holds it goes) and opens it
    // again in a new one; with a language, the file's stored locale becomes that one's
    // while it is closed.
    void Reopen(int language = -1) {
        // Without this commit the chart's changes would be lost with the layout object released
        // below.
        ASSERT_EQ(int(mLayout->Commit(true, nullptr)), 0);
        mList = LayoutObjectListIter();
        mLayout.reset();
        mFile = nullptr;
        mSession.reset();
        // Writes the locale record straight into the closed file, under the status and format keys
        // at its root. This has to happen between the two sessions, while no session holds the
        // file open. A negative language skips the step and keeps the stored locale.
        if (language >= 0) {
            StringSwapStream bytes;
            Locale(Locale::Type(language)).Write(bytes);
            const std::string record = bytes.str();
            HBFile storage(PathOf("Chart.qx7"));
            ASSERT_TRUE(storage.Open(File::kReadWritePermission));
            HBPosition root;
            ASSERT_TRUE(root.SetAnchorToRoot(&storage));
            HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
            key.Concat(KStatus, KFormat);
            ASSERT_TRUE(root.Put(key, record.data(), uint32_t(record.size())));
            // The position is detached from the storage before the storage is closed.
            root.Disassociate();
            ASSERT_TRUE(storage.Close());
        }
        mSession = std::make_unique<TestSession>(Login());
        mFile = Open("Chart.qx7");
        ASSERT_NE(mFile, nullptr);
        mLayout = std::make_unique<QXLayout>(mFile->GetLayoutCatalog(), mMade.file.layouts[0]);
        ASSERT_EQ(int(mLayout->Open()), 0);
        mList = mLayout->GetObjectList(true);
        ASSERT_NE(mList.GetList(), nullptr);
        // The index from SetUp must still lie within the list, or Chart() would reach past its
        // end.
        ASSERT_GT(mList.GetList()->GetCount(), mChart);
    }
    void TearDown() override {
        mList = LayoutObjectListIter();
        mLayout.reset();
        mFile = nullptr;
        mSession.reset();
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
        PortalFiles::TearDown();
    }
    void NameField(const HBSerialKey<5>& table, const HBSerialKey<5>& key, const char* name) {
        PortalFiles::NameField(*mFile, table, key, name);
    }
    // Looks the object up on each call, so take it afresh after Reopen instead of keeping the
    // reference.
    LayoutObject& Chart() { return *mList.GetList()->GetObjPtr(mChart); }
    std::string StoredText(short n) {
        Text text;
        // The marker keeps a calculation that cannot be fetched apart from one stored with an
        // empty text.
        if (Chart().GetCalculationText(mList, text, n) != 0) return "<none>";
        unistring units;
        (void)text.GetTextBuffer().Get(units, 0, text.GetLength());
        return Ascii(units);
    }
    // The caller takes over the raw pointer. The model is given the file open now, so it is not
    // for use after Reopen.
    ICalcModel* Calc(const char* text = "") {
        return new CalcModel(XMLTest::U(text), nullptr, nullptr, kDBText, mFile, mFile->GetLocale());
    }
    SeriesListModel* List() { return new SeriesListModel(mFile, mFile->GetLocale()); }
    SeriesSourceModel* Source(SeriesSource kind, uint32_t flags) {
        HBSerialKey<5> table;
        table = KUnknown;
        return new SeriesSourceModel(new DBSortSpec(), table, kind, flags);
    }
    // A fresh tree with one element "Part" to write under.
    std::pair<Tree, QX_XML_Result*> NewTree() {
        Tree tree(new QX_XML_Results);
        QX_XML_Result* part = tree->AppendChild(XMLTest::U("Part"), unistring(), nullptr, nullptr, true);
        return {tree, part};
    }
    // The text of a tree, written to a file and parsed again; answers its top element.
    std::pair<Tree, QX_XML_Result*> Reparse(const Tree& tree) {
        QX_XML xml;
        unistring text;
        xml.WriteBuffer(*tree, text);
        return Parse(XMLTest::Utf8(text));
    }
    std::pair<Tree, QX_XML_Result*> Parse(const std::string& text) {
        // Each call writes to the same file name, which is fine because the text is parsed
        // completely before the call returns.
        const std::string path = mFolder.Write("part.xml", text);
        QX_XML xml;
        RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kTreeParser);
        Tree parsed(new QX_XML_Results);
        // EXPECT and not ASSERT, since gtest's fatal checks need a function that returns void.
        EXPECT_EQ(int(parser->Parse(parser->CreateInputSourceFromLocation(XMLTest::U(path), true), parsed)), 0)
            << text;
        // With no element to start from, this answers the first one at the top level.
        return {parsed, parsed->GetNextPeer(nullptr)};
    }

    MadePortalFile mMade;
    // Belongs to the session, so it is cleared before the session is reset.
    QXFileUser* mFile = nullptr;
    std::unique_ptr<QXLayout> mLayout;
    LayoutObjectListIter mList;
    short mChart = -1;
    XMLTest::Folder mFolder;
};

}  // namespace Quarn::ChartTest
