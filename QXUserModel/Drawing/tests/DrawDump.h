#pragma once
// Walks a window's layout for a list of records as a renderer would and writes one line per
// drawn item: part, record, object, kind, rectangle, repetition, the value escaped with its
// style runs, fill and error. Floats are written in their shortest round-trip form. Goldens
// live in tests/golden/; QX_UPDATE_GOLDEN=1 rewrites them for review in the diff.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/Drawing/DrawContextBase.h"
#include "QXUserModel/Drawing/LVPartInstanceManager.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Drawing/SlideMgr.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {

// A drawing context with a print job of its own: page 7, record 12, a fixed print time.
class TestDrawContext : public DrawContextBase {
public:
    using DrawContextBase::DrawContextBase;
    bool HasPrintJob() const override { return true; }
    void GetPrintTime(DateTime& time) const override {
        time.SetDate(12, 19, 2026, true);
        time.SetTime(21, 5, 0, 0, false);
    }
    long GetDisplayPageNumber() const override { return 7; }
    long long GetPrintRecNumber() const override { return 12; }

    // Text measured at 6 units a character and 1.2 x size a line.
    static CoordSize MeasureText(const Text& text, int size) {
        unsigned long longest = 0, line = 0, lines = 1;
        unistring units;
        text.GetTextBuffer().Get(units, 0, text.GetLength());
        for (unsigned short u : units) {
            if (u == 0x0D) {
                ++lines;
                line = 0;
            } else if (++line > longest) {
                longest = line;
            }
        }
        return CoordSize(float(longest * 6), float(lines) * 1.2f * float(size));
    }
};

