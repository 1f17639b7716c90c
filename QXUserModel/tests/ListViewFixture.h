/*
 * Makes a database file with two text fields per record, opens it in a list view and works out
 * which bands the list should show. Build has to run first, as it sets the file, the window, the
 * field specs and the record copy that the other methods use. SetParts then chooses the layout's
 * parts, and SortByBoth sorts the found set by both fields. Expected derives the bands from the
 * record copy without asking the engine, while Bands reads them from a real instance list, so a
 * test can compare the two. For that, SetParts and Expected need the same PartChoice.
 */
#pragma once
// A file whose records have two text fields, shown in a list view of a window: the
// records are given with both values, and the layout's parts are chosen by the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Drawing/LVPartInstanceManager.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {

// Build defines the second field under this key, and the stored values and mB use it too, so the
// three must stay in step.
inline const HBSerialKey<5> kSecondField(3);

struct Rec {
    uint64_t id;
    std::string a, b;
};

// One band: its part type and record id (0 for a grand summary's start on an empty set).
struct Band {
    int type;
    uint64_t id;
    bool operator==(const Band&) const = default;
};

// A band {2, 7} prints as "2:7 " with a trailing space, and an empty list gives an empty string.
inline std::string Show(const std::vector<Band>& bands) {
    std::string out;
    for (const Band& band : bands) out += std::to_string(band.type) + ":" + std::to_string(band.id) + " ";
    return out;
}

// Which of the optional parts the layout has, and their heights.
struct PartChoice {
    // A names the outer groups and B the inner ones. The body has no switch, because SetParts
    // always keeps it.
    bool leadingGrand, leadingA, leadingB, trailingB, trailingA, trailingGrand;
};

