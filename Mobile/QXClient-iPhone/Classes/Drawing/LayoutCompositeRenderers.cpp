/*
 * Draws the frames of tabs, table view headers, portals and web viewers, each through its own
 * DoDrawObject on top of LayoutObjectRenderer. The common thread is mBounds: a renderer adjusts
 * it, calls DrawGeometrics for the frame, and then places text, arrow, scroll bar or page by what
 * mBounds holds at that point, so the order of steps matters. Text passes through temporary DBData
 * buffers that are grabbed and released in pairs. The web renderer goes furthest, finding or
 * creating a viewer in the window for the record and object, giving it an address and drawing its
 * status area.
 */
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutCompositeRenderers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawingHelpers.h"
#include "QXUserModel/Drawing/DrawContextBase.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Input/WebViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Input/WebViewerELO.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Platform/UI/Resources.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/Drawing/DrawParams.h"
#include "Support/Text/Text.h"

namespace Quarn {

// ---- tabs ----

void LayoutTabRenderer::SetControlObject(const LayoutObject& control, int32_t frontPanel) {
    // Kept as a pointer, so the control must outlive the drawing of its tabs. Until it is set, the
    // tab height counts as 0 and corners are round.
    mTabControl = &control;
    mFrontPanel = frontPanel;
}

// Depends on the object the context currently holds, so the answer changes as the context moves
// from panel to panel.
bool LayoutTabRenderer::IsFront() const { return mDrawContext.mObjectIndex == mFrontPanel; }

// Works out the outline in two stages: first the raw edges, clamped to the panel, then the inset.
// DrawPath, ClipPath and the label area all use the members set here.
void LayoutTabRenderer::SetTabShape(Coord inset) {
    // Left and top edges move in by the inset alone, right and bottom edges by the inset plus the
    // shadow offset, which keeps room for the shadow.
    const float i = inset.mValue, ws = mShadowOffset.mValue + i;
    const float left = mBounds.Left().mValue, top = mBounds.Top().mValue;
    const float tabHeight = mTabControl ? float(mTabControl->GetTabHeight()) : 0.0f;
    mPanelLeft = left;
    mPanelRight = left + mBounds.Width().mValue;
    // Clamped so the tab starts at least one point inside the panel's right edge. With bounds from
    // 10 to 210, a left edge of 20 and a width of 80, the tab runs from 30 to 110; an inset of 1
    // and a shadow of 4 make that 31 to 105.
    mTabLeft = std::min(left + float(mObject.GetTabLeftEdge()), mPanelRight - 1);
    mTabRight = std::min(mTabLeft + float(mObject.GetTabWidth()), mPanelRight);
    mTabTop = top;
    mPanelBottom = top + mBounds.Height().mValue;
    // Leaves at least one point of panel below the tab, however short the object is.
    mTabBottom = std::min(top + tabHeight, mPanelBottom - 1);
    mPanelLeft += i;
    mTabLeft += i;
    mTabRight -= ws;
    mPanelRight -= ws;
    // Back tabs start 2 points lower, so the front one stands out above them.
    mTabTop += i + (IsFront() ? 0.0f : 2.0f);
    mTabBottom += i;
    mPanelBottom -= ws;
    // Taken after the insets, so an inner outline gets a radius to suit its own smaller size.
    mTabRadius = GetCornerRadius(mTabRight - mTabLeft, mTabBottom - mTabTop);
    // Narrows and never widens: after several passes with different insets the label area is what
    // they all share. DoDrawObject therefore resets it for each object.
    mLabelLeft = std::max(mLabelLeft.mValue, mTabLeft);
    mLabelRight = std::min(mLabelRight.mValue, mTabRight);
    mLabelBottom = std::min(mLabelBottom.mValue, mTabBottom);
}

// The front tab and its panel form one outline, begun at the panel's bottom left, with no line
// between tab and panel. A back tab is outlined alone and closed along its bottom edge.
void LayoutTabRenderer::DrawPath(int flags, Coord inset) {
    SetTabShape(inset);
    const bool front = IsFront();
    const double r = mTabRadius;
    cairo_new_path(mContext);
    if (front) {
        cairo_move_to(mContext, mPanelLeft, mPanelBottom);
        cairo_line_to(mContext, mPanelLeft, mTabBottom);
        // Skipped when the tab is flush with the panel's left edge, where the side runs straight
        // up into the tab; the right side does the same below.
        if (mTabLeft != mPanelLeft) cairo_line_to(mContext, mTabLeft, mTabBottom);
    } else {
        cairo_move_to(mContext, mTabLeft, mTabBottom);
    }
    // Any style other than 0 has square corners.
    if (mTabControl && mTabControl->GetTabStyle() != 0) {
        cairo_line_to(mContext, mTabLeft, mTabTop);
        cairo_line_to(mContext, mTabRight, mTabTop);
    } else {
        // Arcs tangent to the tab's sides and top, joined by lines.
        cairo_arc(mContext, mTabLeft + r, mTabTop + r, r, std::numbers::pi, 1.5 * std::numbers::pi);
        // The top right quarter, from straight up to straight right. cairo_arc joins it to the
        // first arc with a line, which forms the tab's top edge.
        cairo_arc(mContext, mTabRight - r, mTabTop + r, r, -0.5 * std::numbers::pi, 0);
    }
    cairo_line_to(mContext, mTabRight, mTabBottom);
    if (front) {
        if (mTabRight != mPanelRight) cairo_line_to(mContext, mPanelRight, mTabBottom);
        cairo_line_to(mContext, mPanelRight, mPanelBottom);
    }
    cairo_close_path(mContext);
    // Bit 0x1 selects filling over stroking; either call also clears the path.
    if (flags & 0x1)
        cairo_fill(mContext);
    else
        cairo_stroke(mContext);
}

// Splits the outline along a diagonal seam so that its two halves can be painted differently: half
// 0 is the upper left side, any other value the lower right. It takes the edges from the last
// SetTabShape and ignores its own inset, so the shape must have been set for this object first.
void LayoutTabRenderer::ClipPath(int half, Coord) {
    const float r = mTabRadius;
    cairo_new_path(mContext);
    if (IsFront()) {
        cairo_move_to(mContext, mPanelLeft, mPanelBottom);
        // From here to the panel's right edge the points follow the seam, stepping r inward at
        // each corner. The tab's right side falls in the lower half, but the panel's top edge
        // beyond the tab in the upper one.
        cairo_line_to(mContext, mPanelLeft + r, mPanelBottom - r);
        cairo_line_to(mContext, mTabLeft + r, mTabBottom + r);
        cairo_line_to(mContext, mTabRight - r, mTabTop + r);
        cairo_line_to(mContext, mTabRight, mTabTop);
        cairo_line_to(mContext, mTabRight, mTabBottom);
        cairo_line_to(mContext, mTabRight - r, mTabBottom + r);
        cairo_line_to(mContext, mPanelRight - r, mTabBottom + r);
        cairo_line_to(mContext, mPanelRight, mTabBottom);
        if (half == 0) {
            // Reaches r above the tab, so a stroke along its top edge is not cut off.
            cairo_line_to(mContext, mPanelRight, mTabTop - r);
            cairo_line_to(mContext, mPanelLeft, mTabTop - r);
        } else {
            cairo_line_to(mContext, mPanelRight, mPanelBottom);
        }
    } else {
        // A back tab has no panel, so the seam runs from its bottom left, one line width in, to
        // its top right corner.
        const float w = LineWidth();
        cairo_move_to(mContext, mTabLeft, mTabBottom);
        cairo_line_to(mContext, mTabLeft + w, mTabBottom);
        cairo_line_to(mContext, mTabRight - r, mTabTop + r);
        cairo_line_to(mContext, mTabRight, mTabTop);
        if (half == 0)
            cairo_line_to(mContext, mTabLeft, mTabTop);
        else
            cairo_line_to(mContext, mTabRight, mTabBottom);
    }
    cairo_close_path(mContext);
    // A clip can only shrink the current one, so the context has to be restored before the other
    // half is clipped.
    cairo_clip(mContext);
}

Coord LayoutTabRenderer::PrepareForFill(int flags) {
    // The extra bit goes only to requests carrying 0x2000 on a back tab; all others reach the base
    // class unchanged. PrepareForStroke follows the same pattern with 0x1000.
    if ((flags & 0x2000) && !IsFront()) flags |= 0x4;
    return LayoutObjectRenderer::PrepareForFill(flags);
}

Coord LayoutTabRenderer::PrepareForStroke(int flags) {
    if ((flags & 0x1000) && !IsFront()) flags |= 0x8;
    return LayoutObjectRenderer::PrepareForStroke(flags);
}

void LayoutTabRenderer::DoDrawObject() {
    // Extreme values, so the first SetTabShape replaces all three through its max and min.
    mLabelLeft = -Coord::kMaximum.mValue;
    mLabelRight = Coord::kMaximum;
    mLabelBottom = Coord::kMaximum;
    DrawGeometrics(0);
    // Still untouched means that drawing the frame never set a shape; the label area is then taken
    // from the tab without an inset.
    if (mLabelLeft.mValue == -Coord::kMaximum.mValue) SetTabShape(Coord::kZero);
    const float top = mBounds.Top().mValue;
    // From here mBounds is the label area, no longer the panel. The maxima stop a very narrow tab
    // from giving a negative size.
    mBounds = CoordRect(CoordPoint{mLabelLeft, Coord(top)},
                        CoordSize(std::max(0.0f, mLabelRight.mValue - mLabelLeft.mValue),
                                  std::max(0.0f, mLabelBottom.mValue - top)));
    // Returns before the buffer is grabbed, so there is nothing to release.
    if (mDrawContext.mDrawParams & kDrawRememberShrinkage) return;
    DBData* text = DBData::GrabTempBuffer();
    mDrawContext.GetFormattedLayoutText(*text);
    DrawText(*text, 0, nullptr);
    DBData::ReleaseTempBuffer(text);
}

// ---- column headers ----

DrawStyle LayoutColumnHeaderRenderer::GetDrawStyle() { return mDrawContext.mObjectAttrs.drawFormat; }

uint16_t LayoutColumnHeaderRenderer::GetGraphicStyle() { return mDrawContext.mObjectAttrs.graphicFormat; }

void LayoutColumnHeaderRenderer::DoDrawObject() {
    DrawGeometrics(0);
    // A sorted column gives up 10 points for its arrow: a header 100 wide leaves 90 for the name
    // and puts the arrow at 90.5. One 43 wide keeps its full width and shows no arrow.
    if (mBounds.Width().mValue >= 44 && (mObject.volatileFlags & 0x18)) {
        mBounds = CoordRect(CoordPoint{mBounds.Left(), mBounds.Top()},
                            CoordSize(mBounds.Width().mValue - 10, mBounds.Height().mValue));
        PrepareForFill(2);
        // Paper gets no arrow, but the name keeps the narrower width, so it is cut as it is on
        // screen.
        if (!(mDrawContext.mDrawParams & kDrawPrinting))
            DrawArrow(mBounds.Left().mValue + mBounds.Width().mValue + 0.5f,
                      mBounds.Top().mValue + mBounds.Height().mValue / 2 - 3, 7, 6, (mObject.volatileFlags & 0x08) != 0);
    }
    const QXWindowModel& window = *mDrawContext.mWindow;
    const DBFieldSpec spec = mObject.GetFieldSpec();
    // Whether the field belongs to the layout's own table; only names from other tables are
    // candidates for shortening below.
    const bool own = spec.GetTableKey() == window.GetLayout().GetTableAliasKey();
    unistring name = spec.GetName(window.GetFileUser(), own ? 5 : 4);
    DBData* title = DBData::GrabTempBuffer();
    if (title->SetAsText(name, window.GetLocale(), kDBText).mErrorCode == 0) {
        // Converted once and shared by all headers.
        static const unistring kColons = [] {
            unistring colons;
            colons.ConvertFromPlatformString("::");
            return colons;
        }();
        const size_t at = name.find(kColons);
        // Measured with no width limit, so the text's full length is compared with the column.
        // "Invoices::Total" would shrink to "::Total".
        if (!own && at != unistring::npos &&
            MeasureText(*title, Coord::kMaximum).mWidth.mValue > mBounds.Width().mValue) {
            // Too wide: the separator and the field's name only.
            name = name.substr(at);
            (void)title->SetAsText(name, window.GetLocale(), kDBText);
        }
        DrawText(*title, 2, nullptr);
    }
    DBData::ReleaseTempBuffer(title);
}

// ---- portal frames ----

void LayoutPortalFrameRenderer::DoDrawObject() {
    // The frame grows downward before it is drawn. With effect 1 or 2, a height of 100 and an
    // effect width of 3 it becomes 106; effect 4 adds the shadow offset once. The scroll bar below
    // uses the grown height too.
    if (mStyle.fillEffect == 1 || mStyle.fillEffect == 2)
        mBounds = CoordRect(CoordPoint{mBounds.Left(), mBounds.Top()},
                            CoordSize(mBounds.Width(), mBounds.Height().mValue + 2 * mEffectWidth.mValue));
    else if (mStyle.fillEffect == 4)
        mBounds = CoordRect(CoordPoint{mBounds.Left(), mBounds.Top()},
                            CoordSize(mBounds.Width(), mBounds.Height().mValue + mShadowOffset.mValue));
    DrawGeometrics(3);
    if ((mObject.GetPortalFlags() & LayoutObject::kPortalScrollBar) && mObject.GetRowCount() >= 1) {
        const float l = mBounds.Left().mValue, t = mBounds.Top().mValue;
        // The bar reaches one point past the frame at the top, right and bottom: in a frame 200
        // wide it runs from 188 to 201.
        const CoordRect bar(CoordPoint{Coord(l + mBounds.Width().mValue - 12), Coord(t - 1)},
                            CoordSize(13, mBounds.Height().mValue + 2));
        DrawScrollbar(bar);
    }
}

// ---- web viewers ----

namespace {
// A cached picture of the window is drawn: pages draw themselves into it.
constexpr DrawParams kDrawCachedImage = 0x4;
}  // namespace

void LayoutWebRenderer::DoDrawObject() {
    ClearEffectsIfNoFill();
    DrawGeometrics(0);
    const uint16_t flags = mObject.GetExternalFlags();
    CoordRect status;
    // Must come before any use of the viewer, since it shrinks mBounds to the page's area, which
    // later calls pass on as the viewer's place.
    if (flags & (0x4 | 0x8)) status = DrawStatusSeparator(flags);
    const DrawParams params = mDrawContext.mDrawParams;
    // In find mode, without bit 0x2, the frame and the separator are all that is drawn.
    if ((params & kDrawFindMode) && !(flags & 0x2)) return;
    // The const is cast away because drawing may create a viewer and add it to the window's
    // manager.
    auto* window = dynamic_cast<ClientWindow*>(const_cast<QXWindowModel*>(mDrawContext.mWindow));
    const DBCursor* cursor = mDrawContext.mCursor;
    if (!window || !cursor) return;
    const short index = mDrawContext.mObjectIndex;
    // Record key and object index together identify a viewer, so the same object has a separate
    // one for each record.
    const unsigned long long id = cursor->GetRowKey().GetSerialKeyValue();
    if (params & kDrawPrinting) {
        if (params & kDrawNoRecordData) return;
        // A page of its own for the paper, from the live viewer's address and scroll position.
        DBData source;
        CoordPoint scroll;
        // With no live viewer, source and scroll keep their initial values.
        if (auto* live = dynamic_cast<WebViewerELO*>(window->GetELOManager().GetInstance(id, index))) {
            live->GetSource(source);
            live->GetScroll(scroll);
        }
        ELO_Instance* made = nullptr;
        (void)window->ClientCreateELOInstance(*cursor, index, mBounds, mBounds, source, made);
        if (auto* page = dynamic_cast<WebViewerELO*>(made)) {
            page->SetSource(source, false);
            page->SetScroll(scroll);
            page->DrawStatic(mContext, mBounds, mBounds);
        }
        // This page was never handed to the manager, so it is deleted here; deleting null is
        // harmless if creation failed.
        delete made;
        return;
    }
    ELO_Instance* instance = window->GetELOManager().GetInstance(id, index);
    // The first draw for this record and object creates the viewer; later draws find it in the
    // manager.
    if (!instance) {
        (void)window->CreateELOAndAddToManager(*cursor, index, mBounds, mBounds, instance);
        if (auto* made = dynamic_cast<WebViewerELO*>(instance)) {
            if (params & kDrawCachedImage) made->DrawStatic(mContext, mBounds, mBounds);
            else made->SetStatusUpdateArea(window->FindViewControllerForObjIndex(index), status);
        }
    }
    auto* viewer = dynamic_cast<WebViewerELO*>(instance);
    // Creation failed or the instance is of another kind; the frame already drawn stands alone.
    if (!viewer) return;
    // The address, evaluated for the record.
    DBData* value = DBData::GrabTempBuffer();
    // If any lookup below fails, the value stays cleared instead of keeping what the buffer held
    // before. The address is worked out on every draw, so changed record data reaches an existing
    // viewer.
    value->Clear();
    LayoutObjectListIter objects = window->GetLayout().GetObjectList(false);
    if (objects.SetIndex(index))
        if (const LayoutObject* object = objects.GetObject())
            if (RefCountedObjPtr<DBCalcFormula> formula = object->GetCalculation(objects, 0)) {
                // A local copy, so that setting mEvaluateWhenEmpty does not alter the layout's own
                // formula.
                DBCalcFormula solved(formula->GetFileUser(), window->GetLayout().GetTableAliasKey(), formula->GetCompiled());
                solved.mEvaluateWhenEmpty = true;
                (void)window->SolveCalculation(*value, &solved, 1, true, cursor);
            }
    unistring address = GetUnistringValue(StringWithDBData(*value));
    if (address.empty()) address = unistring(L"About:blank");
    {
        unistring head = address.substr(0, 5);
        head.Lowercase(0);
        const auto comma = address.find(u',');
        // A data address whose first comma is its last character has no content, and an empty
        // document takes its place. In "data:text/html," the comma is at 14 and the size is 15.
        // Lowercasing the head makes "DATA:" match as well.
        if (head == unistring(L"data:") && comma != unistring::npos && comma + 1 == address.size())
            address = unistring(L"data:text/html;,<html><head></head><body></body></html>");
    }
    (void)value->SetAsText(address, window->GetLocale(), kDBText);
    viewer->SetVisible(true);
    viewer->Move(mBounds, mBounds);
    viewer->SetSource(std::make_unique<ELO_DBDataSource>(value), true);
    DBData::ReleaseTempBuffer(value);
    // A cached picture takes the page alone, without message or progress.
    if (params & kDrawCachedImage) {
        viewer->DrawStatic(mContext, mBounds, mBounds);
        return;
    }
    if (!(flags & (0x4 | 0x8))) return;
    const WebViewStatus shown = viewer->GetStatusInfo()->statusInfo();
    if (flags & 0x8) {
        CoordRect text = status;
        // The progress bar occupies the top 4 points, so the message starts below it.
        if (flags & 0x4) text = CoordRect(CoordPoint(text.Left(), Coord(text.Top().mValue + 4)),
                                          CoordSize(text.Width(), Coord(std::max(0.0f, text.Height().mValue - 4))));
        if (shown.secure) {
            if (GdkTexture* lock = Platform::UI::LoadImage("WebViewerLock.png")) {
                const int w = gdk_texture_get_width(lock), h = gdk_texture_get_height(lock);
                cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
                // Cairo requires a flush before its pixels are written directly and mark_dirty
                // afterwards, or it may paint stale contents.
                cairo_surface_flush(pixels);
                gdk_texture_download(lock, cairo_image_surface_get_data(pixels), size_t(cairo_image_surface_get_stride(pixels)));
                cairo_surface_mark_dirty(pixels);
                cairo_save(mContext);
                cairo_translate(mContext, status.Right().mValue - 15, status.Top().mValue + 2);
                // Scales the image to 15 by 15 points whatever its size; a 30 pixel image is
                // halved. The test avoids dividing by zero.
                if (w > 0 && h > 0) cairo_scale(mContext, 15.0 / w, 15.0 / h);
                cairo_set_source_surface(mContext, pixels, 0, 0);
                cairo_paint(mContext);
                cairo_restore(mContext);
                cairo_surface_destroy(pixels);
                g_object_unref(lock);
            }
            // The message stops where the lock begins, even if the lock's image did not load.
            text = CoordRect(CoordPoint(text.Left(), text.Top()),
                             CoordSize(Coord(std::max(0.0f, status.Right().mValue - 15 - text.Left().mValue)), text.Height()));
        }
        if (shown.message && !shown.message->empty()) {
            DBData* message = DBData::GrabTempBuffer();
            if (message->SetAsText(GetUnistringValue(*shown.message), window->GetLocale(), kDBText).mErrorCode == 0) {
                // DrawText lays out within mBounds, so the message area, inset by 2 points, is
                // swapped in and the page's bounds are put back afterwards.
                const CoordRect saved = mBounds;
                mBounds = CoordRect(CoordPoint(Coord(text.Left().mValue + 2), Coord(text.Top().mValue + 2)),
                                    CoordSize(Coord(std::max(0.0f, text.Width().mValue - 4)),
                                              Coord(std::max(0.0f, text.Height().mValue - 4))));
                DrawText(*message, 2, nullptr);
                mBounds = saved;
            }
            DBData::ReleaseTempBuffer(message);
        }
    }
    // Without a positive maximum there is no fraction to show, and the division is avoided.
    if ((flags & 0x4) && shown.maxProgress > 0) {
        // When messages are shown too, the bar's full length stops 17 points short of the right
        // edge, lock or no lock: a status area 217 wide gives 200.
        const float full = status.Width().mValue - ((flags & 0x8) ? 17.0f : 0.0f);
        cairo_save(mContext);
        cairo_set_source_rgb(mContext, 0, 0, 0);
        cairo_rectangle(mContext, status.Left().mValue, status.Top().mValue,
                        std::max(0.0f, shown.curProgress / shown.maxProgress * full), 4);
        cairo_fill(mContext);
        cairo_restore(mContext);
    }
}

CoordRect LayoutWebRenderer::DrawStatusSeparator(uint16_t flags) {
    // The status area's height: a line of text over the progress bar.
    DBData* sample = DBData::GrabTempBuffer();
    unistring text;
    text.push_back(0x00C2);
    text.push_back(0x006A);
    float th = 0;
    // If the sample cannot be set, the height stays 0 and the minimum of 19 below still makes room
    // for a message.
    if (sample->SetAsText(text, mDrawContext.mWindow->GetLocale(), kDBText).mErrorCode == 0)
        th = MeasureText(*sample, Coord::kMaximum).mHeight.mValue;
    DBData::ReleaseTempBuffer(sample);
    // With a text height of 15, message and progress need max(19, 4 + 17) = 21 points, a message
    // alone 19, and progress alone 4.
    const float s = std::ceil(std::max((flags & 0x8) ? 19.0f : 0.0f,
                                       ((flags & 0x4) ? 4.0f : 0.0f) + ((flags & 0x8) ? th + 2 : 0.0f)));
    // The extra point is for the separator. An object 200 high with a status area of 21 keeps 178
    // for the page, draws the line at 178.5 and starts the status area at 179.
    const float height = std::max(0.0f, mBounds.Height().mValue - (s + 1));
    mBounds = CoordRect(CoordPoint{mBounds.Left(), mBounds.Top()}, CoordSize(mBounds.Width(), Coord(height)));
    cairo_save(mContext);
    cairo_set_line_width(mContext, 1);
    // Clears any dash pattern the frame left behind, so the separator is solid; the restore brings
    // the pattern back.
    cairo_set_dash(mContext, nullptr, 0, 0);
    PrepareForFill(0x2);
    // Half a point down centres the 1-point line between page and status area.
    const float y = mBounds.Bottom().mValue + 0.5f;
    DrawLine(mBounds.Left().mValue, y, mBounds.Right().mValue, y);
    cairo_restore(mContext);
    return CoordRect(CoordPoint(mBounds.Left(), Coord(mBounds.Bottom().mValue + 1)), CoordSize(mBounds.Width(), Coord(s)));
}

}  // namespace Quarn
