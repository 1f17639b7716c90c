#include "DBEngine/Schema/DBFileRefCatalog.h"

#include <cstring>
#include <mutex>
#include <string>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Schema/DBAuthFile.h"
#include "DBEngine/Sessions/DBAuthenticate.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Files/File.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;
using Iterator = DBMemberTypedIterator<DBFileReference>;

// Overwrites bytes that held secrets, in a way the compiler keeps.
void Wipe(void* bytes, size_t count) {
    volatile unsigned char* at = static_cast<volatile unsigned char*>(bytes);
    while (count--) *at++ = 0;
}

std::mutex gCodedStreamMutex;
// Guarded by gCodedStreamMutex; the defaults until the settings change them.
unsigned char gCodedStreamPassword[DBFileReference::kCodedStreamConstantLength] = {
    0xF2, 0x73, 0x61, 0xDD, 0x27, 0x84, 0xF8, 0x66,
};
unsigned char gCodedStreamSalt[DBFileReference::kCodedStreamConstantLength] = {
    0x7E, 0x43, 0x55, 0x0F, 0x1F, 0x39, 0xEB, 0x01,
};

bool IsForeignType(const unistring& type) {
    return type == UniversalPath::kType_Odbc || type == UniversalPath::kType_Ombrel;
}

// Turns the platform's interaction on file resolution off for a scope.
class NoResolveInteraction {
public:
    NoResolveInteraction() : mSaved(File::sUIAllowedOnResolve) { File::sUIAllowedOnResolve = false; }
    ~NoResolveInteraction() { File::sUIAllowedOnResolve = mSaved; }
    NoResolveInteraction(const NoResolveInteraction&) = delete;
    NoResolveInteraction& operator=(const NoResolveInteraction&) = delete;

private:
    bool mSaved;
};

// The candidates a session of the kind may open.
std::vector<UniversalPath> NarrowForSession(const std::vector<UniversalPath>& paths, int kind, bool openAnywhere) {
    std::vector<UniversalPath> kept;
    for (const UniversalPath& path : paths) {
        const bool hosted = path.mType == UniversalPath::kType_QXNet;
        if (kind == 1 && hosted) continue;
        if (kind == 2 && !hosted && !path.mPath.empty() && path.mPath[0] == UniversalPath::kCharPathSeparator)
            continue;
        if (kind == 3 && !openAnywhere) continue;
        kept.push_back(path);
    }
    return kept;
}

template <class Result>
Result* NewIterator(DBFileRefCatalog& catalog, DBCatalog::OrderingID ordering) {
    constexpr auto kBeginning = DBCatalog::DBMemberIterator::kBeginning;
    switch (ordering) {
    case DBCatalog::kKeyOrder:
        return new DBKeyIterator<DBFileRefCatalog, DBFileReference>(new DBFileReference(catalog), kBeginning);
    case DBCatalog::kNameOrder:
        return new DBNameIterator<DBFileRefCatalog, DBFileReference>(new DBFileReference(catalog), kBeginning);
    case DBCatalog::kCustomOrder:
        return new DBCustomOrderIterator<DBFileRefCatalog, DBFileReference>(new DBFileReference(catalog), kBeginning);
    default:
        return nullptr;
    }
}

}  // namespace

// ---- DBFileRefCatalog ----

DBFileRefCatalog::DBFileRefCatalog(const DBFileUser& fileUser)
    : DBCatalog(fileUser, KFileReferences, kFetchCatalogFirst), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)) {}

DBFileRefCatalog::~DBFileRefCatalog() { LeaveFileUser(); }

void DBFileRefCatalog::ClearCachedData() const {
    DBCatalog::ClearCachedData();
    const DBFileUser& user = GetFileUser();
    const auto entries = user.GetAliasKeys();
    if (entries.empty()) return;
    // The references are read straight from the working file, where commits land, with no
    // catalog or alias mutex held; an entry changed meanwhile is kept.
    HBFile* working = user.GetWorkingFile();
    HBPosition root;
    const bool rooted = working && root.SetAnchorToRoot(working);
    for (const auto& [key, modCount] : entries) {
        bool current = false;
        if (rooted) {
            PathKey path{std::in_place, 0};
            path.Concat(KFileReferences, KItems, key);
            if (root.Get(path) == HBPosition::kNode) {
                HBKey<11> stored{std::in_place, 0};
                path.Append(KModCount);
                if (root.Get(path, stored, 11) != HBPosition::kValue) stored = KNull;
                current = stored == modCount;
            }
        }
        if (!current) user.DropAlias(key, &modCount);
    }
    root.Disassociate();
}

