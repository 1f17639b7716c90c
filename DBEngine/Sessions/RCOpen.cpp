#include "DBEngine/Sessions/RCOpen.h"

#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sessions/RCGetFileList.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/ErrorString.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// The extended privilege an open asks for when the guest names none.
const unistring kDefaultExtension(L"qxapp");

// The host's serial number of the file a hosted path names: its third element, a decimal
// number; 0 when there is none or it is no 32-bit number.
uint32_t SerialNumberOf(const UniversalPath& path) {
    if (path.CountPathElements() <= 2) return 0;
    const long long number = path.GetPathElement(2).StringToNum();
    return number > 0 && number <= 0xFFFFFFFFLL ? uint32_t(number) : 0;
}

// What the host answers.
struct OpenAnswer {
    uint32_t mRootId = HBAM::kNoSlot;
    uint32_t mSerialNumber = 0;
    uint32_t mValueA = 0;
    bool mReadOnly = true;
    uint32_t mValueB = 0;
};

}  // namespace

RCTransaction* RCOpen::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer, uint32_t length) {
    return new RCOpen(connection, capacity, buffer, length);
}

DBError RCOpen::Call(const UniversalPath& path, const unistring& privilegeExtension, uint32_t& rootId,
                     bool& readOnly, uint32_t& serialNumber, uint32_t& fileValueA, uint32_t& fileValueB) {
    UniversalPath named(path);
    if (HBEngine::sEngine && !HBEngine::sEngine->mFileExtension.empty())
        named.RemoveExtensionIfMatch(HBEngine::sEngine->mFileExtension);
    if (named.mName.empty() || named.mName.size() > kMaxNameUnits) return kBadName;

    DBError error = ResetCallPush();
    if (error == 0) error = Push(SerialNumberOf(path));
    if (error == 0) error = Push(privilegeExtension);
    if (error == 0) error = Push(named.mName);
    if (error == 0) error = Push(uint32_t(0));
    if (error == 0) error = Send();
    if (error != 0) return error;

    uint16_t status = 0;
    if (Error popped = Pop(status); popped != 0) return popped;
    if (status == kUnknownFormat) return kUnknownFormat;
    unistring text;
    uint32_t reserved = 0;
    OpenAnswer answer;
    uint8_t readOnlyByte = 1;
    if (Error popped = Pop(text); popped != 0) return popped;
    if (Error popped = Pop(reserved); popped != 0) return popped;
    if (Error popped = Pop(answer.mValueB); popped != 0) return popped;
    if (Error popped = Pop(readOnlyByte); popped != 0) return popped;
    if (Error popped = Pop(answer.mValueA); popped != 0) return popped;
    if (Error popped = Pop(answer.mSerialNumber); popped != 0) return popped;
    if (Error popped = Pop(answer.mRootId); popped != 0) return popped;
    rootId = answer.mRootId;
    readOnly = readOnlyByte != 0;
    serialNumber = answer.mSerialNumber;
    fileValueA = answer.mValueA;
    fileValueB = answer.mValueB;

    DBError result = int(int16_t(status));
    if (status == kHostMessage) result.Set(ErrorString(kHostMessage, text));
    return result;
}

void RCOpen::Perform() {
    DBError result = kUnknownFormat;
    OpenAnswer answer;
    uint32_t format = 0, requested = 0;
    unistring name, keyword;
    if (Pop(format) != 0) {
        result = kBadBuffer;
    } else if (format == 0) {
        if (Pop(name) != 0 || Pop(keyword) != 0 || Pop(requested) != 0) result = kBadBuffer;
        else result = 0;
    }
    answer.mSerialNumber = requested;

    RefCountedObjPtr<DBFileUser> chosen;
    if (result == 0) {
        NetHostSession* host = NetHostSession::Get(false);
        if (!host) result = kNotFound;
        if (host) {
            // A file whose serial number is the one asked for ends the search; otherwise
            // the first of the name is taken.
            for (const RefCountedObjPtr<DBFileUser>& user : host->GetHeldFileUserListCopy()) {
                DBFile* file = user ? user->GetDatabaseFile() : nullptr;
                HBFile* storage = file ? file->GetStorageFile() : nullptr;
                if (!storage || !storage->IsOpen() || !file->GetNetHostFileUser()) continue;
                if (!storage->GetUniversalPath().GetBasename().CaseInsensitiveEqual(name)) continue;
                const bool serialMatches = requested == 0 || uint32_t(storage->mSerialNumber) == requested;
                if (!chosen || serialMatches) chosen = user;
                if (serialMatches) break;
            }
            if (!chosen) result = kNotFound;
        }
    }
    if (result == 0) {
        DBFile* file = chosen->GetDatabaseFile();
        const RefCountedObjPtr<DBFileUser> hostUser = file->GetNetHostFileUser();
        if (keyword.empty()) keyword = kDefaultExtension;
        if (!hostUser || !FileOpenPush::PrivilegeExtensionEnabled(*hostUser, keyword)) result = kNotFound;
        else if (mConnection.mPeerProtocolVersion < kCurrentGuestProtocol &&
                 DBFile::StoredFormatVersion(file->GetStorageFile()) > kOldGuestNewestFormat)
            result = kNotFound;
    }
    if (result == 0) {
        DBFile* file = chosen->GetDatabaseFile();
        HBFile* storage = file->GetStorageFile();
        HBPosition root;
        uint32_t id = HBAM::kNoSlot;
        if (root.SetAnchorToRoot(storage)) id = mConnection.GetLocalIdAllocation(root.mLocalId);
        if (id != HBAM::kNoSlot && !HBAM::CopyPtr(root.mLocalId, id, false)) {
            mConnection.FreeLocalIdAllocation(id);
            id = HBAM::kNoSlot;
        }
        root.Disassociate();
        uint32_t valueA = 0, valueB = 0;
        if (id != HBAM::kNoSlot && !file->GetFileValues(valueA, valueB)) {
            mConnection.FreeLocalIdAllocation(id);
            id = HBAM::kNoSlot;
        }
        if (id == HBAM::kNoSlot) {
            result = kNoRoom;
        } else {
            answer.mRootId = id;
            answer.mSerialNumber = uint32_t(storage->mSerialNumber);
            answer.mValueA = valueA;
            answer.mValueB = valueB;
            answer.mReadOnly = file->IsReadOnly() || storage->mReadOnly;
        }
    }

    const unistring hostName = RCGetFileList::LocalHostName();
    ResetReplyPush();
    Push(answer.mRootId);
    Push(answer.mSerialNumber);
    Push(answer.mValueA);
    Push(uint8_t(answer.mReadOnly ? 1 : 0));
    Push(answer.mValueB);
    Push(uint32_t(0));
    // The name only tells the guest who answered: cut to what leaves the status its room.
    PushCut(hostName, kCapacity, 2);
    Push(uint16_t(result.Code()));
}

}  // namespace Quarn
