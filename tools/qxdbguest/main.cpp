// qxdbguest: a guest of a database host, for tests that need one in a process of its own.
// It opens the file shared under NAME by the host on 127.0.0.1:PORT and logs in with the
// given account, trusting the host certificates of the authority and presenting its own.
// Prints "open" once the file is open (or "error N" and exits 1), then keeps it open until
// its standard input closes or SIGTERM arrives, and closes it.
//
// Meanwhile each line read is a command on the file's locks, answered by one line. A slot
// names a lock handle and the record it covers (path: table 0x8001, items, record SLOT):
//   lock KIND TIMEOUT SLOT     -> "lock CODE" or "lock CODE NAMES" (TIMEOUT: seconds or "forever")
//   upgrade KIND TIMEOUT SLOT  -> "upgrade CODE"
//   unlock SLOT                -> "unlock CODE"
//   watch                      -> "watch CODE" (notices of the table)
//   notify                     -> "notify CODE" (an index-change notice of the table)
//   notices                    -> "notices N" (notices of the table received so far)
//   messages                   -> "messages N", then N lines "message KIND SENDER|TEXT": the
//                                 attention messages (a holder's 16 for a record, 32 for a table,
//                                 and the others) that reached the file since the last time
// and record edits in one transaction of the session, on the table's field 5 (a text):
//   edit SLOT TEXT             -> "edit CODE" (record SLOT opened, the field set to TEXT)
//   create TEXT                -> "create CODE ID" (a new record with the field set to TEXT)
//   delete SLOT                -> "delete CODE"
//   commit                     -> "commit CODE"
// and query programs that keep the host busy: a node question on the file, then ROUNDS
// unions and differences of a list of COUNT records, or a join of COUNT records against
// every record of the table (field 5 greater than the lowest index entry), which holds the
// lock on the field's index as long as it runs:
//   program COUNT ROUNDS       -> "program sent" as it goes, then "program CODE"
//   join COUNT                 -> "program sent" as it goes, then "join CODE"
// or a lookup of the record next below a value past every text, among the records holding
// TEXT, which walks each index entry above TEXT under the lock on the table's indexes:
//   lookup TEXT                -> "program sent" as it goes, then "lookup CODE ID"
// and the file's link to its host:
//   link                       -> "link 1" while it is up, "link 0" once it went down
// and SQL connections through the host, kept until the guest ends:
//   odbc DSN ACCOUNT PASSWORD  -> "odbc CODE" (a connection to the host's data source DSN)
// A file whose link went down (its host restarted, say) is opened on the host again before
// the next other command, as the application does: the command then runs on it, or is
// answered "closed CODE" when the file cannot be opened again.
//
//   qxdbguest --port N --ca FILE --key FILE --file NAME [--account NAME] [--password TEXT]
//             [--session NAME] [--keep-alive MS]
// --key: the guest's certificate and key, a certificate for client use.
// --account, --password: the login (default "alice" and "pw").
// --session: the name the session reports to the host (default the account's).
// --keep-alive: the keep-alive's period in milliseconds in place of the minute.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/DBProgramPosition.h"
#include "DBEngine/Find/DBQueryProgramRunner.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBNotifyPkg.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBEngineController.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCConnectionList.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/unistring.h"
#include "tools/common/StopSignal.h"
#include "tools/common/ToolOptions.h"

using namespace Quarn;

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: qxdbguest --port N --ca FILE --key FILE --file NAME [--account NAME] [--password TEXT]"
                 " [--session NAME] [--keep-alive MS]\n");
    return 2;
}

using Path = HBKey<DBLockPathObj::kMaxPathLength>;

const HBSerialKey<5> kTable{std::in_place, 3, 2, 0x80, 0x01};
const HBSerialKey<5> kField{std::in_place, 2, 1, 5};

Path RecordPath(unsigned slot) {
    Path path{std::in_place, 0};
    path.Concat(kTable, KItems, HBSerialKey<9>(slot));
    return path;
}

