// qxtesthost: hosts this process's remote object on a loopback port over TLS, for tests
// that need a real host to talk to. Besides the storage engine's own calls it serves a
// few test-only transactions:
//   28673 (0x7001) sum:    pops a 16-bit b and then a 32-bit a (pushed a, b); replies
//                          a + b (32 bits), ~b (16 bits) and the request's session id.
//   -100           note:   one-way; pops a 32-bit value and adds it to the note total.
//   28675 (0x7003) notes:  replies the note total (32 bits).
//   28676 (0x7004) sleep:  pops a 32-bit count of milliseconds; prints "sleeping N",
//                          sleeps that long, adds one to the sleep total and replies N
//                          (32 bits): a reply as late as the caller wants.
//   28677 (0x7005) queue:  pops a 16-bit count, then that many messages, each pushed as
//                          a 32-bit code, its data bytes and their 16-bit length, and then a
//                          32-bit connection id (pushed first); queues the messages in the
//                          order pushed as back-channel messages on the connection with that
//                          id, or on the calling one when it is 0: all, or none when the
//                          request does not read whole or no such connection is up. Replies
//                          nothing.
//   -101           queue:  the same, one-way: the messages wait for the next answer or push.
//   28678 (0x7006) sleeps: replies the sleep total (32 bits).
//   28679 (0x7007) root:   allocates on the calling connection an id of the root of the
//                          storage file given with --file and replies it (32 bits): what a
//                          guest's login would hand it. Refused when no file is hosted or
//                          no id can be had.
// Prints "port N ready" once it serves; stops when its standard input closes or on
// SIGTERM.
//
//   qxtesthost --port N --ca FILE --key FILE [--interface ADDRESS] [--config-folder DIR]
//              [--idle-seconds N] [--file PATH] [--max-per-peer N] [--max-ids-per-peer N]
//              [--keep-alive MS]
// --idle-seconds: how long a connection nobody holds stays listed (default 60).
// --keep-alive: the keep-alive's period in milliseconds in place of the minute (a silent
// guest is dropped past it and its incoming grace).
// --max-per-peer, --max-ids-per-peer: the incoming connections one peer host may hold at
// once, and the local ids they may hold together (defaults: the connection list's).
// --file: a storage file to host, opened for reading and writing before serving and
// flushed and closed cleanly once the host has stopped serving.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Remote/RCBackChannel.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/RCTransaction.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/unistring.h"
#include "tools/common/StopSignal.h"
#include "tools/common/ToolOptions.h"

using namespace Quarn;

namespace {

constexpr int16_t kSumCode = 0x7001;
constexpr int16_t kNoteCode = -100;
constexpr int16_t kNotesCode = 0x7003;
constexpr int16_t kSleepCode = 0x7004;
constexpr int16_t kQueueCode = 0x7005;
constexpr int16_t kQueueOneWayCode = -101;
constexpr int16_t kSleepsCode = 0x7006;
constexpr int16_t kRootCode = 0x7007;

std::atomic<uint32_t> gNoteTotal{0};
std::atomic<uint32_t> gSleepTotal{0};
// The serving stack, for calls that act on another connection than their own.
std::atomic<RCNetworkStack*> gStack{nullptr};
// The host's own slot on the root of the hosted file (--file); 1 when none. Set before
// the host serves and cleared after it has stopped.
std::atomic<uint32_t> gRootId{HBAM::kNoSlot};

class SumCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    void Perform() override {
        uint32_t a = 0;
        uint16_t b = 0;
        if (Pop(b) != 0 || Pop(a) != 0) throw std::runtime_error("short request");
        ResetReplyPush();
        Push(uint32_t(a + b));
        Push(uint16_t(~b));
        Push(mSessionID);
    }
};

class NoteCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    void Perform() override {
        uint32_t value = 0;
        if (Pop(value) == 0) gNoteTotal += value;
    }
};

class NotesCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    void Perform() override {
        ResetReplyPush();
        Push(gNoteTotal.load());
    }
};

class SleepCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    void Perform() override {
        uint32_t milliseconds = 0;
        if (Pop(milliseconds) != 0) throw std::runtime_error("short request");
        // Told before the sleep, so that a test knows the call is under way.
        std::printf("sleeping %u\n", unsigned(milliseconds));
        std::fflush(stdout);
        Thread::Sleep(milliseconds);
        ++gSleepTotal;
        ResetReplyPush();
        Push(milliseconds);
    }
};

class SleepsCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    void Perform() override {
        ResetReplyPush();
        Push(gSleepTotal.load());
    }
};

class QueueCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    void Perform() override {
        struct Message {
            int32_t code = 0;
            std::vector<unsigned char> data;
        };
        uint16_t count = 0;
        if (Pop(count) != 0) throw std::runtime_error("short request");
        // Popped from the last pushed to the first.
        std::vector<Message> messages(count);
        for (size_t i = count; i-- > 0;) {
            uint16_t length = 0;
            if (Pop(length) != 0) throw std::runtime_error("short request");
            messages[i].data.resize(length);
            if (PopBytes(messages[i].data.data(), length) != 0 || Pop(messages[i].code) != 0)
                throw std::runtime_error("short request");
        }
        uint32_t id = 0;
        if (Pop(id) != 0) throw std::runtime_error("short request");
        RCConnection* target = &GetConnection();
        if (id != 0) {
            RCNetworkStack* stack = gStack.load();
            target = stack != nullptr ? stack->mConnections.GetAndIncrementIfConnected(id) : nullptr;
            if (target == nullptr) throw std::runtime_error("no such connection");
        }
        for (Message& message : messages)
            target->PostBackChannelMsg(
                new BackChannelMsg(message.code, message.data.data(), uint16_t(message.data.size()), true));
        if (id != 0) target->DecrementReferenceCount();
        ResetReplyPush();
    }
};

class RootCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    void Perform() override {
        const uint32_t root = gRootId.load();
        if (root == HBAM::kNoSlot) throw std::runtime_error("no hosted file");
        RCConnection& connection = GetConnection();
        const uint32_t id = connection.GetLocalIdAllocation(root);
        if (id == HBAM::kNoSlot) throw std::runtime_error("no id to be had");
        if (!HBAM::CopyPtr(root, id, false)) {
            connection.FreeLocalIdAllocation(id);
            throw std::runtime_error("root not copied");
        }
        ResetReplyPush();
        Push(id);
    }
};

template <class Call>
RCTransaction* Create(RCConnection& connection, uint32_t capacity, void* buffer, uint32_t length) {
    return new Call(0, connection, capacity, buffer, length);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: qxtesthost --port N --ca FILE --key FILE [--interface ADDRESS] [--config-folder DIR]"
                 " [--idle-seconds N] [--file PATH] [--max-per-peer N] [--max-ids-per-peer N]"
                 " [--keep-alive MS]\n");
    return 2;
}

