/*
 * Finds its way through tab controls in a flat object list, and repairs lists whose tab brackets
 * do not match. A control is stored as a run of objects: control, then panel and panel end around
 * each panel's contents, then control end, with further controls nested inside panels.
 * TabControlInfo describes the control around an index, the iterator methods step walkers into and
 * out of the visible panel, and IsOnVisibleTabPanel climbs outward through enclosing controls.
 * RecoverTabControls rebuilds the pairing by inserting or deleting brackets, and purges deleted
 * objects once its walk is over.
 */
#include "QXLayout/Objects/TabControlInfo.h"

#include <algorithm>

#include "DBEngine/Sessions/DBLogger.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

bool Deleted(const LayoutObject& o) { return (o.flags & LayoutObject::kDeleted) != 0; }

// The end of the visible panel of the control whose end is at k, as a TabControlInfo of k
// finds it, without building the description (walkers step over every control they meet):
// -1 when the control has no such panel end. The control is the nearest tab control below
// k whose brackets balance with k's, so walking up from it the first end at its own level
// is k itself: its panels are counted on the way down.
long VisiblePanelEnd(const LayoutObjectList& list, long k) {
    // Example used below: 0 control, 1 panel, 2 object, 3 panel end, 4 panel, 5 object, 6 panel
    // end, 7 control end. From k = 7 the walk down counts panels 4 and 1 and stops at 0. Ends met
    // on the way raise n, so the panels of nested controls are not counted.
    long n = 0, control = -1, panels = 0;
    for (long i = k - 1; i >= 0; --i) {
        const LayoutObject& o = *list.GetObjPtr(short(i));
        if (o.objType == LayoutObject::kTabControlEnd) {
            ++n;
        } else if (o.objType == LayoutObject::kTabControl) {
            if (--n < 0) {
                control = i;
                break;
            }
        } else if (n == 0 && !Deleted(o) && o.objType == LayoutObject::kTabPanel) {
            ++panels;
        }
    }
    if (control < 0 || panels == 0) return -1;
    const long shown = list.GetObjPtr(short(control))->GetCurVisPanelIndex();
    // A panel number out of range falls back to the first panel, as in VisiblePosition. With two
    // panels, 1 leads to the end at 6, while 5 or -1 leads to the end at 3.
    const long wanted = shown >= 0 && shown < panels ? shown : 0;
    // seen grows only when the tests before it hold, so it numbers the live panel ends of this
    // control and passes over those of nested ones.
    long m = 0, seen = 0;
    for (long j = control + 1; j < k; ++j) {
        const LayoutObject& o = *list.GetObjPtr(short(j));
        if (o.objType == LayoutObject::kTabControl) ++m;
        else if (o.objType == LayoutObject::kTabControlEnd) --m;
        else if (m == 0 && !Deleted(o) && o.objType == LayoutObject::kTabPanelEnd && seen++ == wanted) return j;
    }
    return -1;
}

}  // namespace

// Accepts the index of the control, of its end, or of something inside it, and describes the
// innermost control around that index. If there is none, the method returns before any panel is
// collected.
TabControlInfo::TabControlInfo(LayoutObjectListIter iter, short index) : mListIter(iter) {
    const LayoutObjectList* list = mListIter.GetList();
    if (!list || !list->IsValidIndex(index)) return;
    long start = index;
    // Starting on the control's own end would count it as a nested one and find the control
    // further out, so the walk begins one below.
    if (list->GetObjPtr(index)->objType == LayoutObject::kTabControlEnd) --start;
    long n = 0;
    for (long i = start; i >= 0; --i) {
        const unsigned char kind = list->GetObjPtr(short(i))->objType;
        if (kind == LayoutObject::kTabControlEnd) {
            ++n;
        } else if (kind == LayoutObject::kTabControl && --n < 0) {
            mTabIndex = short(i);
            break;
        }
    }
    if (mTabIndex < 0) return;
    // The walk up collects panels and panel ends at this control's own level. A panel's number is
    // its place in mPanels, so deleted panels take no number.
    long m = 0;
    for (long j = long(mTabIndex) + 1; j < list->GetCount(); ++j) {
        const LayoutObject& o = *list->GetObjPtr(short(j));
        if (o.objType == LayoutObject::kTabControl) {
            ++m;
        } else if (o.objType == LayoutObject::kTabControlEnd) {
            if (m == 0) {
                mTabEndIndex = short(j);
                break;
            }
            --m;
        } else if (m == 0 && !Deleted(o)) {
            if (o.objType == LayoutObject::kTabPanel) mPanels.push_back(short(j));
            else if (o.objType == LayoutObject::kTabPanelEnd) mPanelEnds.push_back(short(j));
        }
    }
}