Path TablePath() {
    Path path{std::in_place, 0};
    path = kTable;
    return path;
}

std::string Narrow(const unistring& text) {
    std::string out;
    for (unsigned short unit : text) out.push_back(unit < 0x80 && unit >= 0x20 ? char(unit) : '?');
    return out;
}

// Counts the notices of the table that reach the session, before its queues would.
class NoticeCounter : public DBRecordChangeSink {
public:
    void AddRecordChange(DBFileUser&, const HBAbstractKey&, uint32_t) override { ++mCount; }
    std::atomic<int> mCount{0};
};

// The attention messages that reached the session's file users, in their order.
struct ReceivedMessages {
    struct Message {
        unsigned long kind;
        std::string sender, text;
    };
    std::mutex mutex;
    std::vector<Message> list;
};

class GuestFileUser : public DBFileUser {
public:
    GuestFileUser(DBSession* session, DBFile* file, HBFile* cacheFile, ReceivedMessages& received)
        : DBFileUser(session, file, cacheFile), mReceived(received) {}
    void OnCloseRequest(const unsigned long& kind, const DBNotifyPkg& package, const DBMesgAddr&) override {
        std::lock_guard<std::mutex> hold(mReceived.mutex);
        mReceived.list.push_back({kind, Narrow(package.mSenderName), Narrow(package.mMessage)});
    }

private:
    ReceivedMessages& mReceived;
};

class GuestSession : public DBSession {
public:
    explicit GuestSession(const DBAuthenticationInfo& login) : DBSession(login) {}
    ~GuestSession() override = default;
    RefCountedObjPtr<DBFileUser> CreateFileUserObject(DBFile* file, HBFile* cacheFile) override {
        return RefCountedObjPtr<DBFileUser>(new GuestFileUser(this, file, cacheFile, mReceived));
    }
    ReceivedMessages mReceived;
};

// The lock commands on the file user's file.
class Commands {
public:
    Commands(GuestSession& session, DBFileUser& user) : mSession(session), mUser(user) {}