class ListViewFiles : public UserModelFiles {
protected:
    // The ids are appended to those already in spec, but mRecords takes only the list given here,
    // so Expected knows nothing of extra ids in spec. A failed ASSERT leaves just this method; the
    // calling test goes on unless it checks for a fatal failure.
    void Build(const std::vector<Rec>& records, FileSpec spec = FileSpec()) {
        for (const Rec& rec : records) spec.records.push_back(rec.id);
        Make("Parts.qx7", spec);
        {
            // A second text field beside the fixture's one.
            HBFile storage(PathOf("Parts.qx7"));
            // The field definition is written straight into the storage, and the block closes it
            // before the file is opened as a database, so the new field is there from the start.
            ASSERT_TRUE(storage.Open(File::kReadWritePermission));
            DBField::FieldDefinition definition;
            definition.mFieldType = DBField::kNormal;
            definition.mDataType = kDBText;
            uint8_t bytes[DBField::FieldDefinition::kSize];
            definition.Write(bytes);
            HBPosition field(&storage, MakePath({&kTable, &KCatalog, &KItems, &kSecondField}));
            ASSERT_TRUE(field.Put(KType, bytes, uint32_t(sizeof bytes)));
            field.Disassociate();
        }
        mFile = Open("Parts.qx7");
        ASSERT_NE(mFile, nullptr);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        // mA and mB name the fields through the layout's occurrence, for breaks and sorting; the
        // values below are stored under kTable itself.
        const HBSerialKey<5> occurrence = mWindow->GetLayout().GetLayoutDef().mTableAliasKey;
        mA = DBFieldSpec(occurrence, kTextField, 1);
        mB = DBFieldSpec(occurrence, kSecondField, 1);
        DBTransaction transaction;
        DBField first(*mFile, kTable, kTextField), second(*mFile, kTable, kSecondField);
        for (const Rec& rec : records) {
            DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(rec.id));
            for (int f = 0; f < 2; ++f) {
                DBData value;
                ASSERT_EQ(int(value.SetAsText(f ? rec.b : rec.a, mFile->GetLocale(), kDBText)), 0);
                ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, f ? kSecondField : kTextField, 1),
                                             f ? second : first, nullptr, true)),
                          0);
            }
        }
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        mRecords = records;
        // The qualified name runs DataEntryView's own version even where a derived class overrides
        // it.
        ASSERT_EQ(int(mWindow->DataEntryView::SetViewStyle(DataEntryView::kListView, true)), 0);
    }

    LayoutPartList& Parts() { return *mWindow->GetLayout().GetPartList().GetList(); }

    // Replaces every part but the body by the chosen ones; the body is 10 high.
    void SetParts(const PartChoice& choice, const DBFieldSpec* breakOnA = nullptr) {
        LayoutPartList& parts = Parts();
        // Going from the last part to the first keeps the indexes still to be visited valid after
        // a removal.
        for (short i = parts.GetPartCount() - 1; i >= 0; --i)
            if (parts.GetPart(i)->GetType() != LayoutPart::kBody) parts.RemovePart(i);
        if (parts.GetPartCount() == 0) {
            ASSERT_TRUE(parts.AddPart(LayoutPart(LayoutPart::kBody, Coord(10))));
        }
        // An existing body may have another height, so it is resized whether it was found or just
        // added.
        parts.ResizePart(parts.mBodyIndex, Coord(10), false, false);
        auto add = [&](bool wanted, LayoutPart::PartType type, int height, const DBFieldSpec* field) {
            if (!wanted) return;
            LayoutPart part(type, Coord(float(height)));
            if (field) {
                HBKey<15> key;
                field->GetFieldSpecKey(key);
                part.SetBreakKey(key);
            }
            ASSERT_TRUE(parts.AddPart(part));
        };
        // breakOnA changes the field of the two outer parts only. Expected goes on grouping by a,
        // whatever is passed here.
        const DBFieldSpec& a = breakOnA ? *breakOnA : mA;
        // The seven heights, body included, all differ, so a missing or swapped part shows in the
        // positions. With every part chosen, one sorted record takes 20 + 7 + 5 + 10 + 3 + 11 + 13
        // = 69.
        add(choice.leadingGrand, LayoutPart::kLeadingGrandSummary, 20, nullptr);
        add(choice.leadingA, LayoutPart::kLeadingSubSummary, 7, &a);
        add(choice.leadingB, LayoutPart::kLeadingSubSummary, 5, &mB);
        add(choice.trailingB, LayoutPart::kTrailingSubSummary, 3, &mB);
        add(choice.trailingA, LayoutPart::kTrailingSubSummary, 11, &a);
        add(choice.trailingGrand, LayoutPart::kTrailingGrandSummary, 13, nullptr);
    }

    void SortByBoth() {
        DBSortSpec order;
        for (const DBFieldSpec* field : {&mA, &mB}) {
            DBSortSpec::Entry entry;
            entry.SetFieldSpec(*field);
            order.mVector.push_back(entry);
        }
        ASSERT_EQ(int(Model().SortRecords(false, &order)), 0);
    }

    DataEntryModel& Model() { return mWindow->GetDataEntryModel(); }

    LVPartInstanceManager& Manager() {
        LVPartInstanceManager* manager = mWindow->GetPartInstanceManager();
        EXPECT_NE(manager, nullptr);
        return *manager;
    }

    // The bands of the sorted records as nested groups: outer groups by a, inner by b.
    std::vector<Band> Expected(const PartChoice& choice, bool sorted) const {
        std::vector<Rec> order = mRecords;
        // Id order stands for the unsorted found set. As the next sort is stable too, records with
        // equal a and b stay in id order.
        std::stable_sort(order.begin(), order.end(), [](const Rec& x, const Rec& y) { return x.id < y.id; });
        // Values compare byte by byte, so "B" comes before "a". Tests need values that the engine
        // puts in the same order.
        if (sorted)
            std::stable_sort(order.begin(), order.end(),
                             [](const Rec& x, const Rec& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
        std::vector<Band> bands;
        if (order.empty()) return bands;
        if (choice.leadingGrand) bands.push_back({LayoutPart::kLeadingGrandSummary, order.front().id});
        // Sorted records 1 (x, p), 2 (x, q) and 3 (y, p) give outer groups {1, 2} and {3}. The
        // first opens with the leading A band on record 1, holds the inner groups {1} and {2}, and
        // closes with the trailing A band on record 2. Unsorted, each pass takes one record and
        // adds only its body.
        for (size_t i = 0; i < order.size();) {
            size_t outerEnd = i;
            while (outerEnd < order.size() && (!sorted || order[outerEnd].a == order[i].a) &&
                   (sorted || outerEnd == i))
                ++outerEnd;
            if (sorted && choice.leadingA) bands.push_back({LayoutPart::kLeadingSubSummary, order[i].id});
            for (size_t j = i; j < outerEnd;) {
                // The search stops at outerEnd, so equal b values under different a values stay
                // separate groups.
                size_t innerEnd = j;
                while (innerEnd < outerEnd && order[innerEnd].b == order[j].b) ++innerEnd;
                if (!sorted) innerEnd = j + 1;
                if (sorted && choice.leadingB) bands.push_back({LayoutPart::kLeadingSubSummary, order[j].id});
                for (size_t k = j; k < innerEnd; ++k) bands.push_back({LayoutPart::kBody, order[k].id});
                // A leading band carries the first record of its group, a trailing band the last.
                if (sorted && choice.trailingB) bands.push_back({LayoutPart::kTrailingSubSummary, order[innerEnd - 1].id});
                j = innerEnd;
            }
            if (sorted && choice.trailingA) bands.push_back({LayoutPart::kTrailingSubSummary, order[outerEnd - 1].id});
            i = outerEnd;
        }
        if (choice.trailingGrand) bands.push_back({LayoutPart::kTrailingGrandSummary, order.back().id});
        return bands;
    }

    std::vector<Band> Bands(const LVPartInstanceList& list) {
        std::vector<Band> bands;
        const LayoutPartListIter parts = mWindow->GetLayout().GetPartList();
        // An instance's type is looked up in the layout's present parts, so read the list before
        // changing them again.
        for (const LVPartInstanceDescription* instance : list)
            bands.push_back({instance->GetType(parts), instance->mKey.GetSerialKeyValue()});
        return bands;
    }

    // The record at a 1-based offset of the found set, with its offset.
    DBRow RowAt(long long offset) {
        std::unique_ptr<DBCursor> cursor = Model().GetCursor()->MakeCursor();
        // An offset without a record gives a row with the KEnd key and offset 0, not a failure.
        if (!cursor->Get(offset)) return DBRow(DBRow::MakeKey(KEnd), 0);
        // Called for its effect, not its result: the row returned next then carries its offset.
        cursor->GetRowOffset();
        return cursor->GetRow();
    }

    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    DBFieldSpec mA, mB;
    std::vector<Rec> mRecords;
};

}  // namespace Quarn::UserModelTest
