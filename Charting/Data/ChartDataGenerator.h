#pragma once
// Fills a chart's data container in time slices: each call gets a budget and produces as
// many data points as fit, sizing its passes from the speed it measured, and reports its
// progress; or, blocking, the whole data set in one call under an engine task, so that the
// progress panel and its stop button apply. What is read and written is the work of the
// implementation the definition chooses.

#include <cstdint>
#include <memory>

#include "Charting/Data/ChartDataDefinition.h"

namespace Quarn {
class DBSession;
class Task;
}  // namespace Quarn

namespace QXChart {

class IChartDataContainer;
class IChartDataGeneratorImpl;

// The generator's millisecond clock: GetPosixTickCount, unless a test scripts it.
extern uint32_t (*ChartClock)();

// A progress counter over 64-bit values.
class IVirtualTask {
public:
    IVirtualTask() = default;
    IVirtualTask(const IVirtualTask&) = delete;
    IVirtualTask& operator=(const IVirtualTask&) = delete;
    virtual ~IVirtualTask() = default;

    virtual void Begin() = 0;
    virtual void End() = 0;
    // Advances by one; false when the work is to stop.
    virtual bool ContinueIncrement() = 0;
    virtual bool TaskIsRunning() const = 0;
    // Tenths of a percent, 0 to 1000.
    virtual uint16_t PercentDone() const = 0;
    virtual long long GetInitialValue() const = 0;
    virtual long long GetCurrentValue() const = 0;
    virtual long long GetEndValue() const = 0;

    // A counter over an engine task of the calling thread's task handler.
    static IVirtualTask* CreateQuarnVirtualTask(long long initial, long long end);
};

// A counter of its own, which never asks to stop.
class NonQuarnVirtualTask : public IVirtualTask {
public:
    NonQuarnVirtualTask(long long initial, long long end, long long current, bool running)
        : mInitial(initial), mEnd(end), mCurrent(current), mRunning(running) {}
    void Begin() override { mRunning = true; }
    void End() override { mRunning = false; }
    bool ContinueIncrement() override {
        ++mCurrent;
        return true;
    }
    bool TaskIsRunning() const override { return mRunning; }
    uint16_t PercentDone() const override;
    long long GetInitialValue() const override { return mInitial; }
    long long GetCurrentValue() const override { return mCurrent; }
    long long GetEndValue() const override { return mEnd; }

private:
    long long mInitial, mEnd, mCurrent;
    bool mRunning;
};

// A counter that reports to an engine task (owned), whose handler may ask to stop.
class QuarnVirtualTask : public IVirtualTask {
public:
    explicit QuarnVirtualTask(Quarn::Task* task);
    ~QuarnVirtualTask() override;
    void Begin() override;
    void End() override;
    bool ContinueIncrement() override;
    bool TaskIsRunning() const override;
    uint16_t PercentDone() const override;
    long long GetInitialValue() const override;
    long long GetCurrentValue() const override;
    long long GetEndValue() const override;

private:
    std::unique_ptr<Quarn::Task> mTask;
};

class ChartDataGenerator {
public:
    // Codes of the calls, besides the implementations' step codes.
    static constexpr int kCancelled = 1;  // the user stopped a blocking generation
    static constexpr int kBusy = 4;       // a generation is under way already

    ChartDataGenerator();
    ChartDataGenerator(const ChartDataGenerator&) = delete;
    ChartDataGenerator& operator=(const ChartDataGenerator&) = delete;
    virtual ~ChartDataGenerator();

    // Makes the implementation over the container (which must outlive the generation); 4
    // while a generation is under way.
    virtual int BeginChartGeneration(IChartDataContainer& container, const ChartDataDefinition& definition);
    // One slice of budget seconds (no time limit when blocking): the last step code (4
    // more to come, 5 complete, 1 stopped) and the progress in tenths of a percent.
    virtual int GenerateChartData(float budget, float& progress, bool blocking);
    // Ends the generation so that another can begin.
    virtual void EndChartGeneration();

    // The measured speed, in steps per second.
    double GetRate() const { return mRate; }

private:
    // Makes the task kind match the mode, keeping its progress.
    void MatchTaskToMode(bool blocking);

    std::unique_ptr<IChartDataGeneratorImpl> mImpl;
    std::unique_ptr<IVirtualTask> mTask;
    bool mFirstSlice = true;
    double mRate = 1.0;
    int32_t mMinFirstSlice = 35;
    int32_t mMinSlice = 5;
    Quarn::DBSession* mSession = nullptr;
    uint8_t mSavedSummaryMode = 1;
};

}  // namespace QXChart
