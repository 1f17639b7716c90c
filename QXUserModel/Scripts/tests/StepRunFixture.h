#pragma once
// Script steps run for real: each test stores a script of steps (option value, flags,
// calculations by index, a target key) in a file of the user-model fixture, calls it in a
// window, and the test's runtime carries out the step through the handler the test names,
// as the engine's dispatcher will; the step's answer is recorded and goes through the
// runtime's clean-up like any step's.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {

class StepRuntime : public EngineScriptRuntime {
public:
    explicit StepRuntime(QXSession& session) : EngineScriptRuntime(session) {
        SetClock([this] { return mNow; });
    }
    DBError DispatchStep(bool& handled) override {
        handled = false;
        if (!mHandler) return kNotHandled;
        const DBError answer = mHandler(*this);
        mResults.push_back(int(answer));
        return answer;
    }
    bool AllowTriggers(QXFileUser*, bool) override { return true; }
    DBError DoChangePasswordUI(unistring& oldPassword, unistring& newPassword) override {
        ++mAsked;
        if (mAsk) return mAsk(oldPassword, newPassword);
        return EngineScriptRuntime::DoChangePasswordUI(oldPassword, newPassword);
    }
    bool CorrectUserMode(QXWindowModel& window) override {
        return mCanLeaveLayoutMode && EngineScriptRuntime::CorrectUserMode(window);
    }
    // For a handler called with no script running.
    void SetCurrentStep(const ScriptStep& step) { mCurrentStep = step; }

    uint32_t mNow = 0;
    std::function<DBError(StepRuntime&)> mHandler;
    std::function<DBError(unistring&, unistring&)> mAsk;
    std::vector<int> mResults;
    int mAsked = 0;
    bool mCanLeaveLayoutMode = true;
};

// Counts the times it is shown.
class StepWindow : public TestWindow {
public:
    StepWindow(const QXFileUser& fileUser, const HBAbstractKey& layout, const unistring* name, const XRect* rect)
        : TestWindow(fileUser, layout, name, rect) {}
    StepWindow(const QXWindowModel& source, const HBAbstractKey& layout, const unistring* name, const XRect* rect)
        : TestWindow(source, layout, name, rect) {}
    void ShowWindow() override {
        ++mShown;
        TestWindow::ShowWindow();
    }
    int mShown = 0;
};

class StepSession : public TestSession {
public:
    using TestSession::TestSession;
    ScriptRuntimeBase* CreateScriptRuntime() const override { return new StepRuntime(const_cast<StepSession&>(*this)); }
    QXWindowModel* CreateWindowObject(const QXFileUser& fileUser, const HBAbstractKey& layout, const unistring* name,
                                      const XRect* rect) const override {
        return new StepWindow(fileUser, layout, name, rect);
    }
    QXWindowModel* CreateWindowObject(const QXWindowModel& source, const HBAbstractKey& layout,
                                      const unistring* name, const XRect* rect) const override {
        return new StepWindow(source, layout, name, rect);
    }
};

// One stored step.
struct StepSpec {
    StepSpec() = default;
    StepSpec(uint16_t option_, int32_t flags_, std::map<short, std::string> calcs_,
             std::optional<HBSerialKey<7>> target_ = std::nullopt)
        : option(option_), flags(flags_), calcs(std::move(calcs_)), target(std::move(target_)) {}

    uint16_t option = 0;
    int32_t flags = 0;
    std::map<short, std::string> calcs;  // by calculation index
    std::optional<HBSerialKey<7>> target;
};

class StepRun : public UserModelFiles {
protected:
    void Start(const FileSpec& spec = FileSpec()) {
        mSession = std::make_unique<StepSession>(Login());
        mMade = Make("a.qx7", spec);
        mFile = Open("a.qx7");
        ASSERT_NE(mFile, nullptr);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        DBData::ClearCachedTempBuffers();
    }
    StepRuntime& R() { return static_cast<StepRuntime&>(mSession->GetScriptRuntime()); }

    HBSerialKey<5> Store(const StepSpec& spec, short id = 5) {
        QXScript script(mFile->GetScriptCatalog(), KNull);
        EXPECT_EQ(int(script.Create(nullptr)), 0);
        EXPECT_EQ(int(script.SetName(U("Step " + std::to_string(++mScripts)))), 0);
        ScriptStepList& list = script.GetStepListObject();
        list.SetLoaded();
        EXPECT_TRUE(list.Reserve(1));
        ScriptStep& step = *list.GetStepPtr(0);
        step.SetStepID(id);
        step.SetOption(spec.option);
        if (spec.flags) step.SetFlag(spec.flags, true);
        for (const auto& [index, text] : spec.calcs)
            EXPECT_EQ(int(step.SetCalculation(list, mWindow->GetTableOccurrence(), Text(U(text)), kDBText, index)), 0)
                << text;
        if (spec.target) step.SetInlineKey(*spec.target, ScriptStep::kTargetObject);
        EXPECT_EQ(int(script.Commit(true, nullptr)), 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = script.GetKey();
        return key;
    }
    // Runs the step through the handler in the window given (else the test's window); the
    // step's answer, or -1 when it never ran.
    int Run(const StepSpec& spec, std::function<DBError(StepRuntime&)> handler, QXWindowModel* in = nullptr) {
        return RunStored(Store(spec), std::move(handler), in);
    }
    // The same for a step stored earlier (storing needs full access).
    int RunStored(const HBSerialKey<5>& key, std::function<DBError(StepRuntime&)> handler,
                  QXWindowModel* in = nullptr) {
        R().mHandler = std::move(handler);
        R().mResults.clear();
        QXWindowModel& window = in ? *in : *mWindow;
        EXPECT_EQ(int(R().CallScript(window, key, nullptr, 0, false, nullptr, nullptr)), 0);
        for (int ticks = 0; ticks < 20 && (R().IsRunning() || R().IsStartPending()); ++ticks) R().OnIdle();
        EXPECT_FALSE(R().IsRunning());
        R().mHandler = nullptr;
        return R().mResults.empty() ? -1 : R().mResults.back();
    }

    MadeFile mMade;
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    int mScripts = 0;
};

}  // namespace Quarn::UserModelTest
