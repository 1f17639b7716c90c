#include "DBEngine/Locks/DBMesg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Locks/DBNotifyPkg.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/CRC.h"
#include "Support/Text/unistring.h"
#include "Support/Runtime/tests/TestSeed.h"

using namespace Quarn;

namespace {

unistring U(const std::string& ascii) {
    unistring text;
    for (char c : ascii) text.push_back(static_cast<unsigned short>(c));
    return text;
}

std::vector<unsigned char> Image(const DBMesg& m) {
    return std::vector<unsigned char>(m.GetBuffer(), m.GetBuffer() + m.GetUsedLength());
}

// The key 03 02 41 42: one sub-key of two bytes.
const HBKey<3> kKey(std::in_place, 3, 2, 0x41, 0x42);

DBMesg ThreeItems() {
    DBMesg m(DBMesg::kKeyNoticeCapacity);
    m.Clear();
    m.SetMesgId(kDBAttnRecord | kDBAttnModify);
    m.Push(uint32_t(7));
    m.Push(U("ab"));
    m.Push(kKey);
    m.mDestination.Set(0x01020304, nullptr);
    m.mReplyAddress.Set(9, nullptr);
    return m;
}

}  // namespace

// ---- the image ----

TEST(DBMesg, ThreeItemsMarshallToTheirBytes) {
    DBMesg m = ThreeItems();
    EXPECT_EQ(3, m.GetItemCount());
    m.Marshall();
    const std::vector<unsigned char> expected = {
        0x01, 0x02, 0x03, 0x04, 0, 0, 0, 9, 0, 0, 0x02, 0x01, 0, 3, 0, 32,  // header
        0, 0, 0, 7, 0, 4,                                                    // 7
        0, 0x61, 0, 0x62, 0, 4,                                              // "ab"
        3, 2, 0x41, 0x42, 0, 4};                                             // the key
    EXPECT_EQ(expected, Image(m));
    EXPECT_EQ(34u, m.GetUsedLength());

    // Read back from the bytes alone: ids without connections, items last first, and the
    // first item again once it has been taken.
    DBMesg received(DBMesg::kTextNoticeCapacity);
    ASSERT_TRUE(received.Load(expected.data(), expected.size()));
    ASSERT_TRUE(received.UnMarshall());
    EXPECT_EQ(0x01020304u, received.mDestination.GetSessionID());
    EXPECT_EQ(9u, received.mReplyAddress.GetSessionID());
    EXPECT_EQ(nullptr, received.mDestination.GetConnection());
    EXPECT_EQ(uint32_t(kDBAttnRecord | kDBAttnModify), received.GetMesgId());
    HBKey<255> key;
    unistring text;
    uint32_t first = 0, again = 0;
    received.Pop(key);
    received.Pop(text);
    received.Pop(first);
    received.Pop(again);
    EXPECT_TRUE(key == kKey);
    EXPECT_EQ(U("ab"), text);
    EXPECT_EQ(7u, first);
    EXPECT_EQ(7u, again);

    uint32_t fileId = 0;
    EXPECT_TRUE(received.GetFileId(fileId));
    EXPECT_EQ(7u, fileId);
    HBKey<255> path;
    EXPECT_FALSE(received.GetKeyPath(path));  // the second item is a text, not a key
}

TEST(DBMesg, TakesMoveOneItemWhateverTheirType) {
    DBMesg m = ThreeItems();
    m.Reset();
    uint32_t number = 1;
    unistring text = U("x");
    HBKey<255> key;
    m.Pop(number);  // takes the key item as a number
    m.Pop(key);     // takes the text item as a key: not a whole key
    m.Pop(text);    // takes the number as a text of two units
    EXPECT_EQ(0x03024142u, number);
    EXPECT_TRUE(key.IsEmpty());
    ASSERT_EQ(2u, text.size());
    EXPECT_EQ(0u, text[0]);
    EXPECT_EQ(7u, text[1]);
}