DBCatalog::DBMemberIterator* DBFileRefCatalog::MakeIterator(OrderingID ordering) {
    return NewIterator<DBMemberIterator>(*this, ordering);
}

Iterator* DBFileRefCatalog::MakeFileRefIterator(OrderingID ordering) { return NewIterator<Iterator>(*this, ordering); }

DBCatalogMember* DBFileRefCatalog::MakeMember(const HBAbstractKey& key) { return new DBFileReference(*this, key); }

void DBFileRefCatalog::ClearCachedData(const HBAbstractKey& key, const DBCatalogMember* except) const {
    GetFileUser().DropAlias(key, nullptr);
    DBCatalog::ClearCachedData(key, except);
}

void DBFileRefCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KFileReferences; }

// ---- DBFileReference ----

const unistring DBFileReference::kPathType_Local_Windows(L"filewin");
const unistring DBFileReference::kPathType_Local_Macintosh(L"filemac");
const unistring DBFileReference::kPathType_Local_Unix(L"fileunix");

DBFileReference::DBFileReference(const DBFileUser& fileUser, const HBAbstractKey& key)
    : DBCatalogMember(*fileUser.GetFileRefCatalog(), key) {}

DBFileReference::DBFileReference(DBFileRefCatalog& catalog) : DBCatalogMember(catalog, KUnknown) {}

DBFileReference::DBFileReference(DBFileRefCatalog& catalog, const HBAbstractKey& key)
    : DBCatalogMember(catalog, key) {}

DBFileReference::~DBFileReference() = default;

DBError DBFileReference::ValidateName(const unistring& name) const {
    DBError result = DBCatalogMember::ValidateName(name);
    if (DBMemberName::IsStorableName(result) &&
        !static_cast<const M_DBNameList&>(GetFileRefCatalog()).IsNameUnique(name, mKey))
        return DBMemberName::kDuplicateName;
    return result;
}

// ---- paths ----

bool DBFileReference::ParseUniversalPathList(const void* bytes, size_t length, std::vector<UniversalPath>& paths,
                                             bool salvage) {
    paths.clear();
    const char* begin = static_cast<const char*>(bytes);
    BufferSwapIStream stream(begin, begin + length);
    uint32_t count = 0;
    stream.GetSwapped(count);
    if (!stream.good()) return false;
    bool sound = true;
    for (uint32_t i = 0; i < count; ++i) {
        UniversalPath path;
        for (unistring* part : {&path.mType, &path.mPath, &path.mName}) {
            SCSUExpandToUnistring expander(*part);
            stream.Get(expander);
            if (!stream.good()) break;
        }
        if (!stream.good()) {
            sound = false;
            break;
        }
        if (salvage && !path.IsValid()) {
            sound = false;
            continue;
        }
        paths.push_back(path);
    }
    // Bytes after the last path are damage too.
    if (sound && stream.rdbuf()->in_avail() > 0) sound = false;
    if (!sound && !salvage) paths.clear();
    return sound;
}

bool DBFileReference::ReadUniversalPathList(std::vector<UniversalPath>& paths, HBPosition& pos,
                                            const HBAbstractKey& key) {
    paths.clear();
    std::string bytes;
    StringProxy<char> proxy(bytes);
    if (!pos.IsWholeValue(pos.Get(key, proxy))) return false;
    return ParseUniversalPathList(bytes.data(), bytes.size(), paths, false);
}

bool DBFileReference::WriteUniversalPathList(const std::vector<UniversalPath>& paths, HBPosition& pos,
                                             const HBAbstractKey& key) {
    if (paths.size() > UINT32_MAX) return false;
    StringSwapStream stream;
    UniversalPathListToStream(paths, stream);
    if (!stream.good()) return false;
    std::string bytes = stream.str();
    StringProxy<char> proxy(bytes);
    return pos.Put(key, proxy, true);
}

