#include "QXUserModel/Scripts/ScriptStackElement.h"

#include <atomic>
#include <utility>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "Support/Text/Text.h"
#include "Support/Text/Unicode.h"

namespace Quarn {

namespace {

std::atomic<uint32_t> gNextStackID{1};

uint32_t TakeStackID() {
    uint32_t id = gNextStackID.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = id + 1 == 0 ? 1 : id + 1;
    } while (!gNextStackID.compare_exchange_weak(id, next, std::memory_order_relaxed));
    return id;
}

// The name of the database file the file user works in; empty without an open file.
unistring FileNameOf(const QXFileUser* fileUser) {
    if (!fileUser || !fileUser->GetDatabaseFile()) return unistring();
    return fileUser->GetDisplayName();
}

constexpr unsigned long kTextGroup = 129;
constexpr unsigned long long kParameterText = 141;
constexpr unsigned long long kUnnamedStepText = 454;
constexpr unsigned long kShownParameterGraphemes = 175;
// The calculations a script frame keeps at most; beyond, it starts afresh.
constexpr size_t kMaxKeptCalculations = 256;

}  // namespace

void DeleteTriggerStateChain(TriggerState* state) { delete state; }

ScriptStackElement::ScriptStackElement(QXWindowModel* window, bool allowUserAbort, bool errorCapture)
    : mTargetWindow(window), mAllowUserAbort(allowUserAbort), mErrorCapture(errorCapture), mStackID(TakeStackID()) {}

ScriptStackElement::~ScriptStackElement() { delete mScriptResult; }

uint32_t ScriptStackElement::GetNextStackID() { return gNextStackID.load(std::memory_order_relaxed); }

void ScriptStackElement::SetNextStackID(uint32_t id) { gNextStackID.store(id == 0 ? 1 : id); }

void ScriptStackElement::SaveRuntimeState(bool paused, double pauseSeconds, uint32_t pauseStart, bool allowUserAbort,
                                          bool errorCapture) {
    mPaused = paused;
    mPauseSeconds = pauseSeconds;
    mPauseStart = pauseStart;
    mAllowUserAbort = allowUserAbort;
    mErrorCapture = errorCapture;
}

RefCountedObjPtr<DBCalcFormula> ScriptStackElement::GetStepCalculation(const ScriptStep& step, short index) {
    DBCatalogItemList* items = GetListPtr();
    return items ? step.GetCalculation(*items, index) : RefCountedObjPtr<DBCalcFormula>();
}

void ScriptStackElement::SetScriptResult(DBData* result) {
    if (result == mScriptResult) return;
    delete mScriptResult;
    mScriptResult = result;
}

// ---- script frames ----

ScriptStackElementScript::ScriptStackElementScript(QXScriptCatalog& catalog, const HBSerialKey<5>& script,
                                                   DBData* parameter, QXWindowModel* window, TriggerState* trigger,
                                                   bool allowUserAbort, bool errorCapture)
    : ScriptStackElement(window, allowUserAbort, errorCapture),
      mFileUserHold(const_cast<QXFileUser*>(dynamic_cast<const QXFileUser*>(&catalog.GetFileUser()))),
      mCatalog(catalog),
      mScript(catalog, script),
      mParameter(parameter),
      mTriggerState(trigger) {
    (void)GetListPtr();
}

ScriptStackElementScript::~ScriptStackElementScript() {
    if (mParameter) DBData::ReleaseTempBuffer(mParameter);
    DeleteTriggerStateChain(mTriggerState);
}

QXFileUser* ScriptStackElementScript::GetFileUser() const { return mFileUserHold.Get(); }

DBCatalogItemList* ScriptStackElementScript::GetListPtr() {
    ScriptStepList* list = mStepIter.GetList();
    if (list && list->IsLoaded()) return list;
    const short index = mStepIter.GetCurrentIndex();
    QXFileUser* fileUser = GetFileUser();
    const bool override = fileUser && fileUser->HasFlag(QXFileUser::kFullAccessOverride);
    if (fileUser) fileUser->SetOverrideFullAccess(mScript, true);
    mStepIter = mScript.GetStepList();
    if (fileUser) fileUser->SetOverrideFullAccess(mScript, override);
    mStepIter.SetCurrentIndex(index);
    ++mListLoads;
    return mStepIter.GetList();
}

