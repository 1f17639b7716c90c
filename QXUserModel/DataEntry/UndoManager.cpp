// The typing-undo chain of a window, bounded in states and in snapshot text so that a
// long session of edits to a large field cannot exhaust memory.
#include "QXUserModel/DataEntry/UndoManager.h"

#include <algorithm>
#include <climits>

#include "Support/Text/Text.h"

namespace Quarn {

UndoState::UndoState(UndoOperations operation, const Text& text)
    : mOperation(operation), mText(std::make_unique<Text>(text)) {}

UndoState::~UndoState() = default;

size_t UndoState::GetTextBytes() const { return size_t(mText->GetLength()) * sizeof(unsigned short); }

UndoManager::UndoManager(long maxChainSize, size_t maxTextBytes)
    : mMaxChainSize(int32_t(std::clamp<long>(maxChainSize, 1, INT32_MAX))), mMaxTextBytes(maxTextBytes) {}

UndoManager::~UndoManager() = default;

void UndoManager::DropFrom(size_t index) {
    for (size_t i = index; i < mUndoChain.size(); ++i) mTextBytes -= mUndoChain[i]->GetTextBytes();
    mUndoChain.resize(std::min(index, mUndoChain.size()));
}

void UndoManager::Push(RefCountedObjPtr<UndoState> state) {
    if (!state) return;
    const bool undoing = mPinnedPos != -1;
    // A new edit after an undo discards what could have been redone.
    if (!undoing && mUndoChainPos < mUndoChain.size()) DropFrom(mUndoChainPos);
    if (mUndoChainPos != mUndoChain.size()) return;
    mTextBytes += state->GetTextBytes();
    mUndoChain.push_back(std::move(state));
    ++mUndoChainPos;
    if (undoing) return;
    // The oldest states go first; the position moves down with them.
    size_t drop = 0;
    size_t bytes = mTextBytes;
    while (mUndoChain.size() - drop > 1 &&
           (mUndoChain.size() - drop > size_t(mMaxChainSize) || bytes > mMaxTextBytes)) {
        bytes -= mUndoChain[drop]->GetTextBytes();
        ++drop;
    }
    if (drop != 0) {
        mUndoChain.erase(mUndoChain.begin(), mUndoChain.begin() + std::ptrdiff_t(drop));
        mTextBytes = bytes;
        mUndoChainPos -= uint32_t(drop);
    }
}

bool UndoManager::CanUndo(UndoDirection direction) const {
    switch (direction) {
    case kUndo: return mUndoChainPos != 0;
    case kRedo: return size_t(mUndoChainPos) + 1 < mUndoChain.size();
    default: return false;
    }
}

UndoOperations UndoManager::GetOperation(UndoDirection direction) const {
    switch (direction) {
    case kUndo:
        return mUndoChainPos != 0 && mUndoChainPos <= mUndoChain.size() ? mUndoChain[mUndoChainPos - 1]->GetOperation()
                                                                          : kUndoNone;
    case kRedo: return CanUndo(kRedo) ? mUndoChain[mUndoChainPos]->GetOperation() : kUndoNone;
    default: return kUndoNone;
    }
}

void UndoManager::SetOperation(UndoOperations operation) {
    if (mUndoChainPos == 0 || mPinnedPos != -1 || mUndoChainPos > mUndoChain.size()) return;
    mUndoChain[mUndoChainPos - 1]->SetOperation(operation);
}

RefCountedObjPtr<UndoState> UndoManager::BeginUndo(UndoDirection direction) {
    if (direction == kUndo)
        mPinnedPos = int32_t(mUndoChainPos) - 1;
    else if (direction == kRedo)
        mPinnedPos = int32_t(mUndoChainPos) + 1;
    if (mPinnedPos < 0 || size_t(mPinnedPos) >= mUndoChain.size()) return RefCountedObjPtr<UndoState>();
    return mUndoChain[size_t(mPinnedPos)];
}

void UndoManager::EndUndo() {
    // A pin outside the chain (an undo begun where nothing could be undone) leaves the
    // position where it was.
    if (mPinnedPos >= 0 && size_t(mPinnedPos) <= mUndoChain.size()) mUndoChainPos = uint32_t(mPinnedPos);
    mPinnedPos = -1;
}

void UndoManager::ClearUndo() {
    mUndoChain.clear();
    mTextBytes = 0;
    mUndoChainPos = 0;
    mPinnedPos = -1;
    mUndoDirty = true;
}

}  // namespace Quarn