void DBFileReference::GetUniversalPathList(std::vector<UniversalPath>& paths) const {
    paths.clear();
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return;
    ReadUniversalPathList(paths, pos, KPathString);
    pos.Disassociate();
    Release();
}

std::vector<UniversalPath>* DBFileReference::GetUniversalPathList() const {
    auto* paths = new std::vector<UniversalPath>;
    GetUniversalPathList(*paths);
    return paths;
}

void DBFileReference::GetFirstUniversalPath(UniversalPath& path) const {
    std::vector<UniversalPath> paths;
    GetUniversalPathList(paths);
    if (paths.empty()) path.Clear();
    else path = paths.front();
}

void DBFileReference::GetDsn(unistring& dsn) const {
    UniversalPath first;
    GetFirstUniversalPath(first);
    dsn = first.mName;
}

bool DBFileReference::IsForeignReference() const {
    UniversalPath first;
    GetFirstUniversalPath(first);
    return IsForeignType(first.mType);
}

bool DBFileReference::SetUniversalPathList(const std::vector<UniversalPath>& paths) {
    if (!mLock) return false;
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return false;
    const bool written = WriteUniversalPathList(paths, pos, KPathString);
    pos.Disassociate();
    Release();
    if (written) mChanged = true;
    return written;
}

// ---- resolution ----

DBError DBFileReference::GetReferencedFileUser(RefCountedObjPtr<DBFileUser>& out, bool interactive,
                                               bool retryFailed) const {
    const DBFileUser& referencing = GetCatalog().GetFileUser();
    DBSession* session = referencing.GetSession();
    if (!session) {
        out = nullptr;
        return kFileMissing;
    }
    DBFileUser* const nullUser = &session->GetNullFileUser();
    DBError result = kFileMissing;
    if (interactive && session->GetKind() == 4) interactive = false;

    bool failedEntry = false;
    DBFileUser::AliasInfo cached;
    if (referencing.GetAlias(mKey, cached)) {
        out = cached.mFileUser;
        if (retryFailed && (!cached.mFileUser || cached.mFileUser.Get() == nullUser)) failedEntry = true;
        else result = 0;
    }
    cached = DBFileUser::AliasInfo();  // no reference is kept past the cache's answer
    if (result == 0) return result;

    std::vector<UniversalPath> paths;
    GetUniversalPathList(paths);
    if (!paths.empty() && IsForeignType(paths.front().mType)) {
        // Foreign tables are served through the file that references them.
        HBSerialKey<5> sourceKey{std::in_place, 0};
        const bool keyFits = mKey.Length() < 5;
        if (keyFits) sourceKey = mKey;
        if (keyFits && referencing.GetForeignDataSource(sourceKey, true) && referencing.IsOpen()) {
            out = const_cast<DBFileUser*>(&referencing);
            result = 0;
        } else {
            out = nullUser;
        }
    } else {
        bool found = false;
        bool openAnywhere = false;
        {
            NoResolveInteraction quiet;
            found = session->FindFileUser(out, paths, &referencing, &openAnywhere);
        }
        if (found) {
            const DBAuthFileCatalogAccess* authorised = out->GetAuthFileCatalog();
            if (authorised && authorised->GetRequiresAuthorization()) {
                result = authorised->VerifyAuthorization(referencing);
                if (result == DBAuthFileCatalogAccess::kNotAuthorized && interactive)
                    result = session->AddAuthorization(result, referencing, *out);
            } else {
                result = 0;
            }
            if (result != 0) out = nullUser;
        } else if (!Exists() || !referencing.IsOpen()) {
            result = kFileReferenceMissing;
            out = nullUser;
        } else if (interactive) {
            const std::vector<UniversalPath> candidates = NarrowForSession(paths, session->GetKind(), openAnywhere);
            DBAuthenticationInfo none;
            result = session->OpenFileUser(out, candidates, &referencing, none, 0);
            if (result != 0) {
                result = session->OpenFileUserFailed(result, mKey, referencing, out);
                if (result != 0) out = nullUser;
            }
        }
    }

    if (result != 0 && failedEntry) {
        out = nullUser;
        return 0;
    }
    if (interactive || result == 0) {
        DBFileUser::AliasInfo entry;
        entry.mFileUser = out;
        entry.mModCount = GetModCount();
        if (result == 0 && failedEntry) {
            referencing.SetAlias(mKey, entry, true);
            referencing.NotifyCatalogChange(KFileReferences, false);
        } else {
            referencing.SetAlias(mKey, entry, false);
        }
    }
    return result;
}