RefCountedObjPtr<DBCalcFormula> ScriptStackElementScript::GetStepCalculation(const ScriptStep& step, short index) {
    DBCatalogItemList* items = GetListPtr();
    if (!items) return nullptr;
    const uint64_t serial = step.GetParamKey().IsEmpty() ? 0 : step.GetParamKey().GetSerialKeyValue();
    if (serial == 0 || serial >= (uint64_t(1) << 47)) return step.GetCalculation(*items, index);
    // A change of the script reloads its steps; any catalog change the file user is told
    // of may have reached the script's stored calculations too.
    const QXFileUser* fileUser = GetFileUser();
    const uint32_t changes = fileUser ? fileUser->GetCatalogChangeCount() : 0;
    const uint32_t generation = fileUser ? fileUser->GetCatalogGeneration() : 0;
    if (mCalculationsLoad != mListLoads || mCalculationsChanges != changes || mCalculationsGeneration != generation ||
        mCalculations.size() >= kMaxKeptCalculations) {
        mCalculations.clear();
        mCalculationsLoad = mListLoads;
        mCalculationsChanges = changes;
        mCalculationsGeneration = generation;
    }
    const uint64_t key = serial << 16 | uint16_t(index);
    auto found = mCalculations.find(key);
    if (found == mCalculations.end()) found = mCalculations.emplace(key, step.GetCalculation(*items, index)).first;
    return found->second;
}

const DBField* ScriptStackElementScript::GetKeptField(const QXFileUser& fileUser, const DBFieldSpec& spec) {
    // Only for the file user the frame holds, which the field's catalog needs; a temporary
    // table's catalog goes with the table, which tells no count; a spoofed user's field
    // reads its definition and access anew each time, which a kept one would not.
    if (&fileUser != GetFileUser() || DBTableAlias::IsTemporaryTable(spec.GetTableKey()) || fileUser.IsUserSpoofed())
        return nullptr;
    // The field reads its definition again when its catalog's cache is cleared; any
    // catalog change the file user is told of may also have led the table occurrence to
    // another table, replaced the catalog, or given the field dependents that the mark
    // its last write left (nothing follows it) would hide: the field is made again.
    const uint32_t changes = fileUser.GetCatalogChangeCount();
    const uint32_t generation = fileUser.GetCatalogGeneration();
    if (!mKeptField || mKeptFieldChanges != changes || mKeptFieldGeneration != generation ||
        !(mKeptFieldSpec.GetTableKey() == spec.GetTableKey()) || !(mKeptFieldSpec.GetFieldKey() == spec.GetFieldKey())) {
        mKeptField.reset();
        mKeptField = std::make_unique<DBField>(fileUser, spec);
        mKeptFieldSpec = spec;
        mKeptFieldChanges = changes;
        mKeptFieldGeneration = generation;
    }
    return mKeptField.get();
}

short ScriptStackElementScript::StepCount() const {
    const ScriptStepList* list = mStepIter.GetList();
    return list ? list->GetStepCount() : 0;
}

const ScriptStep* ScriptStackElementScript::GetCurrentStep() {
    (void)GetListPtr();
    const short index = mStepIter.GetCurrentIndex();
    if (index < 0 || index >= StepCount()) return nullptr;
    return mStepIter.GetList()->GetStepPtr(index);
}

int ScriptStackElementScript::SetupNextStep() {
    (void)GetListPtr();
    const short index = mStepIter.GetCurrentIndex();
    if (index + 1 >= StepCount()) {
        mStepIter.SetCurrentIndex(StepCount());
        return 0;
    }
    mStepIter.SetCurrentIndex(short(index + 1));
    if (!mStepIter.IsStepEnabled(short(index + 1))) return 2;
    const short id = mStepIter.GetList()->GetStepPtr(short(index + 1))->GetStepID();
    if ((id < 0 ? -id : id) == 89) return 2;
    ResetRetryStage();
    return 1;
}