// Turns the control's stored panel number into a usable place in mPanels: out of range gives 0,
// and -1 means there is no valid control or no panel.
long TabControlInfo::VisiblePosition() const {
    if (!InfoIsValid() || mPanels.empty()) return -1;
    const long v = mListIter.GetList()->GetObjPtr(mTabIndex)->GetCurVisPanelIndex();
    return v >= 0 && v < long(mPanels.size()) ? v : 0;
}

short TabControlInfo::GetVisiblePanel() const {
    const long at = VisiblePosition();
    return at < 0 ? -1 : mPanels[size_t(at)];
}

// Moves index upward off tab brackets. In the example list with panel 1 shown, index 0 goes to 4,
// the visible panel. Index 6 goes to 7, or with repeat past the control to 8, which is the end of
// that list and gives false. Ordinary objects, panels and deleted objects stay where they are.
// depth, when given, goes up on landing in the wanted panel and down on leaving a control.
bool LayoutObjectListIter::SkipTabUpIndex(short& index, bool repeat, short* depth) const {
    const LayoutObjectList* list = GetList();
    if (!list) return false;
    const long count = list->GetCount();
    long k = index;
    for (;;) {
        if (k < 0 || k >= count) break;
        const LayoutObject& o = *list->GetObjPtr(short(k));
        if (Deleted(o)) break;
        if (o.objType == LayoutObject::kTabControl) {
            const long wanted = o.GetCurVisPanelIndex() < 0 ? 0 : o.GetCurVisPanelIndex();
            long nest = 0, number = 0, first = -1, end = -1;
            bool landed = false;
            for (long j = k + 1; j < count; ++j) {
                const LayoutObject& p = *list->GetObjPtr(short(j));
                if (Deleted(p)) continue;
                if (p.objType == LayoutObject::kTabControl) {
                    ++nest;
                } else if (p.objType == LayoutObject::kTabControlEnd) {
                    if (nest == 0) {
                        end = j;
                        break;
                    }
                    --nest;
                } else if (p.objType == LayoutObject::kTabPanel && nest == 0) {
                    if (number == wanted) {
                        k = j;
                        if (depth) ++*depth;
                        landed = true;
                        break;
                    }
                    // Remembered in case the control has fewer panels than the wanted number; the
                    // first panel is then used.
                    if (first < 0) first = j;
                    ++number;
                }
            }
            if (landed) break;
            // A control without an end gives nothing to step over, so the walk finishes at the end
            // of the list.
            if (end < 0) {
                k = count;
                break;
            }
            if (first >= 0) {
                k = first;
                break;
            }
            // A control with no panel has nothing to show and is passed as a whole; with repeat,
            // the object after it is examined in turn.
            k = end + 1;
            if (!repeat) break;
        } else if (o.objType == LayoutObject::kTabPanelEnd) {
            // A panel end means the visible panel is done. The control's other panels are skipped
            // by going straight to the control end that is not matched by a nested control.
            long nest = 0, end = -1;
            for (long j = k + 1; j < count; ++j) {
                const unsigned char kind = list->GetObjPtr(short(j))->objType;
                if (kind == LayoutObject::kTabControl) {
                    ++nest;
                } else if (kind == LayoutObject::kTabControlEnd) {
                    if (nest == 0) {
                        end = j;
                        break;
                    }
                    --nest;
                }
            }
            if (end < 0) {
                k = count;
                break;
            }
            if (depth) --*depth;
            if (!repeat) {
                k = end;
                break;
            }
            k = end + 1;
        } else {
            break;
        }
    }
    // One past the last object is the single value for having run off the top, so callers can
    // compare with the count.
    index = short(k > count ? count : k);
    return k >= 0 && k < count;
}

