/*
 * Builds a database file ready to print and leaves it closed. The file is first made with its
 * records, then opened so that its first layout can be rebuilt with new parts and a box, with the
 * text field and the trigger added on request. The layout is committed before any record text is
 * written, and the text goes in under one transaction. Closing the session's file users comes
 * last, so a caller opens the file afresh by name.
 */
#pragma once
// Printable database files for the real program's print tests: records whose layout has
// coloured parts, made with the engine.
#include <gtest/gtest.h>

#include <string>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Positions/HBPosition.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ProgramFiles.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Objects/ScriptTrigger.h"

namespace Quarn::ClientTest {

// What a printable file has beside its parts and box.
struct Printable {
    // Decides two separate steps: the field object placed on the layout, and the text written into
    // the records.
    bool field = false;
    bool commitTrigger = false;
};

// Steps are checked with ASSERT macros, which return only from the function they stand in. After a
// failure the caller goes on with a half-made file whose users are still open, unless it checks
// for the failure itself.
struct PrintProgramFiles : ProgramFiles {
    // Records whose layout has coloured parts (a header, a 60-point body with a framed box, a
    // footer): ten records a page. With a field, the box holds the text field, each record's
    // text "Letter n"; with a commit trigger, the layout's commit trigger runs a script of one
    // comment.
    void MakePrintable(const std::string& name, int records, Printable with = {}) {
        const UserModelTest::MadeFile made = Make(name, Records(records));
        QXFileUser* user = Open(name);
        ASSERT_NE(user, nullptr);
        {
            QXLayoutCatalog layouts(*user);
            QXLayout layout(layouts, made.layouts[0]);
            ASSERT_EQ(int(layout.Open(true)), 0);
            LayoutPartList& parts = *layout.GetPartList().GetList();
            // Runs from the last part down, so a removal never shifts an index still to be
            // visited.
            for (short i = parts.GetPartCount() - 1; i >= 0; --i) parts.RemovePart(i);
            const struct {
                LayoutPart::PartType type;
                int height;
                uint32_t fill;
            } kinds[] = {{LayoutPart::kHeader, 40, 0x806040}, {LayoutPart::kBody, 60, 0xF0E0D0},
                         {LayoutPart::kFooter, 30, 0x406080}};
            // The order of the table matters: the body is the second entry, and the code below
            // reaches it as part 1.
            for (const auto& k : kinds) {
                LayoutPart part(k.type, Coord(float(k.height)));
                part.mDef.mFill = FillStyle{kPatternSolid, 0, k.fill};
                ASSERT_TRUE(parts.AddPart(part));
            }
            // Stacks the new heights: header 0 to 40, body 40 to 100, footer 100 to 130. The
            // objects below are placed by these layout coordinates.
            parts.RecalcOffsets();
            // A framed box in the body.
            LayoutObjectListIter objects = layout.GetObjectList(true);
            LayoutObject box(LayoutObject::kRectangle);
            // Spans 50 to 90 down the layout, which leaves 10 points of the body free above and
            // below. Changing the header's or body's height means moving this box and the field
            // too.
            box.mBoundsRect = CoordRect(CoordPoint(20.0f, 50.0f), CoordSize(300.0f, 40.0f));
            DrawStyle style;
            style.linePat = kPatternSolid, style.lineWidth = 2, style.lineColor = 0x000000;
            style.fillPat = kPatternSolid, style.fillColor = 0xFFFFFF;
            box.SetDrawStyle(style);
            const short index = objects.GetList()->Add(box, nullptr);
            ASSERT_GE(index, 0);
            // Adding to the object list does not tie the object to a part; the body has to list
            // its index as well.
            parts.GetPart(1)->mPartObjects.mIndexes.push_back(index);
            if (with.field) {
                LayoutObject field(LayoutObject::kField);
                // Lies inside the box: 58 to 82 within 50 to 90 down, and 40 to 240 within 20 to
                // 320 across.
                field.mBoundsRect = CoordRect(CoordPoint(40.0f, 58.0f), CoordSize(200.0f, 24.0f));
                field.SetFieldSpec(DBFieldSpec(made.occurrences[0], UserModelTest::kTextField, 1));
                field.SetNumOfReps(1);
                const short at = objects.GetList()->Add(field, nullptr);
                ASSERT_GE(at, 0);
                parts.GetPart(1)->mPartObjects.mIndexes.push_back(at);
            }
            if (with.commitTrigger) {
                // The script is created and committed first, because the trigger stores its key.
                QXScript script(user->GetScriptCatalog(), KNull);
                ASSERT_EQ(int(script.Create(nullptr)), 0);
                ASSERT_EQ(int(script.SetName(UserModelTest::U("On commit"))), 0);
                ScriptStepList& steps = script.GetStepListObject();
                steps.SetLoaded();
                ASSERT_TRUE(steps.Reserve(1));
                steps.GetStepPtr(0)->SetStepID(89);
                ASSERT_EQ(int(script.Commit(true, nullptr)), 0);
                HBPosition owner;
                ASSERT_TRUE(layout.SetupNodePos(owner, layout.GetDataPosKey()));
                HBPosition node;
                node.SetAnchor(owner, KScriptTriggers);
                // The count is two bytes, high byte first: 0, 1 means one trigger, matching the
                // single item stored under key 1.
                const unsigned char count[2] = {0, 1};
                ASSERT_TRUE(node.Put(KCount, count, 2));
                HBPosition items;
                items.SetAnchor(node, KItems);
                HBPosition item;
                item.SetAnchor(items, HBInt16Key(1));
                ScriptTrigger commit;
                commit.mEventID = 104;
                commit.mScriptKey = script.GetKey();
                commit.mModeFlags = 0x7;
                ASSERT_TRUE(commit.Write(item, *user, user->GetLocale()));
                // Positions are let go from the innermost outwards, the reverse of how each was
                // anchored on the one before.
                item.Disassociate();
                items.Disassociate();
                node.Disassociate();
                owner.Disassociate();
                layout.Release();
            }
            ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        }
        if (with.field) {
            DBTransaction transaction;
            DBField field(*user, UserModelTest::kTable, UserModelTest::kTextField);
            for (int id = 1; id <= records; ++id) {
                // Relies on the records having the ids 1 to records: id 3 gets "Letter 3".
                DBRecordCursor cursor(*user, UserModelTest::kTable, HBSerialKey<9>(uint64_t(id)));
                DBData value;
                ASSERT_EQ(int(value.SetAsText("Letter " + std::to_string(id), user->GetLocale(), kDBText)), 0);
                ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(UserModelTest::kTable, UserModelTest::kTextField, 1),
                                             field, nullptr, true)),
                          0);
            }
            ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        }
        (void)mSession->CloseAllFileUsers();
    }
};

}  // namespace Quarn::ClientTest
