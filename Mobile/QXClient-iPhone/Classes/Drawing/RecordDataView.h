#pragma once
// A window's layout shown for its records: one view per area of the window (header part 1,
// body 4 with the form, list or table of records, footer 7). Its tiles are drawn on the
// engine thread from the window the request names, found again there by its id.

#include "Mobile/QXClient-iPhone/Classes/Drawing/TiledView.h"

namespace Quarn {

class ClientWindow;

class RecordDataView : public GtkTiledView {
public:
    RecordDataView(int partType, const char* name);

    // The window shown (main thread); null: nothing is drawn.
    ClientWindow* clientWindow() const { return mWindow; }
    void setClientWindow(ClientWindow* window);
    int layoutPartType() const { return mPartType; }
    void setLayoutPartType(int type) { mPartType = type; }

    // Places and scales the view: its own coordinates are layout points of its part from
    // the origin, shown at the window's scale s in a frame of the container's (zoomed)
    // coordinates. With relayout, the tiles are laid out for s's render scale.
    void setFrame(const TileRect& frame, TilePoint origin, bool relayout, float s);

    int RequestPartType() const override { return mPartType; }
    uint32_t RequestWindowID() const override { return mWindowID; }

private:
    ClientWindow* mWindow = nullptr;
    uint32_t mWindowID = 0;
    int mPartType = 0;
};

}  // namespace Quarn