    std::string Run(const std::string& line) {
        std::istringstream in(line);
        std::string verb, timeoutText;
        in >> verb;
        if (verb == "link") return std::string("link ") + (LinkUp() ? "1" : "0");
        if (!mUser.IsOpen() || !LinkUp()) {
            // What was held on the host that went away is gone with it.
            mLocks.clear();
            mWatch.reset();
            mUser.Disconnect(false, unistring(), false);
            const DBError again = mSession.ReconnectFile(mUser);
            if (again != 0) return "closed " + std::to_string(int(again));
        }
        DBLockManager& locks = DBLockManager::Get();
        DBLockMgr* manager = DBLockMgr::GetLockMgr();
        if (verb == "odbc") {
            std::string dsn, account, password;
            in >> dsn >> account >> password;
            QXODBC::Authentication login;
            login.mAccount = ToolOptions::Text(account);
            login.mPassword = ToolOptions::Text(password);
            auto connection = std::make_unique<QXODBC::ODBCConnection>();
            const DBError error = connection->Connect(&mUser, ToolOptions::Text(dsn), login, false, true);
            if (error == 0) mConnections.push_back(std::move(connection));
            return "odbc " + std::to_string(int(error));
        }
        if (verb == "lock" || verb == "upgrade") {
            int kind = 0;
            unsigned slot = 0;
            in >> kind >> timeoutText >> slot;
            const unsigned long timeout =
                timeoutText == "forever" ? DBLockManager::kWaitForever : std::strtoul(timeoutText.c_str(), nullptr, 10);
            DBError error;
            if (verb == "lock") {
                std::unique_ptr<DBLock> lock;
                error = locks.Lock(kind, mUser, RecordPath(slot), timeout, nullptr, lock);
                if (lock) mLocks[slot] = std::move(lock);
            } else {
                auto at = mLocks.find(slot);
                error = at == mLocks.end() ? DBError(8000) : locks.Upgrade(*at->second, kind, timeout);
            }
            std::string answer = verb + " " + std::to_string(int(error));
            DBLockError info;
            if (error != 0 && info.Retrieve(error) && !info.mHolderName.empty())
                (answer += ' ') += Narrow(info.GetConflictNameList());
            return answer;
        }
        if (verb == "messages") {
            // Each attention message ends a round of the queue: rounds until it is empty.
            if (DBNotifications* notices = mSession.GetNotifications())
                for (int round = 0; round < 1000 && !notices->GetQueue(DBNotifications::kQueue4).IsEmpty(); ++round)
                    notices->ProcessNotifications(DBNotifications::kQueue4, true);
            std::vector<ReceivedMessages::Message> taken;
            {
                std::lock_guard<std::mutex> hold(mSession.mReceived.mutex);
                taken.swap(mSession.mReceived.list);
            }
            std::string answer = "messages " + std::to_string(taken.size());
            for (const ReceivedMessages::Message& m : taken)
                answer += "\nmessage " + std::to_string(m.kind) + " " + m.sender + "|" + m.text;
            return answer;
        }
        if (verb == "unlock") {
            unsigned slot = 0;
            in >> slot;
            auto at = mLocks.find(slot);
            if (at == mLocks.end()) return "unlock 8000";
            const DBError error = locks.Unlock(*at->second, 0);
            mLocks.erase(at);
            return "unlock " + std::to_string(int(error));
        }
        if (verb == "watch" && manager && mSession.GetNotifications()) {
            const DBError error = manager->RequestNotification(mWatch, DBLockUser(mUser, 0), TablePath(),
                                                               *mSession.GetNotifications(), 0xFFFFFFFF);
            mSession.GetNotifications()->SetRecordSink(&mCounter);
            return "watch " + std::to_string(int(error));
        }
        if (verb == "notify" && manager) {
            const DBNotifyPkg package;
            return "notify " + std::to_string(int(manager->Notify(mUser, RecordPath(1), kDBAttnRecord | kDBAttnModify,
                                                                  mSession.GetNotifications(), package)));
        }
        if (verb == "notices") return "notices " + std::to_string(mCounter.mCount.load());
        if (verb == "edit" || verb == "create") {
            unsigned slot = 0;
            if (verb == "edit") in >> slot;
            std::string text;
            std::getline(in >> std::ws, text);
            DBRecordCursor cursor(mUser, kTable, slot ? HBSerialKey<9>(slot) : DBRow::MakeKey(KEnd));
            DBError error = 0;
            if (verb == "create") error = cursor.Create(mTransaction, nullptr, true);
            if (error == 0) error = Put(cursor, text);
            if (verb == "edit") return "edit " + std::to_string(int(error));
            return "create " + std::to_string(int(error)) + " " +
                   std::to_string(error == 0 ? cursor.GetRowKey().GetSerialKeyValue() : 0);
        }
        if (verb == "delete") {
            unsigned slot = 0;
            in >> slot;
            DBRecordCursor cursor(mUser, kTable, HBSerialKey<9>(slot));
            return "delete " + std::to_string(int(cursor.Delete(mTransaction, 1, nullptr)));
        }
        if (verb == "commit") return "commit " + std::to_string(int(mTransaction.Commit(nullptr, false, false)));
        if (verb == "program") {
            unsigned long count = 0, rounds = 0;
            in >> count >> rounds;
            return "program " + std::to_string(int(LongProgram(count, rounds)));
        }
        if (verb == "join") {
            unsigned long count = 0;
            in >> count;
            return "join " + std::to_string(int(LongJoin(count)));
        }
        if (verb == "lookup") {
            std::string text;
            std::getline(in >> std::ws, text);
            uint64_t found = 0;
            const DBError error = LongLookup(text, found);
            return "lookup " + std::to_string(int(error)) + " " + std::to_string(found);
        }
        return "unknown";
    }

private:
    // The file's connection to its host is up (the file user's own state says nothing of
    // it until the engine hears the link went down).
    bool LinkUp() const {
        const HBFile* storage = mUser.GetDatabaseStorage();
        return storage && storage->mConnection && storage->mConnection->IsConnected();
    }

