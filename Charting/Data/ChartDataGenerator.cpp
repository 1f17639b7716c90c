/*
 * Drives the filling of a chart's data: BeginChartGeneration obtains an implementation,
 * GenerateChartData steps it point by point until the budget is spent or the data end, and
 * EndChartGeneration drops it so that another can begin. Each step also advances a progress
 * counter, an engine task when blocking and a plain counter otherwise, which is swapped if the
 * mode changes between slices. The speed measured in a generation's first pass sizes the passes
 * after it, those of later calls included.
 */
#include "Charting/Data/ChartDataGenerator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Charting/Data/ChartDataGeneratorImpl.h"
#include "DBEngine/Sessions/DBSession.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "Support/Numbers/Tick.h"
#include "Support/Runtime/Task.h"

namespace QXChart {

using namespace Quarn;

uint32_t (*ChartClock)() = &GetPosixTickCount;

namespace {

// The engine task of a chart generation.
constexpr long kChartTaskID = 9;
constexpr int kCancellableMode = 1;
// A blocking slice has no time limit: seven days stand for none.
constexpr uint32_t kBlockingBudgetMs = 604800000;
// A first pass faster than one sixtieth of a second is taken as that long.
constexpr double kShortestPassMs = 16.666666666666668;

// Progress of a count between two values, capped at 1000: a count can pass its estimate
// (a growing related set, the delimited upper bound).
uint16_t CappedPercent(long long initial, long long current, long long end) {
    // An empty or reversed span counts as finished, which also keeps a zero divisor out of the
    // next line. The 128-bit arithmetic leaves room for the factor of 1000; 3 steps of 8 give 375.
    if (end <= initial) return 1000;
    const __int128 done = (__int128(current) - initial) * 1000 / (__int128(end) - initial);
    return static_cast<uint16_t>(std::clamp<__int128>(done, 0, 1000));
}

// The floor of a product as a signed 32-bit count, saturated instead of overflowing.
int32_t SaturatedFloor(double value) {
    // The negated test also catches NaN, which gives 0. Both range checks must precede the cast,
    // since converting an out-of-range double to an integer is undefined.
    if (!(value > 0)) return value < 0 ? std::numeric_limits<int32_t>::min() : 0;
    if (value >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::floor(value));
}

uint32_t BudgetMs(float budget) {
    const double ms = double(budget) * 1000.0;
    // Zero, negative and NaN budgets give 0 ms; GenerateChartData still makes one pass then, as it
    // looks at the time only after a pass.
    if (!(ms > 0)) return 0;
    if (ms >= double(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(ms);
}

// Sets the session's summary computation mode for a call and restores it on every return.
class SummaryModeScope {
public:
    SummaryModeScope(DBSession* session, uint8_t mode, uint8_t& saved) : mSession(session) {
        if (!mSession) return;
        saved = mSaved = mSession->GetSummaryOperation();
        mSession->SetSummaryOperation(mode);
    }
    SummaryModeScope(const SummaryModeScope&) = delete;
    SummaryModeScope& operator=(const SummaryModeScope&) = delete;
    ~SummaryModeScope() {
        if (mSession) mSession->SetSummaryOperation(mSaved);
    }

private:
    DBSession* mSession;
    uint8_t mSaved = 1;
};

}  // namespace

// ---- progress counters ----

uint16_t NonQuarnVirtualTask::PercentDone() const { return CappedPercent(mInitial, mCurrent, mEnd); }

// The caller owns the counter and the counter owns the engine task; Begin is left to the caller.
IVirtualTask* IVirtualTask::CreateQuarnVirtualTask(long long initial, long long end) {
    return new QuarnVirtualTask(new Task(kChartTaskID, kCancellableMode, initial, end, kThreadTaskHandler));
}

QuarnVirtualTask::QuarnVirtualTask(Task* task) : mTask(task) {}

// Defined here because the unique_ptr needs the complete Task type to delete it, and the header
// only declares that type.
QuarnVirtualTask::~QuarnVirtualTask() = default;

void QuarnVirtualTask::Begin() {
    if (mTask) mTask->Begin(nullptr);
}

void QuarnVirtualTask::End() {
    if (mTask) mTask->End();
}

bool QuarnVirtualTask::ContinueIncrement() { return mTask && mTask->Continue(mTask->mCurrent.load() + 1); }

bool QuarnVirtualTask::TaskIsRunning() const { return mTask && mTask->mBegun.load(); }

uint16_t QuarnVirtualTask::PercentDone() const {
    return mTask ? CappedPercent(mTask->mStart, mTask->GetCurrentValue(), mTask->mEnd) : 0;
}

long long QuarnVirtualTask::GetInitialValue() const { return mTask ? mTask->mStart : 0; }

long long QuarnVirtualTask::GetCurrentValue() const { return mTask ? mTask->GetCurrentValue() : 0; }

long long QuarnVirtualTask::GetEndValue() const { return mTask ? mTask->mEnd : 0; }

// ---- the generator ----

ChartDataGenerator::ChartDataGenerator() = default;

ChartDataGenerator::~ChartDataGenerator() {
    if (mTask && mTask->TaskIsRunning()) mTask->End();
    mImpl.reset();
    mTask.reset();
}

// For value lists the calculations are already evaluated in here, outside the budget of any slice.
// A generation that completed or was stopped still answers kBusy until EndChartGeneration releases
// mImpl.
int ChartDataGenerator::BeginChartGeneration(IChartDataContainer& container, const ChartDataDefinition& definition) {
    if (const QXFileUser* fileUser = definition.GetFileUser()) mSession = fileUser->GetSession();
    if (mImpl) return kBusy;
    mImpl.reset(GetDataGeneratorImpl(definition, container));
    return 0;
}

// The next generation builds a new counter and measures again, but mRate is kept, so its first
// batch is sized by the previous speed, with mMinFirstSlice as the least.
void ChartDataGenerator::EndChartGeneration() {
    if (mTask) mTask->End();
    mTask.reset();
    mImpl.reset();
    mFirstSlice = true;
}

// The replacement runs from the current count to the same end, so its percentage covers the
// remaining steps only: a plain counter made at 40 of 100 reads 500 at 70.
void ChartDataGenerator::MatchTaskToMode(bool blocking) {
    if (!mTask || !mTask->TaskIsRunning()) return;
    const long long current = mTask->GetCurrentValue(), end = mTask->GetEndValue();
    IVirtualTask* replacement = nullptr;
    if (blocking && dynamic_cast<NonQuarnVirtualTask*>(mTask.get()))
        replacement = IVirtualTask::CreateQuarnVirtualTask(current, end);
    else if (!blocking && dynamic_cast<QuarnVirtualTask*>(mTask.get()))
        replacement = new NonQuarnVirtualTask(current, end, current, false);
    if (!replacement) return;
    mTask->End();
    mTask.reset(replacement);
    mTask->Begin();
}

int ChartDataGenerator::GenerateChartData(float budget, float& progress, bool blocking) {
    SummaryModeScope mode(mSession, blocking ? 1 : 2, mSavedSummaryMode);
    if (!mImpl) {
        // Nothing was begun: there is nothing to generate.
        progress = 1000.0f;
        return IChartDataGeneratorImpl::kComplete;
    }
    const bool firstSlice = mFirstSlice;
    if (firstSlice) {
        // The extra step is the closing one, which finds no more data but is counted too: 10
        // records take 11 calls.
        const long long end = mImpl->GetEstimateIterationCount() + 1;
        if (mTask && mTask->TaskIsRunning()) mTask->End();
        mTask.reset(blocking ? IVirtualTask::CreateQuarnVirtualTask(0, end) : new NonQuarnVirtualTask(0, end, 0, false));
        mTask->Begin();
        mFirstSlice = false;
    }
    MatchTaskToMode(blocking);

    // The whole slice is timed from here, the first pass from mark. Unsigned differences stay
    // right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
    const uint32_t start = ChartClock();
    int32_t batch = SaturatedFloor(double(budget) * mRate);
    if (firstSlice) batch = std::max(batch, mMinFirstSlice);
    const uint32_t mark = ChartClock();
    const uint32_t budgetMs = blocking ? kBlockingBudgetMs : BudgetMs(budget);
    int32_t limit = std::max(batch, mMinSlice);

    int code = IChartDataGeneratorImpl::kMoreData;
    bool firstPass = true;
    for (;;) {
        int32_t count = 0;
        bool stopped = false;
        for (;;) {
            ++count;
            code = mImpl->GetNextSeriesValues();
            // The step has already run when a stop is noticed, and the stop overrides its code,
            // even kComplete.
            if (!mTask->ContinueIncrement()) {
                stopped = true;
                break;
            }
            if (code != IChartDataGeneratorImpl::kMoreData) break;
            if (!blocking && count >= limit) break;
        }
        const uint32_t now = ChartClock();
        // With 35 steps in 7 ms, the time is raised to 16.67 ms and the rate becomes 2100 steps
        // per second; of a 500 ms budget 493 ms remain, so the next limit is 1035 steps.
        if (firstSlice && firstPass) {
            const double elapsed = std::max(double(now - mark), kShortestPassMs);
            mRate = double(count) * 1000.0 / elapsed;
        }
        firstPass = false;
        if (stopped) {
            // The user stopped the task: the generation ends here, whatever data are left.
            progress = float(mTask->PercentDone());
            return kCancelled;
        }
        const uint32_t elapsed = now - start;
        limit = std::max<int32_t>(1, SaturatedFloor((double(budgetMs) - double(elapsed)) * mRate / 1000.0));
        if (!(budgetMs > elapsed && code == IChartDataGeneratorImpl::kMoreData)) break;
    }
    // Completion is set to 1000 outright because the estimate can be far too high: a 20-unit text
    // holding 3 values ends after 4 of 21 steps, which would read 190.
    progress = code == IChartDataGeneratorImpl::kComplete ? 1000.0f : float(mTask->PercentDone());
    return code;
}

}  // namespace QXChart
