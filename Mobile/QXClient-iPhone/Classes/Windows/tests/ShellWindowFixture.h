// Windows of the shell on database files made with the engine, with the alerts they ask
// shown in the test window's overlay: a session of the shell's windows and file users, a
// window view controller that records what the ticks apply, and a presser that answers
// the alerts as they come up.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientFileUser.h"
#include "Mobile/QXClient-iPhone/Classes/Session/MessageDialogHandler.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/tests/UserModelFixture.h"
// Last: the alert fixture brings the X headers, whose macros the engine's headers must not see.
#include "Mobile/QXClient-iPhone/Classes/Dialogs/tests/AlertFixture.h"

namespace Quarn::ShellWindowTest {

using UserModelTest::FileSpec;
using UserModelTest::TestSession;

// Records the triggers the window would run.
class RecordingWindow : public ClientWindow {
public:
    using ClientWindow::ClientWindow;
    bool RunTrigger(unsigned short event, uint32_t flag) override {
        mTriggers.push_back(event);
        return ClientWindow::RunTrigger(event, flag);
    }
    std::vector<unsigned short> mTriggers;
};

class ShellSession : public TestSession {
public:
    using TestSession::TestSession;
    RefCountedObjPtr<DBFileUser> CreateFileUserObject(DBFile* file, HBFile* cacheFile) override {
        if (!file && !cacheFile) return QXSession::CreateFileUserObject(file, cacheFile);
        return RefCountedObjPtr<DBFileUser>(new ClientFileUser(*this, file, cacheFile));
    }
    QXWindowModel* CreateWindowObject(const QXFileUser& fileUser, const HBAbstractKey& layout, const unistring* name,
                                      const XRect* rect) const override {
        return new RecordingWindow(fileUser, layout, name, rect);
    }
    QXWindowModel* CreateWindowObject(const QXWindowModel& source, const HBAbstractKey& layout,
                                      const unistring* name, const XRect* rect) const override {
        return new RecordingWindow(static_cast<const ClientWindow&>(source), layout, name, rect);
    }
    // The test's action runs as an error is being reported (once), then the error is kept.
    void HandleError(const DBError& error) const override {
        if (mWhileReporting) {
            const std::function<void()> action = std::move(mWhileReporting);
            mWhileReporting = nullptr;
            action();
        }
        TestSession::HandleError(error);
    }
    mutable std::function<void()> mWhileReporting;
    // The shell's own script runtime in place of the recording one, when set before the
    // runtime is first asked for; made as the shell's session makes it, with triggers
    // firing outside scripts too.
    ScriptRuntimeBase* CreateScriptRuntime() const override {
        if (mMakeRuntime) return mMakeRuntime(const_cast<ShellSession&>(*this));
        if (!mShellRuntime) return TestSession::CreateScriptRuntime();
        auto* runtime = new ScriptRuntime(const_cast<ShellSession&>(*this));
        runtime->SetTriggersWithoutScript(true);
        return runtime;
    }
    bool mShellRuntime = false;
    // Makes the runtime in place of both, when set.
    std::function<ScriptRuntimeBase*(ShellSession&)> mMakeRuntime;
};

// The engine's fixture files, opened in a shell session.
struct ShellFiles : UserModelTest::UserModelFiles {
    void TestBody() override {}
    void Start() {
        SetUp();
        mSession = std::make_unique<ShellSession>(Login());
    }
    void Stop() {
        if (mSession) (void)mSession->CloseAllFileUsers();
        TearDown();
    }
    using UserModelFiles::Login;
    using UserModelFiles::Make;
    using UserModelFiles::mSession;
    using UserModelFiles::Open;
    using UserModelFiles::PathOf;
};

// Answers alerts as they come up, one step each: what was typed into the field (none when
// empty) and the button pressed; the labels each alert showed are kept.
class AlertPresser {
public:
    struct Step {
        std::string typed;
        int button = 0;
    };
    explicit AlertPresser(std::vector<Step> steps) : mSteps(std::move(steps)) {
        mSource = g_timeout_add(20, +[](gpointer d) -> gboolean { return static_cast<AlertPresser*>(d)->Tick(); }, this);
    }
    ~AlertPresser() {
        if (mSource) g_source_remove(mSource);
    }
    AlertPresser(const AlertPresser&) = delete;
    AlertPresser& operator=(const AlertPresser&) = delete;
    std::vector<std::vector<std::string>> seen;
    size_t Pressed() const { return mNext; }

private:
    static void Collect(GtkWidget* widget, std::vector<std::string>& out) {
        if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
        for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c)) Collect(c, out);
    }
    gboolean Tick() {
        if (InputAlertView::alertStack().empty()) return G_SOURCE_CONTINUE;
        InputAlertView* alert = InputAlertView::alertStack().back();
        const Step step = mSteps[mNext++];
        std::vector<std::string> labels;
        Collect(alert->widget(), labels);
        seen.push_back(labels);
        if (!step.typed.empty() && !alert->fields().empty())
            gtk_editable_set_text(GTK_EDITABLE(alert->fields()[0]), step.typed.c_str());
        alert->dismissWithClickedButtonIndex(step.button, false);
        if (mNext < mSteps.size()) return G_SOURCE_CONTINUE;
        mSource = 0;
        return G_SOURCE_REMOVE;
    }
    std::vector<Step> mSteps;
    size_t mNext = 0;
    guint mSource = 0;
};

