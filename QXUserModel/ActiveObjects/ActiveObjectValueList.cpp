// The focused field's value list, as the shell's pick panels use it (the items, the items
// the field's text selects, the Other and Edit items, putting a value in or taking it
// out), and the focused object's record in a saved session.
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/ValueLists/DBValueListIterPtr.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

namespace {

// The separator put between values. One character is written, while IsValueBreak accepts four when
// looking for a break already in the text.
constexpr unsigned short kCarriageReturn = 0x0D;
// The value key of a record is read into a key of this capacity (length byte included).
constexpr unsigned short kValueKeyCapacity = 32;
// The undo operations of the modification bracket: typing, and an edit.

bool IsValueBreak(unsigned short c) { return c == 0x0D || c == 0x0A || c == 0x2028 || c == 0x2029; }

// Returns null when the list isn't loaded or the index is outside it, which includes the -1 that
// ResetState leaves when nothing is focused. The caller supplies the iterator, so it is still
// alive while the returned object is used.
const LayoutObject* FocusedLayoutObject(const ActiveObjectBase& focus, LayoutObjectListIter& objects) {
    objects = focus.GetWindow().GetLayout().GetObjectList(true);
    const LayoutObjectList* list = objects.GetList();
    const short index = focus.GetObjIndex();
    if (!list || !list->IsLoaded() || index < 0 || index >= list->GetCount()) return nullptr;
    return list->GetObjPtr(index);
}

// With no focused object the flags are 0, so a test for the Other or Edit item simply fails.
uint16_t FocusedFieldFlags(const ActiveObjectBase& focus) {
    LayoutObjectListIter objects;
    const LayoutObject* object = FocusedLayoutObject(focus, objects);
    return object ? object->GetFieldFlags() : 0;
}

// Stands in for a table key where a value is stored apart from any table; saving and loading the
// session's value must pass the same one.
HBSerialKey<5> NoTable() {
    HBSerialKey<5> table{std::in_place, 0};
    table = KUnknown;
    return table;
}

// The storage of unsaved values in the file user's storage file: (KState, KItems).
HBKey<HBAbstractKey::kMaxLength> SavedValuesPath() {
    // Saving and restoring both take the path from here. A path that differed on one side would
    // leave the saved value unfound.
    HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
    path.Concat(KState, KItems);
    return path;
}

}  // namespace

// The deleters are defined here, where both value list types are complete, because deleting an
// incomplete type would not run its destructor properly.
void ActiveObjectBase::ValueListDeleter::operator()(DBValueList* list) const { delete list; }
void ActiveObjectBase::ValueListDeleter::operator()(DBValueListIterPtr* iterator) const { delete iterator; }

// ---- the value list ----

DBValueList* ActiveObjectBase::GetValueList() const {
    // The list is built on first use and kept until it is reset. When no object is focused nothing
    // is kept, so a later call tries again.
    if (!mValueList) {
        LayoutObjectListIter objects;
        const LayoutObject* object = FocusedLayoutObject(*this, objects);
        if (!object) return nullptr;
        // The list must be stored before the iterator is set up, since ResetValueListIter returns
        // at once without mValueList.
        mValueList.reset(new DBValueList(GetWindow().GetFileUser(), object->GetValueListKey()));
        ResetValueListIter();
    }
    return mValueList.get();
}

// Creates an empty holder on demand, so a non-null result does not mean there is an iterator to
// read; HasValueListIter tests for that.
DBValueListIterPtr* ActiveObjectBase::GetValueListIter() const {
    if (!mValueListIter) mValueListIter.reset(new DBValueListIterPtr());
    return mValueListIter.get();
}

bool ActiveObjectBase::HasValueListIter() const { return mValueListIter && mValueListIter->Get() != nullptr; }

// Points the iterator at the current list and record. Without a list, field, field spec or window
// cursor it leaves the holder as it was, so callers must still check HasValueListIter.
void ActiveObjectBase::ResetValueListIter() const {
    if (!mValueList || !mField || !mFieldSpec) return;
    QXWindowModel& window = GetWindow();
    const DBCursor* current = window.GetCursor();
    if (!current) return;
    DBValueListIterPtr* holder = GetValueListIter();
    // An entered portal row reads its list for the related record.
    const DBCursor* other = (mPortalIndex >= 0 && mPortalRow != 0) ? mCursor : nullptr;
    const HBSerialKey<5>& table = mFieldSpec->GetTableKey();
    // The field's table decides which of the two cursors supplies the record; outside an entered
    // portal row the second one is null.
    const DBCursor& cursor = DBCursor::Choose(*current, other, table);
    (void)holder->Setup(*mValueList, cursor, table, mField->GetDataType(), window.GetFileUser().GetLocale(), false,
                        true);
    if (DBValueListIter* iterator = holder->Get()) iterator->SaveCount();
}

