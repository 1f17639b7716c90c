// The input as a stored object list. Whatever it holds, loading ends with no more objects
// than it names, every walker from every index stays inside the list, a sound group's
// brackets agree both ways, and purging, offsetting and reordering leave a list that saves
// and loads back to the same bytes. Tab steps from every index stay inside the list; hit
// walks end inside it; recovery of the stored list removes what was marked deleted and
// stores exactly what it left, or nothing when nothing needed repair.
#include <algorithm>
#include <cstdint>
#include <string>

#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXLayout/Objects/TabControlInfo.h"
#include "Support/Runtime/SwapStreams.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;

namespace {

std::string Saved(const LayoutObjectList& list) {
    StringSwapStream out;
    Check(list.SaveTo(out));
    return out.str();
}

void Walk(LayoutObjectList& list) {
    const short n = list.GetCount();
    // Each walk may cross the whole list: a long list is walked from its first and last
    // objects and a spread of those between, so one input stays linear-ish in time.
    const short step = n <= 512 ? 1 : short(n / 256);
    for (short i = 0; i < n; i = short(i < 64 || i >= n - 64 ? i + 1 : std::min<int>(i + step, n - 64))) {
        const LayoutObject& o = *list.GetObjPtr(i);
        short down = i, up = i;
        list.SkipGroupDown(o, down);
        list.SkipGroupUp(o, up);
        Check(down >= 0 && down <= i && up >= i && up < n);
        const short start = list.GroupStart(i);
        if (start >= 0) {
            const short end = list.GroupEnd(start);
            Check(end >= i && end < n && list.GroupStart(end) == start);
        }
        const short portal = list.PortalOf(i);
        Check(portal == -1 || (portal >= 0 && portal < n && list.GetObjPtr(portal)->objType == LayoutObject::kPortal));
        (void)list.IsButton(i);
        LayoutObjectListIter iter(list);
        short upward = i, downward = i, depth = 0;
        iter.SkipTabUpIndex(upward, true, &depth);
        iter.SkipTabDownIndex(downward, true);
        Check(upward >= 0 && upward <= n && downward >= -1 && downward < n);
        (void)iter.IsOnVisibleTabPanel(i);
        const TabControlInfo info(iter, i);
        const short shown = info.GetVisiblePanel();
        if (o.objType == LayoutObject::kTabControlEnd && !(o.flags & LayoutObject::kDeleted)) {
            // One step down from a control's end lands below its visible panel's end.
            const long at = info.VisiblePosition();
            short step = i;
            iter.SkipTabDownIndex(step, false);
            const bool ended = at >= 0 && at < long(info.mPanelEnds.size()) && info.mPanelEnds[size_t(at)] < i;
            Check(step == std::max<long>(-1, ended ? info.mPanelEnds[size_t(at)] - 1 : i - 2));
        }
        Check(shown == -1 || (shown > info.mTabIndex && shown < info.mTabEndIndex));
        // Containment of a few neighbours, both ways.
        for (short j = short(i > 2 ? i - 2 : 0); j < n && j <= i + 2; ++j) {
            (void)list.ContainsObject(i, j);
            (void)list.ContainsObject(j, i);
        }
    }
}

// The record views' top-down hit walk at a few points: it ends, stays inside the list and
// names a hit object or none.
void HitWalks(LayoutObjectList& list, const uint8_t* data, size_t size) {
    const short n = list.GetCount();
    for (size_t k = 0; k < 4; ++k) {
        const float x = size > k ? float(data[size - 1 - k]) : 5, y = size > k + 4 ? float(data[size - 5 - k]) : 5;
        LayoutObjectListIter iter(list);
        short depth = 0, button = 0;
        long steps = 0;
        for (short i = short(n - 1); i >= 0; --i) {
            Check(++steps <= long(n) + 1);
            if (!iter.SkipTabDownIndex(i, true)) break;
            Check(iter.SetIndex(i));
            if (list.GetObjPtr(i)->PtInObject(CoordPoint(x, y), k % 2 == 1, iter, depth, button)) break;
            Check(iter.GetIndex() >= 0 && iter.GetIndex() <= i);
            i = iter.GetIndex();
        }
        Check(depth >= 0 && button >= 0 && button < n + 1);
        short control = -1, panel = -1;
        for (short i = 0; i < n && i < 64; ++i) {
            Check(iter.SetIndex(i));
            if (list.GetObjPtr(i)->TabHit(iter, CoordPoint(x, y), control, panel)) Check(control >= 0 && control < n);
        }
    }
}

// Every object's frames, anchoring and line points from its stored numbers: whatever
// they hold (NaN, huge rectangles, forged counts), the answers are computed without fault.
void Geometry(LayoutObjectList& list) {
    const TLayoutObjectAttrs attrs;
    for (short i = 0; i < list.GetCount() && i < 256; ++i) {
        LayoutObject o = *list.GetObjPtr(i);
        Coord dx, dy, pitch;
        CoordRect frame;
        if (o.objType == LayoutObject::kField) {
            for (long rep = 0; rep <= 3; ++rep) o.CalcFieldFrame(attrs, rep, dx, dy, frame, rep % 2 == 0, rep < 2, true);
            o.ApplyRepetitions(int16_t(o.GetNumOfReps() + 1), attrs);
        } else if (o.objType == LayoutObject::kPortal) {
            const long rows = o.GetRowCount();
            Check(rows >= 0 && rows <= 32767);
            o.CalcPortalFrame(true, rows, pitch, frame, Coord(2));
            Check(!(pitch.mValue < 1));
            o.ApplyRowCount(rows);
        }
        CoordPoint p1, p2;
        LayoutObject::CalcLineStrokePoints(o.mBoundsRect, o.flags, o.GetDrawStyle().lineWidth, p1, p2);
        o.InsetBoundsByBorder(frame);
        o.SetDisplayBounds(o.mBoundsRect.Width(), Coord(3), o.mBoundsRect.Height(), o.flags);
    }
}

// Recovery of the list stored in the file.
void Recovered(DBCatalogMember& owner, HBFile& file, const std::string& stored) {
    HBPosition root;
    if (!root.SetAnchorToRoot(&file)) return;
    const HBKey<3> key(std::in_place, 2, 1, 0x42);
    if (!root.Put(key, stored.data(), uint32_t(stored.size()))) return;
    LayoutObjectList list(owner);
    RecoverInfo info;
    const bool changed = list.Recover(root, key, info);
    // The tab repair after the object checks may move objects, so a portal index checked
    // before it may be stale; what was marked deleted is gone.
    for (short i = 0; i < list.GetCount(); ++i) Check((list.GetObjPtr(i)->flags & LayoutObject::kDeleted) == 0);
    // A repaired list is stored as recovery left it; one that needed no repair is untouched.
    HBCharIStream in(root, key);
    std::string now(size_t(in.SizeOf()), '\0');
    Check(bool(in.GetBytes(now.data(), now.size())));
    Check(now == (changed ? Saved(list) : stored));
    root.Delete(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("layout_object_list.qx7");
    DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
    CatalogFuzz::PlainCatalog catalog(user);
    DBCatalogMember owner(catalog, KNull);

    const char* bytes = reinterpret_cast<const char*>(data);
    LayoutObjectList list(owner);
    BufferSwapIStream in(bytes, bytes + size);
    list.LoadFrom(in, size, false);
    const long named = size >= 2 ? int16_t(uint16_t(data[0] << 8 | data[1])) : 0;
    Check(list.GetCount() <= (named > 0 ? named : 0));
    Walk(list);
    HitWalks(list, data, size);
    Geometry(list);
    if (list.GetCount() <= 4096) Recovered(owner, *setting.file, std::string(bytes, size));

    list.Offset(-1e9f, 1e9f, 1, size % 2 == 0);
    list.PurgeDeleted();
    Walk(list);
    if (list.GetCount() > 2) list.Reorder(0, 2, short(list.GetCount() - 1));
    const std::string once = Saved(list);
    LayoutObjectList back(owner);
    BufferSwapIStream again(once.data(), once.data() + once.size());
    back.LoadFrom(again, once.size(), false);
    Check(back.GetCount() == list.GetCount() && Saved(back) == once);
    return 0;
}
