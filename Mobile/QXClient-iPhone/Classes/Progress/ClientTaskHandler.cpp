/*
 * Answers the engine's Begin, Reset, Continue and End calls by keeping a stack of tasks that have
 * a message and showing one progress panel for them. The outermost task fixes the message, delay
 * and cancel words; the top of the stack supplies the second line and the progress values.
 * ContinueAndUpdate creates the panel and refreshes it, and the End of the last task takes it
 * away. mLock guards the stack and the texts, mPanelLock the panel pointer alone, and the atomics
 * let Continue return early without either lock. Changes to the stack call Recheck so that the
 * next Continue looks again.
 */
#include "Mobile/QXClient-iPhone/Classes/Progress/ClientTaskHandler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/ShellClock.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Progress/TaskProgressViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "Platform/UI/StatusBar.h"
#include "Platform/UI/Texts.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// Two null keys count as equal and a null never equals a real key, so strcmp is not handed a null.
bool SameKey(const char* a, const char* b) { return a && b ? std::strcmp(a, b) == 0 : a == b; }

// The step that saves a copy of the file, and its flag for a copy to be sent by e-mail.
constexpr int kSaveACopyAsStep = 37;
constexpr int32_t kSaveACopyToEmail = 0x40000000;

std::string TitleText(const unistring* text) { return text ? StringWithUnistring(*text) : std::string(); }

// The key's text with the insert in place of its one argument.
std::string FormatWithInsert(const std::string& format, const std::string& insert) {
    // The insert is appended without being scanned again, so a placeholder inside a title stays
    // literal: "a %@ b" with "X%@" gives "a X%@ b". Near the end of the format, compare just sees
    // fewer characters and fails to match.
    std::string out;
    for (size_t i = 0; i < format.size();) {
        if (format.compare(i, 2, "%@") == 0) {
            out += insert;
            i += 2;
        } else if (format.compare(i, 4, "%1$@") == 0) {
            out += insert;
            i += 4;
        } else {
            out += format[i++];
        }
    }
    return out;
}

}  // namespace

// A text is looked up at its first use and kept for the life of the process. The cache has its own
// lock because this is static and cannot use a handler's mLock. A null key gives an empty text and
// is not cached.
std::string ClientTaskHandler::Localized(const char* key) {
    static std::mutex lock;
    static std::map<std::string, std::string> cache;
    if (!key) return "";
    std::lock_guard guard(lock);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, Platform::UI::LocalizedString(key)).first;
    return it->second;
}

std::optional<std::string> ClientTaskHandler::TaskStackElement::GetSupplementalText() {
    if (!mSupplementalText) {
        // While mChanged is set the text is still unbuilt, so building it also clears the mark.
        // Without a key there is nothing to store, and the result stays nullopt.
        if (mSupplementalKey) mSupplementalText = FormatWithInsert(Localized(mSupplementalKey), mTextInsert);
        mChanged = false;
    }
    return mSupplementalText;
}

void ClientTaskHandler::TaskStackElement::SetTextInsert(std::string text) {
    mTextInsert = std::move(text);
    // Dropping the built text makes the next GetSupplementalText format it again with the new
    // insert; mChanged tells ContinueAndUpdate to pass it to the panel.
    mSupplementalText.reset();
    mChanged = true;
}

ClientTaskHandler::~ClientTaskHandler() { RemoveView(); }

