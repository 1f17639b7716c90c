#pragma once
// The user actions of windows and sessions that a trigger script may veto. The operation
// that met the trigger stops with 3000 and hands one of these to the script runtime, which
// performs it once the trigger script has ended, unless the script's result cancels it.
// Errors of the replayed data-entry operations go to the session's HandleError; those of
// mode, layout, save-field and close replays are dropped.

#include <cstdint>

#include "HBAM/Keys/HBKey.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"

namespace Quarn {

class DBSortSpec;
class QXSession;

class CommitTrigger : public TriggerAction {
public:
    DBError PerformAction(QXWindowModel& window) override;
};

// Reverts without asking: the first call asked already.
class AbortTrigger : public TriggerAction {
public:
    DBError PerformAction(QXWindowModel& window) override;
};

// Deletes the record (or the portal row) without asking.
class DeleteRowTrigger : public TriggerAction {
public:
    explicit DeleteRowTrigger(bool portalRow) : mDeletePortalRow(portalRow) {}
    DBError PerformAction(QXWindowModel& window) override;
    bool mDeletePortalRow;
};

// A find, constrain or extend, captured with the focus of its start. Performed by the
// found-set operations' FindRecords, which defines PerformAction beside it.
class FindRecordsTrigger : public TriggerAction {
public:
    FindRecordsTrigger(bool constrain, bool extend, int stage = 0)
        : mConstrain(constrain), mExtend(extend), mStage(stage) {}
    DBError PerformAction(QXWindowModel& window) override;
    bool mConstrain;
    bool mExtend;
    // The retry stage it reached, for a find made outside any frame.
    int mStage;
};

// A sort with its own copy of the order (null: none was passed), which it owns.
// PerformAction is defined with SortRecords.
class SortRecordsTrigger : public TriggerAction {
public:
    SortRecordsTrigger(DBSortSpec* spec, bool ask) : mSortSpec(spec), mAsk(ask) {}
    ~SortRecordsTrigger() override { DestroySortSpec(mSortSpec); }
    DBError PerformAction(QXWindowModel& window) override;
    DBSortSpec* mSortSpec;
    bool mAsk;

private:
    static void DestroySortSpec(DBSortSpec* spec);
};

// A move of the focus to an object, optionally at a record offset (-1: the current
// record). A pending one is also taken by the next GotoNextObject.
class GotoObjectTrigger : public TriggerAction {
public:
    GotoObjectTrigger(short object, short repetition, long long portalRow, long long recordOffset)
        : mObjIndex(object), mRepetition(repetition), mPortalRow(portalRow), mRecordOffset(recordOffset) {}
    DBError PerformAction(QXWindowModel& window) override;
    virtual DBError GotoObject(QXWindowModel& window);
    short mObjIndex;
    short mRepetition;
    long long mPortalRow;
    long long mRecordOffset;
};

// A move to the next (or previous) object, captured with the focus of its start.
class GotoNextObjectTrigger : public TriggerAction {
public:
    GotoNextObjectTrigger(bool retry, bool forward, bool fieldsOnly, bool scriptEntry)
        : mRetry(retry), mForward(forward), mFieldsOnly(fieldsOnly), mScriptEntry(scriptEntry) {}
    DBError PerformAction(QXWindowModel& window) override;
    bool mRetry;
    bool mForward;
    bool mFieldsOnly;
    bool mScriptEntry;
};

// Saves the focused field again; only while the save trigger's flag still masks the
// window (a reset focus cleared it, and the field it was for is gone).
class SaveFieldTrigger : public TriggerAction {
public:
    static constexpr uint32_t kSaveFlag = 0x2000;
    DBError PerformAction(QXWindowModel& window) override;
};

class SetUserModeTrigger : public TriggerAction {
public:
    explicit SetUserModeTrigger(int mode) : mMode(mode) {}
    DBError PerformAction(QXWindowModel& window) override;
    int mMode;  // a QXWindowModel::UserMode
};

class GotoLayoutTrigger : public TriggerAction {
public:
    GotoLayoutTrigger(const HBAbstractKey& layout, bool runTriggers) : mRunTriggers(runTriggers) {
        mLayoutKey = layout;
    }
    DBError PerformAction(QXWindowModel& window) override;
    HBSerialKey<7> mLayoutKey{std::in_place, 0};
    bool mRunTriggers;
};

// Closes the window again; when the window is gone, closes its file instead, but only when
// it was the file's last window.
class CloseWindowTrigger : public TriggerAction {
public:
    explicit CloseWindowTrigger(bool closeFile) : mCloseFile(closeFile) {}
    DBError PerformAction(QXWindowModel& window) override;
    DBError PerformAction(QXFileUser* fileUser) override;
    bool mCloseFile;
};

class CloseFileTrigger : public TriggerAction {
public:
    DBError PerformAction(QXWindowModel& window) override;
    DBError PerformAction(QXFileUser* fileUser) override;
};

class CloseAllFilesTrigger : public TriggerAction {
public:
    explicit CloseAllFilesTrigger(QXSession& session) : mSession(&session) {}
    DBError PerformAction(QXWindowModel& window) override;
    DBError PerformAction(QXFileUser* fileUser) override;
    QXSession* mSession;  // not owned
};

}  // namespace Quarn