// Looks up each value of the field's text in the list and collects the positions found, in text
// order. With the list Red, Green, Blue and the text Red, Plum, Blue the positions are 0 and 2,
// plus 3 if the object has the Other item. Returns false when nothing is selected.
bool ActiveObjectBase::FindValueListSelection(std::vector<long long>& positions) const {
    positions.clear();
    // PutValueListEntry drops the list but leaves the iterator holder, so the list is rebuilt
    // first; this sets the iterator up again before it is used.
    if (!mValueList) (void)GetValueList();
    if (!HasValueListIter()) return false;
    DBValueListIter& iterator = *mValueListIter->Get();
    if (!mText) const_cast<ActiveObjectBase*>(this)->mText = const_cast<ActiveObjectBase*>(this)->CreateTextObject();
    Text value;
    bool other = false;
    TextIterator values(*mText, Locale(Locale::kSystem));
    while (values.GetNextValue()) {
        if (!values.GetValue(value) || value.GetLength() == 0) continue;
        const int64_t found = iterator.FindValue(value);
        if (found >= 0) positions.push_back(found);
        else other = true;
    }
    // However many values are missing from the list, Other is added once, at the position just
    // past the last item.
    if (other && (FocusedFieldFlags(*this) & kValueListOther)) positions.push_back((long long)iterator.GetCount());
    return !positions.empty();
}

// The object's Edit flag is not enough: the list must also exist and be a custom one.
bool ActiveObjectBase::CanEditValueList(const LayoutObject& object, const DBValueList& list) {
    return (object.GetFieldFlags() & kValueListEdit) && list.Exists() && list.IsCustomList();
}

// Sorts an index into a list item, Other or Edit. With 3 items, index 3 is Other and 4 is Edit;
// without the Other flag, Edit moves up to 3. A true result only means that there is an iterator:
// an index further on also returns true, with both flags false.
bool ActiveObjectBase::TestValueListOtherItems(long index, bool& isOther, bool& isEdit) const {
    isOther = isEdit = false;
    if (!mValueList) (void)GetValueList();
    if (!HasValueListIter()) return false;
    const long long count = (long long)mValueListIter->Get()->GetCount();
    if (index < count) return true;
    LayoutObjectListIter objects;
    const LayoutObject* object = FocusedLayoutObject(*this, objects);
    const uint16_t flags = object ? object->GetFieldFlags() : 0;
    const bool editable = object && mValueList && CanEditValueList(*object, *mValueList);
    if (index == count) {
        if (flags & kValueListOther) isOther = true;
        else isEdit = editable;
    } else if (index == count + 1) {
        isEdit = (flags & kValueListOther) && editable;
    }
    return true;
}

// For Other and Edit it returns true and leaves the value untouched, so the caller must look at
// the two flags before using it.
bool ActiveObjectBase::GetValueListItem(long index, DBData& value, bool& isOther, bool& isEdit, bool primary) const {
    if (!IsFieldKind() || !mField) return false;
    if (!TestValueListOtherItems(index, isOther, isEdit)) return false;
    if (isOther || isEdit) return true;
    // A negative index passes the test above as an ordinary item, and would become a huge number
    // in the unsigned casts below.
    if (index < 0) return false;
    // The iterator can be dereferenced without a check because TestValueListOtherItems returns
    // true only when there is one.
    const DBValueListIter& iterator = *mValueListIter->Get();
    return primary ? iterator.GetPrimaryValue((unsigned long)index, value)
                   : iterator.GetValue((unsigned long)index, value);
}

