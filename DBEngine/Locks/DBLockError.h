#pragma once
// The information a lock conflict carries: the lock asked for, the path, and who holds
// the conflicting lock (the names shown to the user, and whether it is the asking
// session itself on the same connection).

#include <cstdint>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class RCConnection;

class DBLockError : public ExtendedError {
public:
    // Fallbacks of the names the engine's texts give the host and the guest account.
    static constexpr char kAdminString[] = "Admin";
    static constexpr char kGuestString[] = "Guest";

    // A holder in the way, noted where the lock tables cannot look sessions up and named
    // once they can (NameHolders).
    struct Holder {
        uint32_t mSession = 0;
        const RCConnection* mConnection = nullptr;  // a guest's on its host; only compared
        int32_t mFileId = 0;                        // the file the lock's path is in
    };

    explicit DBLockError(int code = 0) : ExtendedError(code) {}
    DBLockError* MakePtr() const override { return new DBLockError(*this); }
    // Copies the lock error attached to the error; false (this unchanged) when none is.
    bool Retrieve(const Error& error) { return ErrorTable::Retrieve(error, *this); }

    // The names for display: the guest account's stored name reads as the guest's name.
    unistring GetConflictNameList() const;
    // Adds a holder's line, "name (detail)", a carriage return before every line but the
    // first.
    void AppendUser(const unistring& name, const unistring& detail);
    // Adds the line of a holder: a guest of this host by its short session name and
    // account, the host itself by the administrator's name, a session of this process by
    // its short name and its account on the file; "?" for what cannot be found.
    void AppendUser(const Holder& holder);
    // Names the holders noted in the lock error the error carries, if any.
    static void NameHolders(DBError& error);

    // The names the engine's texts give the host's own session and the guest account.
    static unistring AdminName();
    static unistring GuestName();

    int mLockType = 0;
    uint32_t mSession = 0;      // the asking holder's session
    uint32_t mTransaction = 0;  // and lock transaction
    HBKey<HBAbstractKey::kMaxLength> mPath{std::in_place, 0};
    unistring mHolderName;      // who holds the conflicting lock; empty when unknown
    bool mSameSession = false;  // the conflicting lock is the asking session's own
    std::vector<Holder> mHolders;  // still to be named into mHolderName
};

}  // namespace Quarn
