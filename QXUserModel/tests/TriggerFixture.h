#pragma once
// A file whose layouts carry stored script triggers, opened in a session whose windows run
// their triggers for real: a trigger that fires queues a frame in the test runtime, and a
// test ends the frame with "go on" (false) or "cancel" (true).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Objects/ObjectIndexList.h"
#include "QXLayout/Objects/ScriptTrigger.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "Support/Text/Text.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {

// A window whose triggers are the stored ones; it notes the events that started a script.
class TriggerWindow : public TestWindow {
public:
    using TestWindow::TestWindow;
    bool RunTrigger(unsigned short event, uint32_t flag) override {
        const bool started = QXWindowModel::RunTrigger(event, flag);
        if (started) mStarted.push_back(event);
        return started;
    }
    void OnModeChange(UserMode previous) override {
        mModeChanges.push_back(previous);
        QXWindowModel::OnModeChange(previous);
    }
    std::vector<unsigned short> mStarted;
    std::vector<int> mModeChanges;
};

// Notes the parameter each trigger script is queued with.
class TriggerRuntime : public TestRuntime {
public:
    using TestRuntime::TestRuntime;
    using TestRuntime::CallTriggerScript;
    DBError CallTriggerScript(QXWindowModel& window, const HBSerialKey<5>& script, DBData* parameter,
                              TriggerState* trigger) override {
        std::string text = "<none>";
        if (parameter) {
            text.clear();
            for (char16_t c : ValueTest::Chars(parameter->GetAsText())) text.push_back(c < 128 ? char(c) : '?');
        }
        mParameters.push_back(text);
        return TestRuntime::CallTriggerScript(window, script, parameter, trigger);
    }
    std::vector<std::string> mParameters;
};

class TriggerSession : public TestSession {
public:
    using TestSession::TestSession;
    ScriptRuntimeBase* CreateScriptRuntime() const override {
        return new TriggerRuntime(const_cast<TriggerSession&>(*this));
    }
    QXWindowModel* CreateWindowObject(const QXFileUser& fileUser, const HBAbstractKey& layout, const unistring* name,
                                      const XRect* rect) const override {
        return new TriggerWindow(fileUser, layout, name, rect);
    }
    QXWindowModel* CreateWindowObject(const QXWindowModel& source, const HBAbstractKey& layout,
                                      const unistring* name, const XRect* rect) const override {
        return new TriggerWindow(source, layout, name, rect);
    }
};

// One stored trigger: on the layout (object -1) or a layout object, of the first or the
// second layout, with its mode word. Its script key is 1000 + event.
struct StoredTrigger {
    short object;
    uint16_t event;
    uint32_t modes = 0x7;
    int layout = 0;
    const char* parameter = nullptr;  // the parameter calculation's text
    bool noScript = false;            // names no script
};

// Objects of the first layout: two fields in tab order A, B.
enum : short { kFieldA = 0, kFieldB = 1, kObjectCount = 2 };

class TriggerFiles : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        mSession = std::make_unique<TriggerSession>(Login());
    }

    static HBSerialKey<5> ScriptOf(uint16_t event) { return HBSerialKey<5>(1000u + event); }

    // Writes the file with records 1 to 3, two layouts on its table, the fields on the
    // first, and the triggers; opens it and a window on the first layout.
    TriggerWindow* OpenWith(const std::vector<StoredTrigger>& triggers, const char* name = "Triggers.qx7",
                            bool autoLogin = false) {
        FileSpec spec;
        spec.autoLogin = autoLogin;
        spec.records = {1, 2, 3};
        spec.layouts = {{"Main", 0}, {"Other", 0}};
        mMade = Make(name, spec);
        mFile = Open(name);
        EXPECT_NE(mFile, nullptr);
        if (!mFile) return nullptr;
        for (int n = 0; n < 2; ++n) {
            QXLayout layout(mFile->GetLayoutCatalog(), mMade.layouts[size_t(n)]);
            EXPECT_EQ(int(layout.Open()), 0);
            EXPECT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
            LayoutObjectListIter list = layout.GetObjectList(true);
            if (n == 0) {
                for (short i = 0; i < kObjectCount; ++i) {
                    LayoutObject object(LayoutObject::kField);
                    object.SetFieldSpec(DBFieldSpec(mMade.occurrences[0], kTextField, 1));
                    object.SetNumOfReps(1);
                    object.mBoundsRect = CoordRect(Coord(10), Coord(10 + 30 * i), Coord(110), Coord(30 + 30 * i));
                    EXPECT_EQ(list.GetList()->Add(object, nullptr), i);
                    IndexList stored;
                    stored.mIndexes = {short(i + 1)};
                    EXPECT_TRUE(list.GetList()->GetObjPtr(i)->SaveIndexList(list, stored));
                }
            }
            std::vector<StoredTrigger> own;
            for (const StoredTrigger& t : triggers)
                if (t.layout == n) own.push_back(t);
            for (short object = -1; object < kObjectCount; ++object) {
                std::vector<StoredTrigger> those;
                for (const StoredTrigger& t : own)
                    if (t.object == object) those.push_back(t);
                if (those.empty()) continue;
                HBPosition owner;
                if (object == -1) {
                    EXPECT_TRUE(layout.SetupNodePos(owner, layout.GetDataPosKey()));
                } else {
                    LayoutObjectList& objects = *list.GetList();
                    const HBSerialKey<5> key = objects.GetObjPtr(object)->MakeDataKey(objects);
                    owner.SetAnchor(objects.GetDataPos(), key);
                }
                Store(owner, those);
                owner.Disassociate();
                if (object == -1) layout.Release();
            }
            EXPECT_EQ(int(layout.Commit(true, nullptr)), 0);
        }
        auto* window = static_cast<TriggerWindow*>(OpenWindow(*mFile));
        EXPECT_NE(window, nullptr);
        // The triggers the window's first layout load started are done with.
        while (Runtime().EndTopFrame(true)) {
        }
        if (window) window->mStarted.clear();
        return window;
    }

    void Store(HBPosition& owner, const std::vector<StoredTrigger>& triggers) {
        HBPosition node;
        node.SetAnchor(owner, KScriptTriggers);
        const unsigned char count[2] = {uint8_t(triggers.size() >> 8), uint8_t(triggers.size())};
        EXPECT_TRUE(node.Put(KCount, count, 2));
        HBPosition items;
        items.SetAnchor(node, KItems);
        for (size_t i = 0; i < triggers.size(); ++i) {
            HBPosition item;
            item.SetAnchor(items, HBInt16Key(int16_t(i + 1)));
            ScriptTrigger trigger;
            trigger.mEventID = triggers[i].event;
            if (!triggers[i].noScript) trigger.mScriptKey = ScriptOf(triggers[i].event);
            trigger.mModeFlags = triggers[i].modes;
            if (triggers[i].parameter) trigger.SetParameterText(std::make_unique<Text>(U(triggers[i].parameter)));
            EXPECT_TRUE(trigger.Write(item, *mFile, mFile->GetLocale()));
            item.Disassociate();
        }
        items.Disassociate();
        node.Disassociate();
    }

    // The event of the top frame's trigger, or 0.
    unsigned short TopEvent() {
        const ScriptFrame* top = Runtime().GetTopFrame();
        return top && top->mTrigger ? top->mTrigger->mEvent : 0;
    }

    MadeFile mMade;
    QXFileUser* mFile = nullptr;
};

}  // namespace Quarn::UserModelTest
