#pragma once
// Code 277 "GetFileList": the database files a host shares that offer an extended
// privilege, as a guest's host browser and the search of a hosted open ask for them.
//
// Request (after the header, in push order): the filter (text: the keyword the files must
// offer; empty: every shared file; a final U+E007 lets the host skip the sharing-flag
// tests), then the login obscured with the file-list key and the connection's token: the
// platform authentication bytes (bytes and a 16-bit count), the login's extended privilege,
// the password and the account name (texts), and a format word (32 bits, 0).
// Reply: for status 8400 the platform continuation bytes (obscured), then one entry per
// file (its serial number, 32 bits, and its base name, text), the count (16 bits), the
// host's name (text) and the status (16 bits). A request of another format gets status 4
// alone.
//
// The login travels only on a link whose TLS peer verified: a guest refuses to send one
// on any other, and a host takes a login received on any other as none.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Remote/RCTransaction.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBAuthenticationInfo;
class DBFile;
template <class T>
class LockableList;
class DBFileUser;
class RCNetAddress;
class UniversalPath;
struct PasswordHash;

class RCGetFileList : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 277;
    static constexpr uint32_t kCapacity = 52420;
    // Ends a filter whose files are listed whatever their sharing flags say.
    static constexpr unsigned short kSkipSharingFlags = 0xE007;

    enum : int {
        kUnknownFormat = 4,
        kAllRefused = 9,            // credentials required and every file refused them
        kCredentialsRequired = 18,  // credentials required and none sent
        kNTContinue = 8400,         // platform authentication needs another exchange
        // The guest's refusal to send a login on a link whose TLS peer did not verify.
        kLoginNeedsVerifiedLink = 20602,
        kNoConnection = 20602,
    };

    // Every byte of the fixed 20-byte key that obscures the login of a list request. Guest
    // and host must use the same.
    static inline uint8_t sFileListKeyByte = 0xA5;
    // The key made of that byte.
    static PasswordHash FileListKey();

    explicit RCGetFileList(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                           uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // The list of the host at address: starts the network stack when needed, binds a
    // connection (none: 20602), runs Call and lets the connection go. The outputs are
    // those of Call; each may be null.
    static DBError GetRemoteFileList(const RCNetAddress& address, const unistring& filter, DBAuthenticationInfo* login,
                                     std::vector<UniversalPath>* list, unistring* hostName, unistring* peerText);
    // The guest's side. login: the credentials to send (none: an empty login); on 8400 it
    // receives the continuation bytes. list: the files as hosted paths to the connection's
    // host, ordered by name (names that collate alike in the host's order). hostName: the
    // host's name; peerText: the name the host gave when the link was made. The result is
    // the host's status, or the send's or the reply's error.
    DBError Call(const unistring& filter, DBAuthenticationInfo* login, std::vector<UniversalPath>* list,
                 unistring* hostName, unistring* peerText);
    void Perform() override;

    // The name a host answers with: the network stack's.
    static unistring LocalHostName();

    // Appends one entry of the reply when it leaves the length within room; false, with
    // nothing appended, when it would not.
    bool PushEntry(uint32_t serialNumber, const unistring& name, uint32_t room) {
        return PushEntry(serialNumber, name, uint32_t(name.size()), room);
    }
    // The same with the first units of name.
    bool PushEntry(uint32_t serialNumber, const unistring& name, uint32_t units, uint32_t room);
    // The bytes PushEntry would append with the first units of name, into bytes; the
    // reply is left as it was. False when they would not fit the buffer.
    bool EncodeEntry(uint32_t serialNumber, const unistring& name, uint32_t units, std::string& bytes);
};

// The host's walk over its open files that appends the listed ones to the reply.
class FileOpenPush {
public:
    FileOpenPush(RCGetFileList& transaction, DBAuthenticationInfo& login, const unistring& filter, uint32_t room,
                 int32_t protocol);
    ~FileOpenPush();

    // Considers one open file for the list.
    void operator()(DBFile* file);
    // Considers each file of the list.
    void Walk(const LockableList<DBFile>& files);

    // Whether the keyword names an extended privilege of the file user's file that at
    // least one privilege set holds.
    static bool PrivilegeExtensionEnabled(const DBFileUser& fileUser, const unistring& keyword);
    struct OfferedAnswers;
    // The same, looking first among answers kept earlier when given. lasting, when given,
    // tells whether the answer holds while the change count of the file user's database
    // file stands and no catalog begins or ends an edit (DBCatalogMember).
    static bool PrivilegeExtensionEnabled(const DBFileUser& fileUser, const unistring& keyword,
                                          const OfferedAnswers* answers, bool* lasting = nullptr);
    struct Listed;

    int16_t mCount = 0;    // entries appended
    int16_t mRefused = 0;  // files withheld because the login check failed
    RCGetFileList& mTransaction;
    DBAuthenticationInfo& mLogin;
    unistring mFilter;     // without its final U+E007
    bool mSkipFlags;       // the filter ended in U+E007
    uint32_t mHidingFlag = 0;  // the sharing flag that hides a file from this filter
    uint32_t mRoom;        // the reply's length may reach this; the count, host name and status follow
    int32_t mProtocol;     // the guest's protocol version
    bool mFull = false;    // an entry did not fit: nothing more is appended
    std::unique_ptr<OfferedAnswers> mAnswers;  // what the walk found kept for the filter

private:
    // What the list sends of the file, and what that was decided from.
    Listed Consider(DBFile* file);
    // Appends the entry of a file considered, after the login check when one is due.
    void Serve(const Listed& listed);
};

}  // namespace Quarn
