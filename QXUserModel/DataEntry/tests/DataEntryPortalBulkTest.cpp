// Replace and copy record through a portal on a real file: a replace of the portal's field
// writes every related row of every record in the found set, and copying a record puts
// the portal's shown rows on lines of their own, checked against the children stored.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/DataEntry/ReplaceSettings.h"
#include "QXUserModel/tests/PortalFixture.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

std::string Chars(const Text& text) {
    std::string out;
    for (char16_t c : ValueTest::Chars(text)) out.push_back(c < 128 ? char(c) : '?');
    return out;
}

class SerialWindow : public TestWindow {
public:
    using TestWindow::TestWindow;
    DBError SpecifyReplace(ReplaceSettings& settings, DBData&, const DBField&) override {
        settings.mReplaceKind = ReplaceSettings::kSerialNumbers;
        settings.mSerialIncrement = 1;
        settings.mSerialInitialValue = U("z1");
        return 0;
    }
};

class SerialSession : public TestSession {
public:
    using TestSession::TestSession;
    QXWindowModel* CreateWindowObject(const QXFileUser& fileUser, const HBAbstractKey& layout, const unistring* name,
                                      const XRect* rect) const override {
        return new SerialWindow(fileUser, layout, name, rect);
    }
};

inline const HBSerialKey<5> kLookedUp(3);

enum : short { kName = 0, kPortal = 1, kValue = 2, kAfter = 3 };