int Serve(RCNetworkStack& stack) {
    stack.mTransactionMap.RegisterTransactionClass(kSumCode, &Create<SumCall>, "TestSum");
    stack.mTransactionMap.RegisterTransactionClass(kNoteCode, &Create<NoteCall>, "TestNote");
    stack.mTransactionMap.RegisterTransactionClass(kNotesCode, &Create<NotesCall>, "TestNotes");
    stack.mTransactionMap.RegisterTransactionClass(kSleepCode, &Create<SleepCall>, "TestSleep");
    stack.mTransactionMap.RegisterTransactionClass(kSleepsCode, &Create<SleepsCall>, "TestSleeps");
    stack.mTransactionMap.RegisterTransactionClass(kQueueCode, &Create<QueueCall>, "TestQueue");
    stack.mTransactionMap.RegisterTransactionClass(kQueueOneWayCode, &Create<QueueCall>, "TestQueueOneWay");
    stack.mTransactionMap.RegisterTransactionClass(kRootCode, &Create<RootCall>, "TestRoot");
    gStack.store(&stack);
    const Error started = stack.Initialize(false);
    if (started != 0) {
        std::fprintf(stderr, "qxtesthost: cannot host on port %u (error %d)\n", unsigned(stack.mHostingPort),
                     int(started));
        stack.Uninitialize();
        gStack.store(nullptr);
        return 1;
    }
    std::printf("port %u ready\n", unsigned(stack.mHostingPort));
    std::fflush(stdout);
    StopSignal::WaitForStop();
    const Error stopped = stack.Uninitialize();
    gStack.store(nullptr);
    return stopped == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    long port = -1;
    long idleSeconds = -1, maxPerPeer = -1, maxIdsPerPeer = -1, keepAlive = -1;
    std::string authority, key, interface = "127.0.0.1", configFolder, hostedFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--port") {
            if (!ToolOptions::Number(value, 1, 65535, port)) return Usage();
        } else if (option == "--ca") {
            authority = value;
        } else if (option == "--key") {
            key = value;
        } else if (option == "--interface") {
            interface = value;
        } else if (option == "--idle-seconds") {
            if (!ToolOptions::Number(value, 1, 86400, idleSeconds)) return Usage();
        } else if (option == "--max-per-peer") {
            if (!ToolOptions::Number(value, 1, 4096, maxPerPeer)) return Usage();
        } else if (option == "--max-ids-per-peer") {
            if (!ToolOptions::Number(value, 1, 1 << 20, maxIdsPerPeer)) return Usage();
        } else if (option == "--keep-alive") {
            if (!ToolOptions::Number(value, 1, 86400000, keepAlive)) return Usage();
        } else if (option == "--config-folder") {
            configFolder = value;
        } else if (option == "--file") {
            hostedFile = value;
            if (hostedFile.empty()) return Usage();
        } else {
            return Usage();
        }
    }
    if (argc % 2 != 1 || port < 0 || authority.empty() || key.empty()) return Usage();

    if (!StopSignal::Install()) return 1;

    Thread::InitializeSupport("Main");
    HBEngine::Startup(4096);
    int status = 1;
    std::unique_ptr<HBFile> file;
    if (!hostedFile.empty()) {
        HPageLayer::Install();
        unistring name;
        name.ConvertFromStdString(hostedFile, 1);
        UniversalPath path;
        path.SetCommandLineFormat(name);
        file = std::make_unique<HBFile>(path);
        if (!file->Open(File::kReadWritePermission)) {
            std::fprintf(stderr, "qxtesthost: cannot open %s (error %d)\n", hostedFile.c_str(),
                         int(file->mLastError));
            file.reset();
            HBEngine::Shutdown();
            Thread::ShutdownSupport();
            return 1;
        }
        const uint32_t root = HBAM::GetNewHBAM(file.get());
        if (root != 0) HBAM::SlotOf(root)->S_SetupRootId(file.get());
        gRootId.store(root != 0 ? root : HBAM::kNoSlot);
    }
    {
        RCNetworkStack stack;
        stack.mHostingPort = uint16_t(port);
        stack.mHostingInterface = interface;
        ToolOptions::SetUpTLS(stack, authority, key, configFolder);
        if (idleSeconds > 0) stack.mIdleSeconds = uint32_t(idleSeconds);
        if (maxPerPeer > 0) stack.mConnections.SetMaxIncomingPerPeer(size_t(maxPerPeer));
        if (maxIdsPerPeer > 0) stack.mConnections.SetMaxLocalIdsPerPeer(size_t(maxIdsPerPeer));
        if (keepAlive > 0) stack.mConnections.SetKeepAlive(uint32_t(keepAlive));
        status = Serve(stack);
    }
    // Every connection, and with it every id given to guests, is gone with the stack.
    if (file) {
        const uint32_t root = gRootId.exchange(HBAM::kNoSlot);
        if (root != HBAM::kNoSlot) HBAM::FreeLocalID(root);
        if (!file->Close()) {
            std::fprintf(stderr, "qxtesthost: cannot close %s cleanly (error %d)\n", hostedFile.c_str(),
                         int(file->mLastError));
            status = 1;
        }
        file.reset();
    }
    HBEngine::Shutdown();
    Thread::ShutdownSupport();
    return status;
}
