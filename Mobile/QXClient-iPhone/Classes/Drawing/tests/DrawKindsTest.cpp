// Pictures of every kind of shape the renderers draw, of parts, pages and printed parts,
// kept in golden/ at scales 1 and 2: lines of every width and dashed, each shape with every
// fill effect, pen and fill, rotations, a three-part form on screen, as a page and on paper,
// and the access-denied screen; and the field kinds of one table (text of three repetitions,
// number, date, time, timestamp, container) on screen and sliding on paper.
// QX_UPDATE_GOLDEN=1 rewrites them for review.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/tests/DrawFixture.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "Platform/Image/tests/PictureFixtures.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"

namespace Quarn::UserModelTest {
namespace {

constexpr uint32_t kWhite = 0xFFFFFF, kPaper = 0xEEEEEE, kInk = 0x802020, kFill = 0x6496C8;
constexpr uint32_t kHeaderFill = 0xC8DCF0, kBodyFill = 0xE6F0E6, kFooterFill = 0xDCDCDC;

// The height of level (or width of upright) bounds that put a line of that pen straight.
float Thickness(int width) { return width > 0 ? float(2 * width / std::sqrt(2.0)) : 0.0f; }

class DrawKinds : public DrawFiles {
protected:
    void SetUp() override {
        DrawFiles::SetUp();
        MakeAndOpen("draw-kinds.qx7");
    }

