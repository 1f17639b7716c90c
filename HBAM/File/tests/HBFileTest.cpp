#include "HBAM/File/HBFile.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBJournal.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/MsgQ.h"

using namespace Quarn;
using HBTest::HasStamp;
using HBTest::Stamp;

namespace {
using HBFileTest = HBTest::EngineTest;

std::string Bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out.push_back(static_cast<char>(b));
    return out;
}

// The header block of a current file with 4,096-byte pages, typed from the format.
std::string GoldenHeader(int variant = '7', std::string pageSize = std::string("\x00\x00\x10\x00", 4)) {
    std::string header(4096, '\0');
    std::string first = Bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05, 0x00, 0x02, 0x00, 0x02, 0xC0}) +
                        "HBAM" + std::string(1, char(variant)) + pageSize;
    std::string second = Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x1D, 0x00, 0x0E, 0x00}) +
                         "HBAM2101OCT99" + Bytes({0xC1, 0x02, 0x48, 0x07}) + "Qex 7.0" + Bytes({0xC0, 0xC0});
    header.replace(0, first.size(), first);
    header.replace(512, second.size(), second);
    return header;
}

// A page as it lies on disk: header words, then the node stream, zero to the end.
std::string DiskPage(uint32_t prev, uint32_t next, uint16_t level, const std::string& stream, uint32_t mod = 1) {
    std::string page(4096, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) page[at + i] = char(v >> (24 - 8 * i));
    };
    put32(4, prev);
    put32(8, next);
    page[12] = char(level >> 8), page[13] = char(level);
    uint16_t free = uint16_t(4076 - stream.size());
    page[14] = char(free >> 8), page[15] = char(free);
    put32(16, mod);
    page.replace(20, stream.size(), stream);
    return page;
}

// A sound new file: header, root index page, empty data page.
std::string SoundFile(int mark0 = 0xA1, int mark1 = 0xA8) {
    std::string file = GoldenHeader();
    file[2048] = char(mark0), file[2049] = char(mark1);
    file += DiskPage(0, 2, 1, Bytes({0xDB, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}));
    file += DiskPage(0, 0, 0, Bytes({0x80, 0x40}));
    return file;
}

// Allocates count pages, stamps and unpins them; their numbers in order.
std::vector<uint32_t> WritePages(HBEngine& engine, HBFile& file, int count, uint32_t salt) {
    std::vector<uint32_t> pages;
    HBEngine::StorageLock lock(&file);
    for (int i = 0; i < count; ++i) {
        uint32_t page = 0;
        HFrame* frame = engine.GetNewPage(&file, page);
        if (!frame) break;
        Stamp(frame, page, salt);
        engine.UnpinPage(0, frame, true);
        pages.push_back(page);
    }
    return pages;
}

// Whether every page holds its stamp, read raw through the cache.
bool PagesHold(HBEngine& engine, HBFile& file, const std::vector<uint32_t>& pages, uint32_t salt) {
    HBEngine::StorageLock lock(&file);
    for (uint32_t page : pages) {
        HFrame* frame = engine.PinPage(0, &file, page, kPinRaw, nullptr);
        bool held = frame && HasStamp(frame, page, salt);
        engine.UnpinPage(0, frame, false);
        if (!held) return false;
    }
    return true;
}

bool HasFrameOf(HBEngine& engine, const HBFile* file) {
    for (auto& frame : engine.mFrames)
        if (frame->mFile == file) return true;
    return false;
}

uint32_t Word(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

int Mark(const std::string& bytes, int which) { return uint8_t(bytes.at(2048 + which)); }
}  // namespace

TEST(HBFileHeader, NewHeaderMatchesTheFormatByteForByte) {
    unsigned char blocks[1024];
    MakeSmallBlockHeader(true, 4096, blocks);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(blocks), 1024), GoldenHeader().substr(0, 1024));
    EXPECT_EQ(InitialAreaEnd(4096), 12288u);
    EXPECT_EQ(InitialAreaEnd(512), 3072u);  // 2 pages + 2,048 beats 3 pages
}

TEST(HBFileHeader, RecognisesEachLayout) {
    std::string oneK = GoldenHeader();  // first block shape shared by the older layouts
    oneK[19] = 0;
    oneK.replace(512, 39, std::string(39, '\0'));
    oneK.resize(4096, '\0');
    oneK.replace(3072, 22, std::string(10, '\0') + Bytes({0x00, 0x01}) + std::string(5, '\0') + "HBAM3");
    std::string noMagic = GoldenHeader();
    noMagic[16] = 'X';        // "HXAM"
    noMagic[512 + 14] = 'X';  // and the second block's "HBAM2"
    struct Case {
        const char* what;
        std::string bytes;
        int64_t length;
        int32_t type;
        uint32_t pageSize;
        int64_t dataStart;
        uint32_t usable;
    } cases[] = {
        {"current", GoldenHeader(), 12288, kHBLocal, 4096, 4096, 4076},
        {"current, longer", GoldenHeader(), 1 << 20, kHBLocal, 4096, 4096, 4076},
        {"variant 3", GoldenHeader('3'), 10240, kHBOldFormat, 4096, 2048, 4082},
        {"variant 3, short", GoldenHeader('3'), 10239, kHBOldFormat, 512, 0, 502},
        {"current, only 8,192 long", GoldenHeader(), 8192, kHBOldFormat, 512, 0, 502},
        {"8,192-byte pages", GoldenHeader('7', std::string("\x00\x00\x20\x00", 4)), 1 << 20, kHBNotStorage, 0, 0, 0},
        {"0-byte pages", GoldenHeader('7', std::string(4, '\0')), 1 << 20, kHBNotStorage, 0, 0, 0},
        {"huge pages", GoldenHeader('7', "\xFF\xFF\xFF\xFF"), 1 << 20, kHBNotStorage, 0, 0, 0},
        {"1 KiB pages", oneK, 4096, kHBOldFormat, 1024, 2048, 1010},
        {"1 KiB pages, short", oneK, 4095, kHBNotStorage, 0, 0, 0},
        {"wrong magic", noMagic, 12288, kHBNotStorage, 0, 0, 0},
        {"truncated", GoldenHeader(), 1023, kHBNotStorage, 0, 0, 0},
        {"empty", std::string(), 0, kHBNotStorage, 0, 0, 0},
        {"zeros", std::string(4096, '\0'), 4096, kHBNotStorage, 0, 0, 0},
    };
    for (const Case& c : cases) {
        size_t count = std::min<size_t>(c.bytes.size(), std::max<int64_t>(c.length, 0));
        HBHeaderInfo info = RecogniseHeader(reinterpret_cast<const unsigned char*>(c.bytes.data()), count, c.length);
        EXPECT_EQ(info.mHBType, c.type) << c.what;
        EXPECT_EQ(info.mPageSize, c.pageSize) << c.what;
        EXPECT_EQ(info.mDataStart, c.dataStart) << c.what;
        EXPECT_EQ(info.mUsableBytes, c.usable) << c.what;
    }
}

