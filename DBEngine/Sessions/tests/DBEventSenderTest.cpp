/*
 * Checks what DBEventSender puts into engine events by pointing the engine's mEventQueue at a
 * queue owned by the fixture and reading the messages back. A test sends with mLogin and either
 * the schema fixture's file user or a plain path, then takes the events off with Next() and
 * compares their fields. The last test removes the queue and expects the sends to allocate nothing
 * on the calling thread. Its counters are compiled only under the address or thread sanitizer; in
 * other builds it just runs the calls. The queue goes in after the base fixture's SetUp and comes
 * out before its TearDown.
 */
#include "DBEngine/Sessions/DBEventSender.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "Support/Files/UniversalPath.h"

// How the test sees allocations: through the address sanitizer's allocator hooks, which
// see every allocation; under the thread sanitizer, whose runtime does not call those hooks
// with every compiler, through this program's own operator new.
#if defined(__SANITIZE_ADDRESS__)
#define QX_ALLOCATION_HOOKS 1
#elif defined(__SANITIZE_THREAD__)
#define QX_COUNTING_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Reached by compilers that report sanitizers through __has_feature and not through a predefined
// macro. The test is nested because a preprocessor without __has_feature could not parse the call,
// even behind a defined() on the same line.
#define QX_ALLOCATION_HOOKS 1
#elif __has_feature(thread_sanitizer)
#define QX_COUNTING_NEW 1
#endif
#endif
#if defined(QX_ALLOCATION_HOOKS) || defined(QX_COUNTING_NEW)
#define QX_COUNTS_ALLOCATIONS 1
#endif

#ifdef QX_COUNTS_ALLOCATIONS
// Allocations made by this thread while counting is on (other threads of the engine
// allocate as they please).
namespace {
// Both counters have constant initialisers, so operator new can touch them before any dynamic
// initialisation has run. Being thread_local they need no lock.
thread_local bool tCounting = false;
thread_local size_t tAllocations = 0;
// Must not allocate: while counting is on, an allocation in here would come straight back to this
// function.
void OnAllocation(const volatile void*, size_t) {
    if (tCounting) ++tAllocations;
}
}  // namespace
#endif

#ifdef QX_ALLOCATION_HOOKS
// The sanitizer runtime's allocator hooks (its header does not come with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*, size_t),
                                                         void (*onRelease)(const volatile void*));
namespace {
void OnRelease(const volatile void*) {}
bool InstallAllocationHooks() {
    // The static installs the hooks once however often this is called. A second installation would
    // count each allocation twice.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnRelease) != 0;
    return installed;
}
}  // namespace
#endif