// The downward counterpart of SkipTabUpIndex. In the example list with panel 1 shown, index 7 goes
// to 5, the last object of the visible panel; with panel 0 shown it goes to 2. A control goes to
// the object below it, and without repeat one step is made at most.
bool LayoutObjectListIter::SkipTabDownIndex(short& index, bool repeat) const {
    const LayoutObjectList* list = GetList();
    if (!list) return false;
    const long count = list->GetCount();
    long k = index;
    for (;;) {
        if (k < 0 || k >= count) break;
        const LayoutObject& o = *list->GetObjPtr(short(k));
        if (Deleted(o)) break;
        if (o.objType == LayoutObject::kTabControlEnd) {
            const long end = VisiblePanelEnd(*list, k);
            if (end >= 0 && end < k)
                k = end - 1;
            else
                k -= 2;
        } else if (o.objType == LayoutObject::kTabControl) {
            k -= 1;
        } else if (o.objType == LayoutObject::kTabPanelEnd) {
            // Met from above, as when going from panel 4 down to 3, this is the end of a panel
            // that is not shown, so the walk jumps below the whole control. Nested controls in
            // between are balanced out by nest.
            long nest = 0, control = -1;
            for (long j = k - 1; j >= 0; --j) {
                const unsigned char kind = list->GetObjPtr(short(j))->objType;
                if (kind == LayoutObject::kTabControlEnd) {
                    ++nest;
                } else if (kind == LayoutObject::kTabControl) {
                    if (nest == 0) {
                        control = j;
                        break;
                    }
                    --nest;
                }
            }
            k = control - 1;  // -1 when there is none
            if (control < 0) break;
        } else {
            break;
        }
        if (!repeat) break;
    }
    // A step of two from index 0, or a missing control, leaves k at -2; -1 is the single value for
    // being below the list.
    if (k < -1) k = -1;
    index = short(k);
    return k >= 0 && k < count;
}

// Answers true for an index outside the list and for an object in no panel. In the example list
// with panel 1 shown, object 2 lies in the panel at 1 while the visible one is at 4, so the answer
// is false. Object 5 matches 4, the climb goes on from the control at 0, finds no panel around it,
// and ends with true. The panel object itself is judged by the panel around its control.
bool LayoutObjectListIter::IsOnVisibleTabPanel(short index) const {
    const LayoutObjectList* list = GetList();
    if (!list || !list->IsValidIndex(index)) return true;
    // Climbs control by control instead of recursing, so deep nesting costs no stack.
    long current = index;
    for (;;) {
        long nest = 0, panel = -1;
        for (long j = current - 1; j >= 0; --j) {
            const unsigned char kind = list->GetObjPtr(short(j))->objType;
            if (kind == LayoutObject::kTabPanelEnd) {
                ++nest;
            } else if (kind == LayoutObject::kTabPanel) {
                if (nest == 0) {
                    panel = j;
                    break;
                }
                --nest;
            }
        }
        if (panel < 0) return true;
        // The panel must also have its end above the object; without one the object is not treated
        // as enclosed.
        nest = 0;
        long end = -1;
        for (long j = current + 1; j < list->GetCount(); ++j) {
            const unsigned char kind = list->GetObjPtr(short(j))->objType;
            if (kind == LayoutObject::kTabPanel) {
                ++nest;
            } else if (kind == LayoutObject::kTabPanelEnd) {
                if (nest == 0) {
                    end = j;
                    break;
                }
                --nest;
            }
        }
        if (end < 0) return true;
        const TabControlInfo info(*this, short(panel));
        // A control hidden at an outer level hides everything inside, so one mismatch settles the
        // answer, while a match has to be confirmed for the control itself.
        if (info.GetVisiblePanel() != panel) return false;
        current = info.mTabIndex;  // below panel, so the climb ends
    }
}

}  // namespace Quarn