TriggerState* ScriptStackElementScript::ExtractTriggerState() { return std::exchange(mTriggerState, nullptr); }

void ScriptStackElementScript::SetRetryStage(int stage) {
    mRetryStage = stage;
    mRetryStepIndex = mStepIter.GetCurrentIndex();
}

void ScriptStackElementScript::ResetRetryStage() {
    if (mStepIter.GetCurrentIndex() != mRetryStepIndex) mRetryStage = 0;
}

bool ScriptStackElementScript::MoreToExecute() const { return mStepIter.GetCurrentIndex() + 1 < StepCount(); }

bool ScriptStackElementScript::BackupStep() {
    const short index = mStepIter.GetCurrentIndex();
    if (index < 0) return false;
    (void)GetListPtr();
    mStepIter.SetCurrentIndex(short(index - 1));
    return true;
}

void ScriptStackElementScript::GetName(unistring& name) const { name = mScript.GetName(); }

void ScriptStackElementScript::GetDisplayString(unistring& text, bool withParameter) const {
    GetName(text);
    text += L" ( ";
    text += FileNameOf(GetFileUser());
    text += L" ";
    if (withParameter && mParameter) {
        unistring value;
        const TextBuffer& buffer = mParameter->GetAsText().GetTextBuffer();
        (void)buffer.Get(value, 0, buffer.GetLength());
        if (!value.empty()) {
            for (auto& unit : value)
                if (unit == 13) unit = ' ';
            if (value.size() > kShownParameterGraphemes) {
                unistring cut;
                Unicode::TruncateGraphemes(cut, value, kShownParameterGraphemes, Unicode::kTruncateOnly);
                value = cut;
            }
            text += L", ";
            text += DBResource::GetResourceString(kTextGroup, kParameterText, 1);
            text += value;
            text += L" ";
        }
    }
    text += L")";
}

void ScriptStackElementScript::AddToTriggerStateChain(TriggerState* state) {
    if (!state) return;
    if (!mTriggerState) {
        mTriggerState = state;
        return;
    }
    TriggerState* last = mTriggerState;
    while (last->mNextState) last = last->mNextState;
    last->mNextState = state;
}

// ---- step frames ----

ScriptStackElementStep::ScriptStackElementStep(RefCountedObjPtr<DBCatalogItemList>& items, QXWindowModel* window,
                                               const ScriptStep& step, bool allowUserAbort, bool errorCapture,
                                               unistring name)
    : ScriptStackElement(window, allowUserAbort, errorCapture),
      mFileUserHold(items ? const_cast<QXFileUser*>(dynamic_cast<const QXFileUser*>(&items->GetFileUser())) : nullptr),
      mItemList(items),
      mListWindow(window),
      mFileUser(mFileUserHold.Get()),
      mStep(step),
      mName(std::move(name)) {}

ScriptStackElementStep::~ScriptStackElementStep() = default;

QXFileUser* ScriptStackElementStep::GetFileUser() const { return mFileUser; }

void ScriptStackElementStep::ForgetWindow(const QXWindowModel& window) {
    if (&window != mListWindow) return;
    // The frame keeps its file user, so closing the file still ends it; a step without a
    // list reads no stored parameters.
    mItemList = nullptr;
    mListWindow = nullptr;
}

int ScriptStackElementStep::SetupNextStep() {
    if (mStarted) return 0;
    ResetRetryStage();
    mRetryHeld = true;
    mStarted = true;
    return 1;
}

bool ScriptStackElementStep::BackupStep() {
    if (!mStarted) return false;
    mStarted = false;
    return true;
}

void ScriptStackElementStep::GetName(unistring& name) const {
    name = mName.empty() ? DBResource::GetResourceString(kTextGroup, kUnnamedStepText, 1) : mName;
}

void ScriptStackElementStep::GetDisplayString(unistring& text, bool) const {
    GetName(text);
    text += L" ( ";
    text += FileNameOf(mFileUser);
    text += L" )";
}

}  // namespace Quarn