    // Header, body and footer, each with shapes, one of the header's reaching into the body.
    void BuildThreePartForm() {
        SetParts({{LayoutPart::kHeader, 40, kHeaderFill}, {LayoutPart::kBody, 70, kBodyFill},
                  {LayoutPart::kFooter, 30, kFooterFill}});
        AddShape(0, LayoutObject::kRoundRect, CoordRect(10, 8, 120, 52), Style(kPatternSolid, 2, kInk, kPatternSolid, 4, kFill));
        AddShape(0, LayoutObject::kLine, CoordRect(130, 20, 190, 20 + Thickness(1)), Style(kPatternSolid, 1, kInk, kPatternNone, 0, 0));
        AddShape(1, LayoutObject::kOval, CoordRect(140, 50, 190, 100), Style(kPatternSolid, 1, kInk, kPatternSolid, 1, kFill));
        AddShape(1, LayoutObject::kRectangle, CoordRect(20, 70, 110, 100), Style(kPatternSolid, 3, kInk, kPatternSolid, 2, kFill));
        AddShape(2, LayoutObject::kRectangle, CoordRect(10, 115, 190, 135), Style(kPatternSolid, 1, kInk, kPatternNone, 0, 0));
    }
};

TEST_F(DrawKinds, LinesOfEveryWidthAndDashed) {
    SetParts({{LayoutPart::kBody, 150, kWhite}});
    const uint32_t fromTopLeft = LayoutObject::kLineFromLeft | LayoutObject::kLineFromTop;
    AddShape(0, LayoutObject::kLine, CoordRect(10, 10, 70, 70), Style(kPatternSolid, 1, kInk, kPatternNone, 0, 0), 0, fromTopLeft);
    AddShape(0, LayoutObject::kLine, CoordRect(80, 10, 140, 70), Style(kPatternSolid, 4, kInk, kPatternNone, 0, 0), 0,
             LayoutObject::kLineFromLeft);
    // Level lines of a hairline, no pen, 1 and 4 points: a line's ends lie inset from its
    // bounds by the pen width over the square root of 2, so level bounds are that twice high.
    const int8_t widths[] = {-1, 0, 1, 4};
    for (int i = 0; i < 4; ++i) {
        const float y = 85 + 16 * float(i);
        AddShape(0, LayoutObject::kLine, CoordRect(10, y, 140, y + Thickness(widths[i])),
                 Style(kPatternSolid, widths[i], kInk, kPatternNone, 0, 0));
    }
    // Dashed: an upright line and a diagonal, 2 points wide.
    AddShape(0, LayoutObject::kLine, CoordRect(160, 10, 160 + Thickness(2), 140), Style(3, 2, kInk, kPatternNone, 0, 0));
    AddShape(0, LayoutObject::kLine, CoordRect(175, 10, 235, 140), Style(3, 2, kInk, kPatternNone, 0, 0), 0, fromTopLeft);
    ExpectFormLooksAsKept("lines", 250, 150);
}

// Rows: rectangle, rounded rectangle and oval, each unfilled then filled; columns: the
// fill effects none, embossed, engraved and shadow, each with no pen, a 1- and a 4-point pen.
TEST_F(DrawKinds, EachShapeForEveryEffectPenAndFill) {
    SetParts({{LayoutPart::kBody, 214, kPaper}});
    const uint8_t kinds[] = {LayoutObject::kRectangle, LayoutObject::kRoundRect, LayoutObject::kOval};
    const int8_t effects[] = {0, 1, 2, 4};
    const int8_t pens[] = {0, 1, 4};
    for (int k = 0; k < 3; ++k)
        for (int filled = 0; filled < 2; ++filled)
            for (int e = 0; e < 4; ++e)
                for (int p = 0; p < 3; ++p) {
                    const float x = 10 + 40 * float(e * 3 + p), y = 10 + 34 * float(k * 2 + filled);
                    AddShape(0, kinds[k], CoordRect(x, y, x + 30, y + 24),
                             Style(pens[p] ? kPatternSolid : kPatternNone, pens[p], kInk,
                                   filled ? kPatternSolid : kPatternNone, effects[e], kFill));
                }
    ExpectFormLooksAsKept("shapes", 490, 214);
}

TEST_F(DrawKinds, RotationsOfAQuarterTurnAndBetween) {
    SetParts({{LayoutPart::kBody, 130, kWhite}});
    const int16_t rotations[] = {0, 900, 1800, 2700, 450};
    for (int i = 0; i < 5; ++i) {
        const float x = 15 + 70 * float(i);
        AddShape(0, LayoutObject::kRectangle, CoordRect(x, 20, x + 44, 40), Style(kPatternSolid, 2, kInk, kPatternSolid, 4, kFill),
                 rotations[i]);
        AddShape(0, LayoutObject::kRoundRect, CoordRect(x, 80, x + 44, 104),
                 Style(kPatternSolid, 1, kInk, kPatternSolid, 1, kFill), rotations[i]);
    }
    ExpectFormLooksAsKept("rotations", 360, 130);
}

TEST_F(DrawKinds, AThreePartFormOnScreenAsAPageAndOnPaper) {
    BuildThreePartForm();
    ASSERT_FALSE(HasFatalFailure());
    ExpectFormLooksAsKept("form", 200, 180);  // the footer fills down to the bottom
    ExpectLooksAsKept("page", 200, 180, DrawContextBase::GetInitialDrawParams(*mWindow),
                      [](DrawContext& context) { context.DrawPage(1); });
    // Printed: each part at its place on the page, the body twice, the footer last.
    ExpectLooksAsKept("parts", 200, 240, kDrawPrinting | kDrawApplySliding, [](DrawContext& context) {
        const CoordRect clip(0, 0, 200, 240);
        float y = 0;
        for (short part : {0, 1, 1, 2}) {
            context.DrawPart(part, 0, y, clip, 1);
            y += part == 0 ? 40 : part == 1 ? 70 : 30;
        }
    });
}

TEST_F(DrawKinds, AccessDenied) {
    BuildThreePartForm();
    ASSERT_FALSE(HasFatalFailure());
    // The message comes from the engine's texts beside the program.
    ASSERT_TRUE(DBResource::OpenResource());
    const XRect& window = mWindow->GetWindowRect();
    ExpectLooksAsKept("access-denied", window.right - window.left, 160, 0, [](DrawContext& context) { context.DrawAccessDenied(); });
    DBResource::CloseResource();
}

// ---- field kinds ----

inline const HBSerialKey<5> kNumberField(3), kDateField(4), kTimeField(5), kStampField(6);

// The table's text field takes three repetitions and is joined by a number, a date, a
// time, a timestamp and a container field; record 1 fills them all, record 2 some, records
// 3 to 5 none.
class DrawFieldKinds : public DrawFiles {
protected:
    void SetUp() override {
        DrawFiles::SetUp();
        DBLibrary::InstallContainerLibrary();
        FileSpec spec;
        spec.records = {1, 2, 3, 4, 5};
        spec.containerField = true;
        Make("draw-kinds.qx7", spec);
        AddFieldsAndValues("draw-kinds.qx7");
        ASSERT_FALSE(HasFatalFailure());
        mFile = Open("draw-kinds.qx7");
        ASSERT_NE(mFile, nullptr);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        mTable = mWindow->GetLayout().GetLayoutDef().mTableAliasKey;
    }