namespace Quarn {

namespace {

constexpr unsigned long kLogGroup = 151;
// The label of a panel that recovery puts in.
constexpr unsigned long kLabelGroup = 129;
constexpr unsigned long long kRecoveredLabel = 95;

// Raises changed but does not clear it, so one flag can gather the result of many calls. The
// display rectangle follows only when the object is marked as having one.
void SetRect(LayoutObject& o, const CoordRect& rect, bool& changed) {
    if (LayoutObjectList::RectOf(o) == rect) return;
    o.mBoundsRect = rect;
    if (o.volatileFlags & LayoutObject::kVolatileDisplayRect) o.mDisplayRect = rect;
    changed = true;
}

}  // namespace

// Builds a bracket with the reference's bounds and part of its data area, appends it, and then
// moves it to target. Callers pass a copy as reference: it is read again after Add has changed the
// list that the original lies in. False means that nothing was added.
bool LayoutObjectList::RecoverInsertTabPanelPart(unsigned char kind, short target, const LayoutObject& reference,
                                                 DBLogger& log) {
    LayoutObject made(kind);
    made.mBoundsRect = RectOf(reference);
    std::copy(reference.Area() + 24, reference.Area() + 36, made.Area() + 24);
    const short added = Add(made, nullptr);
    if (added < 0) return false;
    // The control and its panels take the reference's display attributes with their
    // justification set, and a new panel a label. Both are extras in the list's node: a
    // list that cannot keep them still gets its bracket.
    if (kind == LayoutObject::kTabControl || kind == LayoutObject::kTabPanel) {
        // Valid for the new object until Reorder moves it, so the attributes and the label are set
        // before that.
        LayoutObject& bracket = mObjectList[size_t(added)];
        TLayoutObjectAttrs attrs;
        (void)reference.GetExtendedAttrs(*this, attrs);
        attrs.paraStyle.mJustification = kind == LayoutObject::kTabControl ? 1 : 2;
        // The mask bit marks the justification as set; the reference's attributes may have come
        // without it.
        attrs.paraStyle.mMask.mBits |= ParagraphStyle::kMaskJustification;
        (void)bracket.SetExtendedAttrs(*this, attrs);
        if (kind == LayoutObject::kTabPanel) {
            DBData label;
            if (label.SetAsText(DBResource::GetResourceString(kLabelGroup, kRecoveredLabel, 1), GetLocale(), kDBText) == 0)
                (void)bracket.SaveData(LayoutObjectListIter(*this), label);
        }
    }
    log.Log(kLogGroup, 85ul, 8472, unistring());
    Reorder(added, 1, target);
    return true;
}

// Expects index on a live tab control and walks to its end, with one frame for each control still
// open. Example: control, text, control end. The text lies in no panel, so a panel goes in before
// it; the control end then finds that panel open, so a panel end goes in before it. The five
// objects now pair up, and index is left on the control end at 4. Returns whether anything
// changed.
bool LayoutObjectList::RecoverOneTabControl(short& index, DBLogger& log) {
    struct Frame {
        // These indices stay right during the walk: insertions happen at j, above everything
        // recorded, and deletion just sets a flag.
        long control;
        std::vector<long> panels, ends;
        // True between a panel and its end. Since panels and ends must alternate, panels and ends
        // have equal sizes whenever this is false.
        bool open = false;
    };
    bool changed = false;
    std::vector<Frame> stack;
    stack.push_back(Frame{index, {}, {}});
    // Marks the innermost control and its brackets deleted; the walk goes on for its parent.
    auto removeTop = [&](long end) {
        Frame& f = stack.back();
        mObjectList[size_t(f.control)].flags |= LayoutObject::kDeleted;
        if (end >= 0) mObjectList[size_t(end)].flags |= LayoutObject::kDeleted;
        for (long p : f.panels) mObjectList[size_t(p)].flags |= LayoutObject::kDeleted;
        for (long p : f.ends) mObjectList[size_t(p)].flags |= LayoutObject::kDeleted;
        log.Log(kLogGroup, 83ul, 8471, unistring());
        changed = true;
        // Last, because f refers to the frame being removed.
        stack.pop_back();
    };
    long j = long(index) + 1;
    while (!stack.empty()) {
        if (j >= GetCount()) {
            // The list ran out inside a control. The open frames are given up one after another,
            // from the innermost outward.
            removeTop(-1);
            continue;
        }
        Frame& f = stack.back();
        LayoutObject& o = mObjectList[size_t(j)];
        if (o.flags & LayoutObject::kDeleted) {
            ++j;
            continue;
        }
        unsigned char insert = 0;
        switch (o.objType) {
            case LayoutObject::kTabControl:
                // Pushing may move the frames, so f must not be used after this.
                if (f.open) stack.push_back(Frame{j, {}, {}});
                else insert = LayoutObject::kTabPanel;
                break;
            case LayoutObject::kTabPanel:
                // A second panel while one is open means the end of the first is missing; it is
                // put in before this one, which is then examined again.
                if (!f.open) f.panels.push_back(j), f.open = true;
                else insert = LayoutObject::kTabPanelEnd;
                break;
            case LayoutObject::kTabPanelEnd:
                if (f.open) f.ends.push_back(j), f.open = false;
                else insert = LayoutObject::kTabPanel;
                break;
            case LayoutObject::kTabControlEnd:
                if (f.open) {
                    insert = LayoutObject::kTabPanelEnd;
                    break;
                }
                // Fails for a control that closes without having had a panel. Such a control is
                // removed together with its end.
                if (!f.panels.empty() && f.panels.size() == f.ends.size()) {
                    LayoutObject& control = mObjectList[size_t(f.control)];
                    const CoordRect rect = RectOf(control);
                    // Panels, panel ends and the control end all take the control's rectangle, so
                    // the control is the one place that decides the bounds.
                    for (long p : f.panels) SetRect(mObjectList[size_t(p)], rect, changed);
                    for (long p : f.ends) SetRect(mObjectList[size_t(p)], rect, changed);
                    SetRect(o, rect, changed);
                    if (control.GetTabHeight() < 6) control.SetTabHeight(6), changed = true;
                    // With two panels the valid numbers are 0 and 1; a stored 2 becomes 0, the
                    // same panel that VisiblePosition falls back to.
                    if (control.GetCurVisPanelIndex() < 0 || control.GetCurVisPanelIndex() >= long(f.panels.size()))
                        control.SetCurVisPanelIndex(0), changed = true;
                    stack.pop_back();
                } else {
                    log.Log(kLogGroup, 82ul, 8470, unistring());
                    removeTop(j);
                }
                // The outermost control is closed. After a nested one the walk goes on in the
                // parent's frame, whose panel is still open.
                if (stack.empty()) {
                    index = short(j);
                    return changed;
                }
                break;
            default:
                if (!f.open) insert = LayoutObject::kTabPanel;
                break;
        }
        if (insert == 0) {
            ++j;
            continue;
        }
        // The new bracket takes index j and j is examined again; a full list cannot take
        // it, and the control is given up instead, so the walk always moves on.
        const LayoutObject reference = mObjectList[size_t(stack.back().control)];
        // An insertion can make f and o stale; both are fetched again at the top of the loop.
        if (RecoverInsertTabPanelPart(insert, short(j), reference, log)) changed = true;
        else removeTop(-1);
    }
    // When the list ran out, j equals the count; the clamp puts index on the last object, so the
    // caller's next step leaves the list.
    index = short(std::min<long>(j, GetCount() - 1));
    return changed;
}

// Handles the outermost level; whatever lies inside a control is left to RecoverOneTabControl,
// which hands back the index to go on from.
bool LayoutObjectList::RecoverTabControls(DBLogger& log) {
    bool changed = false;
    for (long i = 0; i < GetCount();) {
        LayoutObject& o = mObjectList[size_t(i)];
        if (o.flags & LayoutObject::kDeleted) {
            ++i;
            continue;
        }
        switch (o.objType) {
            case LayoutObject::kTabControl: {
                short at = short(i);
                changed |= RecoverOneTabControl(at, log);
                i = long(at) + 1;
                break;
            }
            case LayoutObject::kTabPanel: {
                // A copy, because the insertion changes the list that o refers into. A panel at 3
                // with no control gets one at 3 and moves to 4; the next round then repairs the
                // new control and finds its missing end brackets.
                const LayoutObject reference = o;
                if (RecoverInsertTabPanelPart(LayoutObject::kTabControl, short(i), reference, log)) {
                    changed = true;  // the same index again: now the new control
                    break;
                }
                [[fallthrough]];
            }
            case LayoutObject::kTabPanelEnd:
            case LayoutObject::kTabControlEnd:
                log.Log(kLogGroup, 81ul, 8469, unistring());
                // Reached through the index, not through o, as a panel arrives here after an
                // attempted insertion. An end bracket seen at this level has no control to close.
                mObjectList[size_t(i)].flags |= LayoutObject::kDeleted;
                changed = true;
                ++i;
                break;
            default:
                ++i;
                break;
        }
    }
    // Purging shifts indices, so it waits until the walk no longer needs them.
    if (changed) PurgeDeleted();
    return changed;
}

}  // namespace Quarn