// Sets just what differs from the defaults in Kind. A null message means the task gets no panel
// and no stack entry. Where message and supplemental are the same key, the panel's second line is
// left empty, so the words do not appear twice.
ClientTaskHandler::Kind ClientTaskHandler::KindOf(const Task& task) {
    Kind k;
    switch (task.mTaskID) {
        case 4:
        case 147: {
            k.message = "kTaskCopyFile_save";
            ScriptRuntime* runtime = gAppDelegate ? gAppDelegate->scriptRuntime() : nullptr;
            // The sign of the step ID is ignored: 37 and -37 both match.
            if (runtime && runtime->IsRunning() && std::abs(int(runtime->GetCurrentStepID())) == kSaveACopyAsStep &&
                (runtime->GetCurrentStepFlags() & kSaveACopyToEmail))
                k.message = "kTaskCopyFile_email";
            break;
        }
        case 5: k.message = "kTaskIndexMetaTree"; k.cancel = "kSkipCancel"; break;
        case 6:
        case 7: k.message = "kVerify1"; k.supplemental = "kVerify2"; break;
        case 113:
        case 115: k.message = "kTaskCompactFile1"; k.supplemental = "kTaskCompactFile2"; break;
        case 131: k.message = "kTaskIndexMetaTree"; k.supplemental = "kTaskIndexMetaTree"; break;
        case 142: k.message = "kTaskAbortTransaction"; k.supplemental = "kTaskAbortTransaction"; break;
        case 171:
        case 300: k.message = "kTaskOpenFile"; break;
        case 175: k.message = "kCopyRecordProgress"; break;
        case 181: k.message = "kRequestingLocation"; break;
        case 301: k.message = "kImportRecordsProgress"; break;
        // With no delay the panel is due at the first Continue after Begin, not after the usual
        // 1000 ms.
        case 302: k.message = "kTaskSaveAsPDF"; k.delay = 0; break;
        case 304: k.message = "kTaskPageLayout"; break;
        // This kind and the other outermostOnly ones are not pushed when a message is already up.
        // Their End then finds another task on top and changes nothing.
        case 130: k.message = "kTaskSortMetaTree"; k.outermostOnly = true; break;
        case 135: k.message = "kTaskAggregate"; k.outermostOnly = true; break;
        case 137: k.message = "kTaskFind"; k.outermostOnly = true; break;
        case 138: k.message = "kTaskFindRemote"; k.outermostOnly = true; break;
        case 139: k.message = "kTaskDeleteRecords"; k.supplemental = "kTaskDeleteRecords"; k.outermostOnly = true; break;
        case 140:
            k.message = "kTaskDeleteRecordSet";
            k.cancel = "kSlideToStop";
            k.options = TaskProgressViewController::kShowCountDone;
            k.outermostOnly = true;
            break;
        case 160: k.message = "kTaskRecordsToProcess"; k.cancel = "kSlideToStop"; k.outermostOnly = true; break;
        default: break;  // 8, 149 and every other kind: no message
    }
    return k;
}

// The helpers called from here take mLock again, which works because it is recursive. A task's
// mCancellable is settled before its kind is looked at, so it also holds for tasks without a
// message.
void ClientTaskHandler::Begin(Task& task, const unistring* title) {
    std::lock_guard guard(mLock);
    Recheck();
    // A script that may not be stopped, or one about to run, leaves its operations no cancel.
    if (ScriptRuntime* runtime = gAppDelegate ? gAppDelegate->scriptRuntime() : nullptr)
        if (runtime->IsRunning() && (!runtime->GetAllowUserAbort() || runtime->IsStartPending())) task.mCancellable = false;
    const Kind kind = KindOf(task);
    if (!kind.message) return;
    if (kind.outermostOnly && mMessageKey) return;
    // A nested task is pushed even though the message stays with the outermost one: its second
    // line and its progress show while it is on top.
    mSupplementalChanged = true;
    mTaskStack.emplace_back(&task, kind.supplemental, TitleText(title));
    if (mMessageKey) return;
    mDelay = kind.delay;
    SetMessageTextId(&task, kind.message);
    mOptions = kind.options;
    mCancelMessageKey = kind.cancel;
    // The delay counts from the outermost task; nested tasks return above and do not restart it.
    mBeginTick = ShellTickCount();
    SetParamText(title);
}

// A null title leaves everything as it was. A title for a task that is not on top still replaces
// the message, but no stack element's insert.
void ClientTaskHandler::Reset(Task& task, const unistring* title) {
    if (!title) return;
    std::lock_guard guard(mLock);
    Recheck();
    if (mTaskStack.empty()) return;
    if (mTaskStack.back().mTask == &task) mTaskStack.back().SetTextInsert(TitleText(title));
    SetMessageText(TitleText(title));
}

// Tasks must end in the reverse order of their Begin; an End for a task that is not on top is
// ignored.
void ClientTaskHandler::End(Task& task) {
    std::lock_guard guard(mLock);
    Recheck();
    if (mTaskStack.empty() || mTaskStack.back().mTask != &task) return;
    // Clearing the message also tells a ContinueAndUpdate that is still making a panel, with the
    // lock released, to dismiss it instead of keeping it.
    if (mTaskStack.size() == 1) {
        SetMessageTextId(nullptr, nullptr);
        RemoveView();
    }
    mTaskStack.pop_back();
    // The task now on top has its own second line, which the next refresh must send.
    mSupplementalChanged = true;
}

// Defined here because the header only forward-declares the panel's class and cannot call its
// methods inline.
bool ClientTaskHandler::IsCancelled(const TaskProgressViewController& panel) { return panel.isCancelled(); }