    static void Define(HBFile& storage, const HBSerialKey<5>& field, DBDataType type, uint16_t repetitions) {
        DBField::FieldDefinition definition;
        definition.mFieldType = DBField::kNormal;
        definition.mDataType = type;
        definition.mMaxRepetitions = repetitions;
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        HBPosition at(&storage, MakePath({&kTable, &KCatalog, &KItems, &field}));
        EXPECT_TRUE(at.Put(KType, bytes, uint32_t(sizeof bytes)));
        at.Disassociate();
    }
    static void Put(const DBFileUser& user, HBFile& storage, uint64_t id, const HBSerialKey<5>& field, short repetition,
                    DBData& value, DBDataType type) {
        const HBSerialKey<9> rid(id);
        HBPosition record(&storage, MakePath({&kTable, &KItems, &rid}));
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(kTable, field, repetition).GetFieldRepetitionKey(key);
        EXPECT_EQ(int(value.Save(user, record, key, type, kTable)), 0);
        record.Disassociate();
    }
    static void PutText(const DBFileUser& user, HBFile& storage, uint64_t id, const HBSerialKey<5>& field,
                        short repetition, const char* text, DBDataType type) {
        DBData value;
        EXPECT_EQ(int(value.SetAsText(std::string(text), user.GetLocale(), type)), 0) << text;
        Put(user, storage, id, field, repetition, value, type);
    }

    void AddFieldsAndValues(const std::string& name) {
        HBFile storage(PathOf(name));
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        Define(storage, kTextField, kDBText, 3);
        Define(storage, kNumberField, kDBNumber, 1);
        Define(storage, kDateField, kDBDate, 1);
        Define(storage, kTimeField, kDBTime, 1);
        Define(storage, kStampField, kDBTimeStamp, 1);
        {
            DBSession maker(uint32_t(910002));
            DBFile file(&storage);
            DBError error = 0;
            HBFile* cache = maker.InternalCreateTempFile(&file, DBSession::kFileJustOpened, error);
            ASSERT_EQ(int(error), 0);
            RefCountedObjPtr<DBFileUser> user(new DBFileUser(&maker, &file, cache));
            user->SetPrivileges(KNull, true);
            const struct {
                uint64_t id;
                const HBSerialKey<5>* field;
                short repetition;
                const char* text;
                DBDataType type;
            } values[] = {
                {1, &kTextField, 1, "One", kDBText},
                {1, &kTextField, 2, "Two", kDBText},
                {1, &kTextField, 3, "Three", kDBText},
                {1, &kNumberField, 1, "1234.5", kDBNumber},
                {1, &kDateField, 1, "3/14/2026", kDBDate},
                {1, &kTimeField, 1, "10:30:15", kDBTime},
                {1, &kStampField, 1, "12/25/2024 10:30", kDBTimeStamp},
                {2, &kTextField, 1, "Alpha", kDBText},
                {2, &kTextField, 3, "Gamma", kDBText},
                {2, &kDateField, 1, "1/2/2027", kDBDate},
                {2, &kStampField, 1, "7/4/2025 18:05", kDBTimeStamp},
            };
            for (const auto& v : values) PutText(*user, storage, v.id, *v.field, v.repetition, v.text, v.type);
            // A 40 × 30 picture with its corners marked.
            DBData picture;
            const std::vector<uint8_t> size = {0, 40, 0, 30};
            const std::vector<uint8_t> png = PictureFixtures::MakePicture("PNG", 40, 30, 3);
            ASSERT_FALSE(png.empty());
            ASSERT_EQ(picture.GetBinaryData(true)->Add(QuadChar::kType_SIZE, size.size(), size.data()), 0);
            ASSERT_EQ(picture.GetBinaryData(true)->Add(QuadChar("PNGf"), png.size(), png.data()), 0);
            Put(*user, storage, 1, kPictureField, 1, picture, kDBContainer);
            user->ClearAliasCache();
            user = nullptr;
        }
        EXPECT_TRUE(storage.Close());
    }