// ---- credentials ----

const unsigned char DBFileReference::kDefaultCodedStreamPassword[kCodedStreamConstantLength] = {
    0xF2, 0x73, 0x61, 0xDD, 0x27, 0x84, 0xF8, 0x66,
};
const unsigned char DBFileReference::kDefaultCodedStreamSalt[kCodedStreamConstantLength] = {
    0x7E, 0x43, 0x55, 0x0F, 0x1F, 0x39, 0xEB, 0x01,
};

void DBFileReference::SetCodedStreamConstants(const unsigned char (&password)[kCodedStreamConstantLength],
                                              const unsigned char (&salt)[kCodedStreamConstantLength]) {
    std::lock_guard<std::mutex> hold(gCodedStreamMutex);
    std::memcpy(gCodedStreamPassword, password, kCodedStreamConstantLength);
    std::memcpy(gCodedStreamSalt, salt, kCodedStreamConstantLength);
}

void DBFileReference::GetCodedStreamConstants(unsigned char (&password)[kCodedStreamConstantLength],
                                              unsigned char (&salt)[kCodedStreamConstantLength]) {
    std::lock_guard<std::mutex> hold(gCodedStreamMutex);
    std::memcpy(password, gCodedStreamPassword, kCodedStreamConstantLength);
    std::memcpy(salt, gCodedStreamSalt, kCodedStreamConstantLength);
}

bool DBFileReference::MakeCodedStreamSecrets(uint32_t fileValue, const HBAbstractKey& key,
                                             unsigned char (&password)[kCodedStreamConstantLength],
                                             unsigned char (&salt)[kCodedStreamConstantLength]) {
    const size_t keyBytes = key.Length() + 1u;
    if (keyBytes > kCodedStreamConstantLength) return false;
    GetCodedStreamConstants(password, salt);
    for (int i = 0; i < 4; ++i) password[4 + i] = static_cast<unsigned char>(fileValue >> (24 - 8 * i));
    std::memcpy(salt + kCodedStreamConstantLength - keyBytes, key.Bytes(), keyBytes);
    return true;
}

bool DBFileReference::DeriveCodedStreamKeystream(const void* password, size_t passwordLength, const void* salt,
                                                 size_t saltLength, unsigned char (&keystream)[kKeystreamLength]) {
    if (PasswordHash::DeriveKey(password, passwordLength, salt, saltLength, 1, keystream, kKeystreamLength))
        return true;
    Wipe(keystream, kKeystreamLength);
    return false;
}

bool DBFileReference::CopyCodedStream(uint32_t fileValue, const HBPosition& source, HBPosition& target,
                                      const HBAbstractKey& key) {
    HBPosition from(source);
    std::string bytes;
    StringProxy<char> proxy(bytes);
    const int read = from.Get(key, proxy);
    const bool whole = from.IsWholeValue(read);
    from.Disassociate();
    if (read == HBPosition::kNoEntry) {
        // Nothing to copy; nothing the target held stays either.
        target.Delete(key);
        return true;
    }
    unsigned char password[kCodedStreamConstantLength], salt[kCodedStreamConstantLength];
    unsigned char keystream[kKeystreamLength];
    bool done = whole && MakeCodedStreamSecrets(fileValue, key, password, salt) &&
                DeriveCodedStreamKeystream(password, sizeof password, salt, sizeof salt, keystream);
    if (done) {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ keystream[i % kKeystreamLength]);
        StringProxy<char> coded(bytes);
        done = target.Put(key, coded, true);
    }
    if (!done) target.Delete(key);
    Wipe(password, sizeof password);
    Wipe(salt, sizeof salt);
    Wipe(keystream, sizeof keystream);
    if (!bytes.empty()) Wipe(bytes.data(), bytes.size());
    return done;
}

