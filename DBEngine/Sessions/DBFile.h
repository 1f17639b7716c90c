#pragma once
// One database file open in the process, shared by the file users of every session on
// it: its storage file (a file on the device, or a hosted file reached through its
// connection) with the file-wide state they share: the locale, the sharing flags, the
// host-side file user while the file is shared, the list of file users and the cache of
// index data. It opens itself and writes a plain or a compacted copy of itself.
//
// A DBFile made from a path owns its storage file. One made over a storage file opened
// elsewhere (a hosted file opened by the remote calls, a file a tool opened) leaves it
// to the caller.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "HBAM/Keys/HBKey.h"
#include "Support/Files/File.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/LockableList.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBFileUser;
class DBIndexData;
class DBSession;
class HBFile;
class RCConnection;
class RCNetworkStack;
class unistring;

class DBFile {
public:
    // A closed file at the path; nothing is opened.
    explicit DBFile(const UniversalPath& path);
    // Over a storage file that stays the caller's; it must outlive this object.
    explicit DBFile(HBFile* storage, bool readOnly = false);
    DBFile(const DBFile&) = delete;
    DBFile& operator=(const DBFile&) = delete;
    virtual ~DBFile();

    // Opens the storage file and answers its result.
    virtual bool Open(File::Permission permission);
    // The open a session makes, with the login's extended-privilege keyword. A local file
    // opens under the damaged-file log when the storage engine's application type is 0
    // to 2. A hosted file is opened on its host: the one its path names, or, for a path
    // that names none, the first host of the local network that answers within
    // kHostSearchSeconds with a file list naming the file; the host must let the keyword
    // open the file, and give write access when permission 1 to 3 asks for it (20402
    // otherwise). 20602 when no host was found or bound, 1 when the search was cancelled.
    // On false the reason is GetLastError(), and a hosted file holds no connection.
    bool Open(File::Permission permission, const unistring& privilegeExtension);
    // The steps of a hosted open once a connection to the host is bound: the remote open
    // of the file for the keyword, and the id given back when the host answers read-only
    // to permission 1 to 3 (20402). The caller's reference on the connection passes to
    // the call: the open file holds it, or it is released.
    bool OpenOnHost(RCConnection* connection, File::Permission permission, const unistring& privilegeExtension);
    // Closes the storage file; false, with the reason in GetLastError(), when its pages
    // could not all be written.
    bool Close();
    Error GetLastError() const;

    HBFile* GetStorageFile() const { return mStorage; }
    bool IsReadOnly() const { return mReadOnly; }
    void SetReadOnly(bool readOnly) { mReadOnly = readOnly; }
    // The storage header type: 5 for a file on the device, 3 for a hosted file, 0 none.
    int32_t GetHeaderType() const;
    bool IsHosted() const;
    // Hosted and linked to its host.
    bool IsConnected() const;
    // The version answered for the host: 15 for a file this object opens itself; a
    // storage file opened elsewhere answers for its own host (0 on the device) until a
    // login's reply tells the version (SetRemoteHostVersion).
    uint32_t GetRemoteHostVersion() const;
    void SetRemoteHostVersion(uint16_t version);
    // The 32-bit value the file carries under KStatus + KModified, most significant byte
    // first (key material of the stored credentials of its references); 0 when it holds
    // none of that size.
    uint32_t GetFileValue() const;
    // The format version under KStatus + KVersion at the root of a storage file: exactly 2
    // bytes, most significant first. False (version unchanged) when it is missing or of
    // another size; the second form answers 0 then.
    static bool ReadFormatVersion(HBFile* file, unsigned short& version);
    static uint16_t StoredFormatVersion(HBFile* file);

    // Status flags of the open file. kStatusUnavailable keeps record reads and edits away
    // from it while the file cannot serve them.
    static constexpr uint32_t kStatusUnavailable = 0x40;
    uint32_t GetStatusFlags() const { return mStatusFlags.load(std::memory_order_relaxed); }
    void SetStatusFlags(uint32_t flags) { mStatusFlags.store(flags, std::memory_order_relaxed); }
    // Set while the file is being recovered: the file's own maintenance, which rebuilds
    // derived data past the users' access checks.
    bool IsRecovering() const { return mRecovering.load(std::memory_order_relaxed); }
    void SetRecovering(bool on) { mRecovering.store(on, std::memory_order_relaxed); }

    // The statistics of the file's use: gathered while the switch is on; switching clears
    // the counters.
    void SetStatsGathering(bool gather);
    bool IsGatheringStats() const { return mGatherStats.load(); }
    uint64_t GetStatsCounter(int index) const { return mStatsCounters[index & 1].load(); }

