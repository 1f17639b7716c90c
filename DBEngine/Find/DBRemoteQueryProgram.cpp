/*
 * Sends a query program to the host and takes back its results in one exchange, with the code of
 * both ends. On the guest, Execute checks the bounds, removes an old status, makes the call and
 * turns the status below KDownload into an error. On the host, the upload is staged for a
 * logged-in session, then the program runs and its status is written where the guest looks for it.
 * Success is told by the absence of a status, so both ends must clear that key before the program
 * runs. A guest's object owns a program position and a host's has none.
 */
#include "DBEngine/Find/DBRemoteQueryProgram.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBProgramPosition.h"
#include "DBEngine/Find/DBQueryProgram.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

using Key = HBKey<HBAbstractKey::kMaxLength>;

// The number of children of the node at key below the area, counted up to limit + 1.
size_t CountChildren(const HBPosition& area, const HBAbstractKey& key, size_t limit) {
    // The count stops one past the limit, so a huge node costs no more than that: with limit 2 and
    // five children it returns 3, enough for the callers' test. A node that is not there counts as
    // 0 and so passes a bound.
    HBPosition node;
    if (key.IsEmpty() || !node.GetAnchor(area, key)) return 0;
    node.GetBegin();
    Key child{std::in_place, 0};
    // One byte will do, since the values are not looked at.
    unsigned char scratch[1];
    uint32_t size = 0;
    size_t count = 0;
    while (count <= limit && node.GetNext(child, scratch, size, sizeof scratch) != HBPosition::kNoEntry) ++count;
    return count;
}

// The key operand of the instruction, KNull when absent or not a key.
Key Operand(HBPosition& instruction, const HBAbstractKey& word) {
    Key read{std::in_place, 0};
    // The stored bytes need not form a key, so they are checked before anyone uses them as one.
    if (instruction.Get(word, read, HBAbstractKey::kMaxLength) != HBPosition::kValue || !read.IsValid()) read = KNull;
    return read;
}

// Whether every finder below the find node reads whole within the finders' bounds (the
// omit marker KBegin aside).
bool FindersRead(const HBPosition& area, const HBAbstractKey& key) {
    HBPosition node;
    // A missing node is no breach of a bound; the program is still sent.
    if (key.IsEmpty() || !node.GetAnchor(area, key)) return true;
    node.GetBegin();
    Key child{std::in_place, 0};
    std::string bytes;
    for (;;) {
        bytes.clear();
        StringProxy<char> proxy(bytes);
        const int kind = node.GetNext(child, proxy);
        if (kind == HBPosition::kNoEntry) return true;
        if (child == KBegin) continue;
        if (kind != HBPosition::kValue) return false;
        // The field and kind given here are placeholders for an object to read into.
        HBSerialKey<5> unknown{std::in_place, 0};
        unknown = KUnknown;
        DBFinder finder(DBFieldSpec(unknown, unknown, 1), DBFinder::kKeyMatch);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        if (!finder.Read(in) || in.fail() || finder.CheckPattern() != 0) return false;
    }
}

// Whether the session is logged in to some file over the connection.
bool HasLogin(const RCConnection& connection, uint32_t session) {
    const NetHostSession* host = NetHostSession::Get(false);
    if (!host) return false;
    // Connection, session and login must all match in the same record; the same session number on
    // another connection does not count.
    for (const RefCountedObjPtr<NetGuestFile>& record : host->GetAllGuestFiles())
        if (record->GetConnection() == &connection && record->GetGuestId() == session && record->IsLoggedIn())
            return true;
    return false;
}

}  // namespace

DBRemoteQueryProgram::DBRemoteQueryProgram(RCConnection& connection, const DBFileUser& fileUser, uint32_t capacity)
    : RCUploadDownload(kOpCode, connection, capacity, nullptr, 0),
      mProgramPosition(std::make_unique<DBProgramPosition>(fileUser)) {
    // Without a session the call keeps the session number the base class gave it.
    if (const DBSession* session = fileUser.GetSession()) mSessionID = session->GetID();
}

DBRemoteQueryProgram::DBRemoteQueryProgram(RCConnection& connection, uint32_t capacity, void* buffer, uint32_t length)
    : RCUploadDownload(kOpCode, connection, capacity, buffer, length) {}

DBRemoteQueryProgram::~DBRemoteQueryProgram() = default;

RCTransaction* DBRemoteQueryProgram::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                      uint32_t length) {
    return new DBRemoteQueryProgram(connection, capacity, buffer, length);
}

