/*
 * Builds the list of fields a layout can offer for sorting and holds the working copy of a sort
 * order while the dialog changes it. GatherSortFields turns the layout's field specs into plain
 * records, and setSortSpec stores these with the order and indexes them by spec. The entry editor
 * has no data of its own: it reaches into the order editor's entries by position, so a move or
 * removal can change which entry that position names. Sort and Unsort record an action and then
 * run the dismiss hook, which leaves the result to be read afterwards.
 */
#include "Mobile/QXClient-iPhone/Classes/Dialogs/SortOrderEditor.h"

#include <utility>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "QXLayout/Layouts/QXLayout.h"

namespace Quarn {

std::vector<SortField> GatherSortFields(const QXLayout& layout) {
    std::vector<DBFieldSpec> specs;
    layout.AppendToFieldList(specs, true, false);
    const DBFileUser& user = layout.GetCatalog().GetFileUser();
    SortFieldSpecList(specs, user, layout.GetTableAliasKey(), user.GetLocale());
    CleanSortedFieldSpecList(specs);
    std::vector<SortField> fields;
    fields.reserve(specs.size());
    for (const DBFieldSpec& spec : specs) {
        SortField info;
        info.spec = spec;
        info.name = DisplayNameForField(spec, layout);
        DBField field(user, spec);
        info.summary = field.GetFieldType() == DBField::kSummary;
        info.container = field.GetDataType() == kDBContainer;
        fields.push_back(std::move(info));
    }
    return fields;
}

// ---- the order editor ----

void SortOrderEditor::setSortSpec(const DBSortSpec& spec, std::vector<SortField> fields) {
    mSortSpec = spec;
    mSortAction = kNoAction;
    mFields = std::move(fields);
    mFieldSpecList.clear();
    mFieldIndex.clear();
    // Index i means the same field in mFields, mFieldSpecList and the map, so a row number from
    // the list can be used in each. If a spec came twice, emplace would keep the first index.
    for (size_t i = 0; i < mFields.size(); ++i) {
        mFieldSpecList.push_back(mFields[i].spec);
        mFieldIndex.emplace(mFields[i].spec, i);
    }
}

// The pointer goes into mFields, so it must not be kept past the next setSortSpec.
const SortField* SortOrderEditor::fieldInfo(const DBFieldSpec& field) const {
    auto found = mFieldIndex.find(field);
    return found == mFieldIndex.end() ? nullptr : &mFields[found->second];
}

void SortOrderEditor::applySortAction() {
    // The action is set before the hook runs, because whoever the hook wakes reads it to tell Sort
    // from Cancel.
    mSortAction = kSort;
    dismissAction();
}

void SortOrderEditor::applyUnsortAction() {
    mSortAction = kUnsort;
    dismissAction();
}

void SortOrderEditor::dismissAction() {
    if (onDismiss) onDismiss();
}

std::string SortOrderEditor::entryText(size_t entry) const {
    // The cast is needed because displayNameForField overrides a non-const delegate method; it
    // does a lookup and changes nothing.
    return entry < entryCount() ? const_cast<SortOrderEditor*>(this)->displayNameForField(mSortSpec.mVector[entry].mFieldSpec)
                                : std::string();
}

SortOrderEditor::Icon SortOrderEditor::entryIcon(size_t entry) const {
    if (entry >= entryCount()) return kAscendingIcon;
    const DBSortSpec::Entry& e = mSortSpec.mVector[entry];
    // A value list or a summary field outranks the direction, so a descending entry with either
    // one still gets the value list icon.
    if (e.mValueListKey != KNull || e.HasSummaryField()) return kValueListIcon;
    return e.IsDescending() ? kDescendingIcon : kAscendingIcon;
}

// With three entries, section 0 row 1 gives 1, while section 0 row 5 and any row of section 1 give
// 2. An empty order gives 0, which moveEntry then refuses.
size_t SortOrderEditor::targetForMove(int section, size_t row) const {
    const size_t count = entryCount();
    if (count == 0) return 0;
    if (section == 0 && row < count) return row;
    return count - 1;
}

void SortOrderEditor::moveEntry(size_t from, size_t to) {
    auto& entries = mSortSpec.mVector;
    if (from >= entries.size() || to >= entries.size()) return;
    DBSortSpec::Entry moved = entries[from];
    // The erase comes first, so "to" is the entry's final index: moving 0 to 2 in A, B, C leaves
    // B, C and then gives B, C, A. As "to" is below the old size, it is at most the end of the
    // shortened vector.
    entries.erase(entries.begin() + long(from));
    entries.insert(entries.begin() + long(to), std::move(moved));
}

bool SortOrderEditor::showSelectionForField(const DBFieldSpec& field) { return mSortSpec.FindEntryLevel(field) != 0; }

// A field missing from the gathered list is refused too, since its kind is unknown.
bool SortOrderEditor::allowSelectionForField(const DBFieldSpec& field) {
    const SortField* info = fieldInfo(field);
    return info && !info->summary && !info->container;
}

std::string SortOrderEditor::displayNameForField(const DBFieldSpec& field) {
    const SortField* info = fieldInfo(field);
    return info ? info->name : std::string();
}

void SortOrderEditor::selectionDidChangeForField(const DBFieldSpec& field, bool) {
    auto& entries = mSortSpec.mVector;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].mFieldSpec != field) continue;
        entries.erase(entries.begin() + long(i));
        // The hook runs after the erase, so entryCount is already one less and i is where the
        // entry used to be.
        if (onEntryRemoved) onEntryRemoved(i);
        return;
    }
    DBSortSpec::Entry added;  // ascending, no value list, no summary field, no language
    added.SetFieldSpec(field);
    entries.push_back(std::move(added));
    if (onEntryAppended) onEntryAppended(entries.size() - 1);
}

