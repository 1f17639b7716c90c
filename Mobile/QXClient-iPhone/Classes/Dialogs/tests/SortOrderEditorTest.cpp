/*
 * Exercises a list of fields to tap, the editor of a whole sort order and the editor of a single
 * entry in it. The fixture loads the order editor with six known fields and an order of F2
 * descending; tests then edit it and read the order back as field ids. An entry editor is made
 * from the order editor and an index, and its changes show up in the order editor's sort spec. It
 * can also be the delegate of a field list, which is how a summary field gets chosen. The last
 * test repeats random edits on a plain list and compares the two after each step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Keys/HBKeyWords.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/FieldListViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/SortOrderEditor.h"

namespace Quarn {
namespace {

const HBSerialKey<5> kOccurrence(129);
// Read from a default entry, so the tests follow whatever key the type itself uses for no value
// list.
const HBSerialKey<5> kNoList = DBSortSpec::Entry().mValueListKey;

// Specs made here differ only in the id, so comparing two of them compares their ids.
DBFieldSpec Field(uint64_t id) { return DBFieldSpec(kOccurrence, HBSerialKey<5>(id), 1); }

// Fields 1..6: 1-3 plain, 4 a summary field, 5 a container, 6 a second summary field.
std::vector<SortField> Fields() {
    // Row r holds id r + 1: row 0 is F1, and rows 3 to 5 are the fields that cannot be sorted on.
    std::vector<SortField> fields;
    for (uint64_t id = 1; id <= 6; ++id) {
        SortField f;
        f.spec = Field(id);
        f.name = "F" + std::to_string(id);
        f.summary = id == 4 || id == 6;
        f.container = id == 5;
        fields.push_back(f);
    }
    return fields;
}

// A delegate that says what it is told, over a list of fields.
struct RecordingDelegate : FieldListDelegate {
    std::vector<DBFieldSpec> selected, blocked;
    std::vector<std::pair<DBFieldSpec, bool>> told;
    // Answers from the fixed selected list, which taps do not change. A mark that appears after a
    // tap is therefore the picker's own.
    bool showSelectionForField(const DBFieldSpec& f) override {
        return std::find(selected.begin(), selected.end(), f) != selected.end();
    }
    bool allowSelectionForField(const DBFieldSpec& f) override {
        return std::find(blocked.begin(), blocked.end(), f) == blocked.end();
    }
    std::string displayNameForField(const DBFieldSpec&) override { return "name"; }
    void selectionDidChangeForField(const DBFieldSpec& f, bool on) override { told.emplace_back(f, on); }
};

TEST(FieldListViewControllerTest, EmptyListHasItsPromptAndNoRows) {
    std::vector<DBFieldSpec> none;
    RecordingDelegate delegate;
    FieldListViewController picker(none, delegate);
    picker.setPromptString("Sort by summary field");
    EXPECT_EQ(picker.rowCount(), 0u);
    EXPECT_EQ(picker.promptString(), "Sort by summary field");
    // A negative position is raised to 0, which is also the end of an empty list.
    long position = -5;
    EXPECT_EQ(picker.nextSelectedField(position), nullptr);
    EXPECT_EQ(position, 0);
    picker.didSelectRow(0);  // nothing to tap
    EXPECT_TRUE(delegate.told.empty());
}

TEST(FieldListViewControllerTest, TapsSelectOrToggleAndTellTheDelegate) {
    std::vector<DBFieldSpec> fields{Field(1), Field(2), Field(3)};
    RecordingDelegate delegate;
    delegate.selected = {Field(2)};
    delegate.blocked = {Field(3)};
    FieldListViewController picker(fields, delegate);
    EXPECT_FALSE(picker.rowChecked(0));
    EXPECT_TRUE(picker.rowChecked(1));
    EXPECT_FALSE(picker.rowEnabled(2));

    // Without toggling a selected field stays selected and the delegate still hears of it.
    picker.didSelectRow(1);
    // The tap changed no mark, yet it is reported, with true as the state.
    ASSERT_EQ(delegate.told.size(), 1u);
    EXPECT_EQ(delegate.told[0].first, Field(2));
    EXPECT_TRUE(delegate.told[0].second);
    EXPECT_TRUE(picker.rowChecked(1));
    // Other fields keep their marks.
    picker.didSelectRow(0);
    EXPECT_TRUE(picker.rowChecked(0));
    EXPECT_TRUE(picker.rowChecked(1));
    // A field that may not be chosen is not selected and nobody is told.
    picker.didSelectRow(2);
    EXPECT_FALSE(picker.rowChecked(2));
    // The two reports are those of rows 1 and 0; the blocked row added none.
    EXPECT_EQ(delegate.told.size(), 2u);

    // Toggling can be turned on late and works on marks already set: row 1 loses its mark and the
    // delegate is told false.
    picker.setToggleSelection(true);
    picker.didSelectRow(1);
    EXPECT_FALSE(picker.rowChecked(1));
    EXPECT_FALSE(delegate.told.back().second);
}

TEST(FieldListViewControllerTest, NextSelectedFieldWalksTheMarks) {
    std::vector<DBFieldSpec> fields{Field(1), Field(2), Field(3), Field(4)};
    RecordingDelegate delegate;
    delegate.selected = {Field(2), Field(4)};
    FieldListViewController picker(fields, delegate);
    // The position goes in as the row to search from and comes out one past the row found, so
    // passing it back continues the walk: -1 finds row 1 and gives 2, then 2 finds row 3 and gives
    // 4.
    long position = -1;
    const DBFieldSpec* f = picker.nextSelectedField(position);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(*f, Field(2));
    EXPECT_EQ(position, 2);
    f = picker.nextSelectedField(position);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(*f, Field(4));
    EXPECT_EQ(position, 4);
    EXPECT_EQ(picker.nextSelectedField(position), nullptr);
    position = 99;  // past the end: null at once, the position at the end
    EXPECT_EQ(picker.nextSelectedField(position), nullptr);
    EXPECT_EQ(position, 4);
}

struct SortOrderEditorTest : ::testing::Test {
    void SetUp() override {
        DBSortSpec spec;
        // A value other than zero, so that a test can see the edits leave the option word alone.
        spec.mFlags = 0x8001;
        DBSortSpec::Entry entry;
        entry.SetFieldSpec(Field(2));
        entry.mSortOrder = DBSortSpec::kDescending;
        spec.mVector.push_back(entry);
        editor.setSortSpec(spec, Fields());
        original = spec;
    }
    std::vector<uint64_t> Order() const {
        std::vector<uint64_t> ids;
        for (const auto& e : editor.sortSpec().mVector) {
            // An entry that matches none of the six fields comes out as 7, so a stray field fails
            // the comparison instead of going unnoticed.
            uint64_t id = 1;
            while (id < 7 && e.mFieldSpec != Field(id)) ++id;
            ids.push_back(id);
        }
        return ids;
    }
    SortOrderEditor editor;
    DBSortSpec original;
};

TEST_F(SortOrderEditorTest, TappingAFieldTwiceRemovesItThenAppendsItAscending) {
    std::vector<size_t> removed, appended;
    editor.onEntryRemoved = [&](size_t i) { removed.push_back(i); };
    editor.onEntryAppended = [&](size_t i) { appended.push_back(i); };
    editor.selectFieldRow(0);  // F1 joins after F2
    EXPECT_EQ(Order(), (std::vector<uint64_t>{2, 1}));
    editor.selectFieldRow(1);  // F2 leaves
    EXPECT_EQ(Order(), (std::vector<uint64_t>{1}));
    editor.selectFieldRow(1);  // and comes back last, ascending, with nothing else set
    EXPECT_EQ(Order(), (std::vector<uint64_t>{1, 2}));
    // F2 was descending before it left. Coming back ascending shows that a new entry is made and
    // the old settings are not remembered.
    const auto& back = editor.sortSpec().mVector.back();
    EXPECT_FALSE(back.IsDescending());
    EXPECT_EQ(back.mValueListKey, kNoList);
    EXPECT_FALSE(back.HasSummaryField());
    // A removal reports the index the entry had, here 0 in the order 2, 1. An append reports the
    // new last index: F1 joined at 1, and F2 came back at 1 behind F1.
    EXPECT_EQ(removed, (std::vector<size_t>{0}));
    EXPECT_EQ(appended, (std::vector<size_t>{1, 1}));
    // The option word is the copy's.
    EXPECT_EQ(editor.sortSpec().mFlags, 0x8001);
}

TEST_F(SortOrderEditorTest, SummaryAndContainerFieldsCannotBeSortedOn) {
    struct Case { uint64_t id; bool allowed; } cases[] = {{1, true}, {3, true}, {4, false}, {5, false}, {6, false}, {99, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(editor.allowSelectionForField(Field(c.id)), c.allowed);
    }
    // Rows 3 and 4 are the summary field F4 and the container F5, and row 40 lies past the list.
    // None of these taps may change the order.
    editor.selectFieldRow(3);
    editor.selectFieldRow(4);
    editor.selectFieldRow(40);
    EXPECT_EQ(Order(), (std::vector<uint64_t>{2}));
    EXPECT_TRUE(editor.showSelectionForField(Field(2)));
    EXPECT_FALSE(editor.showSelectionForField(Field(1)));
}

TEST_F(SortOrderEditorTest, MovesLandInTheOrderOrOnItsLastEntry) {
    editor.selectFieldRow(0);
    editor.selectFieldRow(2);  // order 2, 1, 3
    // Section 0 is the order itself, where a row past the end becomes the last index: row 3 of
    // three entries gives 2.
    EXPECT_EQ(editor.targetForMove(0, 1), 1u);
    EXPECT_EQ(editor.targetForMove(0, 3), 2u);
    EXPECT_EQ(editor.targetForMove(1, 0), 2u);  // dropped on the field list: last place
    // The target is the index after the entry has been taken out: F2 leaves 2, 1, 3 and goes in at
    // 2 of what remains, giving 1, 3, 2.
    editor.moveEntry(0, editor.targetForMove(1, 4));
    EXPECT_EQ(Order(), (std::vector<uint64_t>{1, 3, 2}));
    editor.moveEntry(2, 0);
    EXPECT_EQ(Order(), (std::vector<uint64_t>{2, 1, 3}));
    // With three entries, index 3 is out of range as source and as target, and both moves are
    // ignored.
    editor.moveEntry(3, 0);
    editor.moveEntry(0, 3);
    EXPECT_EQ(Order(), (std::vector<uint64_t>{2, 1, 3}));
    // The moved entry keeps what was set on it.
    EXPECT_TRUE(editor.sortSpec().mVector[0].IsDescending());
}

TEST_F(SortOrderEditorTest, ActionsAreRecordedAndDismissTheDialog) {
    int dismissed = 0;
    editor.onDismiss = [&] { ++dismissed; };
    EXPECT_EQ(editor.sortAction(), SortOrderEditor::kNoAction);
    // Cancelling calls onDismiss as the other two actions do; only the recorded action tells them
    // apart.
    editor.dismissAction();  // cancel
    EXPECT_EQ(editor.sortAction(), SortOrderEditor::kNoAction);
    editor.applyUnsortAction();
    EXPECT_EQ(editor.sortAction(), SortOrderEditor::kUnsort);
    editor.applySortAction();
    EXPECT_EQ(editor.sortAction(), SortOrderEditor::kSort);
    EXPECT_EQ(dismissed, 3);
    // A new order starts without an action.
    editor.setSortSpec(DBSortSpec(), Fields());
    EXPECT_EQ(editor.sortAction(), SortOrderEditor::kNoAction);
    EXPECT_EQ(editor.entryCount(), 0u);
}

TEST_F(SortOrderEditorTest, ValueListAndSummaryFieldExcludeEachOther) {
    SortOrderEntryEditor entry(editor, 0);
    EXPECT_EQ(entry.title(), "F2");
    // Row 0 is ascending, 1 descending and 2 the value list; -1 means the entry is gone.
    EXPECT_EQ(entry.checkedRow(), 1);
    EXPECT_EQ(editor.entryIcon(0), SortOrderEditor::kDescendingIcon);

    entry.beginValueListChoice();
    EXPECT_EQ(entry.checkedRow(), 0);  // ascending while the list is chosen
    entry.didSelectValueList(HBSerialKey<5>(7));
    EXPECT_EQ(entry.checkedRow(), 2);
    EXPECT_EQ(editor.entryIcon(0), SortOrderEditor::kValueListIcon);
    entry.chooseDirection(1);  // a direction drops the list
    EXPECT_EQ(entry.checkedRow(), 1);
    EXPECT_EQ(editor.sortSpec().mVector[0].mValueListKey, kNoList);

    entry.beginValueListChoice();
    entry.didSelectValueList(HBSerialKey<5>(7));
    // Only summary fields may reorder; choosing one drops the list and disables it.
    std::vector<DBFieldSpec> list = editor.fieldSpecList();
    // The entry editor is the delegate here, so it decides which rows can be chosen and receives
    // the tap. That is the reverse of the order editor's rule: F4 is enabled, while F1 and the
    // container F5 are not.
    FieldListViewController picker(list, entry);
    EXPECT_FALSE(picker.rowEnabled(0));
    EXPECT_TRUE(picker.rowEnabled(3));
    EXPECT_FALSE(picker.rowEnabled(4));
    picker.didSelectRow(0);
    EXPECT_FALSE(entry.summarySwitchOn());
    picker.didSelectRow(3);
    EXPECT_TRUE(entry.summarySwitchOn());
    EXPECT_EQ(entry.summaryFieldName(), "F4");
    EXPECT_FALSE(entry.valueListRowEnabled());
    // The list is gone, so the direction shows again, and it is ascending since the list choice
    // began.
    EXPECT_EQ(entry.checkedRow(), 0);
    // A summary field shows the same icon as a value list, although no list is set any more.
    EXPECT_EQ(editor.entryIcon(0), SortOrderEditor::kValueListIcon);
    entry.didSelectValueList(HBSerialKey<5>(8));  // refused while a summary field is set
    EXPECT_EQ(editor.sortSpec().mVector[0].mValueListKey, kNoList);

    entry.setSummarySwitchOff();
    EXPECT_FALSE(entry.summarySwitchOn());
    EXPECT_TRUE(entry.valueListRowEnabled());
    // Switching the summary field off does not bring back the list it replaced.
    EXPECT_EQ(editor.entryIcon(0), SortOrderEditor::kAscendingIcon);
}

TEST_F(SortOrderEditorTest, TheEntryEditorOutlivesItsRemovedEntrySafely) {
    editor.selectFieldRow(0);  // order 2, 1
    SortOrderEntryEditor second(editor, 1);
    second.removeFromOrder();
    EXPECT_EQ(Order(), (std::vector<uint64_t>{2}));
    EXPECT_FALSE(second.valid());
    // Every use after the removal does nothing.
    second.chooseDirection(1);
    second.didSelectValueList(HBSerialKey<5>(3));
    second.selectionDidChangeForField(Field(4), true);
    second.setSummarySwitchOff();
    second.removeFromOrder();
    EXPECT_EQ(second.checkedRow(), -1);
    EXPECT_EQ(second.title(), "");
    EXPECT_EQ(Order(), (std::vector<uint64_t>{2}));
    EXPECT_TRUE(editor.sortSpec().mVector[0].IsDescending());
}

// Random edits through both editors against a plain list model of the order.
TEST_F(SortOrderEditorTest, RandomEditsMatchAListModel) {
    // 0 in list or summary means none; the real ids used here start at 1.
    struct ModelEntry { uint64_t id; bool descending; uint64_t list; uint64_t summary; };
    std::vector<ModelEntry> model{{2, true, 0, 0}};
    // The seed is printed and traced because a failing run can only be repeated by putting that
    // number in its place.
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // Gives 0 to n - 1, and n must not be 0. Callers pass count + 1 or count + 2, which works for
    // an empty order and also yields indexes past the end.
    auto pick = [&](size_t n) { return size_t(random() % n); };
    for (int step = 0; step < 2000; ++step) {
        const size_t count = model.size();
        switch (pick(7)) {
            case 0: {  // tap a field row
                const size_t row = pick(7);
                // Row 6 is past the six fields and rows 3 to 5 cannot be sorted on, so the model
                // stays as it is while the editor still gets the tap.
                if (row < 6 && row != 3 && row != 4 && row != 5) {
                    const uint64_t id = row + 1;
                    auto found = std::find_if(model.begin(), model.end(), [&](auto& e) { return e.id == id; });
                    if (found != model.end()) model.erase(found);
                    else model.push_back({id, false, 0, 0});
                }
                editor.selectFieldRow(row);
                break;
            }
            case 1: {  // drag
                const size_t from = pick(count + 2), section = pick(2), row = pick(count + 2);
                // The target comes from the editor itself, so this step checks moveEntry and not
                // the choice of target.
                const size_t to = editor.targetForMove(int(section), row);
                if (from < count && to < count) {
                    ModelEntry moved = model[from];
                    model.erase(model.begin() + long(from));
                    // After the erase one entry fewer is left, so the largest target, count - 1,
                    // inserts at the end.
                    model.insert(model.begin() + long(to), moved);
                }
                editor.moveEntry(from, to);
                break;
            }
            case 2: {  // direction
                const size_t e = pick(count + 1);
                const int row = int(pick(2));
                // The comma keeps both assignments under the if. A direction drops the value list
                // but leaves a summary field in place.
                if (e < count) model[e].descending = row == 1, model[e].list = 0;
                SortOrderEntryEditor(editor, e).chooseDirection(row);
                break;
            }
            case 3: {  // value list
                const size_t e = pick(count + 1);
                const uint64_t list = 1 + pick(5);
                // While a summary field is set, neither call below may change anything: a
                // descending entry stays descending even though beginValueListChoice would
                // otherwise make it ascending.
                if (e < count && !model[e].summary) model[e].descending = false, model[e].list = list;
                SortOrderEntryEditor entry(editor, e);
                entry.beginValueListChoice();
                entry.didSelectValueList(HBSerialKey<5>(list));
                break;
            }
            case 4: {  // summary field
                const size_t e = pick(count + 1);
                const uint64_t id = pick(2) ? 4 : 6;
                // A second choice replaces the first summary field, and the direction is kept.
                if (e < count) model[e].summary = id, model[e].list = 0;
                SortOrderEntryEditor(editor, e).selectionDidChangeForField(Field(id), true);
                break;
            }
            case 5: {  // summary switch off
                const size_t e = pick(count + 1);
                if (e < count) model[e].summary = 0;
                SortOrderEntryEditor(editor, e).setSummarySwitchOff();
                break;
            }
            case 6: {  // remove from order
                const size_t e = pick(count + 1);
                if (e < count) model.erase(model.begin() + long(e));
                SortOrderEntryEditor(editor, e).removeFromOrder();
                break;
            }
        }
        const auto& entries = editor.sortSpec().mVector;
        // The sizes must agree before the loop, which indexes the editor's entries by the model's
        // size. A failed ASSERT ends the test, so the first step that differs is the one reported.
        ASSERT_EQ(entries.size(), model.size()) << "step " << step;
        for (size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(entries[i].mFieldSpec, Field(model[i].id)) << "step " << step;
            ASSERT_EQ(entries[i].IsDescending(), model[i].descending) << "step " << step;
            ASSERT_EQ(entries[i].mValueListKey, model[i].list ? HBSerialKey<5>(model[i].list) : kNoList);
            ASSERT_EQ(entries[i].HasSummaryField(), model[i].summary != 0) << "step " << step;
            // Without a summary field the spec left in the entry is not compared.
            if (model[i].summary) {
                ASSERT_EQ(entries[i].mSummaryFieldSpec, Field(model[i].summary));
            }
            // Checked on the editor's entries alone, so it would also catch a mistake that the
            // model shares.
            ASSERT_FALSE(entries[i].HasSummaryField() && entries[i].mValueListKey != KNull) << "step " << step;
        }
    }
    EXPECT_EQ(editor.sortAction(), SortOrderEditor::kNoAction);
}

}  // namespace
}  // namespace Quarn
