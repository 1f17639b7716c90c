#pragma once
// Password hashes as accounts store them, and the error that carries a privilege set's
// minimum password length.
//
// The stored password record (the file format, kept byte for byte):
//   offset 0   1 byte    version, 1
//   offset 1   10 bytes  salt
//   offset 11  20 bytes  hash: PBKDF2-HMAC-SHA1, one iteration, of the decomposed
//                        password's UTF-16 units (most significant byte first) XORed
//                        with the password mask, under the salt
//   offset 31  n bytes   filler, n = byte 12 & 0x1F; byte 31+i = byte 11+i ^ byte 1+i,
//                        computed for i = 0, 1, ... in order
// A record is sound when it is exactly 31 bytes long, or 31 + n bytes with every filler
// byte right; nothing else is ever matched.

#include <cstddef>
#include <cstdint>

#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Errors.h"

namespace Quarn {

class unistring;

class DBPassword {
public:
    static constexpr size_t kSaltLength = 10;
    static constexpr size_t kHashLength = 20;
    static constexpr size_t kMaskLength = 30;
    static constexpr unsigned char kRecordVersion = 1;
    static constexpr size_t kRecordBaseLength = 1 + kSaltLength + kHashLength;  // 31
    static constexpr size_t kMaxRecordLength = kRecordBaseLength + 31;          // 62

    // The password mask: a 15-character text, its terminating zero and 14 bytes. It is a
    // setting chosen once: every stored hash is made under it, so a file whose hashes were
    // made under another mask can no longer be logged into, and login obscuring, keyed
    // through ComputePasswordHash, no longer agrees with a peer under another mask.
    static const unsigned char kDefaultSecret[kMaskLength];
    static void SetSecret(const unsigned char (&secret)[kMaskLength]);
    static void GetSecret(unsigned char (&secret)[kMaskLength]);

    // Kept for the engine's start-up, which hands over a seed taken from the clock. Salts
    // come from the system's random source and do not depend on it.
    static void SetSeed(unsigned long seed);

    // The hash of a password under a 10-byte salt and the mask. False (and a result that
    // matches nothing) when it could not be computed.
    static bool ComputePasswordHash(const unistring& password, const unsigned char (&salt)[kSaltLength],
                                    PasswordHash& result);

    // A fresh salt from the system's random source; false when none could be had.
    static bool MakeSalt(unsigned char (&salt)[kSaltLength]);

    // A record as read. Wiped when it goes.
    struct Record {
        unsigned char mBytes[kRecordBaseLength] = {};  // version, salt and hash
        Record() = default;
        Record(const Record&) = delete;
        Record& operator=(const Record&) = delete;
        ~Record();
        unsigned char GetVersion() const { return mBytes[0]; }
        const unsigned char* GetSalt() const { return mBytes + 1; }
        const unsigned char* GetHash() const { return mBytes + 1 + kSaltLength; }
    };

    // Whether stored bytes are a sound record (any version); record receives its first 31
    // bytes, or zeros when they are not.
    static bool ParseRecord(const void* bytes, size_t length, Record& record);

    // The record of a hash under a salt: version 1, salt, hash, filler. out receives
    // 31 to 62 bytes; the count is returned.
    static size_t BuildRecord(const unsigned char (&salt)[kSaltLength], const PasswordHash& hash,
                              unsigned char (&out)[kMaxRecordLength]);

    // A new record of a password under a fresh salt; false when no salt or hash could be
    // made (out is then zeros and length 0).
    static bool MakeRecord(const unistring& password, unsigned char (&out)[kMaxRecordLength], size_t& length);

    // Whether the password matches stored bytes: a sound record of version 1 whose hash
    // equals the password's under its salt, compared in constant time.
    static bool MatchRecord(const void* bytes, size_t length, const unistring& password);
};

// The error "Password too short" (208) with the minimum length, in grapheme clusters, that
// the account's privilege set asks for.
class DBMinPassLengthError : public ExtendedError {
public:
    static constexpr int kPasswordTooShort = 208;

    explicit DBMinPassLengthError(uint32_t minLength = 0) : ExtendedError(kPasswordTooShort), mMinLength(minLength) {}
    DBMinPassLengthError* MakePtr() const override { return new DBMinPassLengthError(*this); }
    // Fills this from the error's information; false when it carries none of this kind.
    bool Retrieve(const Error& error);
    // An error 208 carrying the minimum.
    static Error Make(uint32_t minLength);

    uint32_t mMinLength;
};

}  // namespace Quarn