namespace DrawDump {

inline std::string Num(float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

inline std::string Hex(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08x", value);
    return buffer;
}

inline std::string Rect(const CoordRect& r) {
    return Num(r.Left().mValue) + "," + Num(r.Top().mValue) + "," + Num(r.Width().mValue) + "," +
           Num(r.Height().mValue);
}

inline const char* KindName(unsigned kind) {
    static const char* const kNames[] = {"field", "text", "graphic", "line", "hitbox", "rect", "roundrect",
                                         "oval", "group", "groupend", "filler", "portal", "greytext", "view",
                                         "tabcontrol", "tabcontrolend", "tabpanel", "tabpanelend", "external",
                                         "chart"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "unknown";
}

inline const char* PartName(int type) {
    static const char* const kNames[] = {"leadingfixed", "header", "leadinggrand", "leadingsub", "body",
                                         "trailingsub", "trailinggrand", "footer", "trailingfixed", "none"};
    return type >= 0 && type <= 9 ? kNames[type] : "unknown";
}

// The value escaped, then its runs of equal character style.
inline std::string Value(const DBData& data) {
    const Text& text = data.GetAsText();
    unistring units;
    text.GetTextBuffer().Get(units, 0, text.GetLength());
    std::string out = "\"";
    for (unsigned short u : units) {
        if (u == '"' || u == '\\') {
            out += '\\';
            out += char(u);
        } else if (u == 0x0D) {
            out += "\\r";
        } else if (u == 0x09) {
            out += "\\t";
        } else if (u >= 0x20 && u < 0x7F) {
            out += char(u);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(u));
            out += buffer;
        }
    }
    out += "\" runs=[";
    unsigned long start = 0;
    CharacterStyle current;
    for (unsigned long at = 0; at <= units.size(); ++at) {
        CharacterStyle style;
        if (at < units.size()) text.GetStyle(style, at);
        if (at == units.size() || (at > start && !(style == current && style.mMask == current.mMask))) {
            if (at > start) {
                if (start > 0) out += ";";
                out += std::to_string(start) + "+" + std::to_string(at - start) + " face=" +
                       std::to_string(current.mFace) + " size=" + std::to_string(current.mSize) +
                       " color=" + Hex(current.mColor.mPixel) + " mask=" + Hex(current.mMask.mBits);
            }
            start = at;
        }
        current = style;
    }
    return out + "]";
}

// The object's text format, which a renderer draws runs without a style of their own in.
inline std::string Style(const TLayoutObjectAttrs& attrs) {
    const CharacterStyle& style = attrs.textFormat;
    return "face=" + std::to_string(style.mFace) + ",size=" + std::to_string(style.mSize) + ",color=" +
           Hex(style.mColor.mPixel) + ",mask=" + Hex(style.mMask.mBits);
}

inline std::string Fill(const LayoutObject& object, const DrawStyle* format) {
    if (format) return std::to_string(int(format->fillPat)) + ":" + Hex(format->fillColor);
    if (!object.HasDrawStyle()) return "-";
    const DrawStyle style = object.GetDrawStyle();
    return std::to_string(int(style.fillPat)) + ":" + Hex(style.fillColor);
}

// The objects of a part: its own list, else those whose top lies inside it.
inline std::vector<short> PartObjects(const LayoutPart* part, const LayoutObjectList& objects) {
    std::vector<short> out;
    if (part && !part->mPartObjects.mIndexes.empty()) {
        for (short i : part->mPartObjects.mIndexes)
            if (objects.IsValidIndex(i)) out.push_back(i);
        return out;
    }
    for (short i = 0; i < objects.GetCount(); ++i) {
        const float top = objects.GetObjPtr(i)->GetRect().Top().mValue;
        if (!part || (top >= part->mDef.mTop && top < part->mDef.mTop + part->mDef.mSize)) out.push_back(i);
    }
    return out;
}

// One line per drawn item of the objects of a part, for one record.
inline void DrawPart(TestDrawContext& context, const LayoutPart* part, const LayoutObjectList& objects,
                     uint64_t record, std::ostringstream& out) {
    const std::string partName = part ? PartName(part->GetType()) : "none";
    for (short index : PartObjects(part, objects)) {
        context.LoadLayoutObject(index);
        const LayoutObject& object = context.mObject;
        const std::string head = "part=" + partName + " rec=" + std::to_string(record) + " obj=" +
                                 std::to_string(index) + " kind=" + KindName(object.objType) +
                                 " rect=" + Rect(object.GetRect()) +
                                 // A table-view column's sort mark: 8 ascending, 16 descending.
                                 ((object.volatileFlags & 0x18) ? " marks=" + std::to_string(object.volatileFlags & 0x18)
                                                                : std::string());
        if (object.objType == LayoutObject::kField) {
            const int reps = object.GetNumOfReps() < 1 ? 1 : object.GetNumOfReps();
            for (int rep = 1; rep <= reps; ++rep) {
                DBData value;
                const DBError error = context.GetFormattedFieldData(short(rep), value, true);
                out << head << " rep=" << rep << " value=" << Value(value) << " style=" << Style(context.mObjectAttrs)
                    << " fill=" << Fill(object, &context.mObjectAttrs.drawFormat) << " err=" << int(error) << "\n";
                context.LoadCurObjAttrs();
            }
        } else if (object.objType == LayoutObject::kText) {
            DBData value;
            const DBError error = context.GetFormattedLayoutText(value);
            out << head << " rep=1 value=" << Value(value) << " style=" << Style(context.mObjectAttrs)
                << " fill=" << Fill(object, nullptr)
                << " err=" << int(error) << "\n";
        } else {
            out << head << " rep=1 fill=" << Fill(object, nullptr) << " err=0\n";
        }
    }
}

// Every record through every part, as a renderer draws a form.
inline std::string Walk(const QXWindowModel& window, const std::vector<uint64_t>& records, long params) {
    std::ostringstream out;
    const QXLayout& layout = window.GetLayout();
    LayoutObjectListIter list = layout.GetObjectList(true);
    LayoutPartListIter parts = layout.GetPartList();
    const LayoutObjectList* objects = list.GetList();
    if (!objects) return "no objects\n";
    const short partCount = parts.GetList() ? parts.GetList()->GetPartCount() : short(0);
    for (uint64_t record : records) {
        DBRecordCursor cursor(window.GetFileUser(), layout.GetTableAliasKey(), HBSerialKey<9>(record));
        TestDrawContext context(params, window, cursor);
        for (short p = 0; p < (partCount > 0 ? partCount : short(1)); ++p) {
            context.mPartIndex = p;
            context.mPartOrigin = CoordPoint();  // form view: parts stand where the layout puts them
            DrawPart(context, partCount > 0 ? parts.GetList()->GetPart(p) : nullptr, *objects, record, out);
        }
    }
    return out.str();
}

// Every part for the record (or find request) a cursor stands on.
inline std::string WalkCursor(const QXWindowModel& window, const DBCursor& cursor, long params) {
    std::ostringstream out;
    const QXLayout& layout = window.GetLayout();
    LayoutObjectListIter list = layout.GetObjectList(true);
    LayoutPartListIter parts = layout.GetPartList();
    const LayoutObjectList* objects = list.GetList();
    if (!objects) return "no objects\n";
    const short partCount = parts.GetList() ? parts.GetList()->GetPartCount() : short(0);
    TestDrawContext context(params, window, cursor);
    for (short p = 0; p < (partCount > 0 ? partCount : short(1)); ++p) {
        context.mPartIndex = p;
        DrawPart(context, partCount > 0 ? parts.GetList()->GetPart(p) : nullptr, *objects,
                 cursor.GetRowKey().GetSerialKeyValue(), out);
    }
    return out.str();
}

// The part instances of a list or table view top to bottom, each drawn at its place: a
// line for the band, then its objects.
inline std::string WalkInstances(const QXWindowModel& window, const LVPartInstanceList& instances, long params) {
    std::ostringstream out;
    const QXLayout& layout = window.GetLayout();
    LayoutObjectListIter list = layout.GetObjectList(true);
    LayoutPartListIter parts = layout.GetPartList();
    const LayoutObjectList* objects = list.GetList();
    if (!objects || !parts.GetList()) return "no objects\n";
    float y = 0;
    for (const LVPartInstanceDescription* instance : instances) {
        const LayoutPart* part = parts.GetList()->GetPart(instance->mPartIndex);
        const uint64_t record = instance->mKey.GetSerialKeyValue();
        out << "band " << PartName(part ? part->GetType() : 9) << " rec=" << record << " row=" << instance->mRow
            << " y=" << Num(y) << "\n";
        DBRecordCursor cursor(window.GetFileUser(), layout.GetTableAliasKey(), instance->mKey);
        TestDrawContext context(params, window, cursor);
        context.mPartIndex = instance->mPartIndex;
        // The part's objects move from where the layout has the part to where the band lies.
        context.mPartOrigin = CoordPoint(Coord(0.0f), Coord(y - float(part ? part->mDef.mTop : 0)));
        DrawPart(context, part, *objects, record, out);
        y += instance->GetAdjustedPartSize(parts).mValue;
    }
    return out.str();
}

// Both sliding passes over the objects of a part ending at partBottom, as a print renderer
// runs them: sliding texts register the room their measured text leaves, every other object
// registers none; then every object's rectangle after sliding, and the part's shrinkage.
inline std::string Slide(const QXWindowModel& window, uint64_t record, float partBottom, bool fixedPart) {
    std::ostringstream out;
    const QXLayout& layout = window.GetLayout();
    LayoutObjectListIter list = layout.GetObjectList(true);
    LayoutObjectList* objects = list.GetList();
    if (!objects) return "no objects\n";
    DBRecordCursor cursor(window.GetFileUser(), layout.GetTableAliasKey(), HBSerialKey<9>(record));
    TestDrawContext context(long(kDrawPrinting | kDrawRememberShrinkage), window, cursor);
    SlideMgr slides;
    const CoordPoint origin;
    for (short i = 0; i < objects->GetCount(); ++i) {
        context.LoadLayoutObject(i);
        CoordRect rect = context.mObject.GetRect();
        if (context.mObject.objType == LayoutObject::kText && (context.mObject.flags & SlideMgr::kFlagSlideUp)) {
            DBData value;
            (void)context.GetFormattedLayoutText(value);
            const CoordSize measured = TestDrawContext::MeasureText(value.GetAsText(), context.mObjectAttrs.textFormat.mSize);
            const float room = rect.Height().mValue - measured.mHeight.mValue;
            slides.ShrinkUpdate(rect, 1, 0, Coord(room > 0 ? room : 0.0f), 0, false, context.mObject, i, origin);
        } else if (slides.RememberShrinkageOrApplySliding(rect, false, 25, context.mObject, i, origin,
                                                          kDrawRememberShrinkage)) {
            // Drawn now: its renderer registers it, with no room to give back.
            slides.ShrinkUpdate(rect, 1, 0, 0, 0, false, context.mObject, i, origin);
        }
    }
    slides.CalcSlideDeltas(partBottom, fixedPart);
    for (short i = 0; i < objects->GetCount(); ++i) {
        context.LoadLayoutObject(i);
        CoordRect rect = context.mObject.GetRect();
        (void)slides.RememberShrinkageOrApplySliding(rect, false, 25, context.mObject, i, origin, kDrawApplySliding);
        out << "slide rec=" << record << " obj=" << i << " kind=" << KindName(context.mObject.objType)
            << " rect=" << Rect(context.mObject.GetRect()) << "\n";
    }
    out << "part bottom=" << Num(partBottom) << " shrinkage=" << Num(slides.mPartShrinkage.mValue) << "\n";
    return out.str();
}

// Compares a dump with its golden, or rewrites the golden under QX_UPDATE_GOLDEN=1.
inline void ExpectGolden(const std::string& name, const std::string& dump) {
    const char* root = std::getenv("QX_SOURCE_DIR");
    ASSERT_NE(root, nullptr) << "QX_SOURCE_DIR names the source tree";
    const std::string path = std::string(root) + "/QXUserModel/Drawing/tests/golden/" + name + ".txt";
    const char* update = std::getenv("QX_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << dump;
        ASSERT_TRUE(file.good()) << path;
        return;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.good()) << "missing golden " << path << " (QX_UPDATE_GOLDEN=1 writes it)";
    std::stringstream golden;
    golden << file.rdbuf();
    EXPECT_EQ(dump, golden.str()) << "golden " << path;
}

}  // namespace DrawDump
}  // namespace Quarn::UserModelTest
