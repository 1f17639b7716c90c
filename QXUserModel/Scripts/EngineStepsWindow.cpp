/*
 * Runs the script steps that act on windows, layouts, layout objects and web viewers, reading the
 * option and flags of the step from mCurrentStep. Arguments are calculations picked by number and
 * solved into a DBData, mostly with the solver's own error ignored so that the value itself
 * decides. Steps that name a window resolve it through GetLimitWindow, and steps that go to a
 * layout resolve its key through GetTargetLayout, before changing anything. Selecting and closing
 * leave the modal window state, move the target window and then enter the state again. Outcomes
 * are mostly a DBError, with 0 for success.
 */
#include <cmath>
#include <cstring>
#include <memory>

#include "DBEngine/Calc/DBPluginOpcode.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/External/ELOInstance.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/Drawing/XRect.h"
#include "Support/Numbers/Coordinate.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"

namespace Quarn {

// Window, layout, object and web-viewer steps.

namespace {

// Shared by several refusals: an empty object name, an object that is not a web viewer, a focus
// without usable text, and a selected window that cannot leave layout mode.
constexpr int kInvalid = 5;
constexpr int kLayoutAccessDenied = 9;
constexpr int kLayoutNotFound = 105;
constexpr int kNoSuchWindow = 112;
constexpr int kNoSuchObject = 116;

// Select, close and title steps: the name is looked up among the windows of the frame's
// file only.
constexpr int32_t kOwnFileOnly = int32_t(0x80000000u);
// Status-area and zoom steps: lock the setting against the user.
constexpr int32_t kLockFlag = 0x80000;

// Layout definition flags: the views a layout does not offer.
constexpr uint32_t kNoFormView = 0x2;
constexpr uint32_t kNoListView = 0x4;
constexpr uint32_t kNoTableView = 0x8;

// Must stay in ascending order: DoZoomStep scans it upward for the next larger entry and downward
// for the next smaller one. Options 1 to 8 index it as option - 1, so option 4 gives 1.0.
constexpr float kZoomTable[8] = {0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f};

// The text goes into a string of its own, so DoGoToObject can solve its next argument into the
// same DBData and still use the name.
unistring TextOf(const DBData& value) {
    unistring text;
    const Text& held = value.GetAsText();
    held.GetTextBuffer().Get(text, 0, held.GetLength());
    return text;
}

// A number a calculation gave that a step can use: present and a number.
bool IsUsableNumber(const FixPt& number) {
    return !number.IsEmpty() && number.GetLastParsingResults() < FixPt::kParseNoNumber;
}

// Option values 1 show, 2 hide, 3 toggle (and anything else toggles too) as (toggle, on).
void ToggleArguments(uint16_t option, bool& toggle, bool& on) {
    // Option 3 and the default both toggle but differ in the second output: 3 gives (true, true),
    // while 0 gives (true, false). Both outputs are set on every path.
    switch (option) {
        case 1: toggle = false; on = true; break;
        case 2: toggle = false; on = false; break;
        case 3: toggle = true; on = true; break;
        default: toggle = true; on = false; break;
    }
}

// Rounds first and clamps afterwards, so 40000 gives 32767 instead of wrapping in the cast, and
// -2.5 gives -3. The input has to fit a long, because lround has no defined result beyond that;
// GetSpecifiedWindowRect clips its rectangle before calling.
int16_t RoundToInt16(float value) {
    const long rounded = std::lround(value);  // half away from zero
    if (rounded < -32768) return -32768;
    if (rounded > 32767) return 32767;
    return int16_t(rounded);
}

}  // namespace

// Option 0 means the current target window; any other option takes the name from the calculation
// at calcIndex. The result is null when no window is found, and also when kOwnFileOnly is set and
// the runtime has no file. Callers turn null into kNoSuchWindow.
QXWindowModel* EngineScriptRuntime::GetLimitWindow(uint16_t calcIndex) {
    if (mCurrentStep.GetOption() == 0) return GetWindow(true);
    DBData value;
    (void)SolveCalculation(value, calcIndex, 1, false, nullptr, nullptr);
    const unistring name = TextOf(value);
    // With the flag, a window of the same name that belongs to another file is not found; without
    // it the whole session is searched.
    if (mCurrentStep.HasFlag(kOwnFileOnly)) {
        QXFileUser* fileUser = GetFileUser();
        return fileUser ? fileUser->GetWindowByName(name) : nullptr;
    }
    return mSession.GetWindowByName(name);
}

// The window is resolved before the modal state is left, so a wrong name fails without disturbing
// that state or the target.
DBError EngineScriptRuntime::DoSelectWindow() {
    QXWindowModel* window = GetLimitWindow(0);
    if (!window) return kNoSuchWindow;
    ExitModalWindowState();
    QXWindowModel* front = mSession.GetWindowByIndex(0);
    // ShowWindow is skipped only if the window is already first in the session and visible; a
    // hidden window at index 0 still has to be shown.
    if (!front || front->IsHidden() || front != window) window->ShowWindow();
    ResetTargetWindow(window);
    EnterModalWindowState();
    // The target is asked for again after the modal state is back. If it is in layout mode and
    // cannot be corrected, the step fails although the window has already been selected.
    if (QXWindowModel* target = GetWindow(false))
        if (target->GetUserMode() == QXWindowModel::kLayoutMode && !CorrectUserMode(*target)) return kInvalid;
    return 0;
}

DBError EngineScriptRuntime::DoCloseWindow() {
    QXWindowModel* window = GetLimitWindow(0);
    if (!window) return kNoSuchWindow;
    ExitModalWindowState();
    // The id is taken before the close, because the window object may be gone afterwards. Looking
    // the id up again tells a window that really closed from one that is still open, whose error
    // is kept.
    const uint32_t id = window->GetWindowID();
    DBError error = window->CloseWindow();
    // The last window of the script's own file takes the file with it; that the running
    // script still holds the file's object is no failure of the close.
    if (int(error) == DBSession::kOutstandingReferences && !mSession.FindWindowByID(long(id))) error = 0;
    // Set whatever the outcome of the close was.
    mIdleFilesPending = true;
    // The target is dropped so that the runtime does not go on using a pointer to a closed window.
    ResetTargetWindow(nullptr);
    EnterModalWindowState();
    return error;
}

DBError EngineScriptRuntime::DoSetWindowTitle() {
    QXWindowModel* window = GetLimitWindow(0);
    // The title is solved in the target window, whether the named one exists or not.
    DBData value;
    (void)SolveCalculation(value, 1, 1, false, nullptr, nullptr);
    if (!window) return kNoSuchWindow;
    window->SetWindowName(TextOf(value));
    return 0;
}

// A given file has its default window as the base; with null, the runtime's current window and
// file are used instead. Returns null when there is no file at all. Argument 0 is the new window's
// name, and arguments 1 to 4 are read by GetSpecifiedWindowRect.
QXWindowModel* EngineScriptRuntime::DoCreateWindow(const QXFileUser* fileUser, bool runOpeningScript) {
    QXWindowModel* base = nullptr;
    if (fileUser) {
        base = fileUser->GetDefaultWindow();
    } else {
        base = GetWindow(false);
        fileUser = GetFileUser();
    }
    if (!fileUser) return nullptr;
    DBData value;
    (void)SolveCalculation(value, 0, 1, false, nullptr, nullptr);
    const unistring name = TextOf(value);
    // The rectangle starts as that of the base window, or of the file's default window if there is
    // no base, because GetSpecifiedWindowRect replaces only what the step gives. With neither
    // window it starts as all zeros.
    XRect rect{};
    bool specified = false;
    XRect other{};
    if (base)
        base->GetWindowRects(rect, other, true);
    else if (QXWindowModel* fallback = fileUser->GetDefaultWindow())
        fallback->GetWindowRects(rect, other, true);
    (void)GetSpecifiedWindowRect(rect, specified);
    OnWindowCreate(rect, specified);
    // A minimized base window's rectangle is not where a new window belongs.
    const bool minimized = base && base->GetDisplayState() == QXWindowModel::kMinimized;
    QXWindowModel* made = mSession.OpenWindow(*fileUser, base, &name, minimized ? nullptr : &rect, false,
                                              runOpeningScript, nullptr);
    ResetTargetWindow(made);
    return made;
}

// Lays arguments 1 to 4 (height, width, top, left) over the rectangle passed in, which must
// already hold the defaults. An unusable argument keeps its default. For example, top 10, left 20,
// bottom 110, right 220 with only a height of 50 given becomes bottom 60 and right still 220.
DBError EngineScriptRuntime::GetSpecifiedWindowRect(XRect& rect, bool& specified) {
    float top = rect.top, left = rect.left;
    float height = float(rect.bottom - rect.top), width = float(rect.right - rect.left);
    // Working with origin and size instead of four edges lets a step that gives only top or left
    // move the window without resizing it. The order here must match the argument numbers.
    float* const targets[4] = {&height, &width, &top, &left};
    for (uint16_t index = 1; index <= 4; ++index) {
        DBData value;
        (void)SolveCalculation(value, index, 1, false, nullptr, nullptr);
        const FixPt& number = value.GetAsNumber();
        if (!IsUsableNumber(number)) continue;
        float coordinate = number.AsCoord().mValue;
        // Every comparison with NaN is false, so the negated test catches it. A size of -5 or NaN
        // becomes 0 and still counts as specified, while a NaN position or a positive infinite
        // size is dropped by the next test.
        if (index <= 2 && !(coordinate >= 0)) coordinate = 0;  // no negative size (nor NaN)
        if (!std::isfinite(coordinate)) continue;
        *targets[index - 1] = coordinate;
        specified = true;
    }
    const CoordRect wanted(Coord(left), Coord(top), Coord(left + width), Coord(top + height));
    // From -32768 with a size of 65535 the limit ends at 32767, which is the range RoundToInt16
    // can return. A rectangle partly outside is cut to this area.
    const CoordRect limit(CoordPoint(Coord(-32768.0f), Coord(-32768.0f)), CoordSize(Coord(65535.0f), Coord(65535.0f)));
    CoordRect inside;
    // With no overlap the caller's rectangle is left untouched and specified is cleared, even if
    // some arguments had been taken.
    if (!wanted.CalcIntersection(limit, inside, true)) {
        specified = false;
        return 0;
    }
    rect.top = RoundToInt16(inside.Top().mValue);
    rect.left = RoundToInt16(inside.Left().mValue);
    rect.bottom = RoundToInt16(inside.Top().mValue + inside.Height().mValue);
    rect.right = RoundToInt16(inside.Left().mValue + inside.Width().mValue);
    return 0;
}

// Options 1 to 3 ask for a view directly, without looking at the layout's flags. Option 4 cycles
// form, list, table and back to form, skipping views the layout does not offer. Any other option
// gives form view.
DBError EngineScriptRuntime::DoToggleViews(QXWindowModel& window) {
    using View = DataEntryView::ViewStyle;
    View style = DataEntryView::kFormView;
    switch (mCurrentStep.GetOption()) {
        case 1: style = DataEntryView::kFormView; break;
        case 2: style = DataEntryView::kListView; break;
        case 3: style = DataEntryView::kTableView; break;
        case 4: {
            // With flags 0x4 form view goes straight to table view. With 0xC neither list nor
            // table is offered, so form view stays.
            const uint32_t flags = window.GetLayout().GetLayoutDef().mFlags;
            const bool form = !(flags & kNoFormView), list = !(flags & kNoListView), table = !(flags & kNoTableView);
            switch (window.GetViewStyle()) {
                case DataEntryView::kFormView:
                    style = list ? DataEntryView::kListView : table ? DataEntryView::kTableView : DataEntryView::kFormView;
                    break;
                case DataEntryView::kListView:
                    style = table ? DataEntryView::kTableView : form ? DataEntryView::kFormView : DataEntryView::kListView;
                    break;
                default:
                    style = form ? DataEntryView::kFormView : list ? DataEntryView::kListView : DataEntryView::kTableView;
                    break;
            }
            break;
        }
        default: break;
    }
    return window.SetViewStyle(style, true);
}

// Resolves the layout by option: 1 takes the current frame's start layout, 3 a name, 4 a number
// and 5 the key stored in the step. The calculation is solved against calcWindow, but the catalog
// searched is that of layoutWindow's file, so the two windows must not be swapped. The output may
// already hold the stored key when an error is returned.
DBError EngineScriptRuntime::GetTargetLayout(QXWindowModel& calcWindow, QXWindowModel& layoutWindow,
                                             HBSerialKey<5>& layout) {
    if (mCurrentStep.HasFlag(ScriptStep::kTargetObject))
        layout = mCurrentStep.GetInlineKey();
    const uint16_t option = mCurrentStep.GetOption();
    // Option 5 without a usable key does not end here; it falls through to the calculation checks
    // and ends in an error.
    if (option == 5 && layout != KNull && !layout.IsEmpty()) return 0;
    if (option == 1) {
        if (mCurrentFrame) layout = mCurrentFrame->mStartLayoutKey;
        return 0;
    }
    if (!mCurrentStep.HasFlag(ScriptStep::kHasCalculation)) return kLayoutNotFound;
    DBData value;
    // Unlike in most steps of this group, a failed calculation ends the step with its own error.
    const DBError error = SolveCalculation(value, 5, 1, false, nullptr, &calcWindow);
    if (error != 0) return error;
    QXLayoutCatalog& layouts = layoutWindow.GetFileUser().GetLayoutCatalog();
    if (option == 3) {
        HBSerialKey<7> found{std::in_place, 0};
        if (!layouts.GetKeyByName(TextOf(value), found, false)) return kLayoutNotFound;
        layout = found;
        return 0;
    }
    if (option == 4) {
        const FixPt& number = value.GetAsNumber();
        // A fractional number such as 2.5 is refused, not rounded to a layout index.
        if (!IsUsableNumber(number) || !number.IsWholeNumber()) return kLayoutNotFound;
        const auto index = uint16_t(static_cast<unsigned long long>(number.AsLongLong()) & 0xFFFF);
        HBSerialKey<7> found{std::in_place, 0};
        if (!layouts.GetLayoutKey(index, found, true, nullptr)) return kLayoutNotFound;
        layout = found;
        return 0;
    }
    return kLayoutNotFound;
}

// The key is resolved completely before the target window is moved, so a failed lookup leaves it
// on its current layout.
DBError EngineScriptRuntime::DoGoToLayout(QXWindowModel& calcWindow, QXWindowModel& target, bool flag) {
    HBSerialKey<5> layout{std::in_place, 0};
    const DBError error = GetTargetLayout(calcWindow, target, layout);
    if (error != 0) return error;
    return target.GotoLayout(layout, flag);
}

// Argument 0 is the object's name and argument 1 the repetition. An empty name fails before the
// second calculation is solved. Having no window counts as success here, whereas DoSetWebViewer
// reports kNoSuchWindow.
DBError EngineScriptRuntime::DoGoToObject() {
    DBData value;
    (void)SolveCalculation(value, 0, 1, false, nullptr, nullptr);
    const unistring name = TextOf(value);
    if (name.empty()) return kInvalid;
    (void)SolveCalculation(value, 1, 1, false, nullptr, nullptr);
    auto repetition = short(uint16_t(static_cast<unsigned long long>(value.GetAsNumber().AsLongLong()) & 0xFFFF));
    QXWindowModel* window = GetWindow(true);
    if (!window) return 0;
    LayoutObjectListIter objects = window->GetLayout().GetObjectList(true);
    const short index = objects.FindObjectByName(name);
    // A negative index means the name was not found. SetIndex must succeed before GetObject is
    // used, since it places the iterator on the object.
    if (index < 0 || !objects.SetIndex(index)) return kNoSuchObject;
    if (repetition == 0) {
        // The object's own repetition: the field spec's, most significant byte first.
        const unsigned char* area = objects.GetObject()->Area();
        // Bytes 0x01 and 0x02 give 0x0102, that is 258.
        repetition = short(uint16_t(area[12]) << 8 | area[13]);
    }
    return window->GetDataEntryModel().GotoObject(index, repetition, 0, static_cast<const long long*>(nullptr),
                                                  nullptr);
}

// The checks run from general to specific: name, window, layout access, object, object type,
// record. Nothing in the viewer is touched until all of them pass.
DBError EngineScriptRuntime::DoSetWebViewer() {
    DBData value;
    (void)SolveCalculation(value, 0, 1, false, nullptr, nullptr);
    const unistring name = TextOf(value);
    if (name.empty()) return kInvalid;
    QXWindowModel* window = GetWindow(true);
    if (!window) return kNoSuchWindow;
    if (window->GetLayout().GetLayoutAccess() == 1) return kLayoutAccessDenied;
    LayoutObjectListIter objects = window->GetLayout().GetObjectList(true);
    const short index = objects.FindObjectByName(name);
    if (index < 0 || !objects.SetIndex(index)) return kNoSuchObject;
    const LayoutObject* object = objects.GetObject();
    // Both tests are needed: the object must be an external one, and its type id must be that of a
    // web viewer.
    if (object->objType != LayoutObject::kExternal || object->GetTypeID() != QuadChar::kObjType_Webviewer)
        return kInvalid;
    const DBCursor* cursor = window->GetCursor();
    // Without a record there is nothing the viewer shows.
    if (!cursor) return DBError(DBError::kRecordMissing);
    DBError error = 0;
    ELO_Instance* instance = window->GetELOInstance(*cursor, index, error);
    // Without an instance the step returns whatever GetELOInstance stored in error.
    if (!instance) return error;
    Error answer = 0;
    switch (mCurrentStep.GetOption()) {
        case 1: instance->Reset(); break;
        case 2: case 3: case 4: {
            // Reload, forward, back: commands 1 to 3 of the platform's viewer.
            const DBDataVect none;
            // Option 2 sends command 1, option 3 command 2 and option 4 command 3. Only these
            // options can give an answer other than 0.
            answer = instance->SendCommand(int(mCurrentStep.GetOption()) - 1, none);
            break;
        }
        case 5: {
            // The data source is given a pointer to this local, so it must stay alive until
            // SetSource returns.
            DBData address;
            (void)SolveCalculation(address, 1, 1, false, nullptr, window);
            // The instance reads the value while it takes the source.
            instance->SetSource(std::make_unique<ELO_DBDataSource>(&address), false);
            instance->SetIsChanged(true);
            break;
        }
        default: break;
    }
    return DBError(answer);
}

DBError EngineScriptRuntime::DoSetSelection(QXWindowModel& window) {
    ActiveObjectBase* focus = window.GetActiveObject();
    Text* text = focus ? focus->GetText() : nullptr;
    // An empty text is refused as well, so the positions below always refer to at least one
    // character.
    if (!focus || !focus->HasActiveText() || focus->mRowState == 6 || !text || text->GetLength() == 0)
        return kInvalid;
    // Without a calculation the step succeeds and leaves the selection as it is.
    if (!mCurrentStep.HasFlag(ScriptStep::kHasCalculation)) return 0;
    DBData value;
    (void)SolveCalculation(value, 0, 1, false, nullptr, &window);
    // Start 3 and end 5 in a text of 10 become 2 and 5, which covers the third to fifth
    // characters. A start of 0 becomes -1 and is held to 0.
    const long long start = value.GetAsNumber().AsLongLong() - 1;
    (void)SolveCalculation(value, 1, 1, false, nullptr, &window);
    const long long end = value.GetAsNumber().AsLongLong();
    // Positions from the step count from 1 and the end is the last character selected;
    // the text's from 0 with the end past it. Out-of-range positions are held to the text.
    const long long length = text->GetLength();
    const auto clamp = [length](long long v) { return v < 0 ? 0 : v > length ? length : v; };
    const long long from = clamp(start), to = clamp(end);
    // An end before the start collapses to an empty selection at the start: 5 and 2 become 4 and
    // 2, and both ends are then set to 4.
    text->SetSelection(static_cast<unsigned long>(from), static_cast<unsigned long>(to < from ? from : to));
    return 0;
}

DBError EngineScriptRuntime::DoStatusAreaStep(QXWindowModel& window) {
    bool toggle = false, on = false;
    ToggleArguments(mCurrentStep.GetOption(), toggle, on);
    const bool lock = mCurrentStep.HasFlag(kLockFlag);
    // The flag is written and the view change announced only when the lock differs from the
    // current state; the status area itself is set below in either case.
    if (lock != ((window.GetStateFlags() & QXWindowModel::kStatusLocked) != 0)) {
        window.SetFlag(QXWindowModel::kStatusLocked, lock);
        window.OnViewChange();
    }
    window.SetStatusArea(toggle, on);
    return 0;
}

DBError EngineScriptRuntime::DoLayoutFlagStep(QXWindowModel& window) {
    bool toggle = false, on = false;
    ToggleArguments(mCurrentStep.GetOption(), toggle, on);
    return window.SetLayoutFlag(0x1000, toggle, on);
}

// Options 1 to 8 pick a fixed factor, 9 steps up and 10 steps down. Any other option keeps the
// current factor, yet still sets or clears the zoom lock.
DBError EngineScriptRuntime::DoZoomStep(QXWindowModel& window) {
    const float current = window.GetScaleFactor();
    float factor = current;
    const uint16_t option = mCurrentStep.GetOption();
    if (option >= 1 && option <= 8) {
        factor = kZoomTable[option - 1];
    } else if (option == 9) {
        // The largest entry is the default for a factor of 3.0 or more, so even 5.0 comes to 4.0.
        // Below that the first larger entry wins: 1.2 goes to 1.5.
        factor = kZoomTable[7];
        if (current < 3.0f)
            for (float entry : kZoomTable)
                if (entry > current) {
                    factor = entry;
                    break;
                }
    } else if (option == 10) {
        // At 0.5 or less the result is the smallest entry, 0.25. Above that the scan runs from the
        // largest entry down, so 1.2 goes to 1.0.
        factor = kZoomTable[0];
        if (current > 0.5f)
            for (int i = 7; i >= 0; --i)
                if (kZoomTable[i] < current) {
                    factor = kZoomTable[i];
                    break;
                }
    }
    // The lock follows the flag on each zoom step, so a step without the flag unlocks the zoom
    // again.
    window.SetFlag(QXWindowModel::kZoomLocked, mCurrentStep.HasFlag(kLockFlag));
    window.SetScaleFactor(factor);
    return 0;
}

}  // namespace Quarn