#ifdef QX_COUNTING_NEW
// Every form of the global operator new counts and takes its memory from malloc, which
// the thread sanitizer still watches; every form of delete gives it back with free.
namespace {
// Counts before it allocates, so a failed request counts too. Size 0 becomes 1 because malloc(0)
// may return null, which the throwing operator new would take for exhausted memory.
void* Counted(std::size_t size) {
    OnAllocation(nullptr, size);
    return std::malloc(size ? size : 1);
}
void* CountedAligned(std::size_t size, std::align_val_t alignment) {
    OnAllocation(nullptr, size);
    // aligned_alloc wants a whole number of alignments.
    const std::size_t align = static_cast<std::size_t>(alignment);
    // Rounds up to the next multiple of the alignment: 20 bytes at alignment 16 give (20 + 15) /
    // 16 * 16 = 32, and 0 bytes count as 1 and give 16.
    return std::aligned_alloc(align, ((size ? size : 1) + align - 1) / align * align);
}
// Nothing to do at run time: the operators below replace the library's when the program is linked.
bool InstallAllocationHooks() { return true; }
}  // namespace
void* operator new(std::size_t size) {
    if (void* p = Counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
// The nothrow forms pass a null on to the caller; an exception leaving a noexcept function would
// end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = CountedAligned(size, alignment)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return ::operator new(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return CountedAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return CountedAligned(size, alignment);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
// free also takes back what aligned_alloc returned, so the alignment can be ignored here.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#endif

namespace Quarn {
namespace {

using CatalogTest::Std;
using CatalogTest::Text;

class DBEventSenderTest : public SchemaTest::SchemaFile {
protected:
    void SetUp() override {
        SchemaTest::SchemaFile::SetUp();
        // The exchange hands back the queue that was installed before, which TearDown needs.
        mPrevious = HBEngine::sEngine->mEventQueue.exchange(&mEvents);
        mSession.SetSessionName(Text("front desk"));
        mLogin.SetToUserNamePassword(Text("ann"), Text("pw"));
        mLogin.SetPrivilegeExtension(Text("qxapp"));
    }
    void TearDown() override {
        // Put back first, so that the engine no longer points at mEvents while the base tears down
        // and the fixture is destroyed.
        HBEngine::sEngine->mEventQueue = mPrevious;
        DBResource::CloseResource();
        SchemaTest::SchemaFile::TearDown();
    }
    // The next posted event; null when none was posted.
    std::unique_ptr<EngineEventMsg> Next() {
        std::unique_ptr<Msg> message(mEvents.TryGetMsg());
        if (!message) return nullptr;
        // The message keeps ownership until the cast has succeeded; release() then passes it to
        // the returned pointer. For a message of another type the expectation fails, the message
        // is deleted here and the caller gets null, just as for an empty queue.
        auto* event = dynamic_cast<EngineEventMsg*>(message.get());
        EXPECT_NE(event, nullptr);
        if (event) message.release();
        return std::unique_ptr<EngineEventMsg>(event);
    }
    // The guest account's engine text in a resource file of the test.
    void OpenGuestText() {
        HBFile file(PathOf("texts.dls"));
        // A failed ASSERT leaves only this helper; the calling test records the failure and runs
        // on.
        ASSERT_TRUE(file.CreateOpen(nullptr));
        HBPosition root(&file, KNull);
        ASSERT_TRUE(DBResource::PutResourceString(root, DBEventSender::kGuestNameGroup, DBEventSender::kGuestNameId, 1,
                                                  Text("Guest")));
        root.Disassociate();
        ASSERT_TRUE(file.Close());
        ASSERT_TRUE(DBResource::OpenResource(PathOf("texts.dls")));
    }
    // An event carries the name twice, as mFileName and as mPathName, and both must equal the
    // path's name.
    void ExpectPath(const EngineEventMsg& event, const UniversalPath& path) {
        EXPECT_EQ(event.mFileName, path.mName);
        EXPECT_EQ(event.mPathType, path.mType);
        EXPECT_EQ(event.mPathDirectory, path.mPath);
        EXPECT_EQ(event.mPathName, path.mName);
    }

    MsgQ mEvents;
    MsgQ* mPrevious = nullptr;
    DBAuthenticationInfo mLogin;
};

TEST_F(DBEventSenderTest, AFileUsersEventCarriesTheLoginTheFileTheSessionAndTheSet) {
    // The first Send below names no privilege set, so the name has to come from the file user.
    // These steps create the two catalogs and give the user the admin account's privileges, which
    // are expected to read "[Full Access]".
    ASSERT_EQ(mUser->GetPrivilegesCatalogObject()->Create(nullptr), 0);
    ASSERT_EQ(mUser->GetPrivilegesCatalogObject()->Commit(true, nullptr), 0);
    ASSERT_EQ(mUser->GetUserAccountCatalog()->Create(nullptr, Text("secret")), 0);
    ASSERT_EQ(mUser->GetUserAccountCatalog()->Commit(true, nullptr), 0);
    DBUserAccount admin(*mUser->GetUserAccountCatalog(), DBUserAccountCatalog::GetAdminName());
    mUser->SetPrivileges(admin.GetKey(), false);

    // Both events are posted before either is read, so the loop also checks that they keep their
    // order.
    DBEventSender::Send(30, mLogin, *mUser);
    DBEventSender::Send(32, mLogin, *mUser, Text("given"));
    const struct {
        long code;
        const char* set;
    } cases[] = {{30, "[Full Access]"}, {32, "given"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::unique_ptr<EngineEventMsg> event = Next();
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->GetMsgCode(), c.code);
        EXPECT_EQ(Std(event->mText), "ann");
        EXPECT_EQ(event->mValue, 0u);
        EXPECT_EQ(event->mSecondValue, 7u);  // the session's id
        EXPECT_EQ(event->mFileSerialNumber, mStorage->mSerialNumber);
        // This form takes no numbers from the caller, so the slots must arrive as zeros and not as
        // leftovers.
        for (uint32_t value : event->mValues) EXPECT_EQ(value, 0u);
        EXPECT_EQ(Std(event->mTexts[DBEventSender::kSessionNameText]), "front desk");
        EXPECT_EQ(Std(event->mTexts[DBEventSender::kPrivilegeExtensionText]), "qxapp");
        EXPECT_EQ(Std(event->mTexts[DBEventSender::kPrivilegeSetNameText]), c.set);
        ExpectPath(*event, mStorage->GetUniversalPath());
        EXPECT_EQ(Std(event->mFileName), "catalog.qx7");
    }
    EXPECT_EQ(Next(), nullptr);
}

TEST_F(DBEventSenderTest, ARefusalCarriesTheCallersNamePathAndValuesWithoutIds) {
    UniversalPath path;
    ASSERT_TRUE(path.SetCommandLineFormat(Text("/srv/files/Sales.qx7")));
    // No file user is passed, so both ids and the serial number are expected to be 0. The middle
    // value has all 32 bits set, to show that it arrives without being clipped or changed.
    DBEventSender::Send(31, mLogin, Text("remote desk"), path, 1, 0xFFFFFFFFul, 3);
    std::unique_ptr<EngineEventMsg> event = Next();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetMsgCode(), 31);
    EXPECT_EQ(Std(event->mText), "ann");
    EXPECT_EQ(event->mValue, 0u);
    EXPECT_EQ(event->mSecondValue, 0u);
    EXPECT_EQ(event->mFileSerialNumber, 0);
    EXPECT_EQ(event->mValues[0], 1u);
    EXPECT_EQ(event->mValues[1], 0xFFFFFFFFu);
    EXPECT_EQ(event->mValues[2], 3u);
    EXPECT_EQ(Std(event->mTexts[DBEventSender::kSessionNameText]), "remote desk");
    EXPECT_EQ(Std(event->mTexts[DBEventSender::kPrivilegeExtensionText]), "qxapp");
    EXPECT_TRUE(event->mTexts[DBEventSender::kPrivilegeSetNameText].empty());
    ExpectPath(*event, path);
    EXPECT_EQ(Std(event->mFileName), "Sales.qx7");
}

TEST_F(DBEventSenderTest, TheGuestAccountIsNamedByItsEngineText) {
    OpenGuestText();
    const unistring guest = DBUserAccount::sGuestAccountName;
    unistring longer = guest;
    // One unit more than the guest name; with the two-unit prefix below it catches a comparison
    // that looks only at the start.
    longer += Text("x");
    // Only the same units in full match.
    const struct {
        const char* what;
        unistring name, posted;
    } cases[] = {
        {"guest", guest, Text("Guest")},
        {"shorter", unistring(guest, 0, 2), unistring(guest, 0, 2)},
        {"longer", longer, longer},
        {"other", Text("ann"), Text("ann")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Builds the message without posting it, so the test owns it and the queue stays empty for
        // the sends further down.
        std::unique_ptr<EngineEventMsg> event = DBEventSender::NewEngineEventMsg(12, c.name);
        EXPECT_EQ(event->GetMsgCode(), 12);
        EXPECT_EQ(event->mText, c.posted);
    }
    // Every sender names the guest so.
    mLogin.SetToUserNamePassword(guest, guest);
    DBEventSender::Send(30, mLogin, *mUser, Text("set"));
    DBEventSender::Send(31, mLogin, Text("desk"), UniversalPath(), 0, 0, 0);
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<EngineEventMsg> event = Next();
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(Std(event->mText), "Guest");
    }
}

TEST_F(DBEventSenderTest, TheGuestEventsOfNoRecordPostNothing) {
    // A pointer without an object; both guest file forms have to cope with it and post nothing.
    const RefCountedObjPtr<NetGuestFile> none;
    DBEventSender::Send(32, none);
    DBEventSender::Send(1, Text("desk"), none);
    EXPECT_EQ(Next(), nullptr);
}

TEST_F(DBEventSenderTest, WithoutAListenerNothingIsBuilt) {
    OpenGuestText();
    HBEngine::sEngine->mEventQueue = nullptr;
    // With the guest's name and its text at hand, a sender that translated the name before looking
    // for a queue would have work to do, and the allocation would show.
    mLogin.SetToUserNamePassword(DBUserAccount::sGuestAccountName, Text("pw"));
    // The arguments are made before counting starts, because building them inside sendAll could
    // allocate and be blamed on the senders.
    const unistring setName = Text("set"), sessionName = Text("desk");
    const UniversalPath path = mStorage->GetUniversalPath();
    auto sendAll = [&] {
        DBEventSender::Send(30, mLogin, *mUser);
        DBEventSender::Send(30, mLogin, *mUser, setName);
        DBEventSender::Send(31, mLogin, sessionName, path, 1, 2, 3);
    };
#ifdef QX_COUNTS_ALLOCATIONS
    ASSERT_TRUE(InstallAllocationHooks());
    // The count sees this thread's allocations.
    tAllocations = 0;
    tCounting = true;
    int* volatile probe = new int(1);  // volatile: the pair is not optimised away
    delete probe;
    tCounting = false;
    // One new must give a count of exactly 1. Without this check, hooks that see nothing would let
    // the zero below pass.
    ASSERT_EQ(tAllocations, 1u);

    tAllocations = 0;
    tCounting = true;
    sendAll();
    // Counting stops before the expectation, so that allocations of the test framework stay out of
    // the number.
    tCounting = false;
    EXPECT_EQ(tAllocations, 0u);
#else
    // Without counters this still shows that the senders get through with a null queue.
    sendAll();
#endif
    // The fixture's queue returns only after the sends, so an empty queue now means that nothing
    // reached it by another way.
    HBEngine::sEngine->mEventQueue = &mEvents;
    EXPECT_EQ(Next(), nullptr);
}

}  // namespace
}  // namespace Quarn