TEST_F(HBFileTest, CreateLaysOutHeaderRootAndFirstDataPage) {
    mEngine->mCleanCloseMode = 1;
    HBFile file(PathOf("new.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr)) << file.mLastError.Code();
    EXPECT_EQ(ReadFile("new.qx7").size(), 12288u);  // header area written, pages still cached
    EXPECT_EQ(file.mHBType, kHBLocal);
    EXPECT_EQ(file.mDataStart, 4096);
    EXPECT_EQ(file.mUsableBytes, 4076u);
    ASSERT_TRUE(file.Close());

    std::string bytes = ReadFile("new.qx7");
    ASSERT_EQ(bytes.size(), 12288u);
    std::string header = GoldenHeader();
    header[2048] = char(0xA1), header[2049] = char(0xA8);
    // The id of the last flush, drawn at random: there, and the rest as laid out.
    EXPECT_NE(bytes.substr(kFlushIdOffset, 8), std::string(8, '\0'));
    header.replace(kFlushIdOffset, 8, bytes.substr(kFlushIdOffset, 8));
    EXPECT_EQ(bytes.substr(0, 4096), header);
    std::string root = bytes.substr(4096, 4096), data = bytes.substr(8192, 4096);
    EXPECT_NE(Word(root, 16), 0u);
    EXPECT_NE(Word(data, 16), 0u);
    EXPECT_EQ(root, DiskPage(0, 2, 1, Bytes({0xDB, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}), Word(root, 16)));
    EXPECT_EQ(data, DiskPage(0, 0, 0, Bytes({0x80, 0x40}), Word(data, 16)));
}

TEST_F(HBFileTest, PagesWrittenBeforeCloseReadBackAfterReopen) {
    std::vector<uint32_t> pages;
    {
        HBFile file(PathOf("a.qx7"));
        ASSERT_TRUE(file.CreateOpen(nullptr));
        pages = WritePages(*mEngine, file, 40, 7);
        ASSERT_EQ(pages.size(), 40u);
        EXPECT_EQ(pages.front(), 3u);
        EXPECT_EQ(pages.back(), 42u);
        ASSERT_TRUE(file.Close());
        EXPECT_FALSE(HasFrameOf(*mEngine, &file));
    }
    EXPECT_EQ(ReadFile("a.qx7").size(), 4096u * 43);
    HBFile file(PathOf("a.qx7"));
    ASSERT_TRUE(file.Open(File::kReadWritePermission)) << file.mLastError.Code();
    EXPECT_TRUE(file.mClean);
    EXPECT_TRUE(PagesHold(*mEngine, file, pages, 7));
    {
        HBEngine::StorageLock lock(&file);
        HFrame* root = mEngine->PinPage(0, &file, 1, kPinRaw, nullptr);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetWord(HFrame::kNextWord), 42u);  // the highest page
        mEngine->UnpinPage(0, root, false);
        uint32_t next = 0;
        HFrame* fresh = mEngine->GetNewPage(&file, next);
        EXPECT_EQ(next, 43u);
        mEngine->FreePage(fresh);
    }
    ASSERT_TRUE(file.Close());
}

TEST_F(HBFileTest, OpeningAnOpenFileFailsAndLeavesItWorking) {
    WriteFile("twice.qx7", SoundFile());
    HBFile file(PathOf("twice.qx7"));
    ASSERT_TRUE(file.Open(File::kReadWritePermission));
    EXPECT_FALSE(file.Open(File::kReadWritePermission));
    EXPECT_EQ(file.mLastError.Code(), 20407);
    EXPECT_FALSE(file.ForceOpen(File::kReadWritePermission));
    EXPECT_FALSE(file.CreateOpen(nullptr));
    EXPECT_EQ(file.mHBType, kHBLocal);
    std::vector<uint32_t> pages = WritePages(*mEngine, file, 2, 4);
    EXPECT_TRUE(file.Flush());
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.Open(File::kReadWritePermission));
    EXPECT_TRUE(PagesHold(*mEngine, file, pages, 4));
}

TEST_F(HBFileTest, OpenRefusesWhatIsNotACurrentFileWithItsCode) {
    std::string freeRoot = SoundFile();
    freeRoot[4096 + 12] = char(0xFF), freeRoot[4096 + 13] = char(0xFF);
    std::string eightK = SoundFile();
    eightK[22] = 0x20;
    std::string noMagic = SoundFile();
    noMagic[15] = 'h';
    noMagic[512 + 13] = 'h';
    struct Case {
        const char* what;
        std::string bytes;
        int code;
        int forcedCode;
    } cases[] = {
        {"wrong magic", noMagic, 807, 807},
        {"older variant", SoundFile().replace(19, 1, "3"), 802, 802},
        {"8,192-byte pages", eightK, 807, 807},
        {"truncated header", SoundFile().substr(0, 1000), 807, 807},
        {"header without pages", SoundFile().substr(0, 8192), 802, 802},
        {"empty", std::string(), 807, 807},
        {"free root page", freeRoot, 805, 805},
    };
    for (const Case& c : cases) {
        WriteFile("bad.qx7", c.bytes);
        HBFile file(PathOf("bad.qx7"));
        EXPECT_FALSE(file.Open(File::kReadWritePermission)) << c.what;
        EXPECT_EQ(file.mLastError.Code(), c.code) << c.what;
        EXPECT_FALSE(file.IsOpen()) << c.what;
        EXPECT_FALSE(HasFrameOf(*mEngine, &file)) << c.what;
        EXPECT_FALSE(file.ForceOpen(File::kReadWritePermission)) << c.what;
        EXPECT_EQ(file.mLastError.Code(), c.forcedCode) << c.what;
        EXPECT_EQ(ReadFile("bad.qx7"), c.bytes) << c.what;  // refused files are left as they were
    }
    WriteFile("good.qx7", SoundFile());
    HBFile good(PathOf("good.qx7"));
    EXPECT_TRUE(good.Open(File::kReadWritePermission)) << good.mLastError.Code();
}