    // ---- file users ----
    // The file users of every session on this file, as plain pointers (no reference is
    // counted). A file user adds itself when made and removes itself when it goes.
    void AddFileUser(DBFileUser* fileUser);
    // True when this removal emptied the list: the last file user closes and deletes the
    // file. Removing one that is not listed answers false.
    bool RemoveFileUser(DBFileUser* fileUser);
    unsigned CountFileUsers() const;
    // A file user of that session on this file, or null; no reference is added.
    DBFileUser* GetFileUserBySession(const DBSession* session) const;

    // The two values a host answers with a guest's open of this file (HBFile::mFileValueA
    // and B): a hosted file keeps what its host answered; a file on the device gets random
    // ones the first time they are asked for, never both 0, the same for the rest of the
    // open. False, and 0 for both, when no random values could be had.
    bool GetFileValues(uint32_t& valueA, uint32_t& valueB);

    // The host-side file user while this process shares the file with guests.
    RefCountedObjPtr<DBFileUser> GetNetHostFileUser() const;
    void SetNetHostFileUser(DBFileUser* fileUser);
    // Goes up after every SetNetHostFileUser: what was found through the host-side file
    // user holds while the count stands.
    uint32_t GetHostFileUserChanges() const { return mHostFileUserChanges.load(std::memory_order_acquire); }
    // The host-side file user of the file a position's local id is bound to, when that
    // file is a DBFile's; else null.
    static RefCountedObjPtr<DBFileUser> GetNetHostFileUser(unsigned long localId);
    static RefCountedObjPtr<DBFileUser> GetHostFileUser(unsigned long localId);

    // ---- copies ----
    // A copy of the file as it stands at the end, made while other users go on working.
    // The copy is written under a fresh name beside the destination and takes the
    // destination's name only when it is whole: a failed or cancelled copy leaves no file
    // and an existing destination as it was. With a file user, the whole-file lock orders
    // the end of the copy after other users' edits.
    Error Copy(const UniversalPath& destination, const DBFileUser* fileUser) const;
    // A compacted copy: the file's nodes copied one by one into a new file whose pages are
    // then reordered. A clone keeps the nodes below the table keys, and of each table its
    // field catalog and its empty index nodes, but no records.
    Error CopyCompressed(const UniversalPath& destination, const DBFileUser* fileUser, bool clone) const;

    // Progress task id of the copies.
    static constexpr long kCopyTaskId = 147;
    // Progress task id of the search for a hosted file's host, and how long it waits.
    static constexpr long kHostSearchTaskId = 146;
    static constexpr int kHostSearchSeconds = 3;
    // Serial keys that bound the table area of a clone.
    static constexpr uint64_t kFirstTableKey = 128;
    static constexpr uint64_t kLastTableKey = 1065087;

    // ---- shared state ----
    // The file's modification count as stored under KStatus + KModified, noted when a
    // session prepares a file user's cache; 0 until then.
    std::atomic<uint32_t> mModifiedCount{0};
    // The file's locale: the system locale until the one stored in the file is read.
    Locale mLocale;
    // Bit 0 and bit 3: the sharing bits of the last file user that changed sharing.
    std::atomic<uint32_t> mSharingFlags{0};
    // Marked shared by a file user: other sessions may open the file, and guests may be
    // served it.
    std::atomic<bool> mShared{false};
    // Index data shared by all users of the file, owned by the index code; under
    // mIndexDataMutex.
    std::map<HBKey<31>, DBIndexData*> mIndexData;
    Mutex mIndexDataMutex;

private:
    class Storage;

    bool OpenHosted(File::Permission permission, const unistring& privilegeExtension);
    // A connection (one reference the caller's) to the first host of the local network
    // whose file list, for the keyword, names this file; null when none answered in time
    // (the file's error then stays), or the search was cancelled (error 1).
    RCConnection* SearchLocalHosts(RCNetworkStack& stack, const unistring& privilegeExtension);

    std::unique_ptr<HBFile> mOwnedStorage;
    HBFile* mStorage;
    bool mReadOnly;
    std::atomic<bool> mRecovering{false};
    std::atomic<uint32_t> mStatusFlags{0};
    std::atomic<uint16_t> mRemoteHostVersion{15};
    std::atomic<bool> mHostVersionAnswered{false};  // set by a login's reply
    LockableList<DBFileUser> mFileUsers;
    std::atomic<bool> mGatherStats{false};
    std::atomic<uint64_t> mStatsCounters[2] = {};
    Mutex mFileValuesMutex;  // guards the making of the storage file's values
    mutable Mutex mHostFileUserMutex;
    RefCountedObjPtr<DBFileUser> mHostFileUser;  // guarded by mHostFileUserMutex
    std::atomic<uint32_t> mHostFileUserChanges{0};
};

}  // namespace Quarn