    DBError LongProgram(unsigned long count, unsigned long rounds) {
        HBFile* storage = mUser.GetDatabaseStorage();
        if (!storage || !storage->mConnection) return 100;
        DBQueryProgramRunner runner(mUser);
        runner.SetRemoteConnection(storage->mConnection);
        DBProgramPosition* program = runner.GetProgramPosition();
        if (!program) return -1;
        using Key = HBKey<HBAbstractKey::kMaxLength>;
        HBPosition instruction;
        HBKey<32> number{std::in_place, 0};
        Key answer{std::in_place, 0}, list{std::in_place, 0}, sum{std::in_place, 0};
        // The node question names the file, so that the host runs the rest for this guest.
        if (!program->CreateNextInstruction(41, instruction, number) || !program->GetNextDownloadDataKey(answer) ||
            !DBProgramPosition::PutFileId(instruction, DBProgramPosition::FileIdOf(mUser)) ||
            !instruction.Put(KSrc, KUserAccounts) || !instruction.Put(KDest, answer) ||
            !program->GetNextUploadDataKey(list) || !program->GetNextUploadDataKey(sum))
            return -1;
        {
            DBRidList records(program->GetAreaPosition(), list, false);
            records.Clear();
            // Scattered ids (an odd multiplier is one to one on 32 bits): no runs to merge.
            for (unsigned long i = 1; i <= count; ++i)
                if (records.Add(HBSerialKey<9>(uint64_t(uint32_t(i * 2654435761u)) + 1)) != 0) return -1;
        }
        // Added to the sum and taken away again, round after round.
        for (unsigned long round = 0; round < rounds; ++round)
            if (!program->CreateNextInstruction(round % 2 == 0 ? 6 : 7, instruction, number) ||
                !instruction.Put(KSrc, list) || !instruction.Put(KDest, sum))
                return -1;
        instruction.Disassociate();
        std::printf("program sent\n");
        std::fflush(stdout);
        return runner.Execute(&mSession);
    }

    DBError LongJoin(unsigned long count) {
        HBFile* storage = mUser.GetDatabaseStorage();
        if (!storage || !storage->mConnection) return 100;
        DBQueryProgramRunner runner(mUser);
        runner.SetRemoteConnection(storage->mConnection);
        DBProgramPosition* program = runner.GetProgramPosition();
        if (!program) return -1;
        using Key = HBKey<HBAbstractKey::kMaxLength>;
        HBPosition instruction, data;
        HBKey<32> number{std::in_place, 0};
        Key answer{std::in_place, 0}, sources{std::in_place, 0}, predicates{std::in_place, 0},
            found{std::in_place, 0};
        const uint32_t file = DBProgramPosition::FileIdOf(mUser);
        if (!program->CreateNextInstruction(41, instruction, number) || !program->GetNextDownloadDataKey(answer) ||
            !DBProgramPosition::PutFileId(instruction, file) || !instruction.Put(KSrc, KUserAccounts) ||
            !instruction.Put(KDest, answer) || !program->GetNextUploadDataKey(sources) ||
            !program->GetNextUploadDataKey(predicates) || !program->GetNextDownloadDataKey(found))
            return -1;
        // Every source record holds the lowest entry as its value: each walks the whole index.
        if (!program->GetDataPosition(data, sources)) return -1;
        for (unsigned long i = 1; i <= count; ++i) {
            Key node{std::in_place, 0};
            HBPosition value;
            if (!node.Concat(HBSerialKey<9>(i), kField) || !value.PutAnchor(data, node) ||
                !value.PutNode(DBMetaTree::KNullEntry))
                return -1;
        }
        unsigned char predicate[DBJoinPred::kMaxStoredSize];
        const unsigned size = DBJoinPred(DBJoinPred::kGreater, kField, kField).Write(predicate, false);
        if (!program->GetDataPosition(data, predicates) || !data.Put(HBSerialKey<9>(1), predicate, size) ||
            !program->CreateNextInstruction(12, instruction, number) || !instruction.Put(KTableKey, kTable) ||
            !DBProgramPosition::PutFileId(instruction, file) || !instruction.Put(KSrc, sources) ||
            !instruction.Put(KDest, found) || !instruction.Put(KJoinPreds, predicates))
            return -1;
        instruction.Disassociate();
        data.Disassociate();
        std::printf("program sent\n");
        std::fflush(stdout);
        return runner.Execute(&mSession);
    }