TEST_F(HBFileTest, CleanCloseMarkBytes) {
    struct Case {
        int before0, before1;
        bool clean;
        int mode;
        int after0, after1;
        uint8_t read;
    } cases[] = {
        {0xA1, 0xA8, false, 1, 0x00, 0xA8, 0x00},
        {0x00, 0x00, true, 0, 0xA1, 0x00, 0xA1},
        {0x00, 0x00, true, 1, 0xA1, 0xA8, 0xA8},
        {0x00, 0x55, true, 0, 0xA1, 0x55, 0xA1},
        {0xA1, 0x55, false, 0, 0x00, 0x55, 0x00},
    };
    // The mark's bytes as written in place: under the log they reach the file with its
    // commits' checkpoint (the log's tests).
    KeepJournal();
    for (const Case& c : cases) {
        WriteFile("m.qx7", SoundFile(c.before0, c.before1));
        mEngine->mCleanCloseMode = c.mode;
        HBFile file(PathOf("m.qx7"));
        ASSERT_TRUE(file.ForceOpen(File::kReadWritePermission));
        EXPECT_EQ(file.WriteCleanClose(c.clean), 0);
        EXPECT_EQ(file.ReadCleanClose(), c.read);
        std::string bytes = ReadFile("m.qx7");
        EXPECT_EQ(Mark(bytes, 0), c.after0);
        EXPECT_EQ(Mark(bytes, 1), c.after1);
        file.File::Close();
    }
}

TEST_F(HBFileTest, MarkSaysOpenOnTheMediumBeforeTheFirstPageWriteAndCleanAfterClose) {
    mEngine->mCleanCloseMode = 1;
    WriteFile("o.qx7", SoundFile());
    HBFile file(PathOf("o.qx7"));
    ASSERT_TRUE(file.Open(File::kReadWritePermission));
    EXPECT_EQ(Mark(StoredFile("o.qx7"), 0), 0xA1);  // opening alone changes nothing
    std::vector<uint32_t> pages = WritePages(*mEngine, file, 3, 1);
    EXPECT_EQ(Mark(StoredFile("o.qx7"), 0), 0xA1);  // nothing written yet
    ASSERT_TRUE(file.Flush());
    EXPECT_EQ(Mark(StoredFile("o.qx7"), 0), 0x00);
    EXPECT_EQ(StoredFile("o.qx7").size(), 4096u * 6);
    ASSERT_TRUE(file.Close());
    std::string bytes = StoredFile("o.qx7");
    EXPECT_EQ(Mark(bytes, 0), 0xA1);
    EXPECT_EQ(Mark(bytes, 1), 0xA8);
}

TEST_F(HBFileTest, AFailedMarkWriteKeepsPagesOffTheMedium) {
    WriteFile("f.qx7", SoundFile());
    HBFile file(PathOf("f.qx7"));
    ASSERT_TRUE(file.Open(File::kReadWritePermission));
    std::vector<uint32_t> pages = WritePages(*mEngine, file, 1, 3);
    {
        HBTest::WriteCapacity full(0);
        EXPECT_FALSE(file.Flush());
        EXPECT_EQ(file.mLastError.Code(), 809);  // the volume is full
        EXPECT_TRUE(file.IsOpen());
    }
    std::string bytes = StoredFile("f.qx7");
    EXPECT_EQ(Mark(bytes, 0), 0xA1);
    EXPECT_EQ(bytes.size(), 12288u);  // no page landed
    EXPECT_EQ(CountDirtyFrames(), size_t(mEngine->mDirtyCount.load()));
    EXPECT_GE(mEngine->mDirtyCount.load(), 2);  // the new page and the root
    ASSERT_TRUE(file.Flush());
    EXPECT_EQ(Mark(StoredFile("f.qx7"), 0), 0x00);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(Mark(StoredFile("f.qx7"), 0), 0xA1);
}

TEST_F(HBFileTest, AFailedPageWriteKeepsThePageDirtyReportsItAndLeavesTheFileUnclean) {
    // The volume is full for the log file too: the lines go to standard error.
    gDebugger.mSynchronous = true;
    gDebugger.mConsoleOutput = 1;
    uint64_t mask = gDebugger.mCategoryMask.exchange(uint64_t(1) << 1);  // "AlwaysPrint"
    MsgQ events;
    mEngine->mEventQueue = &events;

    KeepJournal();  // the room left is counted in the journal's records
    WriteFile("w.qx7", SoundFile());
    HBFile file(PathOf("w.qx7"));
    ASSERT_TRUE(file.Open(File::kReadWritePermission));
    std::vector<uint32_t> pages = WritePages(*mEngine, file, 1, 5);
    ASSERT_TRUE(file.Flush());  // the mark says open now
    {
        HBEngine::StorageLock lock(&file);
        HFrame* frame = mEngine->PinPage(0, &file, pages[0], kPinRaw, nullptr);
        ASSERT_NE(frame, nullptr);
        Stamp(frame, pages[0], 6);
        mEngine->UnpinPage(0, frame, true);
    }
    testing::internal::CaptureStderr();
    {
        // Room for the page's old image in the journal, not for the page itself.
        HBTest::WriteCapacity full(HBJournal::kHeadSize + kHPageSize + HBJournal::kRecordExtra + 100);
        EXPECT_FALSE(file.Flush());
    }
    std::string log = testing::internal::GetCapturedStderr();
    gDebugger.mConsoleOutput = 0;
    gDebugger.mSynchronous = false;
    gDebugger.mCategoryMask = mask;
    EXPECT_EQ(file.mLastError.Code(), 809);
    EXPECT_FALSE(file.IsOpen());  // taken out of service
    size_t dirtyOfFile = 0;
    for (auto& frame : mEngine->mFrames) dirtyOfFile += frame->mFile == &file && frame->mDirty;
    EXPECT_EQ(dirtyOfFile, 1u);
    EXPECT_EQ(CountDirtyFrames(), size_t(mEngine->mDirtyCount.load()));

    Msg* event = events.TryGetMsg();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetMsgCode(), kEventForcedClose);
    EXPECT_EQ(static_cast<EngineEventMsg*>(event)->mValues[0], 809u);
    delete event;
    mEngine->mEventQueue = nullptr;

    EXPECT_FALSE(file.Close());
    EXPECT_EQ(Mark(ReadFile("w.qx7"), 0), 0x00);
    EXPECT_NE(log.find("***WritePage write error: 809, pageNum: " + std::to_string(pages[0])), std::string::npos) << log;
    EXPECT_NE(log.find("ForceClose on file w, error code 809"), std::string::npos) << log;
}