    // A field object on the field, showing that many repetitions from the first (negative:
    // side by side), with its attributes stored: 12-point text, the border sides and style.
    short AddField(short part, const HBSerialKey<5>& field, const CoordRect& rect, int16_t reps, uint8_t borders,
                   DrawStyle style, uint32_t flags = 0) {
        LayoutObject object(LayoutObject::kField);
        object.SetFieldSpec(DBFieldSpec(mTable, field, 1));
        object.SetNumOfReps(reps);
        object.flags |= flags;
        object.mBoundsRect = rect;
        const short index = Objects().Add(object, nullptr);
        TLayoutObjectAttrs attrs;
        attrs.Init(mFile->GetLocale(), 0, 10);
        attrs.fieldBorders = borders;
        attrs.drawFormat = style;
        attrs.textFormat.mSize = 12;
        EXPECT_TRUE(Objects().GetObjPtr(index)->SetExtendedAttrs(Objects(), attrs));
        Parts().GetPart(part)->mPartObjects.mIndexes.push_back(index);
        return index;
    }
    short AddText(short part, const char* words, const CoordRect& rect, uint32_t flags) {
        LayoutObject object(LayoutObject::kText);
        object.mBoundsRect = rect;
        object.flags |= flags;
        object.SetDrawStyle(Style(kPatternSolid, 1, 0x404040, kPatternSolid, 0, 0xF0F0F0));
        const short index = Objects().Add(object, nullptr);
        DBData text;
        EXPECT_EQ(int(text.SetAsText(std::string(words), mWindow->GetLocale(), kDBText)), 0);
        EXPECT_EQ(int(Objects().GetObjPtr(index)->SaveData(mWindow->GetLayout().GetObjectList(false), text)), 0);
        Parts().GetPart(part)->mPartObjects.mIndexes.push_back(index);
        return index;
    }
    static DrawStyle Boxed() { return Style(kPatternSolid, 1, 0x303030, kPatternSolid, 0, 0xFFFFFF); }

    HBSerialKey<5> mTable{std::in_place, 0};
};

TEST_F(DrawFieldKinds, EachKindOfFieldOnScreen) {
    // Three repetitions stacked with lines between; the same side by side in frames too
    // narrow for "Three", broken without a hyphen; each value kind; the picture centred.
    SetParts({{LayoutPart::kBody, 220, kWhite}});
    AddField(0, kTextField, CoordRect(10, 10, 80, 76), 3, 0x1F, Boxed());
    AddField(0, kTextField, CoordRect(100, 10, 190, 40), -3, 0x1F, Style(kPatternSolid, 1, 0x800000, kPatternSolid, 0, 0xE0F0FF));
    AddField(0, kNumberField, CoordRect(10, 90, 140, 110), 1, 0xF, Boxed());
    AddField(0, kDateField, CoordRect(150, 90, 290, 110), 1, 0xF, Boxed());
    AddField(0, kTimeField, CoordRect(10, 120, 140, 140), 1, 0x4, Style(kPatternSolid, 2, 0x008000, kPatternNone, 0, 0));
    AddField(0, kStampField, CoordRect(150, 120, 290, 140), 1, 0xF, Boxed());
    AddField(0, kPictureField, CoordRect(10, 150, 110, 210), 1, 0xF, Boxed());
    AddField(0, kPictureField, CoordRect(200, 50, 290, 80), 1, 0xF, Style(kPatternSolid, 1, 0x303030, kPatternSolid, 0, 0xF0F0F0));
    ExpectFormLooksAsKept("fields", 300, 220);
}

TEST_F(DrawFieldKinds, EmptyFieldsSlideUpOnPaper) {
    // Record 2 printed: its empty number, time and container fields give up their room and
    // the part shrinks by it; the fields and the text below slide up into it.
    SetParts({{LayoutPart::kBody, 240, kWhite}});
    const uint32_t slides = LayoutObject::kSlideUp | 0x40;
    AddField(0, kTextField, CoordRect(10, 10, 150, 76), 3, 0x1F, Boxed(), slides);
    AddField(0, kNumberField, CoordRect(10, 86, 150, 106), 1, 0xF, Boxed(), slides);
    AddField(0, kDateField, CoordRect(10, 116, 150, 136), 1, 0xF, Boxed(), slides);
    AddField(0, kTimeField, CoordRect(10, 146, 150, 166), 1, 0xF, Boxed(), slides);
    AddField(0, kPictureField, CoordRect(10, 176, 150, 206), 1, 0xF, Boxed(), slides);
    AddText(0, "End of record", CoordRect(10, 214, 150, 234), slides);
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(2));
    ExpectLooksAsKept("sliding", 160, 240, kDrawPrinting, [](DrawContext& context) {
        const CoordRect page(0, 0, 160, 240);
        context.mDrawParams = kDrawPrinting | kDrawRememberShrinkage;
        const Coord shrinkage = context.DrawPart(0, 0, 0, page, 1);
        EXPECT_GT(shrinkage.mValue, 0.0f);
        context.mDrawParams = kDrawPrinting | kDrawApplySliding;
        context.DrawPart(0, 0, 0, page, 1);
    });
}

}  // namespace
}  // namespace Quarn::UserModelTest