TEST(DBMesg, EmptyMessagesAndItemsThatDoNotFit) {
    DBMesg m(DBMesg::kKeyNoticeCapacity);
    m.Marshall();
    EXPECT_EQ(0, m.GetItemCount());
    EXPECT_EQ(16u, m.GetUsedLength());
    EXPECT_EQ(0, m.GetBuffer()[14]);
    EXPECT_EQ(16, m.GetBuffer()[15]);
    EXPECT_EQ(0, m.GetBuffer()[16] | m.GetBuffer()[17]);
    // Taking from nothing gives nothing and leaves the cursor.
    uint32_t number = 5;
    unistring text = U("x");
    HBKey<255> key;
    key = kKey;
    m.Reset();
    m.Pop(number);
    m.Pop(text);
    m.Pop(key);
    EXPECT_EQ(0u, number);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(key.IsEmpty());
    uint32_t fileId = 1;
    EXPECT_FALSE(m.GetFileId(fileId));

    // A text over 300 units keeps its first 300; a second one no longer fits in 800 bytes
    // with the first, and is not appended.
    DBMesg notice(DBMesg::kTextNoticeCapacity);
    unistring longText;
    for (int i = 0; i < 301; ++i) longText.push_back(static_cast<unsigned short>(0x100 + i));
    notice.Push(longText);
    EXPECT_EQ(16u + 600 + 2, notice.GetUsedLength());
    notice.Push(longText);
    EXPECT_EQ(1, notice.GetItemCount());
    EXPECT_EQ(16u + 600 + 2, notice.GetUsedLength());
    notice.Push(uint32_t(1));  // still fits
    EXPECT_EQ(2, notice.GetItemCount());
    notice.Reset();
    notice.Pop(number);
    notice.Pop(text);
    longText.resize(300);
    EXPECT_EQ(longText, text);

    // A key notice is too small for a long key after the file id.
    DBMesg small(DBMesg::kKeyNoticeCapacity);
    small.Push(uint32_t(1));
    HBKey<255> big;
    big.Set(std::string(100, 'k').data(), 100);
    const std::vector<unsigned char> before = Image(small);
    small.Push(big);
    EXPECT_EQ(before, Image(small));
    EXPECT_EQ(1, small.GetItemCount());
}

// Images whose header and items do not make up their length exactly are refused, and
// leave an empty message from which nothing can be taken.
TEST(DBMesg, UnMarshallRefusesImagesThatDoNotAddUp) {
    DBMesg good = ThreeItems();
    good.Marshall();
    const std::vector<unsigned char> image = Image(good);
    struct Case {
        const char* what;
        size_t at;      // byte changed (ignored when cut)
        int value;      // its new value
        size_t length;  // image length used
    };
    const Case cases[] = {
        {"count too high", 13, 4, 34},
        {"count too low", 13, 2, 34},
        {"no items but offset", 13, 0, 34},
        {"last offset short", 15, 30, 34},
        {"last offset beyond", 15, 40, 34},
        {"last offset inside header", 15, 14, 34},
        {"last length too long", 33, 30, 34},
        {"middle length runs into header", 27, 12, 34},
        {"first item not at 16", 21, 2, 34},
        {"image cut", 0, 0, 33},
        {"image longer", 0, 0, 35},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bad = image;
        bad.push_back(0);
        if (c.length == 34) bad[c.at] = static_cast<unsigned char>(c.value);
        DBMesg m(DBMesg::kTextNoticeCapacity);
        ASSERT_TRUE(m.Load(bad.data(), c.length)) << c.what;
        EXPECT_FALSE(m.UnMarshall()) << c.what;
        EXPECT_EQ(0, m.GetItemCount()) << c.what;
        uint32_t number = 1;
        m.Pop(number);
        EXPECT_EQ(0u, number) << c.what;
    }
    DBMesg tooSmall(DBMesg::kKeyNoticeCapacity);
    std::vector<unsigned char> over(DBMesg::kKeyNoticeCapacity + 1);
    EXPECT_FALSE(tooSmall.Load(over.data(), over.size()));
    EXPECT_FALSE(tooSmall.Load(over.data(), 15));
}