TEST_F(HBFileTest, UncleanOpenRules) {
    static Error sAnswer;
    static int sChecks;
    sChecks = 0;
    auto checker = [](HBFile&) -> Error {
        ++sChecks;
        return sAnswer;
    };
    struct Case {
        const char* what;
        int mode;
        int mark0, mark1;
        uint32_t flags;
        bool installChecker;
        int answer;
        bool opens;
        int code;
        int checks;
        int markAfterOpen;  // byte 0 right after the open
        int markAfterClose;
    } cases[] = {
        {"mode 0, clean", 0, 0xA1, 0x00, 0, false, 0, true, 0, 0, 0xA1, 0xA1},
        // Without a journal, an unclean file is checked whatever the mode.
        {"mode 0, unclean, no checker", 0, 0x00, 0x00, 0, false, 0, false, 16, 0, 0x00, 0x00},
        {"mode 0, unclean, sound", 0, 0x00, 0x00, 0, true, 0, true, 0, 1, 0x00, 0xA1},
        {"mode 0, unclean, damaged", 0, 0x00, 0x00, 0, true, 805, false, 805, 1, 0x00, 0x00},
        {"mode 1, A1 A8", 1, 0xA1, 0xA8, 0, false, 0, true, 0, 0, 0xA1, 0xA1},
        {"mode 1, A1 00, no checker", 1, 0xA1, 0x00, 0, false, 0, false, 16, 0, 0xA1, 0xA1},
        {"mode 1, 00 00, forbidden", 1, 0x00, 0x00, HBFile::kNeverVerify, true, 0, false, 16, 0, 0x00, 0x00},
        {"mode 1, 00 00, sound", 1, 0x00, 0x00, 0, true, 0, true, 0, 1, 0x00, 0xA1},
        {"mode 1, 00 00, stopped", 1, 0x00, 0x00, 0, true, 1, true, 0, 1, 0x00, 0x00},
        {"mode 1, 00 00, damaged", 1, 0x00, 0x00, 0, true, 805, false, 805, 1, 0x00, 0x00},
        {"mode 1, A1 A8, always", 1, 0xA1, 0xA8, HBFile::kAlwaysVerify, true, 0, true, 0, 1, 0x00, 0xA1},
        {"mode 1, 00 00, taken as clean", 1, 0x00, 0x00, HBFile::kTakeAsClean, true, 0, true, 0, 0, 0x00, 0x00},
    };
    // With the log, the mark that says open reaches the file as the first flush commits:
    // until then an open after a crash finds it as it was.
    for (int logMode : {0, 1})
    for (const Case& c : cases) {
        mEngine->mLogMode = logMode;
        WriteFile("u.qx7", SoundFile(c.mark0, c.mark1));
        mEngine->mCleanCloseMode = c.mode;
        mEngine->mVerifier = c.installChecker ? +checker : nullptr;
        sAnswer = Error(c.answer);
        sChecks = 0;
        HBFile file(PathOf("u.qx7"));
        file.SetOpeningFlags(c.flags);
        EXPECT_EQ(file.Open(File::kReadWritePermission), c.opens) << c.what;
        EXPECT_EQ(file.mLastError.Code(), c.code) << c.what;
        EXPECT_EQ(sChecks, c.checks) << c.what;
        EXPECT_EQ(Mark(StoredFile("u.qx7"), 0), logMode ? c.mark0 : c.markAfterOpen) << c.what << ", log " << logMode;
        file.Close();
        EXPECT_EQ(Mark(StoredFile("u.qx7"), 0), c.markAfterClose) << c.what << ", log " << logMode;
    }
    mEngine->mVerifier = nullptr;
}

TEST_F(HBFileTest, UncleanOpenFindsTheFreePages) {
    std::string bytes = SoundFile(0x00, 0x00);
    std::string freePage = DiskPage(0, 0, 0xFFFF, std::string(), 3);
    bytes += DiskPage(0, 0, 0, Bytes({0x80, 0x40})) + freePage + DiskPage(0, 0, 0, Bytes({0x80, 0x40})) + freePage;
    bytes[4096 + 11] = 6;  // the root's last-page word counts the pages added
    WriteFile("s.qx7", bytes);
    {
        // Left unclean by a flush that had begun: a journal with the file's length and no
        // page image yet, so the open rolls back (to the same bytes) rather than verify.
        File raw(PathOf("s.qx7"), File::kDataFork);
        ASSERT_TRUE(raw.Open(File::kReadWritePermission));
        HBJournal journal(PathOf("s.qx7"), kHPageSize, kHPageSize);
        const uint32_t past = 100;
        ASSERT_EQ(int(journal.Protect(raw, &past, 1)), 0);
        raw.Close();
    }
    HBFile file(PathOf("s.qx7"));
    ASSERT_TRUE(file.Open(File::kReadWritePermission)) << int(file.mLastError);
    EXPECT_TRUE(file.mClean);  // as sound as the flush it went back to
    EXPECT_EQ(file.mFreePages.GetCount(), 2u);
    EXPECT_TRUE(file.mFreePages.IsSet(4));
    EXPECT_TRUE(file.mFreePages.IsSet(6));
    HBEngine::StorageLock lock(&file);
    uint32_t page = 0;
    HFrame* frame = mEngine->GetNewPage(&file, page);
    EXPECT_EQ(page, 4u);  // the lowest free page before any new one
    mEngine->UnpinPage(0, frame, true);
    HFrame* root = mEngine->PinPage(0, &file, 1, kPinRaw, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetWord(HFrame::kNextWord), 6u);  // taken from the file's length
    mEngine->UnpinPage(0, root, false);
}

