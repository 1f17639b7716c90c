// The typing-undo chain: its undo and redo positions as the focused object drives them,
// relabelling, the bounds in states and in snapshot text, and a random walk of edits,
// undos and redos against a two-stack model of undo.
#include "QXUserModel/DataEntry/UndoManager.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "Support/Text/Text.h"

namespace Quarn {
namespace {

// Narrows each UTF-16 unit to one char, so it is exact only for ASCII; the tests here use nothing
// but letters and digits.
std::string Chars(const Text& text) {
    std::string out;
    const TextBuffer& buffer = text.GetTextBuffer();
    for (unsigned long i = 0; i < text.GetLength(); ++i) out.push_back(char(buffer.GetChar(i)));
    return out;
}

// Widens each char to one UTF-16 unit, so a snapshot of n characters takes 2n bytes. The tests of
// the byte bound count on that.
Text Make(const std::string& chars) {
    std::u16string units(chars.begin(), chars.end());
    Text text;
    (void)text.Set(reinterpret_cast<const unsigned short*>(units.data()), units.size());
    return text;
}

RefCountedObjPtr<UndoState> State(UndoOperations op, const std::string& chars) {
    return RefCountedObjPtr<UndoState>(new UndoState(op, Make(chars)));
}

// Drives the manager as the focused object does: a snapshot of the current text before
// each change, and one more pushed by the bracket around each restore.
struct Driver {
    explicit Driver(long max, size_t bytes = UndoManager::kMaxTextBytes) : undo(max, bytes) {}
    // The snapshot is the text before the change, so it must be pushed before current is
    // overwritten. Its label names the change that followed it.
    void Edit(UndoOperations op, const std::string& next) {
        undo.Push(State(op, current));
        current = next;
    }
    // Returns false with current and the chain untouched when there is nothing to restore in that
    // direction.
    bool Restore(UndoManager::UndoDirection direction) {
        if (!undo.CanUndo(direction)) return false;
        const RefCountedObjPtr<UndoState> state = undo.BeginUndo(direction);
        // Pushed between BeginUndo and EndUndo, this must still be the text being left, so that a
        // first undo from the end of the chain can be redone. It reuses the restored state's
        // operation, so undoing a paste is offered again as redoing a paste.
        undo.Push(State(state->GetOperation(), current));
        current = Chars(state->GetText());
        undo.EndUndo();
        return true;
    }
    UndoManager undo;
    std::string current;
};

TEST(UndoManager, NewManagerHasNothingToUndoOrRelabel) {
    UndoManager undo(100);
    EXPECT_FALSE(undo.CanUndo(UndoManager::kUndo));
    EXPECT_FALSE(undo.CanUndo(UndoManager::kRedo));
    // A value that is neither direction is refused as well.
    EXPECT_FALSE(undo.CanUndo(UndoManager::UndoDirection(2)));
    EXPECT_EQ(undo.GetOperation(UndoManager::kUndo), kUndoNone);
    EXPECT_EQ(undo.GetOperation(UndoManager::kRedo), kUndoNone);
    // With no state to relabel, the call must not create one.
    undo.SetOperation(kUndoPaste);
    EXPECT_EQ(undo.GetChainSize(), 0u);
    EXPECT_TRUE(undo.IsDirty());
    // An undo begun where nothing can be undone restores nothing and moves nothing.
    EXPECT_FALSE(undo.BeginUndo(UndoManager::kUndo));
    undo.EndUndo();
    EXPECT_EQ(undo.GetChainPos(), 0u);
    // -1 means that no undo is in progress.
    EXPECT_EQ(undo.GetPinnedPos(), -1);
}

// The edits leave "", "a", "ab" in the chain at position 3, with "abc" only in current. The undo
// appends "abc" and moves to 2, the index of the restored "ab". The next undo takes its label from
// state 1, the text before the cut.
TEST(UndoManager, UndoAppendsTheCurrentTextAndRedoRestoresIt) {
    Driver d(100);
    d.Edit(kUndoTyping, "a");
    d.Edit(kUndoCut, "ab");
    d.Edit(kUndoPaste, "abc");
    EXPECT_EQ(d.undo.GetChainPos(), 3u);
    EXPECT_EQ(d.undo.GetOperation(UndoManager::kUndo), kUndoPaste);
    ASSERT_TRUE(d.Restore(UndoManager::kUndo));
    EXPECT_EQ(d.current, "ab");
    EXPECT_EQ(d.undo.GetChainSize(), 4u);
    EXPECT_EQ(d.undo.GetChainPos(), 2u);
    EXPECT_TRUE(d.undo.CanUndo(UndoManager::kRedo));
    EXPECT_EQ(d.undo.GetOperation(UndoManager::kRedo), kUndoPaste);
    EXPECT_EQ(d.undo.GetOperation(UndoManager::kUndo), kUndoCut);
    ASSERT_TRUE(d.Restore(UndoManager::kRedo));
    EXPECT_EQ(d.current, "abc");
    // The push of the redo was not recorded.
    EXPECT_EQ(d.undo.GetChainSize(), 4u);
    EXPECT_EQ(d.undo.GetChainPos(), 3u);
    EXPECT_FALSE(d.undo.CanUndo(UndoManager::kRedo));
}

TEST(UndoManager, EditAfterUndosDropsWhatCouldBeRedone) {
    Driver d(100);
    d.Edit(kUndoTyping, "1");
    d.Edit(kUndoTyping, "12");
    d.Edit(kUndoTyping, "123");
    ASSERT_TRUE(d.Restore(UndoManager::kUndo));
    ASSERT_TRUE(d.Restore(UndoManager::kUndo));
    EXPECT_EQ(d.current, "1");
    EXPECT_EQ(d.undo.GetChainPos(), 1u);
    d.Edit(kUndoDelete, "");
    // Before this edit the chain was "", "1", "12", "123" at position 1. Everything from index 1
    // on goes, then "1" is pushed with the delete label, giving two states.
    EXPECT_EQ(d.undo.GetChainSize(), 2u);
    EXPECT_EQ(d.undo.GetChainPos(), 2u);
    EXPECT_EQ(Chars(d.undo.GetState(1)->GetText()), "1");
    EXPECT_EQ(d.undo.GetState(1)->GetOperation(), kUndoDelete);
    EXPECT_FALSE(d.undo.CanUndo(UndoManager::kRedo));
}

TEST(UndoManager, SetOperationRelabelsOnlyOutsideAnUndo) {
    UndoManager undo(100);
    undo.Push(State(kUndoTyping, "a"));
    undo.Push(State(kUndoTyping, "b"));
    undo.SetOperation(kUndoEdit);
    EXPECT_EQ(undo.GetState(1)->GetOperation(), kUndoEdit);
    const RefCountedObjPtr<UndoState> pinned = undo.BeginUndo(UndoManager::kUndo);
    // Between BeginUndo and EndUndo a new label is ignored: both states keep theirs.
    undo.SetOperation(kUndoCut);
    EXPECT_EQ(undo.GetState(0)->GetOperation(), kUndoTyping);
    EXPECT_EQ(undo.GetState(1)->GetOperation(), kUndoEdit);
    undo.EndUndo();
    undo.ClearUndo();
    EXPECT_EQ(undo.GetChainSize(), 0u);
    EXPECT_EQ(undo.GetChainPos(), 0u);
    EXPECT_TRUE(undo.IsDirty());
    // The state handed out outlives the chain that held it.
    EXPECT_EQ(Chars(pinned->GetText()), "b");
}

TEST(UndoManager, OldestStatesGoBeyondTheMaximum) {
    Driver d(100);
    for (int i = 0; i < 150; ++i) d.Edit(kUndoTyping, std::to_string(i));
    EXPECT_EQ(d.undo.GetChainSize(), 100u);
    EXPECT_EQ(d.undo.GetChainPos(), 100u);
    // The oldest kept is the text before edit 50.
    EXPECT_EQ(Chars(d.undo.GetState(0)->GetText()), "49");
    // During an undo the chain may hold one state more.
    ASSERT_TRUE(d.Restore(UndoManager::kUndo));
    // The undo appends "149", the text being left, without dropping an old state, and restores
    // "148", the text before the last edit.
    EXPECT_EQ(d.undo.GetChainSize(), 101u);
    EXPECT_EQ(d.current, "148");
}

TEST(UndoManager, ThousandPushesOfAMebibyteStayInBounds) {
    UndoManager undo(100);
    const std::string big(512 * 1024, 'x');  // 1 MiB of UTF-16
    const Text text = Make(big);
    for (int i = 0; i < 1000; ++i) {
        undo.Push(RefCountedObjPtr<UndoState>(new UndoState(kUndoTyping, text)));
        ASSERT_LE(undo.GetTextBytes(), UndoManager::kMaxTextBytes);
        // Dropping an old state must lower the position with it, or the position would point past
        // the end.
        ASSERT_EQ(undo.GetChainPos(), undo.GetChainSize());
    }
    // The byte bound takes effect long before the 100 states do. Each state counts its full 1 MiB,
    // though all are built from the same Text.
    EXPECT_EQ(undo.GetChainSize(), 32u);
}

TEST(UndoManager, NewestStateIsKeptEvenAboveTheTextBound) {
    UndoManager undo(100, 64);
    undo.Push(State(kUndoTyping, "short"));
    // Together the two take 10 + 80 = 90 bytes, over 64, so "short" goes. The remaining 80 are
    // still too many, but the last state is never dropped.
    undo.Push(State(kUndoPaste, std::string(40, 'y')));  // 80 bytes alone
    EXPECT_EQ(undo.GetChainSize(), 1u);
    EXPECT_EQ(undo.GetChainPos(), 1u);
    EXPECT_EQ(undo.GetOperation(UndoManager::kUndo), kUndoPaste);
}

// Undo as two stacks of texts: what undo restores and redo restores again, with the
// oldest undo entries dropped past the bounds.
TEST(UndoManager, RandomWalkMatchesTwoStackModel) {
    const unsigned seed = 20261219;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Both bounds are small enough to be met often: three texts of 11 characters make 66 bytes and
    // pass the byte bound, while shorter ones reach the count of 7 first.
    constexpr long kMax = 7;
    constexpr size_t kBytes = 64;  // 32 characters of snapshot text
    Driver d(kMax, kBytes);
    std::deque<std::string> undoStack;
    std::vector<std::string> redoStack;
    auto bytes = [&] {
        size_t n = 0;
        for (const std::string& s : undoStack) n += s.size() * 2;
        return n;
    };
    for (int step = 0; step < 4000; ++step) {
        // 0 to 4 edit, 5 to 7 undo, 8 redoes; 9 redoes too, except for one draw in eight, which
        // clears the chain.
        const int action = int(random() % 10);
        if (action < 5) {
            const std::string next(random() % 12, char('a' + random() % 26));
            undoStack.push_back(d.current);
            redoStack.clear();
            // Trimming is needed only after an edit. A redo just puts back an entry that an
            // earlier undo took off, so the undo stack cannot outgrow what already fitted.
            while (undoStack.size() > 1 && (undoStack.size() > size_t(kMax) || bytes() > kBytes))
                undoStack.pop_front();
            d.Edit(kUndoTyping, next);
        } else if (action < 8) {
            const bool can = !undoStack.empty();
            // Compared on empty stacks too, so the manager must also refuse exactly when the model
            // has nothing left.
            ASSERT_EQ(d.undo.CanUndo(UndoManager::kUndo), can) << "step " << step;
            if (can) {
                redoStack.push_back(d.current);
                const std::string expected = undoStack.back();
                undoStack.pop_back();
                ASSERT_TRUE(d.Restore(UndoManager::kUndo));
                ASSERT_EQ(d.current, expected) << "step " << step;
            }
        } else if (action == 8 || random() % 8 != 0) {
            const bool can = !redoStack.empty();
            ASSERT_EQ(d.undo.CanUndo(UndoManager::kRedo), can) << "step " << step;
            if (can) {
                undoStack.push_back(d.current);
                const std::string expected = redoStack.back();
                redoStack.pop_back();
                ASSERT_TRUE(d.Restore(UndoManager::kRedo));
                ASSERT_EQ(d.current, expected) << "step " << step;
            }
        } else {
            // Clearing forgets the history but not the text: current stays, and the next edit
            // snapshots it.
            d.undo.ClearUndo();
            undoStack.clear();
            redoStack.clear();
        }
        ASSERT_EQ(d.undo.GetPinnedPos(), -1);
        ASSERT_LE(d.undo.GetChainPos(), d.undo.GetChainSize());
        // After an undo the chain holds the undo texts, the current text and the redo texts: with
        // two edits still undoable and one redoable, 2 + 1 + 1 = 4 states.
        ASSERT_LE(d.undo.GetChainSize(), size_t(kMax) + 1 + redoStack.size()) << "step " << step;
    }
}

}  // namespace
}  // namespace Quarn
