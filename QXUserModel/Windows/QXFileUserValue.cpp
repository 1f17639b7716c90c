// Get() values that depend on the user model: the window a calculation runs in, its
// layout, mode, found and request sets, the object in focus and the script runtime. The
// rest are the engine's.

#include <cmath>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/DBRequestCursor.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBValueSelectors.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXScript/Menus/QXCustomMenuSet.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/Scripts/ScriptStackElement.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

// Window state flags the values report.
constexpr uint32_t kStatusAreaShown = 0x80;
constexpr uint32_t kStatusAreaLocked = 0x4000000;
constexpr uint32_t kSystemFormatsFlag = 0x40000;
constexpr uint32_t kWindowFlag1083 = 0x40000000;
constexpr uint32_t kLayoutFlag1082 = 0x1000;

// The mode as calculations number it.
long long ModeNumber(QXWindowModel::UserMode mode) {
    switch (mode) {
        case QXWindowModel::kBrowseMode: return 0;
        case QXWindowModel::kFindMode: return 1;
        case QXWindowModel::kPreviewMode: return 2;
        case QXWindowModel::kQuietMode: return 3;
        case QXWindowModel::kLayoutMode: return 4;
    }
    return 5;
}

}  // namespace

DBError QXFileUser::GetValue(const unsigned short& selector, const DBCursor* cursor, short repetition,
                             DBData& value) const {
    value.Clear(kDBNone);
    if (selector < 1003 || selector > 1096) return DBFileUser::GetValue(selector, cursor, repetition, value);

    QXWindowModel* window = GetContextWindow();
    ScriptRuntimeBase& runtime = GetScriptRuntime();
    const auto* engineRuntime = dynamic_cast<const EngineScriptRuntime*>(&runtime);
    ActiveObjectBase* focus = window ? window->GetActiveObject() : nullptr;
    const bool fieldInFocus = focus && focus->IsFieldKind() && focus->GetFieldSpec();

    auto number = [&](long long n) {
        value.SetAsNumber(FixPt(n, 16), kDBNumber);
        return DBError();
    };
    auto text = [&](const unistring& units) { return value.SetAsText(units, GetLocale(), kDBText); };
    auto engine = [&](const DBCursor* with) { return DBFileUser::GetValue(selector, with, repetition, value); };
    // The caller's cursor, else the window's current one, else none.
    auto engineWithCursor = [&] {
        const DBCursor* with = cursor ? cursor : window ? window->GetCursor() : nullptr;
        return engine(with);
    };
    // The occurrence's name in this file user; empty for none.
    auto occurrenceName = [&](const HBSerialKey<5>& key) {
        if (key == KUnknown || key == KNull) return DBError();
        const DBTableAlias occurrence(*this, key);
        return text(occurrence.GetName());
    };
    // The window's first rectangle, all 0 for a minimized window.
    auto rect = [&] {
        XRect first, alternate;
        window->GetWindowRects(first, alternate, false);
        return first;
    };

    switch (selector) {
        // ---- the script runtime ----
        case 1003: return number(runtime.GetLastError());
        case 1026: {
            if (!engineRuntime) return DBError();
            ScriptStackElementScript* frame = engineRuntime->GetTopScriptFrame();
            if (!frame) return DBError();
            unistring name;
            frame->GetName(name);
            return text(name);
        }
        case 1033: return number(runtime.GetCustomDialogChoice());
        case 1041: return engineRuntime ? text(engineRuntime->GetODBCErrorText()) : DBError();
        case 1062:
        case 1080: {
            DBData* given = !engineRuntime            ? nullptr
                            : selector == 1062 ? engineRuntime->GetScriptParameter()
                                               : engineRuntime->GetScriptResult();
            if (given) value = *given;
            return DBError();
        }
        case 1070: return number(runtime.GetAllowUserAbort() && !runtime.IsStartPending() ? 1 : 0);
        case 1071: return number(runtime.GetErrorCapture() ? 1 : 0);

        // ---- constants and the shell's ----
        case 1023: return number(32);
        case 1024:
        case 1064: return number(480);
        case 1025:
        case 1065: return number(640);
        case 1035:
        case 1044: return number(0);
        case 1015:
        case 1018:
        case 1045:
        case 1091:
        case 1092:
        case 1096: return DBError();

        // ---- the engine's, with the window's cursor when the caller gave none ----
        case 1007:
        case 1019:
        case 1020:
        case 1027:
        case 1037:
        case 1038:
        case 1043: return engineWithCursor();

        case 1009: {
            const QXFileUser& file = window ? window->GetFileUser() : *this;
            return number((long long)(file.GetLayoutCatalog().GetMemberCount(true)));
        }
        default: break;
    }

    // Rows answered from the window; without one they stay empty.
    switch (selector) {
        case 1004:
        case 1010:
        case 1011:
        case 1013:
        case 1017:
        case 1021:
        case 1022:
        case 1039:
        case 1042:
        case 1046:
        case 1047:
        case 1048:
        case 1049:
        case 1050:
        case 1051:
        case 1052:
        case 1053:
        case 1056:
        case 1057:
        case 1058:
        case 1061:
        case 1066:
        case 1067:
        case 1076:
        case 1078:
        case 1079:
        case 1082:
        case 1083:
        case 1084:
        case 1085:
        case 1086:
        case 1088:
            if (!window) return DBError();
            break;
        default: return engine(cursor);
    }

    const uint32_t state = window->GetStateFlags();
    switch (selector) {
        case 1004: return fieldInFocus && focus->GetField() ? text(focus->GetField()->GetName()) : DBError();
        case 1010: return text(window->GetLayout().GetName());
        case 1011:
            return number(window->GetFileUser().GetLayoutCatalog().GetLayoutIndex(window->GetLayoutKey(), true,
                                                                                   nullptr));
        case 1013: return number(ModeNumber(window->GetUserMode()));
        case 1017: return number(focus ? focus->GetPortalRow() : 0);
        case 1021: return number(fieldInFocus ? focus->GetRepetition() : 0);
        case 1022: {
            const DBRequestSet* requests = window->GetRequestSet();
            return number(requests ? (long long)(requests->GetRowCount()) : 0);
        }
        case 1039:
            if (fieldInFocus)
                if (const DBData* typed = focus->GetData()) value = *typed;
            return DBError();
        case 1042: {
            const int access = window->GetLayout().GetLayoutDataAccess();
            return number(access == 1 ? 0 : access == 2 ? 1 : 2);
        }
        case 1046: {
            const bool locked = (state & kStatusAreaLocked) != 0;
            if (state & kStatusAreaShown) return number(locked ? 2 : 1);
            return number(locked ? 3 : 0);
        }
        case 1047: {
            const DataEntryView::ViewStyle style = window->GetViewStyle();
            return number(style == DataEntryView::kFormView ? 0 : style == DataEntryView::kListView ? 1 : 2);
        }
        case 1048: return text(window->GetWindowName());
        case 1049:
        case 1066: {
            const XRect r = rect();
            return number(int(r.bottom) - int(r.top));
        }
        case 1050: return number(rect().left);
        case 1051: return number(rect().top);
        case 1052: return number(window->IsHidden() ? 0 : 1);
        case 1053:
        case 1067: {
            const XRect r = rect();
            return number(int(r.right) - int(r.left));
        }
        case 1056: return fieldInFocus ? occurrenceName(focus->GetFieldSpec()->GetTableKey()) : DBError();
        case 1057:
        case 1058: {
            if (!focus || !focus->HasActiveText()) return DBError();
            const Text* typed = focus->GetText();
            if (!typed) return DBError();
            const long long start = (long long)(typed->GetSelectionStart());
            if (selector == 1058) return number(start + 1);
            return number((long long)(typed->GetSelectionEnd()) - start);
        }
        case 1061: return occurrenceName(window->GetLayout().GetTableAliasKey());
        case 1076: {
            const auto* request = dynamic_cast<const DBRequestCursor*>(window->GetRequestCursor());
            return number(request && request->GetOmitState() ? 1 : 0);
        }
        case 1078: return number((long long)(uint32_t(window->GetTransaction().GetRowCount())));
        case 1079: {
            const DBCursor* of = cursor ? cursor : window->GetCursor();
            return number(of ? int(window->GetTransaction().GetRowState(*of)) : 0);
        }
        case 1082: return number((window->GetLayout().GetLayoutDef().mFlags & kLayoutFlag1082) ? 1 : 0);
        case 1083: return number((state & kWindowFlag1083) ? 0 : 1);
        case 1084: return number((state & kSystemFormatsFlag) ? 1 : 0);
        case 1085: {
            // Truncated toward zero: 0.333 shows 33.
            const double percent = std::trunc(double(window->GetScaleFactor()) * 100.0);
            FixPt zoom(std::isfinite(percent) ? percent : 0.0, 16);
            unistring shown;
            zoom.GetText(shown, GetLocale());
            return text(shown);
        }
        case 1086: {
            const HBSerialKey<5> key = window->GetMenuSetKey();
            if (key == KStandardMenuSet) return DBError();
            const QXCustomMenuSet set(GetMenuSetCatalog(), key);
            return text(set.GetName());
        }
        case 1088: return focus ? text(focus->GetLayoutObjName()) : DBError();
        default: return engine(cursor);
    }
}

}  // namespace Quarn