class DataEntryPortalBulkTest : public PortalFiles {
protected:
    void SetUp() override {
        PortalFiles::SetUp();
        mSession = std::make_unique<SerialSession>(Login());
    }
    // Parents a, b, c; a has four children, b one. The layout: the parent's key, a portal
    // of three rows without a scroll bar showing the child's value, the key again below.
    void Build(bool lookup = false) {
        PortalSpec spec;
        spec.parents = {{1, "a"}, {2, "b"}, {3, "c"}};
        spec.children = {{11, {"a", "x1"}}, {12, {"a", "x2"}}, {13, {"a", "x\t3"}}, {14, {"a", "x4"}},
                         {21, {"b", "y1"}}};
        mMade = MakePortalFile("Bulk.qx7", spec);
        if (lookup) AddLookup();
        mFile = Open("Bulk.qx7");
        ASSERT_NE(mFile, nullptr);
        QXLayout layout(mFile->GetLayoutCatalog(), mMade.file.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        auto field = [&](const HBSerialKey<5>& occurrence, const HBSerialKey<5>& key, float top, short portal) {
            LayoutObject object(LayoutObject::kField);
            object.SetFieldSpec(DBFieldSpec(occurrence, key, 1));
            object.SetNumOfReps(1);
            object.portalIndex = portal;
            object.mBoundsRect = CoordRect(Coord(20), Coord(top), Coord(120), Coord(top + 20));
            return list.GetList()->Add(object, nullptr);
        };
        ASSERT_EQ(field(mMade.file.occurrences[0], kTextField, 10, -1), kName);
        LayoutObject portal(LayoutObject::kPortal);
        ASSERT_TRUE(portal.SetPortalTableKey(mMade.child));
        portal.SetNumOfRows(3);
        portal.SetInitialRow(1);
        portal.mBoundsRect = CoordRect(Coord(10), Coord(100), Coord(210), Coord(160));
        ASSERT_EQ(list.GetList()->Add(portal, nullptr), kPortal);
        ASSERT_EQ(field(mMade.child, kValueField, 100, kPortal), kValue);
        ASSERT_EQ(field(mMade.file.occurrences[0], kTextField, 200, -1), kAfter);
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        mFocus = new ActiveObjectBase(*mWindow);
        mWindow->SetActiveObject(mFocus);
        mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    }
    // Field 3 of the parents looks up the first related child's value: the parent's key
    // (field 1) is the lookup's match field. Its trigger data is built by the engine.
    void AddLookup() {
        HBFile storage(PathOf("Bulk.qx7"));
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        {
            DBField::FieldDefinition definition;
            definition.mFieldType = DBField::kNormal;
            definition.mDataType = kDBText;
            definition.mOptions = DBField::kLookup;
            uint8_t bytes[DBField::FieldDefinition::kSize];
            definition.Write(bytes);
            HBPosition field(&storage, MakePath({&kTable, &KCatalog, &KItems, &kLookedUp}));
            EXPECT_TRUE(field.Put(KType, bytes, uint32_t(sizeof bytes)));
            DBField::LookupDef def;
            def.mSource = DBFieldSpec(mMade.child, kValueField, 1);
            def.mFromOccurrence = mMade.file.occurrences[0];
            EXPECT_TRUE(field.Put(KLookup, &def, uint32_t(sizeof def)));
            field.Disassociate();
        }
        {
            DBSession maker(uint32_t(910002));
            DBFile file(&storage);
            DBError error = 0;
            HBFile* cache = maker.InternalCreateTempFile(&file, DBSession::kFileJustOpened, error);
            ASSERT_EQ(int(error), 0);
            RefCountedObjPtr<DBFileUser> user(new DBFileUser(&maker, &file, cache));
            user->SetPrivileges(KNull, true);
            {
                DBSchema schema(*user);
                DBFieldCatalog* fields = schema.FindFieldCatalog(kTable, false);
                ASSERT_NE(fields, nullptr);
                {
                    DBDepend depend(*fields, nullptr);
                    EXPECT_EQ(int(depend.RebuildTriggerTable(true)), 0);
                }
                EXPECT_EQ(int(DBDepend::RebuildDependencies(schema)), 0);
                EXPECT_EQ(int(schema.Commit(nullptr)), 0);
            }
            user->ClearAliasCache();
            user = nullptr;
        }
        EXPECT_TRUE(storage.Close());
    }
    // Field 3 of every parent as stored, by id.
    std::map<uint64_t, std::string> LookedUp() {
        std::map<uint64_t, std::string> found;
        DBRecordSetPtr all;
        EXPECT_EQ(int(all.Reset(*mFile, mMade.file.occurrences[0])), 0);
        std::unique_ptr<DBCursor> cursor = all->MakeCursor();
        const DBFieldSpec spec(mMade.file.occurrences[0], kLookedUp, 1);
        DBField field(*mFile, spec);
        while (cursor->GetNext()) {
            DBData value;
            EXPECT_EQ(int(cursor->GetData(value, spec, field, 0xffff, 0xffff)), 0);
            found[cursor->GetRowKey().GetSerialKeyValue()] = Chars(value.GetAsText());
        }
        return found;
    }
    // The children of a parent key as stored: id -> value.
    std::map<uint64_t, std::string> Children(const std::string& key) {
        std::map<uint64_t, std::string> found;
        DBRecordSetPtr all;
        EXPECT_EQ(int(all.Reset(*mFile, mMade.child)), 0);
        std::unique_ptr<DBCursor> cursor = all->MakeCursor();
        DBField keyField(*mFile, DBFieldSpec(mMade.child, kTextField, 1));
        DBField valueField(*mFile, DBFieldSpec(mMade.child, kValueField, 1));
        while (cursor->GetNext()) {
            DBData keyData, valueData;
            EXPECT_EQ(int(cursor->GetData(keyData, DBFieldSpec(mMade.child, kTextField, 1), keyField, 0xffff, 0xffff)), 0);
            EXPECT_EQ(int(cursor->GetData(valueData, DBFieldSpec(mMade.child, kValueField, 1), valueField, 0xffff,
                                          0xffff)),
                      0);
            if (Chars(keyData.GetAsText()) == key)
                found[cursor->GetRowKey().GetSerialKeyValue()] = Chars(valueData.GetAsText());
        }
        return found;
    }

    MadePortalFile mMade;
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    ActiveObjectBase* mFocus = nullptr;
};

TEST_F(DataEntryPortalBulkTest, ReplaceOfAPortalFieldWritesEveryRelatedRow) {
    Build();
    ASSERT_EQ(int(mFocus->EnterObject(kValue, 1, 1, true, nullptr)), 0);
    ASSERT_EQ(int(mWindow->GetDataEntryModel().ReplaceRecords()), 0);
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
    // In the related rows' order, record by record; c has none and counts nothing.
    EXPECT_EQ(Children("a"), (std::map<uint64_t, std::string>{{11, "z1"}, {12, "z2"}, {13, "z3"}, {14, "z4"}}));
    EXPECT_EQ(Children("b"), (std::map<uint64_t, std::string>{{21, "z5"}}));
}

TEST_F(DataEntryPortalBulkTest, CopyRecordPutsShownPortalRowsOnLinesOfTheirOwn) {
    Build();
    DataEntryModel& model = mWindow->GetDataEntryModel();
    Text text;
    ASSERT_EQ(int(model.CopyRecord(false, text)), 0);
    // Three rows shown of four; the plain cells stay empty on the extra lines.
    EXPECT_EQ(Chars(text), "a\tx1\ta\r\tx2\t\r\tx 3\t");
    Text all;
    ASSERT_EQ(int(model.CopyRecord(true, all)), 0);
    EXPECT_EQ(Chars(all), "a\tx1\ta\r\tx2\t\r\tx 3\t\rb\ty1\tb\rc\t\tc");
}

// The parents take the looked-up values again from the first related child, as the
// children hold them; a parent without children keeps its empty value.
TEST_F(DataEntryPortalBulkTest, RelookupCopiesTheSourceValuesAgain) {
    Build(true);
    EXPECT_EQ(LookedUp(), (std::map<uint64_t, std::string>{{1, ""}, {2, ""}, {3, ""}}));
    ASSERT_EQ(int(mFocus->EnterObject(kName, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(int(mWindow->GetDataEntryModel().RelookupRecords()), 0);
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
    const std::map<uint64_t, std::string> a = Children("a"), b = Children("b");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(LookedUp(), (std::map<uint64_t, std::string>{{1, a.begin()->second}, {2, b.begin()->second}, {3, ""}}));
    // The portal's field is no lookup's match field.
    ASSERT_EQ(int(mFocus->EnterObject(kValue, 1, 1, true, nullptr)), 0);
    EXPECT_EQ(int(mWindow->GetDataEntryModel().RelookupRecords()), 402);
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
}

}  // namespace
}  // namespace Quarn::UserModelTest
