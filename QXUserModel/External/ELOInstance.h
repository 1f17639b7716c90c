#pragma once
// External layout objects (web viewers and charts) are drawn by the shell, not the engine:
// for every record shown and every such object, the window keeps an instance the shell
// implements. ELO_Instance is its interface; ELOManager keeps one window's instances, a row
// per record keyed by object index, in a recently-used list that update passes prune.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "HBAM/Keys/HBKey.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Numbers/Types.h"
#include "Support/Numbers/Coordinate.h"
#include "Support/Runtime/Errors.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBData;

// How much of an instance's source must be evaluated again: 0 nothing; otherwise the
// lower the number the more (1 is the strongest; data changes ask charts for 3).
using ELO_NeedSourceLevel = int32_t;

// What an instance is given as its source.
class ELO_Source {
public:
    virtual ~ELO_Source() = default;
};

// An evaluated value; the value is borrowed and must outlive the source.
class ELO_DBDataSource : public ELO_Source {
public:
    explicit ELO_DBDataSource(const DBData* data) : mData(data) {}
    const DBData* GetDBData() const { return mData; }

private:
    const DBData* mData;
};

// Parameters the shell's Init reads, filled by the window for one object.
struct ELO_Param {
    void* viewController = nullptr;  // the window's view controller; null unless it is current
    void* view = nullptr;            // the view that shows the object; null unless current
    CoordRect frame;
    CoordRect clip;
    float scaleFactor = 1.0f;
    bool interaction = false;  // bit 0 of the object's flags
    bool notAButton = false;
    bool focused = false;  // the record's object has the focus
};

class DBDataVect;

class ELO_Instance {
public:
    enum : int { kNotSupported = 1502, kCommandUnavailable = 4 };

    virtual ~ELO_Instance() = default;
    virtual void Init(const QuadChar& type, unsigned short index, const ELO_Param& param, void*& view) = 0;
    virtual void FinishInitIfNeeded() {}
    virtual QuadChar GetObjID() const = 0;
    virtual void Reset() {}
    virtual void ResetSuperView(void*) {}
    virtual void SetNeedSourceLevel(ELO_NeedSourceLevel, bool) {}
    virtual bool ForceRefresh() { return false; }
    virtual bool IsInitFinished() { return true; }
    virtual void SetForceRefresh(bool) {}
    virtual ELO_NeedSourceLevel GetNeedSourceLevel() const { return 0; }
    virtual bool IsChanged() const { return false; }
    virtual void SetIsChanged(bool) {}
    virtual void SetSource(std::unique_ptr<ELO_Source> source, bool check) { (void)source, (void)check; }
    virtual void GetSource(DBData&) const {}
    virtual void GetContent(DBData&) const {}
    virtual void SetVisible(bool) {}
    virtual bool IsVisible() const { return false; }
    virtual void SetScaleFactor(float) {}
    virtual void SetFocus(bool) {}
    virtual Error GetAttribute(const DBData&, DBData&) const { return Error(kNotSupported); }
    virtual Error SetAttribute(const DBData&, const DBData&) { return Error(kNotSupported); }
    virtual void SendEvent(const void*) {}
    virtual bool HandleEvent(const void*) { return false; }
    virtual Error SendCommand(int, const DBDataVect&) { return Error(kNotSupported); }
    virtual int GetCommandStatus(int) const { return kCommandUnavailable; }
    virtual bool IsWantsOnIdle() const { return false; }
    // A time slice in seconds.
    virtual void DoOnIdle(float) {}
    virtual void Move(const CoordRect&, const CoordRect&) {}
    virtual void DrawStatic(void*, const CoordRect&, const CoordRect&) {}
    virtual void Draw() {}
    virtual void Invalidate() {}
    virtual int GetTooltipsFromHotSpot(int, unistring& tip) {
        tip.clear();
        return 0;
    }
    virtual short GetHotSpot(CoordPoint) { return 0; }
};

// The instances of one record (of one find request when the id is negative).
class ELORow {
public:
    explicit ELORow(uint64_t id) : mRowID(id) {}
    ELORow(const ELORow&) = delete;
    ELORow& operator=(const ELORow&) = delete;
    ~ELORow() { DeleteAllInstances(); }

    void DeleteInstance(short index);
    void DeleteAllInstances();
    // Finishes the visible instances while the budget lasts; each finished one costs 1.
    void InitInstances(int& budget) const;

    std::map<short, ELO_Instance*> mInstances;
    bool mInUse = true;
    uint64_t mRowID;
    ELORow* mNext = nullptr;
    ELORow* mPrev = nullptr;
};

class ELOManager {
public:
    // Objects in a fixed part (title header, header, footer, title footer).
    static constexpr uint32_t kFixedPartObject = 0x20000;
    static constexpr float kIdleSlice = 0.05f;

    explicit ELOManager(QXWindowModel& window) : mWindow(window) {}
    ELOManager(const ELOManager&) = delete;
    ELOManager& operator=(const ELOManager&) = delete;
    ~ELOManager();

    ELO_Instance* GetInstance(unsigned long long id, short index) const;
    // Takes ownership; an instance already at the index is deleted.
    void SetInstance(unsigned long long id, short index, ELO_Instance* instance);

    void BeginUpdate();
    void MarkRowInUse(unsigned long long id) const;
    void EndUpdate(bool initialise, int budget);

    // One record's row, or every row when id is null.
    void DeleteInstances(const unsigned long long* id);
    void HideInstances(const unsigned long long* id) const;
    void RemoveFindRequestRows();
    void OnLayoutChange() { DeleteInstances(nullptr); }
    void OnModeChange(QXWindowModel::UserMode mode);
    void OnRowSelectionChange(unsigned long long id);
    void ResetSuperViews();
    void DoOnIdle();
    void SetNeedSourceLevel(const HBSerialKey<9>* row, ELO_NeedSourceLevel level, bool force,
                            const QuadChar* type) const;

    uint32_t GetRowCount() const { return mRowCount; }

private:
    uint64_t StoredID(unsigned long long id) const;
    ELORow* FindRow(unsigned long long id) const;
    void MoveToFront(ELORow* row) const;
    void Unlink(ELORow* row) const;
    void DestroyRow(std::map<uint64_t, ELORow*>::iterator it);
    void HideRow(const ELORow& row) const;

    QXWindowModel& mWindow;
    std::map<uint64_t, ELORow*> mRows;
    mutable ELORow* mFirstRow = nullptr;
    mutable ELORow* mLastRow = nullptr;
    mutable uint32_t mRowCount = 0;
};

}  // namespace Quarn
