#include "QXUserModel/Windows/DeveloperSettings.h"

#include <istream>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/CRC.h"
#include "Support/Text/SCSUExpand.h"

namespace Quarn {

namespace {

// A stored 6-byte key; bytes that are no whole key of at most 5 bytes read as KNull.
void GetKey(SwapIStream& in, HBKey<6>& key) {
    unsigned char raw[6] = {};
    if (!in.GetBytes(raw, sizeof raw).good()) return;
    if (raw[0] <= 5 && HBAbstractKey::IsValid(raw))
        key = raw;
    else
        key = KNull;
}

void GetText(SwapIStream& in, unistring& text) {
    if (!in.GetIStream().good()) return;
    SCSUExpandToUnistring expand(text);
    in.Get(expand);
}

void PutWord(unsigned char* at, uint32_t value) {
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

}  // namespace

QXDevToolNode::QXDevToolNode(DBFileUser* fileUser) : mFileUser(fileUser) {}

QXDevToolNode::~QXDevToolNode() = default;

DBError QXDevToolNode::Read() {
    if (!mFileUser) return kNotRead;
    DBFile* database = mFileUser->GetDatabaseFile();
    HBFile* storage = database ? database->GetStorageFile() : nullptr;
    if (!storage) return kNotRead;
    HBPosition root;
    if (!root.SetAnchorToRoot(storage)) return kNotRead;
    HBPosition status;
    if (!status.GetAnchor(root, KStatus)) return kNotRead;
    HBCharIStream in(status, KSRuntimeKey);
    if (in.Kind() == HBCharIStreamBuffer::kAbsent || in.fail()) return kNotRead;
    return ReadFrom(in);
}

DBError QXDevToolNode::ReadFrom(SwapIStream& in) {
    uint32_t version = 0;
    if (!in.GetSwapped(version).good() || version < kFirstVersion || version > kLastVersion) return kNotRead;
    mVersion = version;
    // A field cut short keeps what it read; the later ones then read nothing.
    in.GetSwapped(mStoredChecksum);
    GetText(in, mPrimaryText);
    in.GetSwapped(mOptions);
    in.GetSwapped(mExtraA);
    in.GetSwapped(mExtraB);
    uint32_t flag = mSwitch ? 1 : 0;
    in.GetSwapped(flag);
    mSwitch = flag != 0;
    GetKey(in, mKeyA);
    GetKey(in, mKeyB);
    GetText(in, mSecondaryText);
    mComputedChecksum = ComputeValidChecksum();
    return 0;
}

uint32_t QXDevToolNode::ComputeValidChecksum() const {
    unsigned char record[28];
    PutWord(record, mVersion);
    PutWord(record + 4, mOptions);
    PutWord(record + 8, mExtraA);
    PutWord(record + 12, mExtraB);
    PutWord(record + 16, mSwitch ? 1 : 0);
    PutWord(record + 20, uint32_t(mKeyA.GetSerialKeyValue()));
    PutWord(record + 24, uint32_t(mKeyB.GetSerialKeyValue()));
    CRCContext context;
    context.Update(record, sizeof record);
    CRC digest;
    if (!context.Finalize(digest)) return 0;
    return uint32_t(digest.mBytes[0]) << 24 | uint32_t(digest.mBytes[1]) << 16 | uint32_t(digest.mBytes[2]) << 8 |
           digest.mBytes[3];
}

}  // namespace Quarn