// Walks the written instructions and stops at the first that passes a bound. A program without an
// instructions node passes.
DBError DBRemoteQueryProgram::CheckBounds() {
    HBPosition& area = mProgramPosition->GetAreaPosition();
    HBPosition instructions;
    if (!instructions.GetAnchor(area, KInstructions)) return 0;
    if (CountChildren(area, KInstructions, DBQueryProgram::kMaxInstructions) > DBQueryProgram::kMaxInstructions)
        return kNotSent;
    instructions.GetBegin();
    Key number{std::in_place, 0};
    unsigned char scratch[1];
    uint32_t size = 0;
    while (instructions.GetNext(number, scratch, size, sizeof scratch) != HBPosition::kNoEntry) {
        HBPosition instruction;
        unsigned char opcode = 0;
        uint32_t got = 0;
        if (!instruction.GetAnchor(instructions, number) ||
            instruction.Get(KOpcode, &opcode, got, 1) != HBPosition::kValue || got != 1)
            continue;  // the host refuses what does not read
        const auto over = [&](const HBAbstractKey& word, size_t limit) {
            // The operand names a node below the program area, not below the instruction, so the
            // children are counted from the area.
            return CountChildren(area, Operand(instruction, word), limit) > limit;
        };
        bool passed = false;
        switch (opcode) {
            case 10:
                // The finders and the omit marker; each finder within its own bounds.
                passed = over(KSrc, DBQueryProgram::kMaxFinders + 1) || !FindersRead(area, Operand(instruction, KSrc));
                break;
            case 11:
                passed = over(KProjList, DBQueryProgram::kMaxFields);
                break;
            case 12:
            case 17:
                passed = over(KJoinPreds, DBQueryProgram::kMaxFields);
                break;
            case 18:
                passed = over(KSrc, DBQueryProgram::kMaxItems);
                break;
            case 40:
                // Each of the two lists has the whole bound to itself; they are not added up.
                passed = over(KSrc, DBQueryProgram::kMaxItems) || over(KDelList, DBQueryProgram::kMaxItems);
                break;
            default:
                // Other opcodes count only towards the number of instructions.
                break;
        }
        if (passed) return kNotSent;
    }
    return 0;
}

DBError DBRemoteQueryProgram::Execute() {
    // The cheap refusals come first, so that nothing in the area is changed for a program that is
    // not going to be sent.
    if (!mProgramPosition || !mProgramPosition->IsValid()) return DBQueryProgram::kRefused;
    if (!mConnection.IsConnected()) return kConnectionDown;
    if (DBError bounded = CheckBounds(); bounded != 0) return bounded;
    HBPosition& root = mProgramPosition->GetRootPosition();
    HBPosition& area = mProgramPosition->GetAreaPosition();
    Key status{std::in_place, 0};
    if (!status.Concat(KDownload, KBegin)) return DBQueryProgram::kRefused;
    // An answer of an earlier run is never taken for this one's.
    if (area.Get(status) != HBPosition::kNoEntry && !area.Delete(status)) return DBQueryProgram::kRefused;
    // A wait the user stopped through the call's task is a stop, not a lost connection.
    Task* task = mTask;
    // Any failed exchange ends here, and the area is not asked for a status then; a missing one
    // would read as success.
    if (!Call(root.mLocalId, KIndex, area.mLocalId, KDownload))
        return task && task->mError == kStopped ? DBError(kStopped) : DBError(kConnectionDown);
    Key code{std::in_place, 0};
    switch (area.Get(status, code, HBAbstractKey::kMaxLength)) {
        case HBPosition::kNoEntry:
            return 0;
        case HBPosition::kValue: {
            // A status that is no 16-bit key, or one that says success, is no answer.
            const unsigned char* bytes = code.Bytes();
            // The key must be three bytes long: a 2, then the number with its high byte first. The
            // bytes 2, 0x01, 0x91 give 401, and 2, 0xFF, 0xFF give -1.
            if (code.Length() != 3 || bytes[1] != 2) return DBQueryProgram::kRefused;
            const int16_t value = int16_t(uint16_t(bytes[2] << 8 | bytes[3]));
            return value != 0 ? DBError(value) : DBError(DBQueryProgram::kRefused);
        }
        default:
            return DBQueryProgram::kRefused;
    }
}

RCTransfer* DBRemoteQueryProgram::PerformBeforeUpload(bool& done) {
    done = false;
    // Nothing is staged for a caller that is nobody's guest here.
    if (mConnection.mOutgoing || !HasLogin(mConnection, mSessionID)) return nullptr;
    return MakeStagedTransfer();
}

const HBAbstractKey& DBRemoteQueryProgram::DownloadKeyAfterUpload() const { return KDownload; }

// A program that fails is still an exchange that worked: its error travels in the answer and the
// result is true. False is for a transfer area that cannot be reached or written.
bool DBRemoteQueryProgram::PerformAfterUpload(RCTransfer& transfer) {
    HBPosition area;
    if (!GetPerformPosition(transfer, area)) return false;
    Key status{std::in_place, 0};
    if (!status.Concat(KDownload, KBegin)) return false;
    // The guest uploads its whole program node, so a status may have come with it; left there, it
    // would be sent back as this run's error.
    if (area.Get(status) != HBPosition::kNoEntry && !area.Delete(status)) return false;
    // The globals the guest set for earlier calls do not carry into the program.
    if (const NetHostSession* host = NetHostSession::Get(false)) host->ClearGlobals(&mConnection, mSessionID);
    DBError result;
    {
        // The block ends the program object before the answer is written to the same area.
        DBQueryProgram program(area);
        result = program.ExecuteForGuest(*this);
    }
    HBPosition answers;
    // KDownload is made when the program left none, so that the download has a node to send even
    // without results.
    bool answered = answers.GetAnchor(area, KDownload) || answers.PutAnchor(area, KDownload);
    // The code is cut to 16 bits, as Execute reads it. A success must write nothing here, because
    // the guest refuses a status of 0.
    if (answered && result != 0) answered = answers.Put(KBegin, HBInt16Key(uint16_t(int16_t(result.Code()))));
    answers.Disassociate();
    area.Disassociate();
    return answered;
}

}  // namespace Quarn
