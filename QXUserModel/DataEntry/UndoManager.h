#pragma once
// The typing-undo history of one window: a chain of snapshots of the focused text, each
// labelled with the operation that followed it, and a position separating what can be
// undone (below it) from what can be redone. The focused object pushes a snapshot before
// each change and restores snapshots on undo and redo; the manager knows nothing of
// fields or windows. Engine thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class Text;

// What an undo or redo would revert or repeat; 0 is no operation. Named in the menus:
// 1 typing, 6 cut, 7 paste, 8 delete, 19 edit; 5 is the restyling after a styled paste.
using UndoOperations = int32_t;
enum : UndoOperations {
    kUndoNone = 0,
    kUndoTyping = 1,
    kUndoStyle = 5,
    kUndoCut = 6,
    kUndoPaste = 7,
    kUndoDelete = 8,
    kUndoEdit = 19,
};

// One snapshot: the text with its styles and selection, and the operation that followed.
class UndoState : public RefCountedObj {
public:
    UndoState(UndoOperations operation, const Text& text);
    ~UndoState() override;
    UndoState(const UndoState&) = delete;
    UndoState& operator=(const UndoState&) = delete;

    UndoOperations GetOperation() const { return mOperation; }
    void SetOperation(UndoOperations operation) { mOperation = operation; }
    const Text& GetText() const { return *mText; }
    // The bytes of snapshot text the state holds, for the chain's bound.
    size_t GetTextBytes() const;

private:
    UndoOperations mOperation;
    std::unique_ptr<Text> mText;
};

class UndoManager {
public:
    enum UndoDirection : int { kUndo = 0, kRedo = 1 };
    // The bound on the snapshot text the chain holds.
    static constexpr size_t kMaxTextBytes = size_t(32) << 20;

    // maxTextBytes bounds the snapshot text (smaller in tests).
    explicit UndoManager(long maxChainSize, size_t maxTextBytes = kMaxTextBytes);
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;
    virtual ~UndoManager();

    // Records a state. A push with no undo in progress first drops what could be redone,
    // and afterwards the oldest states while the chain holds more than its maximum or more
    // than kMaxTextBytes of text (the newest is always kept). During an undo the state is
    // appended only when the position is at the end of the chain.
    void Push(RefCountedObjPtr<UndoState> state);
    bool CanUndo(UndoDirection direction) const;
    UndoOperations GetOperation(UndoDirection direction) const;
    // Relabels the state just below the position, unless nothing is below it or an undo
    // or redo is in progress.
    void SetOperation(UndoOperations operation);
    // Pins the state to restore and returns it; callers check CanUndo first (an index
    // outside the chain gives null).
    RefCountedObjPtr<UndoState> BeginUndo(UndoDirection direction);
    // The position becomes the pinned index.
    void EndUndo();
    void ClearUndo();
    void MakeDirty(bool dirty) { mUndoDirty = dirty; }
    bool IsDirty() const { return mUndoDirty; }

    size_t GetChainSize() const { return mUndoChain.size(); }
    uint32_t GetChainPos() const { return mUndoChainPos; }
    int32_t GetPinnedPos() const { return mPinnedPos; }
    size_t GetTextBytes() const { return mTextBytes; }
    const UndoState* GetState(size_t index) const {
        return index < mUndoChain.size() ? mUndoChain[index].Get() : nullptr;
    }

private:
    void DropFrom(size_t index);

    std::vector<RefCountedObjPtr<UndoState>> mUndoChain;
    uint32_t mUndoChainPos = 0;
    int32_t mMaxChainSize;
    size_t mMaxTextBytes;
    int32_t mPinnedPos = -1;
    bool mUndoDirty = true;
    size_t mTextBytes = 0;
};

}  // namespace Quarn
