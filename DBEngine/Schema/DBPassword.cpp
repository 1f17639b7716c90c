/*
 * Makes the stored form of a password and checks a typed password against it. MakeRecord draws a
 * salt, hashes the password under the salt and the mask, and lays both out with a filler.
 * MatchRecord goes the other way: it parses the bytes, hashes the typed password under the stored
 * salt and compares the two hashes. The mask is shared by the whole process behind a lock and has
 * to be in place before the first record is made or matched.
 */
#include "DBEngine/Schema/DBPassword.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

std::mutex gSecretLock;
// Read and written only under gSecretLock, together with gSecretSet; until that flag is set,
// GetSecret hands out kDefaultSecret instead.
unsigned char gSecret[DBPassword::kMaskLength];
bool gSecretSet = false;
std::atomic<uint32_t> gSeed{0};

// Byte 31+i of the record, from the bytes before it.
inline unsigned char FillerByte(const unsigned char* record, size_t i) { return record[11 + i] ^ record[1 + i]; }

}  // namespace

const unsigned char DBPassword::kDefaultSecret[kMaskLength] = {
    'Q',  'u',  'a',  'r',  'n',  '-',  'P',  'a',  's',  's',  'M',  'a',  's',  'k',  '1',
    0x00, 0x5C, 0xE3, 0x17, 0x8A, 0x2F, 0xB6, 0x41, 0xD9, 0x73, 0x0E, 0xA4, 0x68, 0xCB, 0x35,
};

void DBPassword::SetSecret(const unsigned char (&secret)[kMaskLength]) {
    std::lock_guard<std::mutex> hold(gSecretLock);
    std::memcpy(gSecret, secret, kMaskLength);
    gSecretSet = true;
}

void DBPassword::GetSecret(unsigned char (&secret)[kMaskLength]) {
    std::lock_guard<std::mutex> hold(gSecretLock);
    std::memcpy(secret, gSecretSet ? gSecret : kDefaultSecret, kMaskLength);
}

void DBPassword::SetSeed(unsigned long seed) { gSeed.store(uint32_t(seed), std::memory_order_relaxed); }

bool DBPassword::ComputePasswordHash(const unistring& password, const unsigned char (&salt)[kSaltLength],
                                     PasswordHash& result) {
    // Hashing works on a private copy, so the lock is not held meanwhile and a SetSecret in
    // another thread cannot change the mask halfway. The copy is wiped whether or not the hash
    // succeeded.
    unsigned char secret[kMaskLength];
    GetSecret(secret);
    const bool ok = PasswordHash::ComputePasswordHash(password, salt, kSaltLength, secret, kMaskLength, result);
    OPENSSL_cleanse(secret, sizeof secret);
    return ok;
}

bool DBPassword::MakeSalt(unsigned char (&salt)[kSaltLength]) {
    size_t done = 0;
    // getrandom may deliver fewer bytes than asked for, so the loop goes on from done. A call
    // interrupted by a signal is repeated; another error leaves done short of 10, and the partial
    // salt is zeroed.
    while (done < kSaltLength) {
        const ssize_t n = getrandom(salt + done, kSaltLength - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += size_t(n);
    }
    if (done == kSaltLength) return true;
    std::memset(salt, 0, kSaltLength);
    return false;
}

DBPassword::Record::~Record() { OPENSSL_cleanse(mBytes, sizeof mBytes); }

bool DBPassword::ParseRecord(const void* bytes, size_t length, Record& record) {
    std::memset(record.mBytes, 0, sizeof record.mBytes);
    if (!bytes || length < kRecordBaseLength || length > kMaxRecordLength) return false;
    const auto* in = static_cast<const unsigned char*>(bytes);
    if (length != kRecordBaseLength) {
        // Byte 12 can be read because the length is at least 31 here. If it is 0x45, the filler
        // has 0x45 & 0x1F = 5 bytes and only a length of 36 passes.
        if (length != kRecordBaseLength + (in[12] & 0x1F)) return false;
        for (size_t i = 0; i + kRecordBaseLength < length; ++i)
            if (in[kRecordBaseLength + i] != FillerByte(in, i)) return false;
    }
    std::memcpy(record.mBytes, in, kRecordBaseLength);
    return true;
}

size_t DBPassword::BuildRecord(const unsigned char (&salt)[kSaltLength], const PasswordHash& hash,
                               unsigned char (&out)[kMaxRecordLength]) {
    out[0] = kRecordVersion;
    std::memcpy(out + 1, salt, kSaltLength);
    std::memcpy(out + 1 + kSaltLength, hash.mBytes, kHashLength);
    const size_t filler = out[12] & 0x1F;
    // The order matters from i = 20 on: that byte is made from bytes 31 and 21, and byte 31 is
    // itself the first filler byte.
    for (size_t i = 0; i < filler; ++i) out[kRecordBaseLength + i] = FillerByte(out, i);
    std::memset(out + kRecordBaseLength + filler, 0, kMaxRecordLength - kRecordBaseLength - filler);
    return kRecordBaseLength + filler;
}

bool DBPassword::MakeRecord(const unistring& password, unsigned char (&out)[kMaxRecordLength], size_t& length) {
    length = 0;
    std::memset(out, 0, sizeof out);
    unsigned char salt[kSaltLength];
    PasswordHash hash;
    const bool ok = MakeSalt(salt) && ComputePasswordHash(password, salt, hash);
    if (ok) length = BuildRecord(salt, hash, out);
    OPENSSL_cleanse(salt, sizeof salt);
    OPENSSL_cleanse(hash.mBytes, sizeof hash.mBytes);
    return ok;
}

bool DBPassword::MatchRecord(const void* bytes, size_t length, const unistring& password) {
    Record record;
    if (!ParseRecord(bytes, length, record) || record.GetVersion() != kRecordVersion) return false;
    unsigned char salt[kSaltLength];
    // ComputePasswordHash takes an array of exactly 10 bytes, while GetSalt returns a bare
    // pointer, hence the copy.
    std::memcpy(salt, record.GetSalt(), kSaltLength);
    PasswordHash typed, stored;
    std::memcpy(stored.mBytes, record.GetHash(), kHashLength);
    const bool computed = ComputePasswordHash(password, salt, typed);
    // Testing computed first keeps a failed hash from counting as a match.
    const bool equal = computed && typed == stored;
    OPENSSL_cleanse(salt, sizeof salt);
    OPENSSL_cleanse(typed.mBytes, sizeof typed.mBytes);
    OPENSSL_cleanse(stored.mBytes, sizeof stored.mBytes);
    return equal;
}

// ---- DBMinPassLengthError ----

bool DBMinPassLengthError::Retrieve(const Error& error) { return ErrorTable::Retrieve(error, *this); }

Error DBMinPassLengthError::Make(uint32_t minLength) {
    Error error;
    error.Set(DBMinPassLengthError(minLength));
    return error;
}

}  // namespace Quarn