// Replace takes precedence over append and insert; with all three false the value is taken out of
// the text instead. If the modification cannot begin, the text stays as it is and only the error
// is handled.
void ActiveObjectBase::PutValueListEntry(const DBData& value, bool replace, bool append, bool insert) {
    DBError error = BeginModify(kUndoEdit);
    if (error == 0) {
        if (!mText) mText = CreateTextObject();
        Text& text = *mText;
        const Text& entry = value.GetAsText();
        if (replace) {
            text.SetSelection(0, text.GetLength());
            (void)text.InputSelection(entry);
        } else if (append || insert) {
            if (text.GetLength() == 0) {
                (void)text.InputSelection(entry);
            } else {
                // Insert goes to the end of the selection, append to the end of the text.
                // Appending B to "A" adds a break at 1, moves the point to 2 and gives A, B on
                // separate lines.
                unsigned long point = insert ? text.GetSelectionEnd() : text.GetLength();
                if (point > text.GetLength()) point = text.GetLength();
                const TextBuffer& buffer = text.GetTextBuffer();
                if (point != 0 && !IsValueBreak(buffer.GetChar(point - 1))) {
                    error = text.Insert(&kCarriageReturn, point, 1);
                    if (error == 0) ++point;
                }
                // The length and character are read after the first insertion, at the moved point.
                // Inserting B after A in the lines A, C finds the old break there and adds no
                // second one, giving A, B, C.
                if (error == 0 && point < text.GetLength() && !IsValueBreak(buffer.GetChar(point)))
                    error = text.Insert(&kCarriageReturn, point, 1);
                if (error == 0) {
                    text.SetSelection(point, point);
                    (void)text.InputSelection(entry);
                }
            }
        } else if (HasValueListIter()) {
            DBData* data = GetData();
            int index = 0;
            const int start = data->FindValueInList(value, index, false, mValueListIter->Get()->MatchesAsIndex());
            // A value that isn't found gives a negative start and nothing is erased.
            if (start >= 0 && (unsigned long)start <= text.GetLength()) {
                Text& edited = text;
                unsigned long end = (unsigned long)start;
                const unsigned long length = edited.GetLength();
                // One break goes with the value, so no empty line stays behind. In the lines A, B,
                // C, B starts at 2 with its break at 3, so 2 to 4 is erased; C starts at 4 with no
                // break after it, so 3 to 5 is erased.
                if (edited.GetTextBuffer().NextValueBreak(end) == 0 && end < length) {
                    // The value and the break after it.
                    edited.SetSelection((unsigned long)start, end + 1);
                } else {
                    // The last value, with the break before it.
                    edited.SetSelection(start > 0 ? (unsigned long)start - 1 : 0, length);
                }
                (void)edited.EraseSelection(false);
            }
        }
        // Closes what BeginModify opened, also when inserting a break has failed.
        EndModify(true);
        OnLoadField();
        // The list is made anew for the next use: the field's values have changed.
        mValueList.reset();
    }
    GetWindow().GetSession().HandleError(error);
}

// ---- the saved session ----

void ActiveObjectBase::SaveForHibernation(SwapOStream& stream) {
    // RestoreFromHibernation reads these fields in the same order and widths, so both must change
    // together. With no focus, the kind is all that is written.
    stream.PutSwapped(int8_t(mKind));
    if (mKind == kNone) return;
    DBData* data = GetData();
    stream.PutSwapped(int16_t(mObjIndex));
    stream.PutSwapped(int16_t(mFieldSpec ? mFieldSpec->GetRepetition() : mRepetition));
    long long portalRow = 0;
    if (mPortalIndex >= 0 && mPortalRow != 0 && mCursor && mCursor != GetWindow().GetCursor()) {
        portalRow = mCursor->GetRowOffset();
        // An offset of 0 is taken as the empty row that creates a related record, and is saved as
        // the row after the last: with 3 related rows, 4.
        if (portalRow == 0 && mCursor->CanCreateRelated() && mCursor->GetRowSet())
            portalRow = (long long)mCursor->GetRowSet()->GetRowCount() + 1;
    }
    stream.PutSwapped(portalRow);
    stream.PutSwapped(uint8_t(int(data->GetDataType()) & 0xFF));
    const Text& text = data->GetAsText();
    stream.PutSwapped(uint32_t(text.GetSelectionStart()));
    stream.PutSwapped(uint32_t(text.GetSelectionEnd()));
    HBKey<kValueKeyCapacity> key{std::in_place, 0};
    // The unknown key tells the restore that there is no stored value; it is replaced only once an
    // unsaved value has been stored successfully.
    key = KUnknown;
    if (mFieldModified) {
        QXFileUser& fileUser = GetWindow().GetFileUser();
        HBPosition root;
        if (fileUser.AnchorAtCacheRoot(root) && root.GetFilePtr()) {
            HBKey<11> temporary{std::in_place, 0};
            root.GetFilePtr()->GetNextTempKey(temporary);
            HBPosition values(root, SavedValuesPath());
            // A value that cannot be stored is restored as unmodified.
            if (data->Save(fileUser, values, temporary, data->GetDataType(), NoTable()) == 0) key = temporary;
            values.Disassociate();
            root.Disassociate();
        }
    }
    stream.PutBytes(key.Bytes(), size_t(key.Length()) + 1);
}