    DBError LongLookup(const std::string& text, uint64_t& found) {
        found = 0;
        HBFile* storage = mUser.GetDatabaseStorage();
        if (!storage || !storage->mConnection) return 100;
        DBField field(mUser, kTable, kField);
        DBData value;
        if (DBError error = value.SetAsText(text, mUser.GetLocale(), field.GetDataType()); error != 0) return error;
        HBKey<255> textKey{std::in_place, 0};
        DBMetaTree::MakeIndexKey(textKey, value, field.GetDataType(),
                                 Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage())));
        DBQueryProgramRunner runner(mUser);
        runner.SetRemoteConnection(storage->mConnection);
        DBProgramPosition* program = runner.GetProgramPosition();
        if (!program) return -1;
        using Key = HBKey<HBAbstractKey::kMaxLength>;
        HBPosition instruction, data;
        HBKey<32> number{std::in_place, 0};
        Key answer{std::in_place, 0}, sources{std::in_place, 0}, predicates{std::in_place, 0},
            result{std::in_place, 0};
        const uint32_t file = DBProgramPosition::FileIdOf(mUser);
        if (!program->CreateNextInstruction(41, instruction, number) || !program->GetNextDownloadDataKey(answer) ||
            !DBProgramPosition::PutFileId(instruction, file) || !instruction.Put(KSrc, KUserAccounts) ||
            !instruction.Put(KDest, answer) || !program->GetNextUploadDataKey(sources) ||
            !program->GetNextUploadDataKey(predicates) || !program->GetNextDownloadDataKey(result))
            return -1;
        // The source record: TEXT for the first predicate, a value above every text (below
        // the invalid entry) for the second, which no record holds.
        static const HBSerialKey<5> kAbove{std::in_place, 2, 1, 6};
        static const HBKey<2> kPastEveryText{std::in_place, 2, 1, 0xFE};
        if (!program->GetDataPosition(data, sources)) return -1;
        for (const auto& [source, key] : {std::pair<const HBAbstractKey*, const HBAbstractKey*>{&kField, &textKey},
                                          std::pair<const HBAbstractKey*, const HBAbstractKey*>{&kAbove, &kPastEveryText}}) {
            Key node{std::in_place, 0};
            HBPosition values;
            if (!node.Concat(HBSerialKey<9>(1), *source) || !values.PutAnchor(data, node) || !values.PutNode(*key))
                return -1;
        }
        unsigned char predicate[DBJoinPred::kMaxStoredSize];
        if (!program->GetDataPosition(data, predicates)) return -1;
        unsigned size = DBJoinPred(DBJoinPred::kEqual, kField, kField).Write(predicate, false);
        if (!data.Put(HBSerialKey<9>(1), predicate, size)) return -1;
        size = DBJoinPred(DBJoinPred::kEqual, kField, kAbove).Write(predicate, false);
        if (!data.Put(HBSerialKey<9>(2), predicate, size) || !program->CreateNextInstruction(17, instruction, number) ||
            !instruction.Put(KTableKey, kTable) || !DBProgramPosition::PutFileId(instruction, file) ||
            !instruction.Put(KSrc, sources) || !instruction.Put(KDest, result) ||
            !instruction.Put(KJoinPreds, predicates) || !instruction.Put(KLookupHigher, KFalse))
            return -1;
        instruction.Disassociate();
        data.Disassociate();
        std::printf("program sent\n");
        std::fflush(stdout);
        const DBError error = runner.Execute(&mSession);
        HBSerialKey<9> record{std::in_place, 0};
        if (error == 0 && program->GetDataPosition(data, result) &&
            data.Get(KBegin, record, 9) == HBPosition::kValue && record.IsValidSerialKey())
            found = record.GetSerialKeyValue();
        data.Disassociate();
        return error;
    }

    DBError Put(const DBRecordCursor& cursor, const std::string& text) {
        DBField field(mUser, kTable, kField);
        DBData value;
        if (DBError error = value.SetAsText(text, mUser.GetLocale(), field.GetDataType()); error != 0) return error;
        return cursor.PutData(mTransaction, value, DBFieldSpec(kTable, kField, 1), field, nullptr, false);
    }

    GuestSession& mSession;
    DBFileUser& mUser;
    std::map<unsigned, std::unique_ptr<DBLock>> mLocks;
    std::unique_ptr<DBLock> mWatch;
    NoticeCounter mCounter;
    DBTransaction mTransaction;
    std::vector<std::unique_ptr<QXODBC::ODBCConnection>> mConnections;
};

}  // namespace

