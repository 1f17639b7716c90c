// The values the file user reports about the running system, its file, its user and a
// cursor's current record. On the host's file user acting for a guest, the facts of the
// guest's machine come from what the guest reported at connection and login, or from the
// guest itself.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/DBValueSelectors.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/RCGetFileList.h"
#include "DBEngine/Sessions/RCGetFileSize.h"
#include "DBEngine/Sessions/RCHostTimeStamp.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Files/Directory.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/Machines.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {

namespace {

constexpr int kNotImplemented = 1223;
constexpr int kPlatformCode = 3;
// Fixed answers of two selectors the engine reports as they stand.
constexpr long long kSelector1085Value = 100;
constexpr long long kSelector1087Value = 196164;
constexpr unsigned short kCarriageReturn = 13;

// Everything up to and including the first ":" of a path's user-entry form removed (the
// type keyword); a text without ":" stays whole.
unistring WithoutTypeKeyword(const UniversalPath& path) {
    unistring text = path.GetUserEntryFormat();
    const size_t colon = text.find(static_cast<unsigned short>(':'));
    if (colon != unistring::npos) text.erase(0, colon + 1);
    return text;
}

unistring FolderText(Directory::DirectoryType type) {
    const Directory* folder = Directory::GetDirectory(type);
    return folder ? WithoutTypeKeyword(folder->GetUniversalPath()) : unistring();
}

// The network stack's answer, the operating system's when there is no engine.
unistring MACAddresses() {
    unistring text;
    if (HBEngine::sEngine)
        HBEngine::sEngine->Network()->GetMACAddresses(text);
    else
        RCNetworkStack::PlatformMACAddresses(text);
    return text;
}

unistring TCPIPAddresses() {
    unistring text;
    if (HBEngine::sEngine) HBEngine::sEngine->Network()->GetTCPIPAddresses(text, false);
    return text;
}

unistring ApplicationVersion() { return HBEngine::sEngine ? HBEngine::sEngine->mApplicationVersion : unistring(); }

// An address text as a resolved host: a host name becomes its numeric address.
unistring ResolvedAddress(const unistring& text) {
    RCNetAddress address;
    address.SetAddress(text);
    address.ResolveAddress();
    return address.GetAddressString();
}

// The platform code a guest's connection reported, as the values give it.
long long PlatformOfPeer(int32_t code) {
    switch (code) {
        case 0: return 1;
        case 1: return -2;
        case 3: return 3;
        default: return 0;
    }
}

// The moment, from the peer at the other end of connection when there is one.
DateTime Now(RCConnection* connection) {
    DateTime now;
    if (connection) {
        RCHostTimeStamp(*connection).Call(now);
    } else {
        now.Now();
    }
    return now;
}

// Collects the paths of the files below a folder, in walk order.
class PathListFunctor : public ForEachFileFunctor {
public:
    PathListFunctor() : ForEachFileFunctor(kFilesOnly, 0) {}
    using ForEachFileFunctor::operator();
    bool operator()(const UniversalPath& entry) override {
        mPaths.push_back(entry);
        return true;
    }
    std::vector<UniversalPath> mPaths;
};

// The files below the documents folder, one path a line without the type keyword.
DBError ListDocuments(const DBFileUser& fileUser, const DBCursor* cursor, short repetition, DBData& value) {
    DBData* folder = DBData::GrabTempBuffer();
    unistring folderText;
    if (folder) {
        fileUser.GetValue(static_cast<unsigned short>(kDBDocumentsPathOp), cursor, repetition, *folder);
        const TextBuffer& units = folder->GetAsText().GetTextBuffer();
        units.Get(folderText, 0, units.GetLength());
        DBData::ReleaseTempBuffer(folder);
    }
    UniversalPath path;
    unistring entry = UniversalPath::kType_File;
    entry.push_back(static_cast<unsigned short>(':'));
    entry += folderText;
    PathListFunctor list;
    if (path.SetUserEntryFormat(entry)) Directory(path).ProcessFiles(list, Directory::kMaxDepth);

    value.Clear(kDBNone);
    if (list.mPaths.empty()) return DBError();
    const unistring first = list.mPaths.front().GetUserEntryFormat();
    const size_t colon = first.find(static_cast<unsigned short>(':'));
    const size_t prefix = colon == unistring::npos ? 0 : colon + 1;
    if (prefix == 0) return DBError();
    unistring listing;
    for (size_t i = 0; i < list.mPaths.size(); ++i) {
        const unistring form = list.mPaths[i].GetUserEntryFormat();
        if (i != 0) listing.push_back(kCarriageReturn);
        if (form.size() > prefix) listing.append(form, prefix, unistring::npos);
    }
    return value.SetAsText(listing, fileUser.GetLocale(), kDBText);
}

// The name or the extended privileges of the privilege set of the file user's account.
DBError GetAccountPrivilegeValue(const DBFileUser& fileUser, unsigned short selector, DBData& value) {
    HBSerialKey<9> accountKey;
    if (DBError error = fileUser.GetUserAccountKey(accountKey); error != 0) return error;
    DBUserAccountCatalog* accounts = fileUser.GetUserAccountCatalog();
    DBPrivilegesCatalog* sets = fileUser.GetPrivilegesCatalogObject();
    if (!accounts || !sets) return DBError::kFileMissing;
    DBUserAccount account(*accounts, accountKey);
    if (DBError error = account.Open(); error != 0) return error;
    HBSerialKey<7> setKey;
    account.GetPrivilegesKey(setKey);
    unistring text;
    if (selector == kDBAccountPrivilegeSetNameOp) {
        DBPrivilegeSet set(*sets, setKey);
        if (DBError error = set.Open(); error != 0) return error;
        text = set.GetNameNonLocalized();
    } else {
        fileUser.GetExtendedPrivSetString(setKey, text);
    }
    return value.SetAsText(text, fileUser.GetLocale(), kDBText);
}

}  // namespace