// Enters the saved object again, puts back its unsaved value if one was stored, then the
// selection. A stream that ends early, or one with no focus in it, restores nothing and returns 0.
DBError ActiveObjectBase::RestoreFromHibernation(bool enter, SwapIStream& stream) {
    int8_t kind = 0;
    stream.GetSwapped(kind);
    if (!stream.GetIStream().good() || kind == 0) return 0;
    int16_t objIndex = -1;
    uint16_t repetition = 1;
    long long portalRow = 0;
    uint8_t dataType = 0;
    uint32_t selectionStart = 0, selectionEnd = 0;
    unsigned char keyBytes[kValueKeyCapacity] = {0};
    stream.GetSwapped(objIndex);
    stream.GetSwapped(repetition);
    stream.GetSwapped(portalRow);
    stream.GetSwapped(dataType);
    stream.GetSwapped(selectionStart);
    stream.GetSwapped(selectionEnd);
    stream.Get(keyBytes, kValueKeyCapacity);
    if (!stream.GetIStream().good()) return 0;
    // Tested only after all fields are read, so the stream moves past the record even when nothing
    // is to be entered.
    if (!enter) return 0;

    // A kind the focus does not have restores nothing.
    if (kind < kTextField || kind > kExternal || kind == 5) return 0;
    QXWindowModel& window = GetWindow();
    const HBSerialKey<5> occurrence = window.GetLayout().GetTableAliasKey();
    // The row alone: entered, with nothing focused in it.
    auto enterRow = [&] {
        if (!HasEnteredRow()) (void)EnterRow(occurrence, 0, true);
        if (HasEnteredRow()) ResetState(kRow);
    };
    if (kind == kRow) {
        enterRow();
        return 0;
    }
    DBError error = EnterObject(objIndex, short(repetition), portalRow, true, nullptr);
    // When the object can't be entered its record still is, and the caller gets the error all the
    // same.
    if (error != 0) {
        enterRow();
        return error;
    }
    // A key that is not one names no stored value.
    HBKey<kValueKeyCapacity> key{std::in_place, 0};
    if (HBAbstractKey::IsValid(keyBytes)) key = keyBytes;
    if (key != KUnknown && key.Length() > 0 && IsFieldKind()) {
        // If the modification can't begin, the stored value is left out but the selection below is
        // still restored.
        if (BeginModify(kUndoTyping) == 0) {
            DBData* data = GetData();
            QXFileUser& fileUser = window.GetFileUser();
            HBPosition root;
            if (fileUser.AnchorAtCacheRoot(root)) {
                HBPosition values(root, SavedValuesPath());
                (void)data->Load(fileUser, values, key, DBDataType(dataType), 0xFFFF, NoTable());
                values.Disassociate();
                root.Disassociate();
            }
            (void)data->GetAsText().GetTextBuffer().LoadFromStream();
            const Text& loaded = data->GetAsText();
            // The text is copied only when the data holds a different text object from the one
            // being edited.
            if (&loaded != mText.get()) (void)mText->Set(loaded);
            EndModify(true);
            OnLoadField();
        }
    }
    if (mText) {
        // Positions from outside are cut to the text.
        const unsigned long length = mText->GetLength();
        const unsigned long start = selectionStart < length ? selectionStart : length;
        const unsigned long end = selectionEnd < length ? selectionEnd : length;
        // For a text of length 5, a saved 3 to 9 becomes 3 to 5. A start beyond the end collapses
        // to the end: 8 to 2 is first cut to 5 and 2, then set as 2 to 2.
        mText->SetSelection(start < end ? start : end, end);
    }
    return 0;
}

}  // namespace Quarn