bool DBFileReference::CopyCodedCalcs(const DBFileUser& fileUser, const HBPosition& source, HBPosition& target) {
    bool done = true;
    HBPosition from(source);
    for (const HBAbstractKey* calc : {&KUserNameCalc, &KPasswordCalc}) {
        target.Delete(*calc);
        if (from.Get(*calc) == HBPosition::kNoEntry) continue;
        if (target.CopyFrom(from, *calc, *calc, 0, nullptr) == 0) {
            target.Delete(*calc);
            done = false;
        }
    }
    from.Disassociate();
    const DBFile* file = fileUser.GetDatabaseFile();
    const uint32_t fileValue = file ? file->GetFileValue() : 0;
    for (const HBAbstractKey* calc : {&KUserNameCalc, &KPasswordCalc}) {
        for (const HBAbstractKey* part : {&KFormula, &KPolish}) {
            HBKey<8> key{std::in_place, 0};
            key.Concat(*calc, *part);
            if (!CopyCodedStream(fileValue, source, target, key)) done = false;
        }
    }
    return done;
}

void DBFileReference::GetOdbcAuthentication(DBAuthenticationInfo& info) const {
    info.SetToUserNamePassword(unistring(), unistring());
    info.mSPN.clear();
    info.mFlags = DBAuthenticationInfo::kUserNamePassword;

    unsigned char flagBytes[3];
    unsigned long length = 0;
    uint16_t flags = 0;
    if (GetMemberData(KODBCFlags, flagBytes, length, sizeof flagBytes) && length == 2)
        flags = uint16_t(flagBytes[0] << 8 | flagBytes[1]);
    if (flags & 0x0001) return;
    if (flags & 0x0020) {
        info.mSPN = GetMemberData(KSsoSpn);
        info.mFlags = DBAuthenticationInfo::kSingleSignOn;
        return;
    }

    // The unscrambled calculations live only in a temporary node of the user's private
    // temporary file, removed as soon as they are loaded.
    const DBFileUser& fileUser = GetCatalog().GetFileUser();
    RefCountedObjPtr<DBCalcFormula> userNameCalc, passwordCalc;
    {
        HBTempPosition plain(fileUser.GetTempFile());
        HBPosition node;
        if (plain.GetFilePtr() && SetupNodePos(node, GetDataPosKey())) {
            CopyCodedCalcs(fileUser, node, plain);
            node.Disassociate();
            Release();
            userNameCalc = DBCalcFormula::Get(fileUser, plain, KUserNameCalc);
            passwordCalc = DBCalcFormula::Get(fileUser, plain, KPasswordCalc);
        }
        plain.RemoveNode();
    }
    // Each calculation is solved without a record; one that is missing or fails gives an
    // empty text.
    auto solve = [](const RefCountedObjPtr<DBCalcFormula>& calc) {
        unistring text;
        if (!calc) return text;
        DBData value;
        if (calc->Solve(value, nullptr, nullptr, nullptr, nullptr, nullptr, 65535) == 0) {
            const Text& solved = value.GetAsText();
            solved.GetTextBuffer().Get(text, 0, solved.GetLength());
        }
        return text;
    };
    const unistring userName = solve(userNameCalc);
    const unistring password = solve(passwordCalc);
    info.SetToUserNamePassword(userName, password);
    info.mFlags = DBAuthenticationInfo::kUserNamePassword;  // setting the credentials clears the flags
}

// ---- recovery ----

bool DBFileReference::DoRecover(Task& task, RecoverInfo& info) {
    const bool counted = DBCatalogMember::DoRecover(task, info);
    const bool named = RecoverName(info, &static_cast<M_DBNameList&>(GetFileRefCatalog()));
    const bool rewritten = RecoverPathList();
    const bool changed = counted || named || rewritten;
    if (changed && !counted) ++info.mRepairedCount;
    return changed;
}

bool DBFileReference::RecoverPathList() {
    if (!mLock) return false;
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return false;
    bool rewritten = false;
    if (pos.Get(KPathString) != HBPosition::kNoEntry) {
        std::string bytes;
        StringProxy<char> proxy(bytes);
        std::vector<UniversalPath> paths;
        const bool sound = pos.IsWholeValue(pos.Get(KPathString, proxy)) &&
                           ParseUniversalPathList(bytes.data(), bytes.size(), paths, true);
        if (!sound) rewritten = WriteUniversalPathList(paths, pos, KPathString);
    }
    pos.Disassociate();
    Release();
    if (rewritten) mChanged = true;
    return rewritten;
}

}  // namespace Quarn