// Random messages of numbers, texts and keys read back as written, from the bytes alone.
// Copies between the two shapes, whichever store each keeps its image in: the copy has the
// source's image and capacity, fills up to that capacity, and shares no byte with the source.
TEST(DBMesg, CopiesBetweenShapesKeepTheirOwnImages) {
    struct Case {
        uint32_t source, target;
    };
    const Case cases[] = {{DBMesg::kKeyNoticeCapacity, DBMesg::kKeyNoticeCapacity},
                          {DBMesg::kKeyNoticeCapacity, DBMesg::kTextNoticeCapacity},
                          {DBMesg::kTextNoticeCapacity, DBMesg::kKeyNoticeCapacity},
                          {DBMesg::kTextNoticeCapacity, DBMesg::kTextNoticeCapacity},
                          {20, DBMesg::kTextNoticeCapacity},
                          {DBMesg::kKeyNoticeCapacity + 1, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " into " + std::to_string(c.target));
        DBMesg source(c.source);
        source.SetMesgId(kDBAttnRecord);
        // Numbers up to the source's capacity.
        for (uint32_t n = 0; source.GetUsedLength() + 6 <= c.source; ++n) source.Push(n * 2654435761u);
        source.Marshall();
        const std::vector<unsigned char> image = Image(source);
        DBMesg assigned(c.target);
        assigned.Push(uint32_t(7));
        assigned = source;
        const DBMesg constructed(source);
        for (const DBMesg* copy : {static_cast<const DBMesg*>(&assigned), &constructed}) {
            EXPECT_EQ(c.source, copy->GetCapacity());
            EXPECT_EQ(image, Image(*copy));
        }
        // The source changed afterwards leaves both copies as they were.
        source.Clear();
        source.Push(uint32_t(0xFFFFFFFF));
        source.Marshall();
        EXPECT_EQ(image, Image(assigned));
        EXPECT_EQ(image, Image(constructed));
        // A copy goes on filling to its capacity, and no further.
        assigned.Clear();
        uint32_t pushed = 0;
        for (;; ++pushed) {
            const uint32_t before = assigned.GetUsedLength();
            assigned.Push(pushed);
            if (assigned.GetUsedLength() == before) break;
        }
        EXPECT_EQ((std::max<uint32_t>(c.source, 18) - 16) / 6, pushed);  // 4 bytes and a length each
        assigned.Reset();
        for (uint32_t n = pushed; n-- > 0;) {
            uint32_t number = 0;
            assigned.Pop(number);
            EXPECT_EQ(n, number);
        }
    }
}

TEST(DBMesg, RandomMessagesRoundTrip) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 200; ++round) {
        DBMesg m(DBMesg::kTextNoticeCapacity);
        struct Item {
            int type;
            uint32_t number;
            unistring text;
            HBKey<255> key;
        };
        std::vector<Item> items;
        for (;;) {
            Item item{int(random() % 3), uint32_t(random()), {}, {}};
            item.key = KNull;
            const uint32_t before = m.GetUsedLength();
            if (item.type == 0) m.Push(item.number);
            if (item.type == 1) {
                for (unsigned n = random() % 40; n > 0; --n) item.text.push_back(static_cast<unsigned short>(random()));
                m.Push(item.text);
            }
            if (item.type == 2) {
                std::string bytes(random() % 60, 'x');
                for (char& b : bytes) b = static_cast<char>(random());
                item.key.Set(bytes.data(), int(bytes.size()));
                m.Push(item.key);
            }
            if (m.GetUsedLength() == before) break;
            items.push_back(item);
        }
        m.mDestination.Set(uint32_t(random()), nullptr);
        m.Marshall();
        DBMesg received(DBMesg::kTextNoticeCapacity);
        ASSERT_TRUE(received.Load(m.GetBuffer(), m.GetUsedLength()));
        ASSERT_TRUE(received.UnMarshall());
        EXPECT_EQ(m.mDestination.GetSessionID(), received.mDestination.GetSessionID());
        DBMesg copy(DBMesg::kKeyNoticeCapacity);
        copy = received;  // a smaller target takes the source's capacity
        for (size_t i = items.size(); i-- > 0;) {
            const Item& item = items[i];
            if (item.type == 0) {
                uint32_t number = 0;
                copy.Pop(number);
                EXPECT_EQ(item.number, number);
            } else if (item.type == 1) {
                unistring text;
                copy.Pop(text);
                EXPECT_EQ(item.text, text);
            } else {
                HBKey<255> key;
                copy.Pop(key);
                EXPECT_EQ(item.key, key);
            }
        }
    }
}

