#pragma once
// Scripts of real steps stored in a file of the user-model fixture, run by the engine's
// runtime on a clock that advances each time it is read (a loop of the
// runtime's own steps ends its slice too). The shell's steps are recorded by their
// position in the script and answered as the test scripts them.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {

// One stored step: its id (negative: disabled), option value, flags, condition or result
// (calculation 0), the script a perform-script step calls, and an exit target.
struct ControlStepDef {
    short id = 0;
    uint16_t option = 0;
    int32_t flags = 0;
    std::string calc;
    std::optional<HBSerialKey<5>> performs;
    std::optional<int32_t> exitTarget;
};

class ControlRuntime : public EngineScriptRuntime {
public:
    explicit ControlRuntime(QXSession& session) : EngineScriptRuntime(session) {
        SetClock([this] { return mNow += mTick; });
    }
    // A shell step: its position in the running script (-1 outside one), then its action.
    DBError DispatchStep(bool& handled) override {
        handled = false;
        const short id = GetCurrentStepCopy().GetStepID();
        if (id == 1) return kNotHandled;
        auto* frame = GetCurrentFrame();
        mOffered.push_back(frame && frame->IsScript() ? static_cast<ScriptStackElementScript*>(frame)->GetCurrentIndex()
                                                       : -1);
        mIds.push_back(id);
        if (mOffered.size() >= mStopAfter) SuspendScript();
        if (auto it = mActions.find(id); it != mActions.end()) return it->second();
        return 0;
    }
    DBError EngineDispatchStep() override {
        return GetCurrentStepCopy().GetStepID() == 1 ? DoPerformScript() : DBError(kNotHandled);
    }

    uint32_t mNow = 0;
    uint32_t mTick = 1;  // milliseconds a reading of the clock takes
    size_t mStopAfter = size_t(-1);
    std::vector<int> mOffered;
    std::vector<short> mIds;
    std::map<short, std::function<DBError()>> mActions;
};

class ControlSession : public TestSession {
public:
    using TestSession::TestSession;
    ScriptRuntimeBase* CreateScriptRuntime() const override {
        auto* runtime = new ControlRuntime(const_cast<ControlSession&>(*this));
        runtime->SetTriggersWithoutScript(mTriggersWithoutScript);
        return runtime;
    }
    bool mTriggersWithoutScript = true;
};

// Writes the steps into a new script of the file; its key.
inline HBSerialKey<5> StoreSteps(QXFileUser& file, const HBSerialKey<5>& table, const std::string& name,
                                 const std::vector<ControlStepDef>& steps) {
    QXScript script(file.GetScriptCatalog(), KNull);
    EXPECT_EQ(int(script.Create(nullptr)), 0);
    EXPECT_EQ(int(script.SetName(U(name))), 0);
    ScriptStepList& list = script.GetStepListObject();
    list.SetLoaded();
    EXPECT_TRUE(list.Reserve(short(steps.size())));
    for (size_t i = 0; i < steps.size(); ++i) {
        const ControlStepDef& def = steps[i];
        ScriptStep& step = *list.GetStepPtr(short(i));
        step.SetStepID(def.id);
        step.SetOption(def.option);
        if (def.flags) step.SetFlag(def.flags, true);
        if (!def.calc.empty()) {
            EXPECT_EQ(int(step.SetCalculation(list, table, Text(U(def.calc)), kDBText, 0)), 0) << def.calc;
        }
        if (def.performs) step.SetInlineKey(*def.performs, ScriptStep::kTargetScript);
        if (def.exitTarget) {
            if (step.GetParamKey().IsEmpty()) step.SetTextData(list, U("x"), 1);  // gives the step its key
            HBKey<HBAbstractKey::kMaxLength> key;
            EXPECT_TRUE(key.Concat(step.GetParamKey(), HBInt16Key(0), KUnique));
            const uint32_t v = uint32_t(*def.exitTarget);
            const unsigned char bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
            EXPECT_TRUE(list.GetDataPos().Put(key, bytes, 4));
        }
    }
    EXPECT_EQ(int(script.Commit(true, nullptr)), 0);
    HBSerialKey<5> key{std::in_place, 0};
    key = script.GetKey();
    return key;
}

class StepScripts : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        auto session = std::make_unique<ControlSession>(Login());
        mStepSession = session.get();
        mSession = std::move(session);
        Make("a.qx7");
        mFile = Open("a.qx7");
        ASSERT_NE(mFile, nullptr);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        DBData::ClearCachedTempBuffers();
    }
    ControlRuntime& R() { return static_cast<ControlRuntime&>(mSession->GetScriptRuntime()); }
    HBSerialKey<5> Store(const std::string& name, const std::vector<ControlStepDef>& steps) {
        return StoreSteps(*mFile, mWindow->GetTableOccurrence(), name, steps);
    }
    DBError Call(const HBSerialKey<5>& key, TriggerState* trigger = nullptr) {
        return R().CallScript(*mWindow, key, nullptr, 0, false, trigger, nullptr);
    }
    // Idle ticks until the runtime rests or the shell's steps reach mStopAfter; at most limit.
    int RunToRest(int limit = 200) {
        int ticks = 0;
        while (ticks < limit && (R().IsRunning() || R().IsStartPending()) && R().mOffered.size() < R().mStopAfter) {
            R().OnIdle();
            ++ticks;
        }
        return ticks;
    }
    static std::string TextOf(const DBData* value) {
        if (!value) return "(none)";
        unistring text;
        value->GetAsText().GetTextBuffer().Get(text, 0, value->GetAsText().GetLength());
        return Std(text);
    }

    ControlSession* mStepSession = nullptr;
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
};

}  // namespace Quarn::UserModelTest
