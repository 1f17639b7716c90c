#pragma once
// The frames of the script stack: a running script (its steps, position, variables,
// parameter and the trigger states it carries) or one step run outside any script (a
// button, a menu command, a custom menu item). A frame also keeps the runtime settings
// that were in force when another frame was put on top of it, so that leaving the
// frame above restores them.

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "HBAM/Keys/HBKey.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXScript/Scripts/ScriptStepList.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBCalcFormula;
class DBCatalogItemList;
class DBData;
class DBField;
class QXFileUser;
class QXScriptCatalog;
class QXWindowModel;
class TriggerState;

// A script's local variables by name.
using ScriptVarMap = DBVarMap;

class ScriptStackElement : public RefCountedObj {
public:
    ScriptStackElement(QXWindowModel* window, bool allowUserAbort, bool errorCapture);
    ScriptStackElement(const ScriptStackElement&) = delete;
    ScriptStackElement& operator=(const ScriptStackElement&) = delete;
    ~ScriptStackElement() override;

    virtual QXFileUser* GetFileUser() const = 0;
    virtual QXScript* GetScript() { return nullptr; }
    virtual DBData* GetScriptParameter() const { return nullptr; }
    virtual ScriptVarMap* GetScopedVars() { return nullptr; }
    virtual const ScriptStep* GetCurrentStep() { return nullptr; }
    // 0 no step left (the frame is finished), 1 the current step is ready, 2 skip this
    // position and ask again.
    virtual int SetupNextStep() { return 0; }
    virtual DBCatalogItemList* GetListPtr() = 0;
    // The step's calculation number index, read through the frame's list; null when it
    // has none.
    virtual RefCountedObjPtr<DBCalcFormula> GetStepCalculation(const ScriptStep& step, short index);
    // The field of the given table and field keys, as a DBField made from them, kept by
    // the frame from an earlier step; null when the frame keeps none, and the caller makes
    // its own. Valid until the next call or the frame's end.
    virtual const DBField* GetKeptField(const QXFileUser&, const DBFieldSpec&) { return nullptr; }
    // Told before the window is deleted: a frame drops what of the window it holds.
    virtual void ForgetWindow(const QXWindowModel&) {}
    virtual bool IsScript() const = 0;
    virtual bool HasStarted() const = 0;
    virtual bool HasTriggerState() const { return false; }
    virtual TriggerState* GetTriggerState() const { return nullptr; }
    // The trigger state, which the caller then owns; the frame keeps none.
    virtual TriggerState* ExtractTriggerState() = 0;
    virtual void SetRetryStage(int stage) { mRetryStage = stage; }
    virtual void ResetRetryStage() = 0;
    virtual bool MoreToExecute() const = 0;
    virtual bool BackupStep() = 0;
    virtual void GetName(unistring& name) const = 0;
    virtual void GetDisplayString(unistring& text, bool withParameter) const = 0;

    void SaveRuntimeState(bool paused, double pauseSeconds, uint32_t pauseStart, bool allowUserAbort, bool errorCapture);
    // The frame takes the value; its own value given again changes nothing.
    void SetScriptResult(DBData* result);
    DBData* GetScriptResult() const { return mScriptResult; }

    // The next id a frame takes; ids wrap from 4294967295 to 1, never 0.
    static uint32_t GetNextStackID();
    static void SetNextStackID(uint32_t id);

    QXWindowModel* mTargetWindow;
    bool mAllowUserAbort;
    bool mErrorCapture;
    HBSerialKey<7> mStartLayoutKey{std::in_place, 0};
    DBData* mScriptResult = nullptr;
    bool mPaused = false;
    double mPauseSeconds = 0;
    uint32_t mPauseStart = 0;  // milliseconds of the runtime's clock
    int32_t mRetryStage = 0;
    uint32_t mStackID;
    bool mOwnerIsLayout = false;
};

class ScriptStackElementScript : public ScriptStackElement {
public:
    // Takes the parameter (a buffer of the value pool, or null) and the trigger state.
    ScriptStackElementScript(QXScriptCatalog& catalog, const HBSerialKey<5>& script, DBData* parameter,
                             QXWindowModel* window, TriggerState* trigger, bool allowUserAbort, bool errorCapture);
    ~ScriptStackElementScript() override;