// A process that makes k.qx7, flushes three new pages, leaves two more dirty in its cache
// and is killed.
static void KillAWriter(HBEngine& engine, const UniversalPath& path) {
    {
        HBFile file(path);
        ASSERT_TRUE(file.CreateOpen(nullptr));
        ASSERT_TRUE(file.Close());
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only this thread lives on in the child; the engine's threads are idle, so its
        // locks are free. It writes through the engine and waits to be killed.
        ::close(ready[0]);
        HBFile file(path);
        bool ok = file.Open(File::kReadWritePermission);
        ok = ok && WritePages(engine, file, 3, 21).size() == 3 && file.Flush();
        ok = ok && WritePages(engine, file, 2, 22).size() == 2;  // left dirty in the cache
        char answer = ok ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    pollfd wait = {ready[0], POLLIN, 0};
    char answer = 0;
    if (::poll(&wait, 1, 60000) == 1) (void)!::read(ready[0], &answer, 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// A writer killed outright leaves the mark saying open; the next open treats the file as
// not closed cleanly.
TEST_F(HBFileTest, AKilledWriterLeavesTheFileUnclean) {
    KeepJournal();  // pages flushed land in the file itself
    mEngine->mCleanCloseMode = 1;
    KillAWriter(*mEngine, PathOf("k.qx7"));
    if (HasFatalFailure()) return;
    std::string bytes = ReadFile("k.qx7");
    EXPECT_EQ(Mark(bytes, 0), 0x00);
    EXPECT_EQ(bytes.size(), 4096u * 6);  // the three flushed pages landed, the last two did not
    HBFile file(PathOf("k.qx7"));
    EXPECT_EQ((file.File::Open(File::kReadPermission), file.ReadCleanClose()), 0);
    file.File::Close();
    EXPECT_FALSE(file.Open(File::kReadWritePermission));
    EXPECT_EQ(file.mLastError.Code(), 16);  // must be verified, and no checker is here
    // The flush completed, so no journal is in force: the mark alone cannot tell a file
    // killed between flushes from one damaged otherwise, and the default mode verifies too.
    mEngine->mCleanCloseMode = 0;
    EXPECT_FALSE(file.Open(File::kReadWritePermission));
    EXPECT_EQ(file.mLastError.Code(), 16);
    EXPECT_FALSE(std::filesystem::exists(FullName("k.qx7-journal")));
    mEngine->mVerifier = [](HBFile&) { return Error(0); };
    ASSERT_TRUE(file.Open(File::kReadWritePermission));
    mEngine->mVerifier = nullptr;
    EXPECT_TRUE(file.mClean);
    EXPECT_TRUE(PagesHold(*mEngine, file, {3, 4, 5}, 21));
    {
        HBEngine::StorageLock lock(&file);
        HFrame* root = mEngine->PinPage(0, &file, 1, kPinRaw, nullptr);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetWord(HFrame::kNextWord), 5u);
        mEngine->UnpinPage(0, root, false);
    }
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(Mark(ReadFile("k.qx7"), 0), 0xA1);  // verified
}

// With the write-ahead log the file itself is left as it was at the open: the open after
// the kill replays the flush's commit, which leaves the file as sound as that flush found
// it, and needs no check; what was only in the cache is gone.
TEST_F(HBFileTest, AKilledWritersLogTakesTheFileToItsLastFlushWithoutACheck) {
    mEngine->mCleanCloseMode = 1;
    KillAWriter(*mEngine, PathOf("k.qx7"));
    if (HasFatalFailure()) return;
    std::string bytes = ReadFile("k.qx7");
    EXPECT_EQ(Mark(bytes, 0), 0xA1);
    EXPECT_EQ(bytes.size(), 4096u * 3);  // nothing reached the file but the log's flush id
    std::string stored = StoredFile("k.qx7");
    EXPECT_EQ(Mark(stored, 0), 0x00);
    EXPECT_EQ(stored.size(), 4096u * 6);
    HBFile file(PathOf("k.qx7"));
    ASSERT_TRUE(file.Open(File::kReadWritePermission)) << file.mLastError.Code();  // no checker is here
    EXPECT_TRUE(file.mClean);
    EXPECT_TRUE(PagesHold(*mEngine, file, {3, 4, 5}, 21));
    {
        HBEngine::StorageLock lock(&file);
        HFrame* root = mEngine->PinPage(0, &file, 1, kPinRaw, nullptr);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetWord(HFrame::kNextWord), 5u);
        mEngine->UnpinPage(0, root, false);
    }
    ASSERT_TRUE(file.Close());
    bytes = ReadFile("k.qx7");
    EXPECT_EQ(Mark(bytes, 0), 0xA1);
    EXPECT_EQ(bytes.size(), 4096u * 6);
    EXPECT_FALSE(std::filesystem::exists(FullName("k.qx7-log")));
}

TEST_F(HBFileTest, ForceClosePostsTheStoredError) {
    struct Case {
        int code;
        uint64_t detail;
        uint32_t first, third;
    } cases[] = {
        {0, 0, 824, 0},
        {20401, 8192, 20401, 2},
        {20401, uint64_t(1) << 44, 20401, 0xFFFFFFFFu},
        {20401, (uint64_t(1) << 44) - 4096, 20401, 0xFFFFFFFFu},
    };
    MsgQ events;
    mEngine->mEventQueue = &events;
    for (const Case& c : cases) {
        WriteFile("e.qx7", SoundFile());
        HBFile file(PathOf("e.qx7"));
        ASSERT_TRUE(file.Open(File::kReadWritePermission));
        if (c.code != 0) {
            ErrorDetail detail(c.code);
            detail.mOrdinal = 5;
            detail.mDetails = c.detail;
            Error stored(c.code);
            stored.Set(detail);
            file.mLastError = stored;
        } else {
            file.mLastError = Error(0);
        }
        file.ForceClose();
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.mLastError.Code(), int(c.first));
        Msg* message = events.TryGetMsg();
        ASSERT_NE(message, nullptr);
        auto* event = static_cast<EngineEventMsg*>(message);
        EXPECT_EQ(event->GetMsgCode(), 50);
        EXPECT_EQ(event->mValues[0], c.first);
        EXPECT_EQ(event->mValues[1], c.code ? 5u : 0u);
        EXPECT_EQ(event->mValues[2], c.third) << c.detail;
        EXPECT_EQ(event->mFileSerialNumber, file.mSerialNumber);
        EXPECT_EQ(event->mFileName.ConvertToPlatformString(), "e");  // the base name
        delete message;
        file.ForceClose();  // closed already: nothing more
        EXPECT_EQ(events.TryGetMsg(), nullptr);
    }
    mEngine->mEventQueue = nullptr;
}