bool ClientTaskHandler::NothingDueYet() {
    const uint32_t now = ShellTickCount();
    // The signed difference survives the tick counter's wrap: with now 0xFFFFFFF0 and a deadline
    // of 0x10 it is -32, so still quiet.
    const bool quiet = int32_t(now - mQuietUntil.load(std::memory_order_relaxed)) < 0;
    // The tests' clock moves only when stepped: it is read at every call.
    if (ShellClockIsStepped()) return quiet;
    // The calls since the tick last changed: those read here and those skipped between.
    uint32_t calls = mCallsThisTick.load(std::memory_order_relaxed) + mSkipGranted.load(std::memory_order_relaxed) + 1;
    // At a new tick the count becomes the estimate for the next one. If 4 skips were granted and
    // this is the next call, 0 + 4 + 1 gives 5, and 4 are granted again. If the tick has not
    // changed, the count grows instead, to 10 at the next reading, and the estimate follows it up
    // to the limit of 64.
    if (now != mLastClockTick.load(std::memory_order_relaxed)) {
        mLastClockTick.store(now, std::memory_order_relaxed);
        mCallsLastTick.store(std::min<uint32_t>(calls, kMostClockReadsSkipped + 1), std::memory_order_relaxed);
        calls = 0;
    }
    mCallsThisTick.store(calls, std::memory_order_relaxed);
    // One reading a tick: the calls of a tick but this one go by unread.
    const uint32_t skip = quiet ? std::max<uint32_t>(mCallsLastTick.load(std::memory_order_relaxed), 1) - 1 : 0;
    // Continue counts mSkipClockReads down, while mSkipGranted keeps the full number for the sum
    // at the next reading.
    mSkipGranted.store(skip, std::memory_order_relaxed);
    mSkipClockReads.store(skip, std::memory_order_relaxed);
    return quiet;
}

bool ClientTaskHandler::ContinueAndUpdate(Task& task) {
    // The lock is released twice below. Since unlock drops one level of a recursive mutex, the
    // caller must not already hold mLock.
    std::unique_lock lock(mLock);
    std::shared_ptr<TaskProgressViewController> shown = panel();
    if (mMessageKey && !mTaskStack.empty()) {
        const uint32_t now = ShellTickCount();
        Task* top = mTaskStack.back().mTask;
        const int64_t start = top->mStart, end = top->mEnd;
        // An empty range has no fraction to show, so the panel gets its spinner instead of the
        // bar.
        const bool indeterminate = start == end;
        // The unsigned difference stays right across a wrap: begun at 0xFFFFFF00 and now 0x300,
        // 1024 ms have passed. mCreating keeps a second thread from making another panel while the
        // lock is released.
        if (!shown && !mCreating && !mCancelled.load() && uint32_t(now - mBeginTick) >= mDelay) {
            // What the panel needs is copied out before the unlock, because the stack and texts
            // may change meanwhile.
            TaskStackElement& element = mTaskStack.back();
            const std::optional<std::string> supplemental =
                SameKey(element.mSupplementalKey, mMessageKey) ? std::nullopt : element.GetSupplementalText();
            const std::string message = GetMessageText();
            const std::string cancel = Localized(mCancelMessageKey);
            const std::optional<std::string> insert = mParamText;
            const uint32_t options =
                mOptions | ((mMessageTask && !mMessageTask->mCancellable) ? TaskProgressViewController::kNoCancelControl : 0);
            Task* messageTask = mMessageTask;
            // Making the panel waits for the main thread, which must never wait for this lock.
            mCreating = true;
            lock.unlock();
            std::shared_ptr<TaskProgressViewController> created =
                TaskProgressViewController::createAndPresent(message, supplemental, cancel, !indeterminate, insert, options);
            lock.lock();
            mCreating = false;
            // The task may have ended while the lock was released. The new panel is kept just if
            // the same task still owns the message and no other panel is set; otherwise it is
            // dismissed without waiting.
            if (created && mMessageKey && mMessageTask == messageTask && !panel()) {
                SetPanel(created);
                shown = created;
            } else if (created) {
                PerformOnMainThread([created] { created->dismiss(); }, false);
            }
        }
        if (shown && !mTaskStack.empty() && uint32_t(now - mLastUpdateTick) >= kUpdateInterval) {
            mLastUpdateTick = now;
            if (shown->showProgress() == indeterminate) {
                // Switching the bar and the spinner waits for the main thread: outside the lock.
                lock.unlock();
                shown->setShowProgress(!indeterminate);
                lock.lock();
            }
            // Looked at again because the lock may have been released just above.
            if (!mTaskStack.empty()) {
                TaskStackElement& element = mTaskStack.back();
                if (!indeterminate) shown->setProgress(element.mTask->GetCurrentValue(), start, end);
                // mChanged marks a new insert for this task, mSupplementalChanged a different task
                // on top; either one makes the second line stale.
                if (element.mChanged || mSupplementalChanged) {
                    mSupplementalChanged = false;
                    const std::optional<std::string> text = element.GetSupplementalText();
                    const std::string message = GetMessageText();
                    if (SameKey(element.mSupplementalKey, mMessageKey) || (text && *text == message))
                        shown->setSupplementalMessage(std::nullopt);
                    else
                        shown->setSupplementalMessage(text);
                }
                const std::string message = GetMessageText();
                if (shown->progressMessage() != std::optional<std::string>(message)) shown->setProgressMessage(message);
            }
        }
    }
    // Stored before the base class's Continue, so a cancel seen in this pass is already in
    // mCancelled by then.
    if (shown && shown->isCancelled()) mCancelled.store(true);
    // Until when nothing is due: the panel's next refresh, or the end of its delay.
    if (mMessageKey && !mTaskStack.empty() && !mCreating) {
        const bool waiting = !shown && !mCancelled.load();
        // A panel refreshed at tick 10000 is quiet until 10500; a task begun at 10000 with the
        // usual delay, until 11000. The valid flag is stored last, with release, so that a
        // Continue that reads it as true also sees this deadline and panel. After a cancel with no
        // panel it is false, and Continue keeps taking the lock.
        mQuietUntil.store(shown ? mLastUpdateTick + kUpdateInterval : mBeginTick + mDelay, std::memory_order_relaxed);
        mQuietPanel.store(shown.get(), std::memory_order_relaxed);
        mQuietUntilValid.store(shown || waiting, std::memory_order_release);
    }
    return TaskHandler::Continue(task);
}