    QXFileUser* GetFileUser() const override;
    QXScript* GetScript() override { return &mScript; }
    DBData* GetScriptParameter() const override { return mParameter; }
    ScriptVarMap* GetScopedVars() override { return &mLocalVars; }
    const ScriptStep* GetCurrentStep() override;
    int SetupNextStep() override;
    DBCatalogItemList* GetListPtr() override;
    // Read once and kept while the script's steps and the file's catalogs stand: a loop
    // solves its steps' calculations without loading them again on each pass.
    RefCountedObjPtr<DBCalcFormula> GetStepCalculation(const ScriptStep& step, short index) override;
    // Made once and kept while the file user's catalogs stand, for the frame's own file
    // user: a loop setting a field does not find the field's catalog again on each pass.
    const DBField* GetKeptField(const QXFileUser& fileUser, const DBFieldSpec& spec) override;
    bool IsScript() const override { return true; }
    bool HasStarted() const override { return mStepIter.GetCurrentIndex() >= 0 || mRetryStage != 0; }
    bool HasTriggerState() const override { return mTriggerState != nullptr; }
    TriggerState* GetTriggerState() const override { return mTriggerState; }
    TriggerState* ExtractTriggerState() override;
    void SetRetryStage(int stage) override;
    void ResetRetryStage() override;
    bool MoreToExecute() const override;
    bool BackupStep() override;
    void GetName(unistring& name) const override;
    void GetDisplayString(unistring& text, bool withParameter) const override;

    // Appends a trigger state (and its chain) to the states the frame carries.
    void AddToTriggerStateChain(TriggerState* state);
    short GetCurrentIndex() const { return mStepIter.GetCurrentIndex(); }
    void SetCurrentIndex(short index) { mStepIter.SetCurrentIndex(index); }

private:
    short StepCount() const;

    // Held so that the script and its catalog outlive a close of the file while the frame
    // still runs a step.
    RefCountedObjPtr<QXFileUser> mFileUserHold;
    QXScriptCatalog& mCatalog;
    mutable QXScript mScript;
    ScriptStepListIter mStepIter;
    ScriptVarMap mLocalVars;
    DBData* mParameter;
    TriggerState* mTriggerState;
    short mRetryStepIndex = -1;
    // Loads of the step list: a change notice unloads it, and the next use loads it again.
    uint32_t mListLoads = 0;
    // The calculations read so far, by step key and number (null: none stored), and what
    // they were read under: the list's load and the file user's catalog counts.
    std::unordered_map<uint64_t, RefCountedObjPtr<DBCalcFormula>> mCalculations;
    uint32_t mCalculationsLoad = 0;
    uint32_t mCalculationsChanges = 0;
    uint32_t mCalculationsGeneration = 0;
    // The field last asked for, the table and field keys it was made for and the file
    // user's catalog counts it was made under.
    std::unique_ptr<DBField> mKeptField;
    DBFieldSpec mKeptFieldSpec;
    uint32_t mKeptFieldChanges = 0;
    uint32_t mKeptFieldGeneration = 0;
};

class ScriptStackElementStep : public ScriptStackElement {
public:
    // The item list through which the step's stored parameters are read. When it is the
    // layout object list of the window given, the frame lets it go as that window closes
    // (the layout owns the list); any other list's owner must outlive the frame.
    ScriptStackElementStep(RefCountedObjPtr<DBCatalogItemList>& items, QXWindowModel* window, const ScriptStep& step,
                           bool allowUserAbort, bool errorCapture, unistring name);
    ~ScriptStackElementStep() override;

    QXFileUser* GetFileUser() const override;
    const ScriptStep* GetCurrentStep() override { return &mStep; }
    int SetupNextStep() override;
    DBCatalogItemList* GetListPtr() override { return mItemList.Get(); }
    void ForgetWindow(const QXWindowModel& window) override;
    bool IsScript() const override { return false; }
    bool HasStarted() const override { return mStarted; }
    TriggerState* ExtractTriggerState() override { return nullptr; }
    void ResetRetryStage() override {
        if (!mRetryHeld) mRetryStage = 0;
    }
    bool MoreToExecute() const override { return !mStarted; }
    bool BackupStep() override;
    void GetName(unistring& name) const override;
    void GetDisplayString(unistring& text, bool withParameter) const override;

private:
    RefCountedObjPtr<QXFileUser> mFileUserHold;
    RefCountedObjPtr<DBCatalogItemList> mItemList;
    // The window whose layout the list may belong to; null once it has closed.
    const QXWindowModel* mListWindow;
    QXFileUser* mFileUser;
    ScriptStep mStep;
    bool mStarted = false;
    bool mRetryHeld = false;
    unistring mName;
};

// Frees a chain of trigger states without recursion, performing none of their actions.
void DeleteTriggerStateChain(TriggerState* state);

}  // namespace Quarn
