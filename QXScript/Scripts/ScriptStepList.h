#pragma once
// A script's steps in running order, loaded into memory, with the item list under which
// the steps keep their parameter items. Stored as one value: the steps' 28-byte stored
// forms one after the other, with no count and no header.

#include <vector>

#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "QXScript/Scripts/ScriptStep.h"

namespace Quarn {

class RecoverInfo;
class Task;

// The step-list value below a script's node.
inline constexpr DBKeyWord KStepList = MakeKeyWord(0x04);

class ScriptStepList : public DBCatalogItemList {
public:
    // Counts and indexes are signed 16-bit: a longer stored list loads its first steps.
    static constexpr short kMaxSteps = 32767;

    explicit ScriptStepList(DBCatalogMember& owner) : DBCatalogItemList(owner) {}
    ~ScriptStepList() override;

    // A missing value loads as an empty list; a partial record at the end is ignored.
    void Load(HBPosition& position, const HBAbstractKey& key);
    // True when every step was stored.
    bool Save(HBPosition& position, const HBAbstractKey& key) const;
    // Exactly count steps; appended steps are empty records.
    bool Reserve(short count);
    void Unload();
    bool IsLoaded() const { return mLoaded; }
    // Lists that are built in memory rather than loaded.
    void SetLoaded() { mLoaded = true; }
    short GetStepCount() const { return static_cast<short>(mSteps.size()); }
    // The caller keeps the index from 0 to count - 1.
    ScriptStep* GetStepPtr(short index) { return &mSteps[size_t(index)]; }
    const ScriptStep* GetStepPtr(short index) const { return &mSteps[size_t(index)]; }
    // Recovers every step; true when any was repaired.
    bool DoRecover(Task& task, RecoverInfo& info);

private:
    std::vector<ScriptStep> mSteps;
    bool mLoaded = false;
};

class ScriptStepListIter {
public:
    ScriptStepListIter() = default;
    explicit ScriptStepListIter(ScriptStepList* list) : mList(list) {}
    ScriptStepListIter(const ScriptStepListIter&) = default;
    ScriptStepListIter& operator=(const ScriptStepListIter& other) {
        RefCountedObjPtr<ScriptStepList> keep = other.mList;  // the new list is held before the old goes
        mList = keep;
        mIndex = other.mIndex;
        return *this;
    }

    ScriptStepList* GetList() const { return mList.Get(); }
    short GetCurrentIndex() const { return mIndex; }
    // Below -1 or at the count and beyond: past the end.
    void SetCurrentIndex(short index);
    bool IsStepEnabled(short index) const;

private:
    RefCountedObjPtr<ScriptStepList> mList;
    short mIndex = -1;
};

}  // namespace Quarn