TEST_F(HBFileTest, PauseWritesTheMarkAndTheNextWriteOrResumeMarksOpenAgain) {
    mEngine->mCleanCloseMode = 1;
    WriteFile("p.qx7", SoundFile());
    HBFile file(PathOf("p.qx7"));
    ASSERT_TRUE(file.Open(File::kReadWritePermission));
    EXPECT_EQ(file.Pause(), 0);  // never marked open: nothing to do
    std::vector<uint32_t> pages = WritePages(*mEngine, file, 2, 9);
    ASSERT_TRUE(file.Flush());
    EXPECT_EQ(Mark(StoredFile("p.qx7"), 0), 0x00);
    EXPECT_EQ(file.Pause(), 0);
    EXPECT_EQ(Mark(StoredFile("p.qx7"), 0), 0xA1);
    for (auto& frame : mEngine->mFrames) EXPECT_FALSE(frame->mFile == &file && frame->mDirty);
    EXPECT_TRUE(file.Resume());
    // Under the log the open mark is committed with the next flush's pages, before any of
    // them can reach the file.
    EXPECT_EQ(Mark(StoredFile("p.qx7"), 0), mEngine->mLogMode.load() == 1 ? 0xA1 : 0x00);
    EXPECT_EQ(file.Pause(), 0);
    // A page written while paused marks the file open before it lands.
    WritePages(*mEngine, file, 1, 9);
    ASSERT_TRUE(file.Flush());
    EXPECT_EQ(Mark(StoredFile("p.qx7"), 0), 0x00);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(Mark(StoredFile("p.qx7"), 0), 0xA1);
}

TEST_F(HBFileTest, PauseOfAFileThatWasNeverVerifiedKeepsItUnclean) {
    mEngine->mCleanCloseMode = 1;
    mEngine->mVerifier = [](HBFile&) { return Error(1); };  // the user stopped the check
    WriteFile("v.qx7", SoundFile(0x00, 0x00));
    HBFile file(PathOf("v.qx7"));
    ASSERT_TRUE(file.Open(File::kReadWritePermission));
    EXPECT_FALSE(file.mClean);
    EXPECT_EQ(file.Pause(), 0);
    EXPECT_EQ(Mark(StoredFile("v.qx7"), 0), 0x00);  // the next open still checks it
    EXPECT_TRUE(file.Resume());
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(Mark(StoredFile("v.qx7"), 0), 0x00);
    mEngine->mVerifier = nullptr;
}