// Posted without waiting; the window is tested when the block runs, as it may not exist by then.
void ClientTaskHandler::OnStartNetworkingActivity() {
    PerformOnMainThread(
        [] {
            if (gAppDelegate && gAppDelegate->appWindow())
                Platform::UI::StatusBar::SetNetworkActivityIndicatorVisible(gAppDelegate->appWindow(), true);
        },
        false);
}

// Only raises a flag on the delegate; the indicator is not touched here.
void ClientTaskHandler::OnEndNetworkingActivity() {
    if (gAppDelegate) gAppDelegate->removeNetworkActivityIndicator.store(true);
}

void ClientTaskHandler::NotifyRotationWillOccur(int orientation, double duration) {
    // The local shared_ptr keeps the panel alive through the call even if RemoveView lets go of it
    // meanwhile.
    if (std::shared_ptr<TaskProgressViewController> p = panel()) p->willRotateToInterfaceOrientation(orientation, duration);
}

void ClientTaskHandler::NotifyRotationDidOccur(int orientation) {
    if (std::shared_ptr<TaskProgressViewController> p = panel()) p->didRotateFromInterfaceOrientation(orientation);
}

std::string ClientTaskHandler::GetMessageText() {
    std::lock_guard guard(mLock);
    // Localized at first need. A text given through SetMessageText takes precedence until
    // SetMessageTextId clears it.
    if (!mMessageText && mMessageKey) mMessageText = Localized(mMessageKey);
    return mMessageText.value_or("");
}

void ClientTaskHandler::SetMessageTextId(Task* task, const char* key) {
    std::lock_guard guard(mLock);
    mMessageTask = task;
    // The pointer is kept, not the characters, so the key must outlive its use; the keys from
    // KindOf are string literals.
    mMessageKey = key;
    mMessageText.reset();
}

void ClientTaskHandler::SetMessageText(const std::string& text) {
    std::lock_guard guard(mLock);
    mMessageText = text;
}

void ClientTaskHandler::SetParamText(const unistring* text) {
    std::lock_guard guard(mLock);
    mParamText = text ? std::optional<std::string>(StringWithUnistring(*text)) : std::nullopt;
    // A panel already up is told at once; one made later receives mParamText when it is created.
    if (std::shared_ptr<TaskProgressViewController> p = panel()) p->setTextInsert(mParamText);
}

void ClientTaskHandler::RemoveView() {
    Recheck();
    // The raw pointer read by ContinueQuietly is cleared before the owning one is given up.
    mQuietPanel.store(nullptr, std::memory_order_relaxed);
    std::shared_ptr<TaskProgressViewController> p = TakePanel();
    // Dismissing does not wait: the panel slides out while the operation goes on.
    if (p) PerformOnMainThread([p] { p->dismiss(); }, false);
}

std::shared_ptr<TaskProgressViewController> ClientTaskHandler::panel() const {
    std::lock_guard guard(mPanelLock);
    return mPanel;
}

void ClientTaskHandler::SetPanel(std::shared_ptr<TaskProgressViewController> p) {
    std::lock_guard guard(mPanelLock);
    mPanel = std::move(p);
}

std::shared_ptr<TaskProgressViewController> ClientTaskHandler::TakePanel() {
    std::lock_guard guard(mPanelLock);
    // The move leaves mPanel empty, so a second call gets null and a panel is dismissed from here
    // once.
    return std::move(mPanel);
}

// Tasks whose kind has no message are not counted, as Begin does not push them.
size_t ClientTaskHandler::StackDepth() const {
    std::lock_guard guard(mLock);
    return mTaskStack.size();
}

const char* ClientTaskHandler::MessageKey() const {
    std::lock_guard guard(mLock);
    return mMessageKey;
}

}  // namespace Quarn
