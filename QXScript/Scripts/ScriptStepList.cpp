/*
 * Loads, saves and repairs a list of script steps stored as consecutive fixed-size records in one
 * stream. Load marks the list as loaded, and Unload relies on that mark to drop the steps and
 * release the data position once.
 */
#include "QXScript/Scripts/ScriptStepList.h"

#include <algorithm>

#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

ScriptStepList::~ScriptStepList() { Unload(); }

void ScriptStepList::Load(HBPosition& position, const HBAbstractKey& key) {
    mSteps.clear();
    HBCharIStream stream(position, key);
    if (stream.Kind() != HBCharIStreamBuffer::kAbsent && stream.good()) {
        // Rounds down, so 60 bytes give two records and the 4 left over are ignored.
        const uint64_t records = std::min<uint64_t>(stream.SizeOf() / ScriptStep::kStoredSize, kMaxSteps);
        if (Reserve(static_cast<short>(records))) {
            for (size_t i = 0; i < mSteps.size(); ++i) {
                if (!mSteps[i].Read(stream)) {
                    mSteps.resize(i + 1);
                    break;
                }
            }
        } else {
            mSteps.clear();
        }
    }
    // Set even when nothing was stored, so an empty script counts as loaded.
    mLoaded = true;
}

bool ScriptStepList::Save(HBPosition& position, const HBAbstractKey& key) const {
    HBCharOStream stream(position, key);
    bool whole = true;
    for (const ScriptStep& step : mSteps) {
        if (!step.Write(stream)) {
            whole = false;
            break;
        }
    }
    // Flushes even after a failed step, but reports success only if both went well.
    return stream.Flush() && whole;
}

bool ScriptStepList::Reserve(short count) {
    if (count < 0) return false;
    mSteps.resize(size_t(count));
    return mSteps.size() == size_t(count);
}

void ScriptStepList::Unload() {
    if (!mLoaded) return;
    mSteps.clear();
    ReleaseDataPos();
    mLoaded = false;
}

void ScriptStepListIter::SetCurrentIndex(short index) {
    const short count = mList->GetStepCount();
    // With 3 steps, 5 and -2 both become 3, while -1 is kept.
    mIndex = (index < -1 || index >= count) ? count : index;
}

bool ScriptStepListIter::IsStepEnabled(short index) const {
    if (!mList || index < 0 || index >= mList->GetStepCount()) return false;
    return mList->GetStepPtr(index)->GetStepID() > 0;
}

}  // namespace Quarn

namespace Quarn {

bool ScriptStepList::DoRecover(Task& task, RecoverInfo& info) {
    // Keeps the list alive while its steps work with it.
    RefCountedObjPtr<ScriptStepList> hold(this);
    bool repaired = false;
    for (ScriptStep& step : mSteps)
        if (step.DoRecover(task, info, *this)) repaired = true;
    return repaired;
}

}  // namespace Quarn