// Addresses hold one reference on their connection per copy.
TEST(DBMesgAddr, CountsItsConnection) {
    RCConnection connection(45, CRC{});
    connection.IncrementReferenceCount();  // the test's own
    {
        DBMesg m(DBMesg::kKeyNoticeCapacity);
        m.mDestination.Set(3, &connection);
        EXPECT_EQ(2u, connection.GetReferenceCount());
        m.mDestination.SetConnection(&connection);  // the same again changes nothing
        EXPECT_EQ(2u, connection.GetReferenceCount());
        DBMesg copy(m);
        EXPECT_EQ(3u, connection.GetReferenceCount());
        copy.SetReplyConnection(&connection);  // moves it from destination to reply
        EXPECT_EQ(3u, connection.GetReferenceCount());
        EXPECT_EQ(nullptr, copy.mDestination.GetConnection());
        EXPECT_EQ(&connection, copy.mReplyAddress.GetConnection());
        DBSession session(12);
        copy.mReplyAddress.Set(session);
        EXPECT_EQ(12u, copy.mReplyAddress.GetSessionID());
        EXPECT_EQ(2u, connection.GetReferenceCount());
    }
    EXPECT_EQ(1u, connection.GetReferenceCount());
}

// ---- the queue ----

namespace {

struct HookedFileUser : DBFileUser {
    using DBFileUser::DBFileUser;
    void OnCloseRequest(const unsigned long& id, const DBNotifyPkg& package, const DBMesgAddr& reply) override {
        mCalls.push_back("close " + std::to_string(id) + " " + std::to_string(package.mValue) + " " +
                         std::to_string(package.mSenderName.size()) + "/" + std::to_string(package.mMessage.size()) +
                         " from " + std::to_string(reply.GetSessionID()));
    }
    void OnDisconnect(const unsigned long& id, const DBNotifyPkg&) override {
        mCalls.push_back("disconnect " + std::to_string(id));
    }
    std::vector<std::string> mCalls;
};

// File id 0: a file user without a database file.
DBMesg* KeyNotice(uint32_t id, uint32_t fileId, unsigned char tag) {
    auto* m = new DBMesg(DBMesg::CapacityFor(id));
    m->SetMesgId(id);
    m->Push(fileId);
    m->Push(HBKey<3>(std::in_place, 2, 1, tag));
    return m;
}

DBMesg* TextNotice(uint32_t id, uint32_t fileId) {
    auto* m = new DBMesg(DBMesg::CapacityFor(id));
    m->SetMesgId(id);
    m->Push(fileId);
    m->Push(U("please close"));
    m->Push(U("amy"));
    m->Push(uint32_t(42));
    m->mReplyAddress.Set(77, nullptr);
    return m;
}

unsigned char TagOf(DBMesg* m) {
    HBKey<255> key;
    m->GetKeyPath(key);
    return key.Length() == 2 ? key.Bytes()[2] : 0;
}

std::vector<std::string>* gHandled = nullptr;
// Keeps the messages tagged 'k', takes the rest.
bool Handler(DBSession*, DBMesg* m) {
    gHandled->push_back(std::string(1, char(TagOf(m))));
    return TagOf(m) != 'k';
}

class DBMesgListTest : public ::testing::Test {
protected:
    void SetUp() override {
        mUser = new HookedFileUser(Locale(Locale::kEnglish), &mSession, nullptr);
        mSession.AddFileUser(*mUser);
        gHandled = &mHandled;
    }
    void TearDown() override {
        gHandled = nullptr;
        mSession.RemoveFileUser(*mUser);
        mUser = nullptr;
    }
    // The tags of the queued messages, in order (processing them with a handler that keeps all).
    std::string Queued(DBMesgList& list) {
        std::vector<std::string> seen;
        gHandled = &seen;
        list.ProcessMessages([](DBSession*, DBMesg* m) {
            gHandled->push_back(std::string(1, char(TagOf(m))));
            return false;
        }, &mSession);
        gHandled = &mHandled;
        std::string tags;
        for (const std::string& s : seen) tags += s;
        return tags;
    }

    DBSession mSession{5};
    RefCountedObjPtr<HookedFileUser> mUser;  // listed in the session while the fixture lives
    std::vector<std::string> mHandled;
};

}  // namespace