void SortOrderEditor::selectFieldRow(size_t row) {
    if (row >= mFieldSpecList.size()) return;
    const DBFieldSpec field = mFieldSpecList[row];
    if (allowSelectionForField(field)) selectionDidChangeForField(field, true);
}

// ---- the entry editor ----

const DBSortSpec::Entry* SortOrderEntryEditor::entry() const {
    // The pointer is into the order's vector, so fetch it anew after anything that adds, removes
    // or moves entries.
    return valid() ? &mOwner->mSortSpec.mVector[mEntry] : nullptr;
}

DBSortSpec::Entry* SortOrderEntryEditor::mutableEntry() {
    return valid() ? &mOwner->mSortSpec.mVector[mEntry] : nullptr;
}

std::string SortOrderEntryEditor::title() const {
    const DBSortSpec::Entry* e = entry();
    return e ? mOwner->displayNameForField(e->mFieldSpec) : std::string();
}

// Unlike entryIcon, this ignores the summary field: an entry with one but no value list still
// checks its direction, row 0 or 1.
int SortOrderEntryEditor::checkedRow() const {
    const DBSortSpec::Entry* e = entry();
    if (!e) return -1;
    if (e->mValueListKey != KNull) return 2;
    return e->IsDescending() ? 1 : 0;
}

bool SortOrderEntryEditor::valueListRowEnabled() const {
    const DBSortSpec::Entry* e = entry();
    return e && !e->HasSummaryField();
}

bool SortOrderEntryEditor::summarySwitchOn() const {
    const DBSortSpec::Entry* e = entry();
    return e && e->HasSummaryField();
}

std::string SortOrderEntryEditor::summaryFieldName() const {
    const DBSortSpec::Entry* e = entry();
    return e && e->HasSummaryField() ? mOwner->displayNameForField(e->mSummaryFieldSpec) : std::string();
}

void SortOrderEntryEditor::chooseDirection(int row) {
    DBSortSpec::Entry* e = mutableEntry();
    if (!e || (row != 0 && row != 1)) return;
    e->mSortOrder = row == 1 ? DBSortSpec::kDescending : DBSortSpec::kAscending;
    // Without this, checkedRow would go on answering 2 and the chosen direction would not show.
    // The summary field is kept.
    e->mValueListKey = KNull;
}

void SortOrderEntryEditor::beginValueListChoice() {
    DBSortSpec::Entry* e = mutableEntry();
    if (!e || e->HasSummaryField()) return;
    // The key stays as it was until a list is picked, so going back without a pick leaves a
    // descending entry ascending.
    e->mSortOrder = DBSortSpec::kAscending;
}

void SortOrderEntryEditor::didSelectValueList(const HBSerialKey<5>& key) {
    DBSortSpec::Entry* e = mutableEntry();
    if (!e || e->HasSummaryField()) return;
    e->mValueListKey = key;
}

void SortOrderEntryEditor::setSummarySwitchOff() {
    if (DBSortSpec::Entry* e = mutableEntry()) e->mSummaryFieldSpec = DBFieldSpec();
}

void SortOrderEntryEditor::removeFromOrder() {
    const DBSortSpec::Entry* e = entry();
    if (!e) return;
    // A copy is passed on because the toggle erases the entry this spec lives in. The toggle would
    // append a field it did not find, so the entry must exist first.
    const DBFieldSpec field = e->mFieldSpec;
    mOwner->selectionDidChangeForField(field, false);
}

bool SortOrderEntryEditor::showSelectionForField(const DBFieldSpec& field) {
    const DBSortSpec::Entry* e = entry();
    return e && e->mSummaryFieldSpec == field;
}

bool SortOrderEntryEditor::allowSelectionForField(const DBFieldSpec& field) {
    const SortField* info = mOwner->fieldInfo(field);
    return info && info->summary;
}

std::string SortOrderEntryEditor::displayNameForField(const DBFieldSpec& field) {
    return mOwner->displayNameForField(field);
}

void SortOrderEntryEditor::selectionDidChangeForField(const DBFieldSpec& field, bool) {
    DBSortSpec::Entry* e = mutableEntry();
    if (!e || !allowSelectionForField(field)) return;
    e->mSummaryFieldSpec = field;
    // A value list and a summary field exclude each other: setting one here clears the other, and
    // didSelectValueList refuses a key while a summary field is set.
    e->mValueListKey = KNull;
}

}  // namespace Quarn
