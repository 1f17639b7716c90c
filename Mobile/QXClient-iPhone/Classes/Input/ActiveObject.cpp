#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"

#include "DBEngine/Cursors/DBCursor.h"

#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/PortalView.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutStyledText.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/RecordDataView.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObjectDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveText.h"
#include "Mobile/QXClient-iPhone/Classes/Input/FieldValidationHandler.h"
#include "Mobile/QXClient-iPhone/Classes/Input/KeystrokeTrigger.h"
#include "Mobile/QXClient-iPhone/Classes/Input/TextFieldView.h"
#include "Mobile/QXClient-iPhone/Classes/Input/WebViewerELO.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "QXLayout/Layouts/LayoutTypes.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Objects/ScriptTrigger.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "Platform/Settings/UserDefaults.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXUserModel/DataEntry/UndoManager.h"
#include "QXUserModel/Drawing/ViewTargetDescriptor.h"
#include "QXUserModel/Drawing/DrawContextBase.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "Support/Text/Text.h"

#include <cairo.h>
#include <gtk/gtk.h>

namespace Quarn {

namespace {

bool IsBackspace(const unistring& keystroke) { return keystroke.empty() || (keystroke.size() == 1 && keystroke[0] == 8); }

// The focused object of the window on screen when it is still the object given.
ActiveObject* FocusedObject(short index) {
    ClientViewController* controller = ClientViewController::Shared();
    ClientWindow* window = controller ? controller->clientWindow() : nullptr;
    auto* active = window ? dynamic_cast<ActiveObject*>(window->GetActiveObject()) : nullptr;
    return active && active->GetObjIndex() == index ? active : nullptr;
}

void PostToEngine(std::function<void()> work) {
    if (gAppDelegate && gAppDelegate->engineThread()) gAppDelegate->engineThread()->Post(std::move(work));
}

uint32_t RGBAOf(const GdkRGBA& c) {
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return byte(c.red) << 24 | byte(c.green) << 16 | byte(c.blue) << 8 | byte(c.alpha);
}

const LayoutObject* ObjectAt(const LayoutObjectListIter& objects, short index) {
    LayoutObjectListIter at = objects;
    return index >= 0 && at.SetIndex(index) ? at.GetObject() : nullptr;
}

// The data view of a part (the body for any other part type).
RecordDataView* DataViewForPart(int part) {
    ClientViewController* controller = ClientViewController::Shared();
    if (!controller) return nullptr;
    if (part == ClientWindow::kHeaderPart) return controller->headerView();
    if (part == ClientWindow::kFooterPart) return controller->footerView();
    return controller->bodyView();
}

// The portal view of the controller when it shows this window (engine thread: the call
// runs on the main thread, which then reads this window while the engine thread waits).
void WithPortalView(ClientWindow& window, const std::function<void(PortalView&)>& call) {
    ClientViewController* controller = ClientViewController::Shared();
    if (!controller || controller->clientWindow() != &window) return;
    PerformOnMainThread([controller, &window, &call] {
        if (controller->clientWindow() == &window && controller->portalView()) call(*controller->portalView());
    }, true);
}

}  // namespace

ActiveObject::ActiveObject(ClientWindow& window)
    : ActiveObjectBase(window), mClientWindow(window), mDelegate(std::make_unique<ActiveObjectDelegate>(*this)) {}

ActiveObject::~ActiveObject() {
    // A panel still made (the window went with its field focused) ends on the main thread.
    if (mInputPanelOwner) {
        if (IsMainThread()) mInputPanelOwner.reset();
        else PerformOnMainThread([owner = std::move(mInputPanelOwner)]() mutable { owner.reset(); }, false);
    }
}

DataEntryValidationHandler* ActiveObject::GetValidationHandler(bool rejectSilently, bool recordLevel) const {
    if (!mValidationHandler)
        mValidationHandler = std::make_unique<FieldValidationHandler>(true, rejectSilently, recordLevel, false, &GetWindow());
    else
        mValidationHandler->Reset(true, rejectSilently, recordLevel, false, &GetWindow());
    return mValidationHandler.get();
}

std::unique_ptr<Text> ActiveObject::CreateTextObject() { return std::make_unique<ActiveText>(this); }

// ---- the input panel ----

uint32_t ActiveObject::InputFlagsForRequest(uint32_t flags, Kind kind, bool show, const ScriptRuntimeBase& runtime) {
    const bool shown = flags & kPanelShown;
    if (!shown && kind != kTextField && kind != kContainerField && kind != kPopupField) return flags;
    const int step = std::abs(int(runtime.GetCurrentStepID()));
    flags &= ~(kShowPanelRequested | kHidePanelRequested);
    if (step == 2 || step == 3 || step == 16) {
        // Going to another record or object keeps a panel that is up, and asks for none.
        if (show && shown) flags |= kShowPanelRequested;
    } else if (step == 7 || step == 8) {
        // A new or duplicated record or request shows its panel; it is never hidden.
        if (show) flags |= kShowPanelRequested;
    } else {
        flags |= show ? kShowPanelRequested : kHidePanelRequested;
    }
    return flags;
}

void ActiveObject::SetShowInputPanel(bool show) {
    const ScriptRuntimeBase& runtime = GetWindow().GetSession().GetScriptRuntime();
    const uint32_t before = mInputFlags.load();
    mInputFlags.store(InputFlagsForRequest(before, GetKind(), show, runtime));
    // A panel that is up goes away while a script runs, not once it has ended.
    if ((before & kPanelShown) && !show && runtime.IsRunning()) {
        PerformOnMainThread(
            [] {
                if (ClientViewController* controller = ClientViewController::Shared()) controller->syncActiveView();
            },
            true);
    }
}

bool ActiveObject::HasPopupInputPanel(Kind kind, int dataType, uint32_t objectFlags, int displayType) {
    switch (kind) {
        case kContainerField:
        case kPopupField:
            return true;
        case kTextField:
            if (dataType >= kDBDate && dataType <= kDBTimeStamp) return !(objectFlags & kFlagReadOnly);
            return displayType == 1;
        default:
            return false;
    }
}

bool ActiveObject::HasPopupInputPanel() const {
    const LayoutObjectListIter objects = GetWindow().GetLayout().GetObjectList(true);
    const LayoutObject* object = ObjectAt(objects, GetObjIndex());
    const int type = GetField() ? int(GetField()->GetDataType()) : 0;
    return HasPopupInputPanel(GetKind(), type, mFlags, object ? object->GetDisplayType() : 0);
}

// ---- the text view's frame and what lies behind it ----

ActiveObject::TextViewGeometry ActiveObject::ComputeTextViewGeometry(const CoordRect& field, const CoordRect& text,
                                                                     float scale, float fontSize, float textHeight,
                                                                     bool keepHeight, const CoordRect& owningBounds) {
    TextViewGeometry out;
    out.scale = scale;
    CoordRect r = field;
    out.insetTop = scale * (text.Top().mValue - field.Top().mValue);
    out.insetLeft = scale * (text.Left().mValue - field.Left().mValue);
    if (!keepHeight) {
        // Room for three lines of the font at least, and for the whole text with some to spare.
        const float needed = std::max(fontSize * 3.0f, textHeight * 1.3f);
        if (r.Height().mValue < needed) r.mWidthHeight.mHeight = Coord(needed);
        if (CoordRect within; r.CalcIntersection(owningBounds, within, false)) r = within;
    }
    // The view laid out at the scale never covers more than the cap.
    const float width = r.Width().mValue;
    if (width > 0 && scale > 0) {
        const float most = kMaxTextViewArea / (scale * scale * width);
        if (r.Height().mValue > most) r.mWidthHeight.mHeight = Coord(most);
    }
    out.rect = r;
    return out;
}

CoordRect ActiveObject::GetExpandedFrame() const {
    if (GetKind() == kTextField && mShownIndex >= 0 && mShownIndex == GetObjIndex()) return mShownRect;
    return mFrame;
}

void ActiveObject::InvalidateActiveObjectInLayout() const {
    if (GetObjIndex() < 0) return;
    const CoordRect frame = GetExpandedFrame();
    PerformOnMainThread(
        [this, frame] {
            RecordDataView* view = GetOwningView(false);
            if (!view) return;
            // The frame's border lines lie half outside it.
            view->setNeedsDisplayInRect({frame.Left().mValue - 2.0, frame.Top().mValue - 2.0,
                                         frame.Width().mValue + 4.0, frame.Height().mValue + 4.0});
        },
        true);
}

void ActiveObject::InvalidateFrame() const {
    if (GetWindow().GetLayout().GetLayoutDef().mFlags & 0x20) Invalidate();
}

void ActiveObject::Invalidate() const {
    if (!mClientWindow.IsCurrentWindow()) return;
    // A refresh of the data views to come redraws it anyway.
    if (mClientWindow.IsDirty(ClientWindow::kDirtyDataViews | ClientWindow::kDirtyResetViews |
                              ClientWindow::kDirtyContentSize))
        return;
    if (HasScrollablePortal() && GetKind() == kPortalRow) {
        // The selected row is drawn in the portal view's rows; its part's view holds the
        // portal's picture beneath them.
        const int part = mClientWindow.FindOwningViewPartType(GetPortalIndex());
        PerformOnMainThread(
            [this, part] {
                if (RecordDataView* view = GetOwningView(false)) view->setNeedsDisplay();
                if (RecordDataView* view = DataViewForPart(part)) view->setNeedsDisplay();
            },
            true);
        return;
    }
    InvalidateActiveObjectInLayout();
}

// ---- typing ----

void ActiveObject::TypeFromView(const unistring& keystroke) {
    mViewStale.store(true);
    const ScriptRuntimeBase& runtime = GetWindow().GetSession().GetScriptRuntime();
    if (runtime.IsScriptQueued() || runtime.IsRunning()) {
        PerformOnMainThread([] { DoBeep(); }, false);
        return;
    }
    // The keyboard is in use: no pop-up panel is wanted now.
    mFlags &= ~kFlagPopupPanel;
    if (HandleKeystrokeTriggers(keystroke)) return;
    if (InterceptTextInput(keystroke)) return;
    // Nothing is typed beyond what the view shows.
    if (auto* text = dynamic_cast<ActiveText*>(GetTextObj());
        text && (text->GetSelectionStart() >= text->GetVisibleLength() || text->GetSelectionEnd() > text->GetVisibleLength())) {
        GetWindow().GetSession().HandleError(DBError(4601));
        return;
    }
    if (GetKind() == kTextField) DoTextFieldInput(keystroke);
}

void ActiveObject::SelectAllFromView() {
    auto* text = dynamic_cast<ActiveText*>(GetTextObj());
    if (text && text->GetLength() < text->GetVisibleLength())
        DispatchCommand(&GetWindow(), 57642, nullptr);
    else
        GetWindow().GetSession().HandleError(DBError(4601));
}

bool ActiveObject::HandleKeystrokeTriggers(const unistring& keystroke) {
    int flag = 0;
    ScriptTrigger* trigger = GetWindow().GetKeystrokeScriptTrigger(flag);
    if (!trigger) return false;
    unistring text = keystroke;
    if (text.empty()) text.assign(1, 8);
    auto* runtime = dynamic_cast<ScriptRuntime*>(&GetWindow().GetSession().GetScriptRuntime());
    if (!runtime) return false;
    auto* state = new TriggerState(GetWindow(), trigger->mEventID, flag);
    const DBError error = runtime->ResolveScriptFileAndCallScript(GetWindow(), trigger->mScriptKey, trigger->mFileKey,
                                                                  trigger->mParameterCalc.Get(), state);
    if (error != 0) {
        // A script that cannot be had lets the keystroke through.
        (void)HandleTextInput(text);
        return true;
    }
    runtime->CaptureTriggerAction(new KeystrokeTrigger(text), nullptr, false);
    runtime->OnIdle();
    return true;
}

bool ActiveObject::InterceptTextInput(const unistring& keystroke) {
    const Kind kind = GetKind();
    bool other = true;
    if (IsBackspace(keystroke)) {
        if (kind == kContainerField || kind == kCheckField || kind == kPopupField) {
            (void)DeleteSelection(UndoOperations(8), true);
            return true;
        }
        if (kind == kPortalRow) {
            DispatchCommand(&GetWindow(), 50235, nullptr);
            return true;
        }
        other = false;
    }
    if (other && keystroke.size() == 1 && (keystroke[0] == 9 || keystroke[0] == 10)) {
        LayoutObjectListIter objects = GetWindow().GetLayout().GetObjectList(true);
        const LayoutObject* object = objects.SetIndex(GetObjIndex()) ? objects.GetObject() : nullptr;
        const uint16_t fieldFlags = object && object->objType == LayoutObject::kField ? object->GetFieldFlags() : 0;
        if (keystroke[0] == 9) {
            // Tab moves on only from a field that asks for it; elsewhere it is typed.
            if (fieldFlags & kFieldTabMovesOn) {
                DispatchCommand(&GetWindow(), 55808, nullptr);
                return true;
            }
        } else if (IsFindRequestField()) {
            const bool paused = GetWindow().GetSession().GetScriptRuntime().IsPaused();
            DispatchCommand(&GetWindow(), paused ? 55811 : 50172, nullptr);
            return true;
        } else if ((fieldFlags & kFieldReturnMovesOn) || (mFlags & kFlagNotText)) {
            DispatchCommand(&GetWindow(), 55808, nullptr);
            return true;
        }
    }
    if (kind == kNone) return false;
    const DBError error = GrabWriteAccess(false, false);
    if (error == 0) return false;
    GetWindow().GetSession().HandleError(error);
    return true;
}

bool ActiveObject::HandleTextInput(const unistring& keystroke) {
    mViewStale.store(true);
    if (InterceptTextInput(keystroke)) return true;
    switch (GetKind()) {
        case kTextField:
            DoTextFieldInput(keystroke);
            return true;
        case kContainerField:
        case kCheckField:
        case kPopupField:
        case kPortalRow:
        case kButton:
        case kTabControl:
            return true;
        default:
            return false;
    }
}

void ActiveObject::DoTextFieldInput(const unistring& keystroke) {
    const DBError error = BeginModify(kUndoTyping);
    if (error == 0) {
        Text* text = GetTextObj();
        if (IsBackspace(keystroke)) {
            const unsigned long start = text->GetSelectionStart(), end = text->GetSelectionEnd();
            if (start == end && end > 0) AdjustSelection(text->GetTextBuffer().PreviousGrapheme(end), end);
            (void)text->EraseSelection(false);
        } else {
            // The field keeps carriage returns where the view's text has line feeds.
            unistring typed = keystroke;
            for (size_t i = 0; i < typed.size(); ++i)
                if (typed[i] == 10) typed[i] = 13;
            (void)text->InputSelection(typed.data(), typed.size());
        }
        EndModify(true);
    }
    mViewStale.store(true);
    if (error != 0) GetWindow().GetSession().HandleError(error);
}

void ActiveObject::AdjustSelection(unsigned long start, unsigned long end) {
    if (Text* text = GetTextObj()) {
        const unsigned long length = text->GetLength();
        text->SetSelection(std::min(start, length), std::min(end, length));
    }
}

void ActiveObject::SyncTextView() {
    TextFieldView& view = TextFieldView::Shared();
    const bool editing = GetKind() == kTextField && GetObjIndex() >= 0 && HasEnteredRow() &&
                         GetWindow().GetUserMode() != QXWindowModel::kLayoutMode;
    if (!editing) {
        ReleaseActiveView();
        return;
    }
    // A script that is running leaves the view as it is.
    if (GetWindow().GetSession().GetScriptRuntime().IsRunning() && view.IsShown()) return;
    const bool fresh = !view.IsShown() || mShownIndex != GetObjIndex();
    const float scale = MapScaleFactor(mClientWindow.GetScaleFactor());
    if (!fresh && scale != mShownScale) {
        TextFieldView::Look look;
        mShownRect = LayOutTextView(scale, look);
        view.Relayout(mShownRect, look);
    }
    if (!fresh && !mViewStale.exchange(false)) return;
    mViewStale.store(false);
    mInputFlags.fetch_and(~kTextChanged);
    auto* text = dynamic_cast<ActiveText*>(GetTextObj());
    if (!text) return;
    const unistring shown = text->GetTruncatedText(text->GetVisibleLength());
    // A selection beyond what the view shows becomes a caret at its end.
    unsigned long start = text->GetSelectionStart(), end = text->GetSelectionEnd();
    if (end > text->GetVisibleLength()) start = end = text->GetVisibleLength();
    if (!fresh) {
        view.SetText(shown, start, end);
        return;
    }
    mShownIndex = GetObjIndex();
    mShownPart = mClientWindow.FindOwningViewPartType(mShownIndex);
    const short index = mShownIndex;
    TextFieldView::Delegate delegate;
    delegate.typed = [index](const unistring& keystroke) {
        PostToEngine([index, keystroke] {
            if (ActiveObject* active = FocusedObject(index)) active->TypeFromView(keystroke);
        });
    };
    delegate.selectAll = [index] {
        PostToEngine([index] {
            if (ActiveObject* active = FocusedObject(index)) active->SelectAllFromView();
        });
    };
    delegate.selected = [index](unsigned long start, unsigned long end) {
        PostToEngine([index, start, end] {
            if (ActiveObject* active = FocusedObject(index)) active->AdjustSelection(start, end);
        });
    };
    delegate.undo = [index](bool redo) {
        PostToEngine([index, redo] {
            ActiveObject* active = FocusedObject(index);
            if (!active) return;
            QXWindowModel& window = active->GetWindow();
            if (redo ? !window.CanRedo() : !window.CanUndo()) return;
            if (redo) window.DoRedo();
            else window.DoUndo();
            active->MarkTextChanged();
        });
    };
    delegate.command = [index](int command) {
        PostToEngine([index, command] {
            ActiveObject* active = FocusedObject(index);
            if (!active) return;
            if (command == GetCommandIDForSelector("clipboard.paste"))
                if (auto* session = dynamic_cast<ClientSession*>(&active->GetWindow().GetSession()))
                    session->SyncWithPasteboard();
            if (IsCommandEnabled(&active->GetWindow(), command)) DispatchCommand(&active->GetWindow(), command, nullptr);
            else PerformOnMainThread([] { DoBeep(); }, false);
        });
    };
    TextFieldView::Look look;
    mShownRect = LayOutTextView(scale, look);
    view.Show(mShownRect, look, shown, start, end, std::move(delegate));
    view.SyncUndo(GetWindow().CanUndo(), GetWindow().CanRedo());
    // The tiles behind the view leave the field's text out while it is shown.
    RedrawBehindTextView(mShownRect);
}

void ActiveObject::RedrawBehindTextView(const CoordRect& r) const {
    ClientViewController* controller = ClientViewController::Shared();
    RecordDataView* data = mShownInPortal && controller ? controller->portalView() : DataViewForPart(mShownPart);
    // The frame's border lines lie half outside it.
    if (data)
        data->setNeedsDisplayInRect(
            {r.Left().mValue - 2.0, r.Top().mValue - 2.0, r.Width().mValue + 4.0, r.Height().mValue + 4.0});
}

void ActiveObject::ReleaseActiveView() {
    TextFieldView& view = TextFieldView::Shared();
    // The one view is the shown window's: another window's object only forgets it.
    ClientViewController* controller = ClientViewController::Shared();
    if (controller && controller->clientWindow() != &mClientWindow) {
        mShownIndex = -1;
        return;
    }
    if (view.IsShown() && mShownIndex >= 0) {
        view.Hide();
        // The field's text is drawn in its tiles again.
        RedrawBehindTextView(mShownRect);
    } else if (view.IsShown() && mShownIndex < 0) {
        view.Hide();
    }
    mShownIndex = -1;
}

CoordRect ActiveObject::LayOutTextView(float scale, TextFieldView::Look& look) {
    mShownScale = scale;
    look.scale = scale;
    const LayoutObjectListIter objects = GetWindow().GetLayout().GetObjectList(true);
    const LayoutObject* object = ObjectAt(objects, GetObjIndex());
    TLayoutObjectAttrs attrs;
    // An object without attributes of its own draws with the defaults.
    if (object && objects.GetList()) (void)object->GetExtendedAttrs(*objects.GetList(), attrs);
    DBFontCatalog* fonts = GetWindow().GetFileUser().GetFontCatalog();
    float fontSize = 12;
    {
        DrawStyle fill = attrs.drawFormat;
        // No pattern at all (an object without attributes) is no fill of its own.
        if (fill.fillPat < kPatternNone) fill.fillPat = kPatternNone;
        SetupBackgroundFill(fill);
        look.backgroundRGBA = RGBAOf(ColorWithPackedRGB(fill.fillColor));
        look.textRGBA = RGBAOf(ColorWithPackedSwappedRGB(attrs.textFormat.mColor.mPixel));
        look.alignment = GetTextAlignment(attrs.paraStyle.mJustification);
        fontSize = float(attrs.textFormat.mSize);
        if (fonts) {
            PangoFontDescription* font = FontForCharacterStyle(attrs.textFormat, *fonts, scale);
            if (const char* family = pango_font_description_get_family(font)) look.fontFamily = family;
            look.fontPixels = float(pango_font_description_get_size(font)) / PANGO_SCALE;
            look.bold = pango_font_description_get_weight(font) >= PANGO_WEIGHT_BOLD;
            look.italic = pango_font_description_get_style(font) != PANGO_STYLE_NORMAL;
            pango_font_description_free(font);
        } else {
            look.fontPixels = std::trunc(fontSize * scale);
        }
    }
    look.numeric = (mFlags & kFlagNotText) != 0;
    look.spellCheck = Platform::Settings::UserDefaults::Standard().BoolForKey("AutoTextCorrect");
    // How tall the field's text is laid out at the field's width.
    float textHeight = 0;
    const bool keep = object && (object->GetFieldFlags() & kFieldKeepsHeight);
    if (!keep) {
        if (DBData* value = GetData()) {
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
            cairo_t* cr = cairo_create(surface);
            textHeight = MeasureTextImplementation(cr, *value, mFrame.Width()).mHeight.mValue;
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
    }
    // In a row of a scrolling portal, the view lies among the portal view's rows, which
    // scroll; without that view (not laid out yet) it lies over the record view where the
    // row shows now.
    ClientViewController* controller = ClientViewController::Shared();
    PortalView* portal = controller ? controller->portalView() : nullptr;
    const bool inPortal = HasScrollablePortal() && GetObjIndex() != GetPortalIndex();
    look.inPortal = inPortal && portal && portal->portalContent();
    mShownInPortal = look.inPortal;
    CoordRect field = mFrame;
    if (inPortal && !look.inPortal) field = PortalToOwner(field);
    CoordRect owning = field;
    if (RecordDataView* data = look.inPortal ? portal : DataViewForPart(mClientWindow.FindOwningViewPartType(GetObjIndex()))) {
        const TileRect& b = data->bounds();
        owning = CoordRect(Coord(float(b.x)), Coord(float(b.y)), Coord(float(b.x + b.width)), Coord(float(b.y + b.height)));
    }
    const TextViewGeometry geometry = ComputeTextViewGeometry(field, field, scale, fontSize, textHeight, keep, owning);
    look.insetTop = geometry.insetTop;
    look.insetLeft = geometry.insetLeft;
    return geometry.rect;
}

void ActiveObject::ScrollIntoView(bool animate) {
    mClientWindow.ClearDirty(ClientWindow::kDirtyScrollActive);
    if (GetObjIndex() < 0) return;
    // The portal scrolls first so that its entered row shows.
    SetPortalRowInView();
    const int part = mClientWindow.FindOwningViewPartType(GetObjIndex());
    // The text view's frame, which may be taller than the field, with a little room around.
    CoordRect r = GetExpandedFrame();
    r.mTopLeft.mX -= 4.0f;
    r.mTopLeft.mY -= 4.0f;
    r.mWidthHeight.mWidth += 8.0f;
    r.mWidthHeight.mHeight += 8.0f;
    if (HasScrollablePortal()) r = PortalToOwner(r);
    mClientWindow.ScrollToRect(r, part == 9 ? ClientWindow::kBodyPart : part, animate);
}

void ActiveObject::RefreshActiveUndo() {
    if (mClientWindow.IsDirty(ClientWindow::kDirtyCustomMenus)) return;
    mClientWindow.ClearDirty(ClientWindow::kDirtyUndo);
    // In the tick's main-thread half: the view's undo and redo follow the window's.
    TextFieldView& view = TextFieldView::Shared();
    if (view.IsShown() && mShownIndex == GetObjIndex()) view.SyncUndo(GetWindow().CanUndo(), GetWindow().CanRedo());
}

void ActiveObject::OnSetupField(bool notify, const void* context) {
    ActiveObjectBase::OnSetupField(notify, context);
    SetupBounds();
}

void ActiveObject::OnEnterField(bool notify, const void* context) {
    ActiveObjectBase::OnEnterField(notify, context);
    const Kind kind = GetKind();
    if (kind == kContainerField || kind == kCheckField) InvalidateFrame();
    else if (kind == kTextField) InvalidateActiveObjectInLayout();
    SetWantsPopupPanel(HasPopupInputPanel());
    SetShowInputPanel(true);
    mClientWindow.SetDirty(ClientWindow::kDirtyToolbar | ClientWindow::kDirtyScrollActive);
}

void ActiveObject::HideEditMenu() {
    if (!mContextMenuShown) return;
    mContextMenuShown = false;
    RecordDataView* view = nullptr;
    PerformOnMainThread([this, &view] { view = GetOwningView(false); }, true);
    HideContextMenu(view);
}

void ActiveObject::OnExitField() {
    HideEditMenu();
    ActiveObjectBase::OnExitField();
    // The view goes, and the field's text is drawn in the tiles again; the panel view goes
    // with the field (main thread, the engine thread waiting).
    PerformOnMainThread([this] {
        ReleaseActiveView();
        ReleaseInputPanelView();
    }, true);
    FlushCachedValueListItems();
    mValueListSelection.clear();
    if (GetOwningViewPartType() != ClientWindow::kFooterPart) mClientWindow.SetDirty(ClientWindow::kDirtyContentSize);
    mClientWindow.SetDirty(ClientWindow::kDirtyToolbar);
}

void ActiveObject::OnRefocusObject(const void* context) {
    ActiveObjectBase::OnRefocusObject(context);
    if (!(mFlags & kFlagPopupPanel) && HasPopupInputPanel()) mFlags |= kFlagPopupPanel;
    SetShowInputPanel(true);
    // A tap on an item of a set of check boxes or radio buttons chooses it.
    const auto* target = static_cast<const ViewTargetDescriptor*>(context);
    if (target && target->mReserved2 >= 0) {
        SelectValueListItem(target->mReserved2);
        return;
    }
    // A second tap on a field that holds no text view, or on a chart, shows its edit menu;
    // a third hides it.
    const Kind kind = GetKind();
    bool menu = kind == kContainerField || kind == kCheckField || kind == kPopupField;
    if (kind == kExternal) {
        const LayoutObjectListIter objects = GetWindow().GetLayout().GetObjectList(true);
        const LayoutObject* object = ObjectAt(objects, GetObjIndex());
        menu = object && object->GetTypeID() == QuadChar::kObjType_Chart;
    }
    if (!menu) return;
    RecordDataView* view = nullptr;
    PerformOnMainThread([this, &view] { view = GetOwningView(false); }, true);
    if (mContextMenuShown) {
        HideContextMenu(view);
        mContextMenuShown = false;
    } else {
        ShowContextMenu(&GetWindow(), view, GetExpandedFrame());
        mContextMenuShown = true;
    }
}

void ActiveObject::OnEnterButton(bool notify, const void* context) {
    ActiveObjectBase::OnEnterButton(notify, context);
    if (context) {
        // A tapped button leaves its row focused without an object.
        ResetState(kRow);
        return;
    }
    SetupBounds();
    OnRefocusObject(nullptr);
    InvalidateFrame();
}

void ActiveObject::OnExitButton() {
    ActiveObjectBase::OnExitButton();
    InvalidateFrame();
}

void ActiveObject::ScrollPortal(Coord delta, bool) {
    if (delta.mValue == 0) return;
    const LayoutObject* portal = GetPortalObjOriginal();
    if (!portal) return;
    const Coord offset = DrawContextBase::CalcPortalScrollOffset(*portal, mPortalRowHeight, 1.0f);
    const Coord most = DrawContextBase::CalcPortalScrollMaximum(*portal, mPortalRowsRect, mPortalRowHeight,
                                                                GetPortalRowCount(), 1.0f);
    Coord next(std::min(most.mValue, std::max(0.0f, offset.mValue + delta.mValue)));
    SetPortalScrollOffset(next, Coord::kZero);
    // The portal view's rows, and a text view among them, follow.
    if (mClientWindow.IsCurrentWindow())
        WithPortalView(mClientWindow, [](PortalView& view) { view.adjustPortalViewContent(); });
}

bool ActiveObject::ResizeToWindow() {
    bool changed = ActiveObjectBase::ResizeToWindow();
    const float scale = MapScaleFactor(mClientWindow.GetScaleFactor());
    if (!changed) changed = mShownIndex >= 0 && scale != mShownScale;
    if (changed && mShownIndex >= 0)
        PerformOnMainThread(
            [this, scale] {
                TextFieldView& view = TextFieldView::Shared();
                if (!view.IsShown() || mShownIndex != GetObjIndex()) return;
                TextFieldView::Look look;
                mShownRect = LayOutTextView(scale, look);
                view.Relayout(mShownRect, look);
            },
            true);
    return changed;
}

void ActiveObject::CalcFrames(const DBCursor& cursor, const LayoutObjectListIter& objects, const LayoutObject& object,
                              long long row, short repetition, CoordRect& bounds, CoordRect& frame,
                              int reference) const {
    ActiveObjectBase::CalcFrames(cursor, objects, object, row, repetition, bounds, frame, reference);
    // The engine draws the focused field around its text view, which may be taller.
    const LayoutObject* focused = ObjectAt(objects, GetObjIndex());
    if (focused == &object && &cursor == GetWindow().GetCursor() && row == GetPortalRow() && GetField() &&
        (repetition == GetRepetition() || (repetition == 0 && object.GetNumOfReps() == 1)))
        // In the terms the base computed it in (those of the record view showing the portal).
        frame = HasScrollablePortal() && GetObjIndex() != GetPortalIndex() ? PortalToOwner(GetExpandedFrame())
                                                                           : GetExpandedFrame();
}

void ActiveObject::AfterClipboardEdit() {
    mInputFlags.fetch_or(kShowPanelRequested | kTextChanged);
    mViewStale.store(true);
    mContextMenuShown = false;
}

DBError ActiveObject::DeleteSelection(UndoOperations op, bool all) {
    AfterClipboardEdit();
    return ActiveObjectBase::DeleteSelection(op, all);
}

DBError ActiveObject::DoCut(int encoding) {
    const DBError error = ActiveObjectBase::DoCut(encoding);
    if (auto* session = dynamic_cast<ClientSession*>(&GetWindow().GetSession())) session->UpdatePasteboard();
    AfterClipboardEdit();
    return error;
}

DBError ActiveObject::DoCopy(int encoding) {
    const DBError error = ActiveObjectBase::DoCopy(encoding);
    if (auto* session = dynamic_cast<ClientSession*>(&GetWindow().GetSession())) session->UpdatePasteboard();
    AfterClipboardEdit();
    return error;
}

DBError ActiveObject::DoPaste(bool plainText, Text* text) {
    if (!text)
        if (auto* session = dynamic_cast<ClientSession*>(&GetWindow().GetSession())) session->SyncWithPasteboard();
    AfterClipboardEdit();
    return ActiveObjectBase::DoPaste(plainText, text);
}

bool ActiveObject::IsIMETyping() {
    bool composing = false;
    PerformOnMainThread([&composing] { composing = TextFieldView::Shared().IsComposing(); }, true);
    return composing;
}

void ActiveObject::FinishInput() {
    PerformOnMainThread([] { TextFieldView::Shared().FinishComposing(); }, true);
}

void ActiveObject::OnEnterExternal(const void* context) {
    ActiveObjectBase::OnEnterExternal(context);
    mClientWindow.SetDirty(ClientWindow::kDirtyScrollActive);
    // A focused web viewer keeps a live page of its own, taking touches.
    if (WebViewerELO* viewer = FocusedWebViewer()) viewer->MakeViewerActive();
}

void ActiveObject::OnExitExternal() {
    HideEditMenu();
    if (WebViewerELO* viewer = FocusedWebViewer()) viewer->MakeViewerInactive();
    ActiveObjectBase::OnExitExternal();
}

WebViewerELO* ActiveObject::FocusedWebViewer() const {
    const DBCursor* cursor = mClientWindow.GetCursor();
    if (!cursor || GetObjIndex() < 0 || !mClientWindow.HasAnyELOInstances()) return nullptr;
    return dynamic_cast<WebViewerELO*>(
        mClientWindow.GetELOManager().GetInstance(cursor->GetRowKey().GetSerialKeyValue(), GetObjIndex()));
}

void ActiveObject::OnEnterRow() {
    ActiveObjectBase::OnEnterRow();
    mClientWindow.SetDirty(ClientWindow::kDirtyDataViews);
}

void ActiveObject::OnExitRow(bool notify) {
    ActiveObjectBase::OnExitRow(notify);
    SetShowInputPanel(false);
    (void)GetWindow().GetLayout().ResetScrollSettings(false);
    mClientWindow.SetDirty(ClientWindow::kDirtyToolbar | ClientWindow::kDirtyWindowStatus |
                           ClientWindow::kDirtyDataViews);
}

void ActiveObject::OnSwitchTabPanel(short panel, bool notify) {
    ActiveObjectBase::OnSwitchTabPanel(panel, notify);
    mClientWindow.SetDirty(ClientWindow::kDirtyDataViews);
}

void ActiveObject::EndModify(bool changed) {
    ActiveObjectBase::EndModify(changed);
    mViewStale.store(true);
    mClientWindow.SetDirty(ClientWindow::kDirtyUndo);
}

void ActiveObject::OnLoadField() {
    ActiveObjectBase::OnLoadField();
    if (WantsPopupPanel() && !(mFlags & kFlagSkipReload)) ResetInputPanelSelection(false);
}

bool ActiveObject::HasScrollablePortal() const {
    const LayoutObject* portal = GetPortalObjOriginal();
    return GetPortalIndex() >= 0 && portal && (portal->GetPortalFlags() & LayoutObject::kPortalScrollBar);
}

void ActiveObject::SetupBounds() {
    mClientWindow.ResetContentSizeAsNeeded();
    const LayoutObject* portal = GetPortalObjOriginal();
    if (!HasScrollablePortal() || !portal || GetObjIndex() < 0 || GetObjIndex() == GetPortalIndex()) {
        ActiveObjectBase::SetupBounds();
        return;
    }
    const LayoutObjectListIter objects = GetWindow().GetLayout().GetObjectList(true);
    const LayoutObject* object = ObjectAt(objects, GetObjIndex());
    if (!object || GetKind() == kNone || GetKind() == kRow) {
        ActiveObjectBase::SetupBounds();
        return;
    }
    // The portal view's (0, 0) is the top of the portal's first row, inside its border.
    const CoordRect& rect = portal->GetRect();
    const int8_t width = portal->GetDrawStyle().lineWidth;
    const float w = width < 0 ? 0.25f : float(width);
    const long long initial = std::max<long long>(1, portal->GetInitialRow());
    const long long row = GetPortalRow() > 0 ? GetPortalRow() : initial;
    CoordPoint origin(Coord(-rect.Left().mValue - w), Coord(-rect.Top().mValue - w));
    origin.mY += Coord(mPortalRowHeight.mValue * float(row - initial));
    mObjectOffset = origin.mY;
    AdjustBounds(objects, *object, mFieldSpec ? mFieldSpec->GetRepetition() : GetRepetition(), origin, mBounds, mFrame,
                 &mUnrotatedFrame);
}

RecordDataView* ActiveObject::GetOwningView(bool owner) const {
    ClientViewController* controller = ClientViewController::Shared();
    if (!controller) return nullptr;
    if (!owner && HasScrollablePortal()) return controller->portalView();
    return DataViewForPart(GetOwningViewPartType());
}

CoordRect ActiveObject::PortalToOwner(const CoordRect& r) const {
    const LayoutObject* portal = GetPortalObjOriginal();
    const float offset = portal ? DrawContextBase::CalcPortalScrollOffset(*portal, mPortalRowHeight, 1.0f).mValue : 0;
    CoordRect out = r;
    out.mTopLeft.mX += mPortalRowsRect.Left();
    out.mTopLeft.mY += Coord(mPortalRowsRect.Top().mValue - offset);
    return out;
}


void ActiveObject::OnEnterPortal(bool notify, const void* context) {
    ActiveObjectBase::OnEnterPortal(notify, context);
    SetupBounds();
    if (mPortalRowSelected) Invalidate();
    // A tap on the portal outside its rows shows its scroll bar at once.
    const auto* target = static_cast<const ViewTargetDescriptor*>(context);
    if (target && target->mObjectType == ViewTargetDescriptor::kPortal && target->mPortalRow == 0)
        WithPortalView(mClientWindow, [](PortalView& view) { view.showPortalScrollBar(); });
}

void ActiveObject::OnExitPortal() {
    if (mPortalRowSelected) Invalidate();
    ActiveObjectBase::OnExitPortal();
    WithPortalView(mClientWindow, [](PortalView& view) { view.removePortalView(); });
}

DBError ActiveObject::Exit() {
    const DBError error = ActiveObjectBase::Exit();
    mClientWindow.SetDirty(ClientWindow::kDirtyUndo);
    return error;
}

}  // namespace Quarn
