// The composer's saved state: its bytes as the stream format lays them out, composition
// paused and resumed from the file giving the pages an uninterrupted run gives, a cancel
// keeping the pages before it, and states that do not read whole or hold no page's values
// refused without a change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintPageRenderer.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/tests/PrintFixture.h"
#include "Platform/Settings/UserDefaults.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn::UserModelTest {
namespace {

using PT = LayoutPart;

// Big-endian bytes as the stream format states them, built by hand.
struct Bytes {
    std::string out;
    template <class T>
    Bytes& Int(T v, int width) {
        for (int i = width - 1; i >= 0; --i) out.push_back(char((uint64_t(v) >> (8 * i)) & 0xFF));
        return *this;
    }
    Bytes& Float(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return Int(bits, 4);
    }
    Bytes& Key(const HBAbstractKey& key) {
        out.append(reinterpret_cast<const char*>(key.Bytes()), 1 + key.Length());
        return *this;
    }
};

class PrintStateTest : public PrintFiles {
protected:
    void SetUp() override {
        PrintFiles::SetUp();
        std::vector<Rec> records;
        for (uint64_t i = 1; i <= 5; ++i) records.push_back({i, "a", "b"});
        Build(records);
        // One body a page, five pages.
        Layout({{PT::kHeader, 20}, {PT::kBody, 30, 0x2, 1}, {PT::kFooter, 20}});
    }
    CoordRect Page() const { return CoordRect(CoordPoint(0.0f, 0.0f), CoordSize(300.0f, 400.0f)); }
};

TEST_F(PrintStateTest, TheStateIsWrittenFieldByFieldBigEndian) {
    QXDocPrintJob job(*mWindow, nullptr);
    job.BuildTable();
    job.GetFirstRecord();
    QXDocPrintJob::TNextPRec& n = job.mNextPRec;
    n.mNextRecKey = HBSerialKey<9>(7);
    n.mPagesDone = false;
    n.mBodiesDone = true;
    n.mNextPart = -2;
    n.mSubPart = true;
    n.mPartSize = Coord(30.5f);
    n.mPartOffset = Coord(12.0f);
    n.mPageOverlap = Coord(3.0f);
    n.mPartOption = 1;
    n.mAscendedTo = 2;
    mWindow->SetPreviewPageIndex(4);
    job.mPageNumber = 6;
    job.mBrokeBefore = true;
    job.mLatched = false;
    job.mMaxSlot = 1;
    job.mBodyTop = Coord(20.0f);
    job.mBodyBottom = Coord(380.0f);
    job.mRecordNumber = 0x123456789LL;
    job.mBelowHeaderRect = CoordRect(CoordPoint(0.0f, 20.0f), CoordSize(300.0f, 380.0f));
    job.mBodyRect = CoordRect(CoordPoint(0.0f, 20.0f), CoordSize(300.0f, 360.0f));

    Bytes b;
    b.Key(HBSerialKey<9>(7)).Int(0, 1).Int(1, 1).Int(int16_t(-2), 2).Int(1, 1);
    b.Float(30.5f).Float(12.0f).Float(3.0f).Int(1, 1).Int(2, 2).Int(4, 4).Int(6, 4).Int(1, 1).Int(0, 1).Int(1, 2);
    b.Float(20).Float(380).Int(0x123456789LL, 8);
    b.Float(0).Float(20).Float(300).Float(380).Float(0).Float(20).Float(300).Float(360);
    b.Key(job.GetCursor().GetRowKey());
    // Pairs of entries, set 0 then set 1, slot -3 up: header, body and footer in set 0, the
    // first page's copies of header and footer in set 1.
    for (int slot = -3; slot <= 50; ++slot) {
        for (int set = 0; set < 2; ++set) {
            int16_t index = -1;
            float top = 0, bottom = 0;
            uint8_t flags = 0;
            int16_t every = 0, count = 0;
            if (slot == -3) index = 0, top = 0, bottom = 20;
            if (slot == -2 && set == 0) index = 1, top = 20, bottom = 50, flags = 0x02, every = 1, count = 1;
            if (slot == 0) index = 2, top = 50, bottom = 70;
            b.Int(index, 2).Float(top).Float(bottom).Int(flags, 1).Int(every, 2).Int(count, 2);
        }
    }
    StringSwapStream stream;
    job.WriteState(stream);
    const std::string written = stream.str();
    EXPECT_EQ(written.size(), b.out.size());
    EXPECT_TRUE(written == b.out);

    // Read back into another job, every field comes back.
    QXDocPrintJob other(*mWindow, nullptr);
    mWindow->SetPreviewPageIndex(0);
    BufferSwapIStream in(written.data(), written.data() + written.size());
    ASSERT_EQ(other.ReadState(in).mErrorCode, 0);
    StringSwapStream again;
    other.WriteState(again);
    EXPECT_TRUE(again.str() == written);
    EXPECT_EQ(mWindow->GetPreviewPageIndex(), 4);
    EXPECT_EQ(other.mPageNumber, 6u);
    EXPECT_EQ(other.mNextPRec.mPartSize, Coord(30.5f));
    EXPECT_EQ(other.GetCursor().GetRowKey(), job.GetCursor().GetRowKey());
}

TEST_F(PrintStateTest, AStateThatDoesNotReadWholeChangesNothing) {
    QXDocPrintJob job(*mWindow, nullptr);
    job.BuildTable();
    job.mBodyTop = Coord(20.0f);
    job.mBodyBottom = Coord(380.0f);
    StringSwapStream stream;
    job.WriteState(stream);
    const std::string good = stream.str();
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string hugeCoord = good, badOption = good, badRect = good, longKey = good;
    // mPartSize (after a key of 1 + length, three booleans and a slot) set to 1e9.
    const size_t sizeAt = 1 + size_t(uint8_t(good[0])) + 2 + 2 + 1;
    const uint32_t big = 0x4E6E6B28;  // 1.0e9f
    for (int i = 0; i < 4; ++i) hugeCoord[sizeAt + size_t(i)] = char(big >> (24 - 8 * i));
    badOption[sizeAt + 12] = char(7);
    longKey[0] = char(12);
    const size_t rectAt = sizeAt + 12 + 1 + 2 + 4 + 4 + 1 + 1 + 2 + 4 + 4 + 8;
    badRect[rectAt + 8] = char(0xC0);  // a negative width
    const Case cases[] = {
        {"cut short", good.substr(0, good.size() - 1)},
        {"empty", ""},
        {"a coordinate no page has", hugeCoord},
        {"a third part set", badOption},
        {"a record key longer than a record id", longKey},
        {"a rectangle of negative width", badRect},
    };
    for (const Case& c : cases) {
        QXDocPrintJob other(*mWindow, nullptr);
        other.mPageNumber = 42;
        BufferSwapIStream in(c.bytes.data(), c.bytes.data() + c.bytes.size());
        EXPECT_NE(other.ReadState(in).mErrorCode, 0) << c.what;
        EXPECT_EQ(other.mPageNumber, 42u) << c.what;
        EXPECT_EQ(other.Entry(-2, 0).mPartIndex, -1) << c.what;
    }
}

TEST_F(PrintStateTest, CompositionPausedAndResumedFromTheFileGivesTheSamePages) {
    mJob = std::make_unique<QXDocPrintJob>(*mWindow, nullptr);
    mJob->LayoutPages(Page(), 9999);
    ASSERT_EQ(mJob->mLastPage, 5u);
    const std::string whole = Show(Stored(5));
    mJob.reset();

    // Two pages asked for first, then one a call, each call by a job that knows only the
    // page rectangle and what the file holds.
    QXDocPrintJob first(*mWindow, nullptr);
    first.mPageRect = Page();
    ASSERT_EQ(first.Initiate().mErrorCode, 0);
    first.mRequestedPage = 2;
    first.DoPreview();
    EXPECT_EQ(mWindow->Preview_GetLastPage(true), 2);
    EXPECT_TRUE(mWindow->GetPreviewFlags() & QXDocPrintJob::kPreviewStateSaved);
    EXPECT_FALSE(mWindow->GetPreviewFlags() & QXDocPrintJob::kPreviewAllDone);
    int calls = 0;
    while (!(mWindow->GetPreviewFlags() & QXDocPrintJob::kPreviewAllDone) && calls < 10) {
        QXDocPrintJob next(*mWindow, nullptr);
        next.mPageRect = Page();
        next.DoPreview();
        ASSERT_EQ(next.mError.mErrorCode, 0);
        ++calls;
        if (mWindow->GetPreviewFlags() & QXDocPrintJob::kPreviewAllDone) {
            EXPECT_EQ(next.mLastPage, 5u);
        }
    }
    EXPECT_EQ(calls, 3);  // pages 3, 4 and 5: the last finds the end too
    EXPECT_EQ(Show(Stored(5)), whole);
}

// Stops the task at its given call to Continue.
class StopAt : public TaskHandler {
public:
    explicit StopAt(int call) : mCall(call) {}
    bool Continue(Task&) override { return ++mCalls < mCall; }
    int mCall, mCalls = 0;
};

TEST_F(PrintStateTest, ACancelWhilePageThreeIsComposedKeepsPagesOneAndTwo) {
    Platform::Settings::UserDefaults store(FullName("Preferences"));
    QXPrintController::SetDefaultsStore(&store);
    {
        auto controller = QXPrintController::FindOrAlloc(*mWindow);
        QXPrintPageRenderer& renderer = controller->GetRenderer();
        renderer.pageLayoutCancellable.store(true);
        // The task's first answer comes as it begins, then one before each page.
        StopAt handler(4);
        Thread* thread = Thread::CurrentThread();
        TaskHandler* saved = thread->mTaskHandler;
        thread->mTaskHandler = &handler;
        QXDocPrintJob job(*mWindow, &renderer);
        job.LayoutPages(Page(), 9999);
        thread->mTaskHandler = saved;
        EXPECT_EQ(job.mError.mErrorCode, 1);
        EXPECT_EQ(renderer.GetPageLayoutError().mErrorCode, 1);
        EXPECT_EQ(mWindow->Preview_GetLastPage(true), 2);
        EXPECT_EQ(Show(Stored(5), false), "1:1:1 1:4:1 1:7:1 2:1:2 2:4:2 2:7:2 ");
        // The state stands at page 3.
        QXDocPrintJob reader(*mWindow, nullptr);
        ASSERT_EQ(reader.SetPreviewState(false).mErrorCode, 0);
        EXPECT_EQ(reader.mPageNumber, 3u);
        // Reported at once, as no print operation is drawing.
        EXPECT_EQ(mSession->mErrors, std::vector<int>{1});
        job.ExitPrintJob();
    }
    QXPrintController::SetDefaultsStore(nullptr);
}

}  // namespace
}  // namespace Quarn::UserModelTest
