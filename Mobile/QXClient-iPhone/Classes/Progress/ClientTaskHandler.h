#pragma once
// The shell's task handler: turns the engine's long operations into the progress panel.
// From a task's kind it picks the panel's message, second line, cancel words, delay and
// count; it shows the panel once the operation has run its delay, refreshes it at most
// twice a second, hands the user's cancel back to the engine as a stop, and drives the
// network activity indicator. No call waits for the main thread while holding the lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Support/Runtime/Task.h"

namespace Quarn {

class TaskProgressViewController;

class ClientTaskHandler : public TaskHandler {
public:
    static constexpr uint32_t kUpdateInterval = 500;  // milliseconds between panel updates

    // One begun task whose kind has a message.
    class TaskStackElement {
    public:
        TaskStackElement(Task* task, const char* supplementalKey, std::string textInsert)
            : mTask(task), mSupplementalKey(supplementalKey), mTextInsert(std::move(textInsert)) {}
        TaskStackElement(const TaskStackElement& other)
            : mTask(other.mTask), mSupplementalKey(other.mSupplementalKey), mTextInsert(other.mTextInsert), mChanged(other.mChanged) {}
        TaskStackElement& operator=(const TaskStackElement&) = delete;

        // The second line, built once from its key and the text insert; none without a key.
        std::optional<std::string> GetSupplementalText();
        void SetTextInsert(std::string text);

        Task* mTask;
        const char* mSupplementalKey;
        std::string mTextInsert;
        std::optional<std::string> mSupplementalText;
        bool mChanged = true;
    };

    ClientTaskHandler() = default;
    ~ClientTaskHandler() override;

    void Begin(Task& task, const unistring* title) override;
    void Reset(Task& task, const unistring* title) override;
    void End(Task& task) override;
    // Asked as often as an engine loop turns. With nothing due (no panel to make, none to
    // refresh) only the panel's cancel is looked at, and the clock is read about once a
    // tick of it: the calls skipped are as many as went by within one tick last time.
    bool Continue(Task& task) override {
        if (mQuietUntilValid.load(std::memory_order_acquire)) {
            const uint32_t skip = mSkipClockReads.load(std::memory_order_relaxed);
            if (skip > 0) {
                mSkipClockReads.store(skip - 1, std::memory_order_relaxed);
                return ContinueQuietly(task);
            }
            if (NothingDueYet()) return ContinueQuietly(task);
        }
        return ContinueAndUpdate(task);
    }
    void OnStartNetworkingActivity() override;
    void OnEndNetworkingActivity() override;

    // Main thread: passed to the panel, without the handler's lock.
    void NotifyRotationWillOccur(int orientation, double duration);
    void NotifyRotationDidOccur(int orientation);

    std::string GetMessageText();
    void SetMessageTextId(Task* task, const char* key);
    void SetMessageText(const std::string& text);
    void SetParamText(const unistring* text);
    void RemoveView();

    // The panel while it is shown (tests and the rotation relays).
    std::shared_ptr<TaskProgressViewController> panel() const;
    size_t StackDepth() const;
    const char* MessageKey() const;

    // The localized text of a key (cached).
    static std::string Localized(const char* key);

private:
    struct Kind {
        const char* message = nullptr;
        const char* supplemental = nullptr;
        const char* cancel = "kSlideToCancel";
        uint32_t delay = 1000;
        uint32_t options = 0;
        bool outermostOnly = false;
    };
    static Kind KindOf(const Task& task);
    void SetPanel(std::shared_ptr<TaskProgressViewController> panel);
    std::shared_ptr<TaskProgressViewController> TakePanel();

    // Marks the state changed: the next Continue takes the lock and looks again.
    void Recheck() {
        mQuietUntilValid.store(false, std::memory_order_relaxed);
        mSkipClockReads.store(0, std::memory_order_relaxed);
    }
    bool ContinueQuietly(Task& task) {
        if (TaskProgressViewController* quiet = mQuietPanel.load(std::memory_order_relaxed); quiet && IsCancelled(*quiet))
            mCancelled.store(true);
        return TaskHandler::Continue(task);
    }
    static bool IsCancelled(const TaskProgressViewController& panel);
    // Reads the clock: true while it is before mQuietUntil. Sets how many calls to skip
    // before the next reading.
    bool NothingDueYet();
    bool ContinueAndUpdate(Task& task);

    mutable std::recursive_mutex mLock;
    // The common Continue, with nothing due before mQuietUntil (no panel to make, none to
    // refresh), reads these without the lock: the panel's cancel is all it can bring.
    std::atomic<bool> mQuietUntilValid{false};
    std::atomic<uint32_t> mQuietUntil{0};
    std::atomic<TaskProgressViewController*> mQuietPanel{nullptr};
    // Calls still to answer without reading the clock (of the mSkipGranted the last
    // reading allowed), and what the readings learn: the tick last read, the calls counted
    // since it changed, and how many went by in the last whole tick. Owner thread and
    // timer thread may race here: a lost count only moves a reading by a call or two.
    static constexpr uint32_t kMostClockReadsSkipped = 63;
    std::atomic<uint32_t> mSkipClockReads{0};
    std::atomic<uint32_t> mSkipGranted{0};
    std::atomic<uint32_t> mLastClockTick{0};
    std::atomic<uint32_t> mCallsThisTick{0};
    std::atomic<uint32_t> mCallsLastTick{0};
    // The panel pointer alone, so that the rotation relays reach it without mLock.
    mutable std::mutex mPanelLock;
    std::shared_ptr<TaskProgressViewController> mPanel;
    const char* mCancelMessageKey = nullptr;
    Task* mMessageTask = nullptr;
    const char* mMessageKey = nullptr;
    std::optional<std::string> mMessageText;
    uint32_t mOptions = 0;
    std::optional<std::string> mParamText;
    uint32_t mBeginTick = 0;
    uint32_t mDelay = 0;
    uint32_t mLastUpdateTick = 0;
    std::vector<TaskStackElement> mTaskStack;
    bool mSupplementalChanged = false;
    bool mCreating = false;
};

}  // namespace Quarn