class ShellWindowTest : public AlertWindowTest {
protected:
    void SetUp() override {
        AlertWindowTest::SetUp();
        if (IsSkipped()) return;
        mFiles.Start();
        ClientViewController::SetShared(&mController);
        mController.setScrollViewHeight(0);
        kTitleBarHeight.store(0);
        gWindowRefreshFrozen.store(false);
        ClientFileUser::Handler().SetSession(mFiles.mSession.get());
        ClientFileUser::Handler().SetEnginePoster([](std::function<void()> work) { work(); });
    }
    void TearDown() override {
        if (!IsSkipped()) {
            mController.clearClientWindow();
            ClientFileUser::Handler().SetSession(nullptr);
            ClientFileUser::Handler().SetEnginePoster(nullptr);
            mWindow = nullptr;
            mFile = nullptr;
            mFiles.Stop();
            ClientViewController::SetShared(nullptr);
        }
        AlertWindowTest::TearDown();
    }

    // A file of records 1..count shown in a window of 320 by 480 points whose body is
    // bodyHeight high and is the only part; the window is the one on screen.
    void Build(size_t count, float bodyHeight = 10, DataEntryView::ViewStyle style = DataEntryView::kListView,
               const std::string& name = "Shell.qx7") {
        FileSpec spec;
        spec.containerField = mContainerField;
        for (size_t i = 1; i <= count; ++i) spec.records.push_back(i);
        mFiles.Make(name, spec);
        mFile = dynamic_cast<ClientFileUser*>(mFiles.Open(name));
        ASSERT_NE(mFile, nullptr);
        mWindow = dynamic_cast<RecordingWindow*>(
            mFiles.mSession->OpenWindow(*mFile, nullptr, nullptr, nullptr, false, false, nullptr));
        ASSERT_NE(mWindow, nullptr);
        LayoutPartList& parts = *mWindow->GetLayout().GetPartList().GetList();
        for (short i = short(parts.GetPartCount() - 1); i >= 0; --i)
            if (parts.GetPart(i)->GetType() != LayoutPart::kBody) parts.RemovePart(i);
        if (parts.GetPartCount() == 0) {
            ASSERT_TRUE(parts.AddPart(LayoutPart(LayoutPart::kBody, Coord(bodyHeight))));
        }
        parts.ResizePart(parts.mBodyIndex, Coord(bodyHeight), false, false);
        ASSERT_EQ(int(mWindow->DataEntryView::SetViewStyle(style, true)), 0);
        mWindow->SetViewSize(CoordSize(320, 480));
        mController.setClientWindow(mWindow);
        mWindow->RetainScaleFactor(1.0f);
        mWindow->ResetContentSize(true, false);
        (void)mController.TakeCalls();
    }

    // Build's file has a container field too.
    bool mContainerField = false;
    ShellFiles mFiles;
    ClientViewController mController;
    ClientFileUser* mFile = nullptr;
    RecordingWindow* mWindow = nullptr;
};

}  // namespace Quarn::ShellWindowTest
