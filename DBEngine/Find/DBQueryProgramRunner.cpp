#include "DBEngine/Find/DBQueryProgramRunner.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Find/DBProgramPosition.h"
#include "DBEngine/Find/DBQueryProgram.h"
#include "DBEngine/Find/DBRemoteQueryProgram.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"

namespace Quarn {

namespace {

// A position on the file's root for one question; on a hosted file its reads are the
// host's. The file is only read.
bool AtRoot(HBPosition& root, const HBFile* file) {
    return file && file->IsOpen() && root.SetAnchorToRoot(const_cast<HBFile*>(file));
}

// The storage of a modification count, count byte included.
constexpr unsigned short kCountBytes = 9;

using Key = HBKey<HBAbstractKey::kMaxLength>;

// Writes one instruction of the file's question: its file id, KSrc and a new download key
// as KDest (answer receives it).
bool WriteQuestion(DBProgramPosition& program, unsigned char opcode, const HBFile& file, const HBAbstractKey& source,
                   HBAbstractKey& answer) {
    HBPosition instruction;
    HBKey<32> number{std::in_place, 0};
    return program.CreateNextInstruction(opcode, instruction, number) && program.GetNextDownloadDataKey(answer) &&
           DBProgramPosition::PutFileId(instruction, file.mHostFileNumber) && instruction.Put(KSrc, source) &&
           instruction.Put(KDest, answer);
}

// The answer of a question: the key at the answer's KBegin, of fewer than limit bytes.
bool ReadAnswer(DBProgramPosition& program, const HBAbstractKey& answer, HBAbstractKey& value, unsigned short limit) {
    HBPosition node;
    if (!node.GetAnchor(program.GetAreaPosition(), answer)) return false;
    Key read{std::in_place, 0};
    const bool found = node.Get(KBegin, read, HBAbstractKey::kMaxLength) == HBPosition::kValue && read.IsValid() &&
                       read.Length() < limit;
    if (found) value = read;
    return found;
}

// A node answer (KTrue or KFalse); a missing or other answer is no answer.
bool ReadYesNo(DBProgramPosition& program, const HBAbstractKey& answer, bool& yes) {
    HBKey<32> read{std::in_place, 0};
    if (!ReadAnswer(program, answer, read, 32)) return false;
    if (read != KTrue && read != KFalse) return false;
    yes = read == KTrue;
    return true;
}

}  // namespace

DBQueryProgramRunner::DBQueryProgramRunner(const DBFileUser& fileUser) : mFileUser(&fileUser) {}

DBQueryProgramRunner::~DBQueryProgramRunner() = default;

void DBQueryProgramRunner::SetRemoteConnection(RCConnection* connection) {
    mProgramPosition = nullptr;
    mRemoteProgram.reset();
    mLocalProgram.reset();
    if (connection) {
        mRemoteProgram = std::make_unique<DBRemoteQueryProgram>(*connection, *mFileUser);
        mRemoteProgram->mTask = mTask;
        mProgramPosition = mRemoteProgram->GetProgramPosition();
    } else {
        mLocalProgram = std::make_unique<DBProgramPosition>(*mFileUser);
        mProgramPosition = mLocalProgram.get();
    }
    if (mProgramPosition && !mProgramPosition->IsValid()) mProgramPosition = nullptr;
}

void DBQueryProgramRunner::SetTask(Task* task) {
    mTask = task;
    if (mRemoteProgram) mRemoteProgram->mTask = task;
}

DBError DBQueryProgramRunner::Execute(DBSession* session) {
    if (!mProgramPosition) return DBQueryProgram::kRefused;
    if (mRemoteProgram) return mRemoteProgram->Execute();
    DBQueryProgram program(mProgramPosition->GetAreaPosition());
    return program.Execute(session);
}

bool DBQueryProgramRunner::RunsPrograms(const HBFile* file, uint32_t above) {
    return file && file->mHBType == kHBHosted && file->mConnection && file->GetRemoteHostVersion() > above;
}

bool DBQueryProgramRunner::Get(const HBFile* file, const HBAbstractKey& key, HBAbstractKey& value,
                               unsigned short limit) const {
    if (limit == 0) return false;
    if (RunsPrograms(file, kNodeProgramVersion)) {
        DBQueryProgramRunner runner(*mFileUser);
        runner.SetRemoteConnection(file->mConnection);
        Key answer{std::in_place, 0};
        DBProgramPosition* program = runner.GetProgramPosition();
        return program && WriteQuestion(*program, 42, *file, key, answer) && runner.Execute(nullptr) == 0 &&
               ReadAnswer(*program, answer, value, limit);
    }
    HBPosition root;
    if (!AtRoot(root, file)) return false;
    HBKey<HBAbstractKey::kMaxLength> read;
    read = KNull;
    // Read whole, so that a longer value is refused rather than cut to the limit.
    const bool found = root.Get(key, read, HBAbstractKey::kMaxLength) == HBPosition::kValue && read.Length() < limit;
    root.Disassociate();
    if (found) value = read;
    return found;
}

bool DBQueryProgramRunner::NodeExists(const HBFile* file, const HBAbstractKey& key) const {
    if (RunsPrograms(file, kNodeProgramVersion)) {
        DBQueryProgramRunner runner(*mFileUser);
        runner.SetRemoteConnection(file->mConnection);
        Key answer{std::in_place, 0};
        DBProgramPosition* program = runner.GetProgramPosition();
        bool yes = false;
        return program && WriteQuestion(*program, 41, *file, key, answer) && runner.Execute(nullptr) == 0 &&
               ReadYesNo(*program, answer, yes) && yes;
    }
    HBPosition root;
    if (!AtRoot(root, file)) return false;
    const bool found = root.Get(key) == HBPosition::kNode;
    root.Disassociate();
    return found;
}

bool DBQueryProgramRunner::MemberExists(const HBFile* file, const HBAbstractKey& countKey, HBSerialKey<9>& count,
                                        const HBAbstractKey& path) const {
    count = KNull;
    if (RunsPrograms(file, kNodeProgramVersion)) {
        DBQueryProgramRunner runner(*mFileUser);
        runner.SetRemoteConnection(file->mConnection);
        Key first{std::in_place, 0}, second{std::in_place, 0};
        DBProgramPosition* program = runner.GetProgramPosition();
        if (!program || !WriteQuestion(*program, 42, *file, countKey, first) ||
            !WriteQuestion(*program, 41, *file, path, second) || runner.Execute(nullptr) != 0)
            return false;
        bool exists = false;
        if (!ReadYesNo(*program, second, exists) || !exists) return false;
        HBSerialKey<9> read{std::in_place, 0};
        // A count longer than a modification count holds is no count.
        if (ReadAnswer(*program, first, read, kCountBytes) && !read.IsEmpty())
            count = read;
        else
            count = KBegin;
        return true;
    }
    HBPosition root;
    if (!AtRoot(root, file)) return false;
    bool found = root.Get(path) == HBPosition::kNode;
    if (found) {
        HBKey<HBAbstractKey::kMaxLength> read;
        read = KNull;
        // A count longer than a modification count holds is no count.
        if (root.Get(countKey, read, HBAbstractKey::kMaxLength) == HBPosition::kValue && !read.IsEmpty() &&
            read.Length() < kCountBytes)
            count = read;
        else
            count = KBegin;
    }
    root.Disassociate();
    return found;
}

DBError DBQueryProgramRunner::DeleteTable(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    constexpr int kMissing = 100;
    constexpr int kUnavailable = 3;
    const DBFile* file = fileUser.GetDatabaseFile();
    HBFile* storage = fileUser.GetDatabaseStorage();
    if (!file || !storage || !DBTableAlias::IsBaseTable(table)) return kMissing;
    if (file->IsHosted() && RunsPrograms(storage, kDeleteProgramVersion)) {
        DBQueryProgramRunner runner(fileUser);
        runner.SetRemoteConnection(storage->mConnection);
        DBProgramPosition* program = runner.GetProgramPosition();
        HBPosition instruction;
        HBKey<32> number{std::in_place, 0};
        if (!program || !program->CreateNextInstruction(50, instruction, number) ||
            !DBProgramPosition::PutFileId(instruction, storage->mHostFileNumber) || !instruction.Put(KSrc, table))
            return kUnavailable;
        DBProgramPosition::PutGlobalAccessKey(instruction, number, fileUser);
        instruction.Disassociate();
        if (DBError error = runner.Execute(fileUser.GetSession()); error != 0) return error;
        fileUser.NotifyCatalogChange(table, true);
        return 0;
    }
    HBPosition root;
    if (!AtRoot(root, storage)) return kMissing;
    root.Delete(table);
    root.Disassociate();
    fileUser.NotifyCatalogChange(table, true);
    return 0;
}

bool DBQueryProgramRunner::UploadMultiple(const HBFile* file, const HBAbstractKey& key, HBPosition& changes,
                                          HBPosition& source) const {
    if (!file || file->mHBType != kHBHosted || !file->mConnection) return false;
    DBQueryProgramRunner runner(*mFileUser);
    runner.SetRemoteConnection(file->mConnection);
    DBProgramPosition* program = runner.GetProgramPosition();
    HBPosition instruction;
    HBKey<32> number{std::in_place, 0};
    Key items{std::in_place, 0}, deletions{std::in_place, 0}, target{std::in_place, 0};
    if (!program || !program->CreateNextInstruction(40, instruction, number) ||
        !program->GetNextUploadDataKey(items) || !program->GetNextUploadDataKey(deletions) ||
        !target.Concat(key, KItems) || !DBProgramPosition::PutFileId(instruction, file->mHostFileNumber) ||
        !instruction.Put(KSrc, items) || !instruction.Put(KDest, target))
        return false;
    HBPosition itemArea, deletionArea;
    if (!program->GetDataPosition(itemArea, items)) return false;
    bool anyDeleted = false;
    changes.GetBegin();
    Key child{std::in_place, 0};
    unsigned char scratch[1];
    uint32_t size = 0;
    while (changes.GetNext(child, scratch, size, sizeof scratch) != HBPosition::kNoEntry) {
        if (source.Get(child) != HBPosition::kNode) {
            if (!anyDeleted && !program->GetDataPosition(deletionArea, deletions)) return false;
            anyDeleted = true;
            if (!deletionArea.Put(child, "", 0)) return false;
        } else if (itemArea.CopyFrom(source, child, child, 0, nullptr) == 0) {
            return false;
        }
    }
    if (anyDeleted && !instruction.Put(KDelList, deletions)) return false;
    instruction.Disassociate();
    itemArea.Disassociate();
    deletionArea.Disassociate();
    return runner.Execute(nullptr) == 0;
}

}  // namespace Quarn