TEST_F(HBFileTest, PaddedPagesReachTheDiskMaskedAndReadBackPlain) {
    HBFile file(PathOf("t.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    ASSERT_TRUE(file.Flush());
    file.mPad = std::make_unique<HBPad>(0x9E3779B9u);
    std::vector<uint32_t> pages = WritePages(*mEngine, file, 5, 11);
    ASSERT_TRUE(file.Flush());
    std::string bytes = StoredFile("t.qx7");
    HBPad pad(0x9E3779B9u);
    for (uint32_t page : pages) {
        std::string disk = bytes.substr(size_t(page) * 4096, 4096);
        std::string plain = disk;
        pad.Apply(page, reinterpret_cast<unsigned char*>(plain.data()), 4096);
        EXPECT_NE(disk.substr(20, 200), plain.substr(20, 200));
        EXPECT_TRUE(disk.substr(220) == std::string(4096 - 220, '\0')) << page;  // the free tail lies as zeros
        // The log beside the file holds the pages as masked as the file does.
        EXPECT_EQ(ReadFile("t.qx7-log").find(plain.substr(20, 200)), std::string::npos) << page;
    }
    ASSERT_TRUE(mEngine->FlushFile(&file, kFlushRemove));
    EXPECT_TRUE(PagesHold(*mEngine, file, pages, 11));
    file.mPad.reset();
    ASSERT_TRUE(file.Close());
}

TEST_F(HBFileTest, IsHBAMFileAnswersForOpenAndClosedFiles) {
    WriteFile("yes.qx7", SoundFile());
    WriteFile("no.txt", std::string(5000, 'x'));
    EXPECT_TRUE(HBFile::IsHBAMFile(PathOf("yes.qx7")));
    EXPECT_FALSE(HBFile::IsHBAMFile(PathOf("no.txt")));
    EXPECT_FALSE(HBFile::IsHBAMFile(PathOf("missing.qx7")));
    HBFile open(PathOf("yes.qx7"));
    ASSERT_TRUE(open.Open(File::kReadWritePermission));
    EXPECT_TRUE(HBFile::IsHBAMFile(PathOf("yes.qx7")));
}

// ---- files holding a key tree ----

namespace {

class HBFileTreeTest : public HBTest::EngineTest {
protected:
    void SetUp() override {
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
    }

    // A position at the file's root for as long as it lives.
    struct Root {
        explicit Root(HBFile& file) : mId(HBAM::GetNewHBAM(&file)) { HBAM::SlotOf(mId)->S_SetupRootId(&file); }
        ~Root() { HBAM::FreeLocalID(mId); }
        HBAMSlot& operator*() const { return *HBAM::SlotOf(mId); }
        uint32_t mId;
    };

    static HBKey<255> Name(int n) {
        char name[16];
        std::snprintf(name, sizeof name, "k%05d", n);
        return TreeTest::Key({name});
    }
    static std::string ValueOf(int n, char fill) { return std::string(30 + n % 17, fill); }

    static bool PutAll(HBFile& file, int from, int count, char fill) {
        Root root(file);
        for (int n = from; n < from + count; ++n) {
            std::string value = ValueOf(n, fill);
            BlobProxy proxy(value.data(), static_cast<uint32_t>(value.size()));
            if (!(*root).S_Put(Name(n).Bytes(), static_cast<unsigned short>(value.size()), proxy, false)) return false;
        }
        return true;
    }
    static bool DeleteAll(HBFile& file, int from, int count) {
        Root root(file);
        for (int n = from; n < from + count; ++n)
            if (!(*root).S_Delete(Name(n).Bytes(), false)) return false;
        return true;
    }
    // Whether every value is there as PutAll stored it.
    static bool HoldsAll(HBFile& file, int from, int count, char fill) {
        Root root(file);
        for (int n = from; n < from + count; ++n) {
            std::string out;
            StringProxy<char> proxy(out);
            bool isValue = false;
            if (!(*root).S_Get(Name(n).Bytes(), proxy, &isValue, false) || !isValue || out != ValueOf(n, fill))
                return false;
        }
        return true;
    }
    // Steps over every top-level entry; the number reached.
    static size_t WalkAll(HBFile& file, size_t limit) {
        Root root(file);
        size_t count = 0;
        unsigned char key[256];
        (*root).S_GetBegin(false);
        for (; count <= limit; ++count) {
            NullBlobProxy none;
            bool isValue = false;
            if (!(*root).S_Next(key, none, &isValue, false)) break;
        }
        return count;
    }
    int64_t SizeOf(const std::string& name) const { return int64_t(ReadFile(name).size()); }
    // The file's bytes with the word at offset replaced.
    static void SetWord(std::string& bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = char(value >> (24 - 8 * i));
    }
};

}  // namespace

// A file written and closed by a destructor that runs as its thread ends, after the
// thread's other per-thread state is gone (as a static object's runs at process exit),
// keeps every value and closes clean.
TEST_F(HBFileTreeTest, AFileWrittenAndClosedAsItsThreadEndsKeepsEveryValue) {
    struct ClosesAtExit {
        HBFile* file;
        bool* closed;
        ~ClosesAtExit() { *closed = PutAll(*file, 3000, 3000, 'b') && HoldsAll(*file, 0, 3000, 'a') && file->Close(); }
    };
    HBFile file(PathOf("atexit.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    bool closed = false;
    std::thread([&] {
        thread_local ClosesAtExit last{&file, &closed};  // made first, so destroyed last
        (void)last;
        EXPECT_TRUE(PutAll(file, 0, 3000, 'a'));
    }).join();
    EXPECT_TRUE(closed);
    ASSERT_TRUE(file.Open(File::kReadWritePermission)) << file.mLastError.Code();
    EXPECT_TRUE(file.mClean);
    EXPECT_TRUE(HoldsAll(file, 0, 3000, 'a'));
    EXPECT_TRUE(HoldsAll(file, 3000, 3000, 'b'));
    EXPECT_TRUE(file.Close());
}

// Values deleted and stored again across closes reuse the pages the deletion freed: the
// file does not grow round after round, whether the file was closed, paused before the
// process went away, or closed without leave to reorganise.
TEST_F(HBFileTreeTest, DeletingAndRefillingAcrossClosesDoesNotGrowTheFile) {
    enum Ending { kClose, kPauseThenKill, kCleanMarkOverFreePages };
    for (Ending ending : {kClose, kPauseThenKill, kCleanMarkOverFreePages}) {
        SCOPED_TRACE(int(ending));
        const std::string name = "refill" + std::to_string(int(ending)) + ".qx7";
        const int count = 4000;
        int64_t full = 0;
        {
            HBFile file(PathOf(name));
            ASSERT_TRUE(file.CreateOpen(nullptr));
            ASSERT_TRUE(PutAll(file, 0, count, 'a'));
            ASSERT_TRUE(file.Close());
            full = SizeOf(name);
        }
        for (int round = 0; round < 3; ++round) {
            {
                HBFile file(PathOf(name));
                ASSERT_TRUE(file.Open(File::kReadWritePermission)) << file.mLastError.Code();
                ASSERT_TRUE(DeleteAll(file, 0, count));
                if (ending == kPauseThenKill) {
                    ASSERT_TRUE(file.Flush());  // the deletions reach the file, marked open
                    ASSERT_EQ(file.Pause().Code(), 0);
                    file.ForceClose();  // the process goes away while paused
                } else {
                    file.mCleanCloseAllowed = ending == kClose;
                    ASSERT_TRUE(file.Close());
                }
            }
            HBFile file(PathOf(name));
            ASSERT_TRUE(file.Open(File::kReadWritePermission)) << file.mLastError.Code();
            ASSERT_TRUE(PutAll(file, 0, count, char('b' + round)));
            ASSERT_TRUE(file.Close());
            EXPECT_LE(SizeOf(name), full + full / 8) << "round " << round;
        }
        HBFile file(PathOf(name));
        file.SetOpeningFlags(HBFile::kAlwaysVerify);
        ASSERT_TRUE(file.Open(File::kReadWritePermission)) << file.mLastError.Code();
        EXPECT_TRUE(HoldsAll(file, 0, count, 'd'));
        ASSERT_TRUE(file.Close());
    }
}

// A root whose last-page word disagrees with the file's length is set right at the open:
// new pages neither grow the file past its end nor overwrite pages in use.
TEST_F(HBFileTreeTest, ALastPageWordOffTheFilesLengthIsRepairedAtOpen) {
    HBFile made(PathOf("made.qx7"));
    ASSERT_TRUE(made.CreateOpen(nullptr));
    ASSERT_TRUE(PutAll(made, 0, 1500, 'a'));
    ASSERT_TRUE(made.Close());
    const std::string sound = ReadFile("made.qx7");
    const uint32_t pages = uint32_t(sound.size() / 4096 - 1);
    ASSERT_EQ(Word(sound, 4096 + 8), pages);
    struct Case {
        const char* what;
        uint32_t word;
    } cases[] = {
        {"high by a thousand pages", pages + 1000},
        {"at the top of the range", 0x7FFFFFF0u},
        {"low: the first data page", 2},
        {"low by three pages", pages - 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = sound;
        SetWord(bytes, 4096 + 8, c.word);
        WriteFile("word.qx7", bytes);
        {
            HBFile file(PathOf("word.qx7"));
            ASSERT_TRUE(file.Open(File::kReadWritePermission)) << file.mLastError.Code();
            ASSERT_TRUE(PutAll(file, 1500, 1500, 'b'));
            ASSERT_TRUE(file.Close());
        }
        EXPECT_LE(SizeOf("word.qx7"), 3 * int64_t(sound.size()));
        HBFile file(PathOf("word.qx7"));
        file.SetOpeningFlags(HBFile::kAlwaysVerify);
        ASSERT_TRUE(file.Open(File::kReadWritePermission)) << file.mLastError.Code();
        EXPECT_TRUE(HoldsAll(file, 0, 1500, 'a'));
        EXPECT_TRUE(HoldsAll(file, 1500, 1500, 'b'));
        ASSERT_TRUE(file.Close());
    }
}

// Damaged files marked clean, so opened without a check: each is opened, walked from end
// to end and written to, and ends in bounded time either sound or closed with a clear
// error, never with a file grown past a bound.
TEST_F(HBFileTreeTest, DamagedFilesOpenWalkAndWriteInBoundedTime) {
    HBFile made(PathOf("made.qx7"));
    ASSERT_TRUE(made.CreateOpen(nullptr));
    ASSERT_TRUE(PutAll(made, 0, 1200, 'a'));
    ASSERT_TRUE(made.Close());
    const std::string sound = ReadFile("made.qx7");
    // The data pages in chain order, read from the file.
    std::vector<uint32_t> chain;
    for (uint32_t page = 2; page * 4096 < sound.size(); ++page) {
        const size_t at = size_t(page) * 4096;
        if (uint8_t(sound[at + 12]) == 0 && uint8_t(sound[at + 13]) == 0 && Word(sound, at + 4) == 0) chain.push_back(page);
    }
    ASSERT_EQ(chain.size(), 1u);
    while (chain.size() < 200) {
        const uint32_t next = Word(sound, size_t(chain.back()) * 4096 + 8);
        if (next == 0) break;
        chain.push_back(next);
    }
    ASSERT_GE(chain.size(), 4u);
    const size_t middle = size_t(chain[1]) * 4096, later = size_t(chain[chain.size() - 2]) * 4096;
    struct Case {
        const char* what;
        size_t at;
        uint32_t word;
    } cases[] = {
        {"a data page linked to itself", middle + 8, chain[1]},
        {"a later data page linked back to the first", later + 8, chain[0]},
        {"a data page linked back to the one before", middle + 8, chain[0]},
        {"a data page whose prev link is itself", middle + 4, chain[1]},
        {"the root's last-page word far too high", 4096 + 8, 0x7FFFFFF0u},
        {"the root's last-page word too low", 4096 + 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = sound;
        SetWord(bytes, c.at, c.word);
        WriteFile("damaged.qx7", bytes);
        {
            HBFile file(PathOf("damaged.qx7"));
            ASSERT_TRUE(file.Open(File::kReadWritePermission)) << file.mLastError.Code();
            EXPECT_LE(WalkAll(file, 1200), 1200u);
            if (file.IsOpen()) PutAll(file, 5000, 300, 'c');
            if (file.IsOpen()) file.Close();
            else EXPECT_EQ(file.mLastError.Code(), 805);
        }
        EXPECT_LE(SizeOf("damaged.qx7"), 2 * int64_t(sound.size()));
        HBFile file(PathOf("damaged.qx7"));
        file.SetOpeningFlags(HBFile::kAlwaysVerify);
        if (file.Open(File::kReadWritePermission)) {
            EXPECT_EQ(WalkAll(file, 2000), 1200u + 300u);
            file.Close();
        } else {
            EXPECT_EQ(file.mLastError.Code(), 805);
        }
    }
}

// A header recording 8,192-byte pages is refused by an ordinary open and read with
// 4,096-byte pages by a forced one.
TEST_F(HBFileTreeTest, ForcedOpenReadsAHeaderOfOtherPagesWithTheFormatsPages) {
    std::string bytes = SoundFile();
    bytes[22] = 0x20;
    while (bytes.size() < 6 * 4096) bytes += DiskPage(0, 0, 0xFFFF, "");
    SetWord(bytes, 4096 + 8, 5);
    WriteFile("eight.qx7", bytes);
    HBFile file(PathOf("eight.qx7"));
    EXPECT_FALSE(file.Open(File::kReadWritePermission));
    EXPECT_EQ(file.mLastError.Code(), 807);
    ASSERT_TRUE(file.ForceOpen(File::kReadWritePermission)) << file.mLastError.Code();
    EXPECT_EQ(file.mPageSize, 4096u);
    EXPECT_EQ(file.mDataStart, 4096);
    EXPECT_EQ(file.mUsableBytes, 4076u);
    ASSERT_TRUE(PutAll(file, 0, 50, 'a'));
    EXPECT_TRUE(HoldsAll(file, 0, 50, 'a'));
    // The free pages after the data page are used first: the file does not grow.
    EXPECT_EQ(SizeOf("eight.qx7"), int64_t(6 * 4096));
    ASSERT_TRUE(file.Close());
}

// The sibling a reorganisation killed midway leaves ("<file>~") goes at the next open
// that holds the file alone; a sibling that is not a storage file stays, and so does any
// sibling while the file is only read.
TEST_F(HBFileTreeTest, OpenRemovesTheSiblingAKilledReorganisationLeft) {
    WriteFile("a.qx7", SoundFile());
    WriteFile("a.qx7~", SoundFile(0, 0).substr(0, 3 * 4096 + 100));
    WriteFile("b.qx7", SoundFile());
    WriteFile("b.qx7~", "notes kept by an editor\n");
    WriteFile("c.qx7", SoundFile());
    WriteFile("c.qx7~", "");
    {
        HBFile reader(PathOf("a.qx7"));
        ASSERT_TRUE(reader.Open(File::kReadPermission)) << reader.mLastError.Code();
        EXPECT_TRUE(File::Exists(PathOf("a.qx7~")));
    }
    for (const char* name : {"a.qx7", "b.qx7", "c.qx7"}) {
        HBFile file(PathOf(name));
        ASSERT_TRUE(file.Open(File::kReadWritePermission)) << name << " " << file.mLastError.Code();
        ASSERT_TRUE(file.Close());
    }
    EXPECT_FALSE(File::Exists(PathOf("a.qx7~")));
    EXPECT_EQ(ReadFile("b.qx7~"), "notes kept by an editor\n");
    EXPECT_FALSE(File::Exists(PathOf("c.qx7~")));
    EXPECT_EQ(ReadFile("a.qx7"), SoundFile());
}
