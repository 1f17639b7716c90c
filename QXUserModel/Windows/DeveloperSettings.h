#pragma once
// The developer settings a file may carry under its status node: above all whether it
// runs in kiosk mode. Only read here, and trusted only while the integrity value stored
// with the record matches the one computed from it.

#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBFileUser;
class SwapIStream;

class QXDevToolNode {
public:
    enum : int { kNotRead = 10 };
    enum : uint32_t { kKioskMode = 0x1 };
    static constexpr uint32_t kFirstVersion = 100;
    static constexpr uint32_t kLastVersion = 199;

    explicit QXDevToolNode(DBFileUser* fileUser);
    ~QXDevToolNode();
    QXDevToolNode(const QXDevToolNode&) = delete;
    QXDevToolNode& operator=(const QXDevToolNode&) = delete;

    // The record under the database file's status node; 10 when there is none, or its
    // version is not one of ours.
    DBError Read();
    // The same from a stream standing at the record's start.
    DBError ReadFrom(SwapIStream& stream);
    bool IsKioskModeOn() const { return (mOptions & kKioskMode) != 0; }
    bool HasValidChecksum() const { return mStoredChecksum != 0 && mStoredChecksum == mComputedChecksum; }
    // The first four bytes, most significant first, of the MD5 digest of the version,
    // options, both values, the switch and the low 32 bits of both keys' serial values,
    // each as a big-endian word; the texts are not covered. 0 when no digest can be made.
    uint32_t ComputeValidChecksum() const;

    DBFileUser* mFileUser;
    uint32_t mVersion = 0;
    unistring mPrimaryText;
    uint32_t mOptions = 0;
    uint32_t mExtraA = 0;
    uint32_t mExtraB = 0;
    bool mSwitch = false;
    HBKey<6> mKeyA{std::in_place, 0};
    HBKey<6> mKeyB{std::in_place, 0};
    unistring mSecondaryText;
    uint32_t mStoredChecksum = 0;
    uint32_t mComputedChecksum = 0;
};

}  // namespace Quarn
