#pragma once
// Fingerprints and derived secrets: the MD5 digest (CRC), the keyed SHA-256 digest that
// signs authorisation tokens, the password hash accounts are stored as, the obscuring of
// remote-call fields, unique ids, and the XOR of byte blocks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Support/Locale/Locale.h"

namespace Quarn {

class unistring;

// A 16-byte MD5 digest (not a cyclic redundancy check, despite its name).
struct CRC {
    unsigned char mBytes[16] = {};
    bool operator==(const CRC&) const = default;

    // Two upper-case hexadecimal digits a byte, high nibble first.
    static std::string ConvertDataToBase16(const unsigned char* bytes, size_t count);
    static unistring ConvertDataToBase16String(const unsigned char* bytes, unsigned long count);
};

class CRCContext {
public:
    CRCContext();
    ~CRCContext();
    CRCContext(const CRCContext&) = delete;
    CRCContext& operator=(const CRCContext&) = delete;

    // Starts a new digest; the context can be reused after Finalize.
    void Initialize();
    void Update(const void* bytes, size_t count);
    // Each UTF-16 unit as two bytes, most significant first.
    void Update(const uint16_t* units, size_t count);
    void Update(const unistring& string);
    // Feeds the locale type as four bytes, most significant first.
    void Update(Locale::Type type);
    // False when the digest could not be computed: the result is then random bytes, so
    // that a failed digest never matches another.
    bool Finalize(CRC& digest);

private:
    struct State;
    std::unique_ptr<State> mState;
};

// A 32-byte HMAC-SHA256 value.
struct SHA256 {
    unsigned char mBytes[32] = {};
    bool operator==(const SHA256&) const = default;
};

class SHA256Context {
public:
    static constexpr size_t kKeyLength = 16;
    // The default of the signing key setting: tokens are made and verified under the
    // same key, so changing it invalidates every token made before.
    static const unsigned char kDefaultSigningKey[kKeyLength];
    // The signing key setting used by contexts made from now on.
    static void SetSigningKey(const unsigned char (&key)[kKeyLength]);

    // Keyed with the signing key setting.
    SHA256Context();
    // Keyed with the given key.
    SHA256Context(const void* key, size_t keyLength);
    ~SHA256Context();
    SHA256Context(const SHA256Context&) = delete;
    SHA256Context& operator=(const SHA256Context&) = delete;

    void Update(const void* bytes, size_t count);
    // Writes the value and releases the state; the context is not used again. False (and
    // random bytes) when the value could not be computed.
    bool Finalize(SHA256& digest);

private:
    struct State;
    std::unique_ptr<State> mState;
};

// A password as stored: 20 bytes of PBKDF2-HMAC-SHA1.
struct PasswordHash {
    unsigned char mBytes[20] = {};
    // Compares in constant time.
    bool operator==(const PasswordHash& other) const;

    // The hash of a password: decomposed canonically, so that composed and decomposed
    // spellings hash alike, then as ComputePasswordHashOfUnits. False (and a random result)
    // when the hash could not be computed.
    static bool ComputePasswordHash(const unistring& password, const unsigned char* salt, unsigned long saltLength,
                                    const unsigned char* mask, unsigned long maskLength, PasswordHash& result);

    // The hash of a password already in canonical decomposed form. With a mask (and a
    // non-empty password) the units are laid out most significant byte first and XORed
    // with the mask, repeated; otherwise least significant byte first. False (and a
    // random result that matches nothing) when the hash could not be computed.
    static bool ComputePasswordHashOfUnits(const uint16_t* units, size_t count, const unsigned char* salt,
                                           size_t saltLength, const unsigned char* mask, size_t maskLength,
                                           PasswordHash& result);

    // PBKDF2 with HMAC-SHA1, as the password hash and the obscuring use it.
    static bool DeriveKey(const void* password, size_t passwordLength, const void* salt, size_t saltLength,
                          unsigned iterations, unsigned char* out, size_t outLength);
};

// XORs the buffer in place with a keystream derived from the hash and the salt; the same
// call restores it. False when no keystream could be made: the buffer is then wiped, so
// that its bytes never go out unobscured.
bool Encrypt_ObscureBytes(unsigned char* buffer, int length, const unsigned char* salt, int saltLength,
                          const PasswordHash& hash);

// A 16-byte unique id.
struct UUniqueID {
    unsigned char mBytes[16] = {};
    bool operator==(const UUniqueID&) const = default;

    // A new random (version 4) UUID. False when no random bytes could be had (the id is
    // then all zeros).
    bool Generate();
    void UpdateCRC(CRCContext& context) const { context.Update(mBytes, sizeof mBytes); }
    void UpdateSHA256(SHA256Context& context) const { context.Update(mBytes, sizeof mBytes); }
};

// target[i] ^= source[i] for every i below length.
void xorset(void* target, const void* source, size_t length);

}  // namespace Quarn
