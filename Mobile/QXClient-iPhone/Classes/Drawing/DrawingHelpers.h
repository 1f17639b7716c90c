#pragma once
// Small shared pieces of the shell's look: the rounded rectangle of alerts and layout
// objects, the grey checker behind layouts, the colour palette and label styles, the
// icons of document kinds, and finding items of a bar.

#include <cairo.h>
#include <gtk/gtk.h>

#include "Platform/UI/Geometry.h"
#include "Platform/UI/TableCell.h"
#include "Support/Text/unistring.h"

namespace Quarn {

inline constexpr float kRRectMinCurvature = 1.0f;
inline constexpr float kRRectMaxCurvature = 8.0f;

// 0.18 of the smaller side, kept between the two curvatures.
float GetCornerRadius(float width, float height);
// A path (caller destroys) round the rectangle with corners of GetCornerRadius.
cairo_path_t* CreateRoundedRectPath(cairo_t* cr, const Platform::UI::Rect& rect);
// Fills or strokes the rounded rectangle with the context's current source.
void DrawRoundedRect(cairo_t* cr, bool fill, const Platform::UI::Rect& rect);

// The grid behind layouts: a 16-point tile of two greys in 8-point squares, repeated.
// Made once, owned by the function.
cairo_pattern_t* GridColor();
// Draws one tile of the grid at the origin.
void DrawGridTile(cairo_t* cr);

GdkRGBA SoftGrayColor();
GdkRGBA BlueGrayColor();
GdkRGBA DarkBlueGrayColor();
GdkRGBA BlueGrayTextColor();

// Label styles: bold 17 points or plain 15 points, blue-grey text with a white shadow
// one point below.
void ConfigureStyleAsHeader(GtkLabel* label);
void ConfigureStyleAsDescription(GtkLabel* label);

// The cell's switch accessory (its own when it has one), set on or off; the cell stops
// highlighting when selected. The switch belongs to the cell.
GtkSwitch* InstallSwitchAccessory(Platform::UI::TableCell& cell, bool on);

// The first item of the bar (its direct children) with the tag, or null.
GtkWidget* ToolbarItemWithTag(GtkWidget* toolbar, int tag);

// A date picker's selection bar: there is no picker wheel here, so nothing to set.
inline void SetSelectionIndicator(GtkWidget* /*datePicker*/, bool /*shown*/) {}

// The bundle image of a document kind by its extension (with its dot, any case).
unistring DocumentIconFileNameForExtension(const unistring& extension);
// That image (caller unrefs), or "icons/generic.png" when the bundle has none.
GdkTexture* DocumentIconForExtension(const unistring& extension);

}  // namespace Quarn
