#pragma once
// Scripts of real steps stored in a real file and run through the engine's runtime: a
// file of three records whose layout shows the text field, steps built with their
// options, flags, target fields, calculations, texts and exit targets, and a shell
// runtime on a test clock that answers the questions the shell would ask.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {

// Ids the test shell takes for itself: one resolves the step's target field, one runs
// the handler of the pause step as the shell does.
constexpr short kSolveFieldSpecProbe = 151;
constexpr short kPauseStep = 62;
constexpr short kSetVariableStep = 141;

class StepsRuntime : public EngineScriptRuntime {
public:
    explicit StepsRuntime(QXSession& session) : EngineScriptRuntime(session) {
        SetClock([this] { return mNow; });
    }
    DBError DispatchStep(bool& handled) override {
        const short id = GetCurrentStepCopy().GetStepID();
        mOffered.push_back(id);
        handled = false;
        if (id == kPauseStep) {
            DoPauseResume();
            return 0;
        }
        // The runtime's own step, until its dispatch takes it.
        if (id == kSetVariableStep) return DoSetVariable();
        if (id == kSolveFieldSpecProbe) {
            DBFieldSpec spec;
            const DBError error = SolveFieldSpec(spec, nullptr);
            mSolved.push_back({int(error), spec.GetRepetition()});
            if (mOnProbe) mOnProbe();
            return 0;
        }
        return kNotHandled;
    }
    bool SpecifyRecordNumber(long long& number, const long long& last) override {
        mAsked.push_back({number, last});
        if (mRecordNumberAnswer) number = *mRecordNumberAnswer;
        return mRecordNumberOK;
    }
    bool AllowTriggers(QXFileUser*, bool) override { return true; }

    uint32_t mNow = 0;
    std::vector<short> mOffered;
    std::vector<std::pair<int, short>> mSolved;
    // Run at each probe step: what a test does between two steps of a running script.
    std::function<void()> mOnProbe;
    std::vector<std::pair<long long, long long>> mAsked;
    std::optional<long long> mRecordNumberAnswer;
    bool mRecordNumberOK = true;
};

class StepsSession : public TestSession {
public:
    using TestSession::TestSession;
    ScriptRuntimeBase* CreateScriptRuntime() const override {
        return new StepsRuntime(const_cast<StepsSession&>(*this));
    }
};

// One step as a script stores it.
struct StepDef {
    StepDef(short stepID = 0, uint16_t stepOption = 0, int32_t stepFlags = 0,
            std::optional<DBFieldSpec> stepTarget = std::nullopt, std::map<short, std::string> stepCalcs = {})
        : id(stepID), option(stepOption), flags(stepFlags), target(stepTarget), calcs(std::move(stepCalcs)) {}
    short id = 0;
    uint16_t option = 0;
    int32_t flags = 0;
    std::optional<DBFieldSpec> target;
    std::map<short, std::string> calcs;  // by calculation index
    std::optional<std::string> text;     // text parameter 0
    std::optional<int32_t> exitTarget;   // the stored exit target of a record step
    std::optional<HBSerialKey<5>> occurrence;  // the table occurrence stored with the step
    bool performSelf = false;            // a perform-script step performing its own script
    std::optional<HBSerialKey<5>> perform;
    std::optional<HBSerialKey<5>> inlineKey;  // a key held inline (a stored record number)
    // Stores settings of the step's own below its items, once the rest is stored.
    std::function<void(ScriptStepList&, ScriptStep&)> store;
};

class ScriptSteps : public UserModelFiles {
protected:
    static constexpr const char* kFileName = "Steps.qx7";

    void SetUp() override {
        UserModelFiles::SetUp();
        mSession = std::make_unique<StepsSession>(Login());
        DBData::ClearCachedTempBuffers();
    }
    // The file with records 1 to 3 (or those given) and the text field (and the container
    // field when the file description asks for one) on its layout, opened in a window.
    void Build(FileSpec spec = FileSpec(), bool fieldOnLayout = true) {
        if (spec.records.empty()) spec.records = {1, 2, 3};
        const MadeFile made = Make(kFileName, spec);
        mOccurrence = made.occurrences[0];
        QXFileUser* file = Open(kFileName);
        ASSERT_NE(file, nullptr);
        if (fieldOnLayout) {
            QXLayout layout(file->GetLayoutCatalog(), made.layouts[0]);
            ASSERT_EQ(int(layout.Open()), 0);
            ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
            LayoutObjectListIter list = layout.GetObjectList(true);
            LayoutObject object(LayoutObject::kField);
            object.SetFieldSpec(TextSpec());
            object.SetNumOfReps(1);
            object.mBoundsRect = CoordRect(Coord(10), Coord(10), Coord(110), Coord(30));
            ASSERT_EQ(list.GetList()->Add(object, nullptr), 0);
            if (spec.containerField) {  // object 1
                LayoutObject container(LayoutObject::kField);
                container.SetFieldSpec(DBFieldSpec(mOccurrence, kPictureField, 1));
                container.SetNumOfReps(1);
                container.mBoundsRect = CoordRect(Coord(10), Coord(40), Coord(110), Coord(60));
                ASSERT_EQ(list.GetList()->Add(container, nullptr), 1);
            }
            ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        }
        Reopen(file);
    }
    // Opens the file (again) in a window.
    void Reopen(QXFileUser* file = nullptr) {
        mFile = file ? file : Open(kFileName);
        ASSERT_NE(mFile, nullptr);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
    }
    // Closes the window and with it the file.
    void Close() {
        mOwner.reset();
        ASSERT_EQ(int(mSession->CloseWindow(*mWindow, true)), 0);
        ASSERT_FALSE(IsOpen(mFile));
        mWindow = nullptr;
        mFile = nullptr;
    }
    void TearDown() override {
        mOwner.reset();
        UserModelFiles::TearDown();
    }
    // The item list a button's step belongs to: a script's, kept for the test.
    RefCountedObjPtr<DBCatalogItemList> ButtonItems() {
        if (!mOwner) mOwner = std::make_unique<QXScript>(mFile->GetScriptCatalog(), AddScript("Button", {StepDef{89}}));
        ScriptStepListIter steps = mOwner->GetStepList();
        return RefCountedObjPtr<DBCatalogItemList>(steps.GetList());
    }
    StepsRuntime& R() { return static_cast<StepsRuntime&>(mSession->GetScriptRuntime()); }
    DBFieldSpec TextSpec(short repetition = 1) const { return DBFieldSpec(mOccurrence, kTextField, repetition); }