TEST_F(DBMesgListTest, ACloseRequestEndsTheCallWithTheRestQueued) {
    DBMesgList list;
    list.AddMessage(KeyNotice(kDBAttnCatalogChange, 0, 'k'));
    list.AddMessage(TextNotice(kDBAttnCloseFile, 0));
    list.AddMessage(KeyNotice(kDBAttnIndexChange, 0, 't'));
    list.ProcessMessages(Handler, &mSession);
    EXPECT_EQ(std::vector<std::string>{"k"}, mHandled);
    EXPECT_EQ(std::vector<std::string>{"close 64 42 3/12 from 77"}, mUser->mCalls);
    // Kept first, then the unprocessed one; a later call starts again with the first.
    list.AddMessage(KeyNotice(kDBAttnCatalogChange, 0, 'n'));
    EXPECT_EQ("ktn", Queued(list));
    mHandled.clear();
    list.ProcessMessages(Handler, &mSession);
    EXPECT_EQ((std::vector<std::string>{"k", "t", "n"}), mHandled);
    EXPECT_EQ("k", Queued(list));
}

TEST_F(DBMesgListTest, RoutesEachKindToItsTaker) {
    struct Case {
        uint32_t id;
        uint32_t fileId;
        const char* handled;  // handler calls
        const char* hook;     // file user calls
    };
    const Case cases[] = {
        {kDBAttnCatalogChange, 0, "t", ""},
        {kDBAttnCatalogChange, 9, "", ""},  // no file user of that id: dropped
        {kDBAttnIndexChange | kDBAttnAdd, 0, "t", ""},
        {kDBAttnMessage, 0, "", "close 16 42 3/12 from 77"},
        {kDBAttnTableMessage, 0, "", "close 32 42 3/12 from 77"},
        {kDBAttnValueNotice, 0, "", "close 48 42 3/12 from 77"},
        {kDBAttnCloseAllFiles, 0, "", "close 80 42 3/12 from 77"},
        {kDBAttnDisconnect, 0, "", "disconnect 96"},
        {kDBAttnDisconnectWait, 0, "", "disconnect 112"},
        {kDBAttnDisconnectWait, 9, "", ""},
        // A text kind with a flag is no attention message of the queue: the handler has it.
        {kDBAttnCloseFile | kDBAttnAdd, 0, "t", ""},
    };
    for (const Case& c : cases) {
        mHandled.clear();
        mUser->mCalls.clear();
        mSession.AddFileUser(*mUser);  // a disconnect took it out of the session
        DBMesgList list;
        list.AddMessage(DBMesg::IsTextNotice(c.id & 0xFF) && DBMesg::IsTextNotice(c.id) ? TextNotice(c.id, c.fileId)
                                                                                          : KeyNotice(c.id, c.fileId, 't'));
        list.ProcessMessages(Handler, &mSession);
        std::string handled, hook;
        for (const std::string& s : mHandled) handled += s;
        for (const std::string& s : mUser->mCalls) hook += s;
        EXPECT_EQ(c.handled, handled) << c.id;
        EXPECT_EQ(c.hook, hook) << c.id;
        EXPECT_TRUE(list.IsEmpty()) << c.id;
        if (c.id == kDBAttnDisconnect) {
            EXPECT_EQ(mSession.GetFileUserFromID(0), nullptr) << "disconnected";
        }
    }
}

// Producers add while the session's thread processes: every message is handled exactly
// once, though the handler keeps some for a later pass.
TEST_F(DBMesgListTest, ProducersAndAProcessorShareTheQueue) {
    constexpr int kProducers = 4;
    constexpr uint32_t kEach = 300;
    DBMesgList list;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&list, p] {
            for (uint32_t i = 0; i < kEach; ++i) {
                DBMesg* m = KeyNotice(kDBAttnCatalogChange, 0, static_cast<unsigned char>('a' + p));
                m->Push(i);
                list.AddMessage(m);
            }
        });
    // Times each message was handled; the handler keeps every third call's message.
    static std::vector<std::vector<int>> handled;
    static uint32_t calls, total;
    handled.assign(kProducers, std::vector<int>(kEach, 0));
    calls = total = 0;
    while (total < kProducers * kEach) {
        list.ProcessMessages([](DBSession*, DBMesg* m) {
            if (++calls % 3 == 0) return false;
            uint32_t sequence = kEach;
            m->Pop(sequence);
            if (sequence < kEach) ++handled[TagOf(m) - 'a'][sequence];
            ++total;
            return true;
        }, &mSession);
        std::this_thread::yield();
    }
    for (std::thread& t : producers) t.join();
    EXPECT_TRUE(list.IsEmpty());
    for (const std::vector<int>& producer : handled) EXPECT_EQ(std::vector<int>(kEach, 1), producer);
}