DBError DBFileUser::GetValue(const unsigned short& selector, const DBCursor* cursor, short repetition,
                             DBData& value) const {
    const RefCountedObjPtr<NetGuestFile> guest = GetSpoofedNetGuestFile();
    RCConnection* guestConnection = guest ? guest->GetConnection() : nullptr;
    HBFile* storage = GetDatabaseStorage();
    const bool hosted = mFile && mFile->IsHosted();
    RCConnection* fileConnection = hosted && storage ? storage->mConnection : nullptr;
    const bool connected = mConnected.load() && IsFileConnected();

    auto text = [&](const unistring& units) { return value.SetAsText(units, mLocale, kDBText); };
    auto number = [&](long long n) {
        value.SetAsNumber(FixPt(n, 16), kDBNumber);
        return DBError();
    };
    auto empty = [&](DBError error) {
        value.Clear(kDBNone);
        return error;
    };
    auto moment = [&](DateTime now, DBDataType type) {
        if (type == kDBDate) {
            now.SetTime(0, 0, 0, 0, false);
            now.mDateStyle = 1;
            now.mTimeStyle = 0;
        } else if (type == kDBTime) {
            now.mDateStyle = 0;
            now.mTimeStyle = 3;
        } else {
            now.mDateStyle = 1;
            now.mTimeStyle = 3;
        }
        value.SetDateTime(now, type, type);
        return DBError();
    };
    // The folders of the guest's machine as it reported them, else this machine's.
    auto folder = [&](const unistring NetGuestFile::*reported, Directory::DirectoryType type) {
        return text(guest ? (*guest).*reported : FolderText(type));
    };

    switch (selector) {
        case kDBAppVersionOp:
            return text(guestConnection ? guestConnection->mPeerAppVersion : ApplicationVersion());
        case kDBCurrentDateOp:
            return moment(Now(guestConnection), kDBDate);
        case kDBFileNameOp:
            return text(storage ? storage->GetUniversalPath().GetBasename() : unistring());
        case kDBFileSizeOp: {
            if (hosted) {
                int64_t size = 0;
                RCGetFileSize::Call(*this, size);  // a failed call answers 0
                return number(size);
            }
            if (!connected) {
                number(0);
                return DBError::kFileMissing;
            }
            // Asked without moving the file's position or setting its error, which the
            // threads working on the file read.
            int64_t size = 0;
            if (storage->PlatformGetLength(size) != 0) size = 0;
            return number(size);
        }
        case kDBFoundCountOp:
            if (guest) return empty(DBError());
            return number(cursor && cursor->GetRowSet() ? cursor->GetRowSet()->GetRowCount() : 0);
        case kDBHostNameOp:
            return text(fileConnection ? fileConnection->mPeerHostName : RCGetFileList::LocalHostName());
        case kDBSystemLanguageOp: {
            const Locale::Type type = guestConnection ? Locale::Type(guestConnection->mPeerCountry)
                                                      : Locale(Locale::kSystem).GetType();
            return text(unistring(Locale::GetNonLocalizedLanguage(type)));
        }
        case kDBMultiUserStateOp: {
            if (hosted || IsUserSpoofed()) return number(2);
            if (!connected) {
                number(0);
                return DBError::kFileMissing;
            }
            bool granted = false;
            if (DBPrivilegeExtensionsCatalog* catalog = GetPrivilegeExtensionsCatalog())
                granted = DBPrivilegeExtensions(*catalog, DBPrivilegeExtensions::kApplication).AnyPrivilegeSetInList();
            return number(granted ? 1 : 0);
        }
        case kDBSystemPlatformOp:
            return number(guestConnection ? PlatformOfPeer(guestConnection->mPeerOS) : kPlatformCode);
        case kDBPrinterNameOp:
            return guest ? text(guest->mPrinterName) : empty(kNotImplemented);
        case kDBTotalRecordCountOp: {
            const DBTableProxy* proxy = cursor ? cursor->GetTableProxy() : nullptr;
            return number(proxy ? proxy->GetRowCount() : 0);
        }
        case kDBRecordNumberOp:
            return number(cursor ? cursor->GetRowOffset() : 0);
        case kDBSortStateOp:
            if (guest) return empty(DBError());
            return number(cursor && cursor->GetRowSet() ? cursor->GetRowSet()->GetRowOrder() : 0);
        case kDBSystemVersionOp:
            // The system's own version text on Linux, where no user level answers it.
            if (guest) return text(guest->mSystemVersion);
            return value.SetAsText(Machine::GetSystemVersion(), mLocale, kDBText);
        case kDBCurrentTimeOp:
            return moment(Now(guestConnection), kDBTime);
        case kDBUserCountOp: {
            if (hosted) {
                uint32_t count = 0;
                RCGetCalcGuestCount::Call(*this, count);  // a failed call answers 0
                return number(count);
            }
            if (!connected) {
                number(1);
                return DBError::kFileMissing;
            }
            const RefCountedObjPtr<DBFileUser> host = mFile->GetNetHostFileUser();
            const auto* internal = dynamic_cast<const NetHostInternalFileUser*>(host.Get());
            return number(internal ? internal->CalcGuestCount() : 1);
        }
        case kDBUserNameOp:
            if (guest) return text(guest->GetShortSessionName());
            return text(mSession ? mSession->GetShortSessionName() : unistring());
        case kDBAccountNameOp: {
            unistring name;
            if (guest) {
                name = guest->GetLogin().GetUserName();
            } else if (connected) {
                name = GetAuthenticationInfo().GetUserName();
            } else {
                text(name);
                return DBError::kFileMissing;
            }
            if (name == DBUserAccount::sGuestAccountName) name = unistring(L"[Guest]");
            return text(name);
        }
        case kDBPrivilegeSetNameOp:
            if (!connected) return DBError::kFileMissing;
            return text(GetPrivilegeSetNameNonLocalized());
        case kDBNetworkProtocolOp:
            return text(unistring(L"TCP/IP"));
        case kDBRecordIDOp: {
            if (!cursor) return empty(DBError());
            const HBSerialKey<9>& key = cursor->GetRowKey();
            const bool atEnd = key == KBegin || key == KEnd;
            return number(atEnd ? 0 : static_cast<long long>(key.GetSerialKeyValue()));
        }
        case kDBRecordModCountOp: {
            if (!cursor) return empty(DBError());
            if (const DBTableProxy* proxy = cursor->GetTableProxy(); proxy && proxy->GetForeignDataSource())
                return empty(DBError());
            return number(static_cast<long long>(cursor->GetModCount().GetSerialKeyValue()));
        }
        case kDBFilePathOp: {
            if (guest) return text(guest->mFilePath);
            if (!connected) return DBError::kFileMissing;
            UniversalPath path = storage->GetUniversalPath();
            if (path.mType == UniversalPath::kType_FilePlatform) path.mType = UniversalPath::kType_File;
            return text(path.GetUserEntryFormat());
        }
        case kDBRecordAccessOp: {
            if (!cursor) return number(0);
            const bool writeable = cursor->IsWriteable(), readable = cursor->IsReadable();
            return number(writeable && readable ? 2 : writeable ? 3 : readable ? 1 : 0);
        }
        case kDBMACAddressOp:
            return text(guestConnection ? guestConnection->mPeerMACAddresses : MACAddresses());
        case kDBIPAddressOp:
            return text(ResolvedAddress(guestConnection ? guestConnection->mNetAddress.GetAddressString()
                                                        : TCPIPAddresses()));
        case kDBAppLanguageOp:
            return guest ? text(guest->mAppLanguage) : empty(kNotImplemented);
        case kDBHostTimestampOp:
            return moment(Now(fileConnection), kDBTimeStamp);
        case kDBCurrentTimestampOp:
            return moment(Now(guestConnection), kDBTimeStamp);
        case kDBRepetitionNumberOp:
            return number(repetition);
        case kDBExtendedPrivilegesOp: {
            if (!connected) return DBError::kFileMissing;
            unistring names;
            const DBPrivilegesRef privileges = GetPrivileges();
            if (const auto* set = dynamic_cast<const DBPrivilegeSet*>(privileges.Get()))
                GetExtendedPrivSetString(set->GetKey(), names);
            return text(names);
        }
        case kDBDesktopPathOp:
            return folder(&NetGuestFile::mDesktopPath, Directory::kDesktopDirectory);
        case kDBDocumentsPathOp:
            return folder(&NetGuestFile::mDocumentsPath, Directory::kDocumentsDirectory);
        case kDBQuillarexPathOp:
            return folder(&NetGuestFile::mApplicationPath, Directory::kApplicationDirectory);
        case kDBPreferencesPathOp:
            return folder(&NetGuestFile::mPreferencesPath, Directory::kUserApplicationSupportDirectory);
        case kDBSystemDriveOp:
            return folder(&NetGuestFile::mSystemDrive, Directory::kRootDirectory);
        case kDBHostIPAddressOp: {
            unistring address;
            if (guest)
                address = TCPIPAddresses();
            else if (fileConnection)
                address = fileConnection->mNetAddress.GetAddressString();
            return text(ResolvedAddress(address));
        }
        case 1085:
            return number(kSelector1085Value);
        case 1086:
            return text(unistring());
        case 1087:
            return number(kSelector1087Value);
        case kDBTemporaryPathOp:
            return text(mSession ? WithoutTypeKeyword(mSession->GetTempSessionDirectory().GetUniversalPath())
                                 : unistring());
        case kDBHostAppVersionOp:
            if (guest) return text(ApplicationVersion());
            return text(fileConnection ? fileConnection->mPeerAppVersion : unistring());
        case kDBDocumentsListOp:
            // The guest's documents folder lies on the guest's machine: the path it
            // reported names nothing here, and listing the host's folders under it would
            // show the host's files to the guest.
            if (guest) return empty(kNotImplemented);
            return ListDocuments(*this, cursor, repetition, value);
        case kDBAccountPrivilegeSetNameOp:
        case kDBAccountExtendedPrivilegesOp:
            return GetAccountPrivilegeValue(*this, selector, value);
        default:
            return empty(kNotImplemented);
    }
}

}  // namespace Quarn