    // Stores a script of the steps; its key.
    HBSerialKey<5> AddScript(const std::string& name, const std::vector<StepDef>& steps) {
        QXScript script(mFile->GetScriptCatalog(), KNull);
        EXPECT_EQ(int(script.Create(nullptr)), 0);
        EXPECT_EQ(int(script.SetName(U(name))), 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = script.GetKey();
        ScriptStepList& list = script.GetStepListObject();
        list.SetLoaded();
        EXPECT_TRUE(list.Reserve(short(steps.size())));
        for (size_t i = 0; i < steps.size(); ++i) {
            const StepDef& def = steps[i];
            ScriptStep& step = *list.GetStepPtr(short(i));
            step.SetStepID(def.id);
            step.SetOption(def.option);
            if (def.target) step.SetFieldSpec(list, *def.target, 0);
            for (const auto& [index, formula] : def.calcs)
                EXPECT_EQ(int(step.SetCalculation(list, mOccurrence, Text(U(formula)), kDBText, index)), 0) << formula;
            if (def.text) step.SetTextData(list, U(*def.text), 0);
            if (def.performSelf) step.SetInlineKey(key, ScriptStep::kTargetScript);
            if (def.perform) step.SetInlineKey(*def.perform, ScriptStep::kTargetScript);
            if (def.inlineKey) step.SetInlineKey(*def.inlineKey, 0);
            if (def.flags) step.SetFlag(def.flags, true);
            if (def.store) def.store(list, step);
            if (def.occurrence) {
                if (step.GetParamKey().IsEmpty()) step.SetTextData(list, U("x"), 1);  // gives the step its key
                HBKey<HBAbstractKey::kMaxLength> item;
                EXPECT_TRUE(item.Concat(step.GetParamKey(), HBInt16Key(0), KAliases));
                EXPECT_TRUE(list.GetDataPos().Put(item, *def.occurrence));
            }
            if (def.exitTarget) {
                if (step.GetParamKey().IsEmpty()) step.SetTextData(list, U("x"), 1);  // gives the step its key
                HBKey<HBAbstractKey::kMaxLength> item;
                EXPECT_TRUE(item.Concat(step.GetParamKey(), HBInt16Key(0), KUnique));
                const auto v = uint32_t(*def.exitTarget);
                const unsigned char bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
                EXPECT_TRUE(list.GetDataPos().Put(item, bytes, 4));
            }
        }
        EXPECT_EQ(int(script.Commit(true, nullptr)), 0);
        return key;
    }
    // Runs the script in the window until the runtime rests; the script's last error.
    int Run(const HBSerialKey<5>& key, int limit = 100) {
        EXPECT_EQ(int(R().CallScript(*mWindow, key, nullptr, 0, false, nullptr, nullptr)), 0);
        for (int ticks = 0; ticks < limit && (R().IsRunning() || R().IsStartPending()); ++ticks) R().OnIdle();
        EXPECT_FALSE(R().IsRunning());
        return int(R().GetLastErrorValue());
    }
    int RunSteps(const std::vector<StepDef>& steps) { return Run(AddScript("S" + std::to_string(++mScripts), steps)); }

    static std::string TextOf(const DBData& value) {
        unistring text;
        value.GetAsText().GetTextBuffer().Get(text, 0, value.GetAsText().GetLength());
        return Std(text);
    }
    long long Offset() const { return mWindow->GetCursor() ? mWindow->GetCursor()->GetRowOffset() : -1; }
    // The stored text of a record, read through the window (nothing may be entered).
    std::string ValueOf(uint64_t rid) {
        mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(rid));
        DBData value;
        EXPECT_EQ(int(mWindow->GetData(value, TextSpec(), false)), 0);
        return TextOf(value);
    }

    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    HBSerialKey<5> mOccurrence{std::in_place, 0};
    int mScripts = 0;
    std::unique_ptr<QXScript> mOwner;
};

}  // namespace Quarn::UserModelTest