int main(int argc, char** argv) {
    long port = -1, keepAlive = 0;
    std::string authority, key, name, account = "alice", password = "pw", sessionName;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--port") {
            if (!ToolOptions::Number(value, 1, 65535, port)) return Usage();
        } else if (option == "--ca") {
            authority = value;
        } else if (option == "--key") {
            key = value;
        } else if (option == "--file") {
            name = value;
        } else if (option == "--account") {
            account = value;
        } else if (option == "--password") {
            password = value;
        } else if (option == "--session") {
            sessionName = value;
        } else if (option == "--keep-alive") {
            if (!ToolOptions::Number(value, 1, RCConnectionList::kTickleAfterMilliseconds, keepAlive)) return Usage();
        } else {
            return Usage();
        }
    }
    if (argc % 2 == 0 || port < 0 || authority.empty() || key.empty() || name.empty()) return Usage();
    if (!StopSignal::Install()) return 1;

    auto* stack = new RCNetworkStack;  // the storage engine adopts it
    ToolOptions::SetUpTLS(*stack, authority, key);
    if (keepAlive > 0) stack->mConnections.SetKeepAlive(uint32_t(keepAlive));

    int status = 1;
    {
        DBEngineController controller;
        controller.Start(4096, stack);
        HPageLayer::Install();
        HBEngine::sEngine->mFileExtension = ToolOptions::Text(".qx7");
        {
            DBAuthenticationInfo login;
            login.SetToUserNamePassword(ToolOptions::Text(account), ToolOptions::Text(password));
            GuestSession session(login);
            if (!sessionName.empty()) session.SetSessionName(ToolOptions::Text(sessionName));
            RCNetAddress address;
            address.SetAddress(ToolOptions::Text("127.0.0.1"));
            address.SetPort(uint16_t(port));
            UniversalPath path;
            MakePathFromNetAddress(path, address, -1, ToolOptions::Text(name));
            RefCountedObjPtr<DBFileUser> user;
            const DBError opened = session.OpenFileUser(user, path, nullptr, login, 0);
            if (opened != 0 || !user) {
                std::printf("error %d\n", int(opened));
                std::fflush(stdout);
            } else {
                std::printf("open\n");
                std::fflush(stdout);
                {
                    // Edits not committed are given back before the file closes.
                    Commands commands(session, *user);
                    StopSignal::WaitForStop([&](const std::string& line) {
                        std::printf("%s\n", commands.Run(line).c_str());
                        std::fflush(stdout);
                    });
                }
                status = session.CloseFileUser(user) == 0 ? 0 : 1;
            }
        }
        controller.Shutdown();
    }
    return status;
}
