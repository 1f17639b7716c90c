#include "Support/Runtime/CRC.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "Support/Text/Unicode.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

bool RandomBytes(unsigned char* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = getrandom(out + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += size_t(n);
    }
    if (done == count) return true;
    return count <= INT_MAX && RAND_bytes(out, int(count)) == 1;
}

// The output of a digest that could not be computed: bytes that match nothing else.
void FailClosed(unsigned char* out, size_t count) {
    if (RandomBytes(out, count)) return;
    static std::atomic<uint64_t> serial{0};
    uint64_t tag = ++serial ^ reinterpret_cast<uintptr_t>(out);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>((tag >> (8 * (i % 8))) ^ (0xA5 + i));
}

std::mutex gKeyLock;
unsigned char gSigningKey[SHA256Context::kKeyLength];
bool gSigningKeySet = false;

}  // namespace

// ---- MD5

std::string CRC::ConvertDataToBase16(const unsigned char* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

unistring CRC::ConvertDataToBase16String(const unsigned char* bytes, unsigned long count) {
    unistring text;
    text.AppendAscii(ConvertDataToBase16(bytes, count).c_str());
    return text;
}

struct CRCContext::State {
    EVP_MD_CTX* mContext = nullptr;
    bool mOk = false;
    ~State() { EVP_MD_CTX_free(mContext); }  // cleanses the context before freeing it
};

CRCContext::CRCContext() : mState(std::make_unique<State>()) {
    mState->mContext = EVP_MD_CTX_new();
    Initialize();
}

CRCContext::~CRCContext() = default;

void CRCContext::Initialize() {
    mState->mOk = mState->mContext && EVP_DigestInit_ex(mState->mContext, EVP_md5(), nullptr) == 1;
}

void CRCContext::Update(const void* bytes, size_t count) {
    if (mState->mOk && count) mState->mOk = EVP_DigestUpdate(mState->mContext, bytes, count) == 1;
}

void CRCContext::Update(const uint16_t* units, size_t count) {
    unsigned char chunk[512];
    while (count) {
        size_t n = std::min(count, sizeof chunk / 2);
        for (size_t i = 0; i < n; ++i) {
            chunk[2 * i] = static_cast<unsigned char>(units[i] >> 8);
            chunk[2 * i + 1] = static_cast<unsigned char>(units[i]);
        }
        Update(chunk, 2 * n);
        units += n;
        count -= n;
    }
}

void CRCContext::Update(const unistring& string) { Update(string.c_str(), string.size()); }

void CRCContext::Update(Locale::Type type) {
    const uint32_t value = static_cast<uint32_t>(type);
    const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    Update(bytes, sizeof bytes);
}

bool CRCContext::Finalize(CRC& digest) {
    unsigned int length = 0;
    unsigned char out[EVP_MAX_MD_SIZE];
    bool ok = mState->mOk && EVP_DigestFinal_ex(mState->mContext, out, &length) == 1 && length == sizeof digest.mBytes;
    mState->mOk = false;
    if (!ok) {
        FailClosed(digest.mBytes, sizeof digest.mBytes);
        return false;
    }
    std::memcpy(digest.mBytes, out, sizeof digest.mBytes);
    return true;
}

// ---- keyed SHA-256

const unsigned char SHA256Context::kDefaultSigningKey[kKeyLength] = {
    0x51, 0x75, 0x61, 0x72, 0x6E, 0x2D, 0x54, 0x6F, 0x6B, 0x65, 0x6E, 0x2D, 0x4B, 0x65, 0x79, 0x31,
};

void SHA256Context::SetSigningKey(const unsigned char (&key)[kKeyLength]) {
    std::lock_guard<std::mutex> hold(gKeyLock);
    std::memcpy(gSigningKey, key, kKeyLength);
    gSigningKeySet = true;
}

struct SHA256Context::State {
    EVP_MAC_CTX* mContext = nullptr;
    bool mOk = false;
    ~State() { EVP_MAC_CTX_free(mContext); }
};

SHA256Context::SHA256Context() : mState(std::make_unique<State>()) {
    unsigned char key[kKeyLength];
    {
        std::lock_guard<std::mutex> hold(gKeyLock);
        std::memcpy(key, gSigningKeySet ? gSigningKey : kDefaultSigningKey, kKeyLength);
    }
    SHA256Context other(key, kKeyLength);
    OPENSSL_cleanse(key, sizeof key);
    mState.swap(other.mState);
}

SHA256Context::SHA256Context(const void* key, size_t keyLength) : mState(std::make_unique<State>()) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) return;
    mState->mContext = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);  // the context keeps its own reference
    if (!mState->mContext) return;
    char digestName[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                           OSSL_PARAM_construct_end()};
    static const unsigned char kNoKey = 0;
    mState->mOk = EVP_MAC_init(mState->mContext, keyLength ? static_cast<const unsigned char*>(key) : &kNoKey,
                               keyLength, params) == 1;
}

SHA256Context::~SHA256Context() = default;

void SHA256Context::Update(const void* bytes, size_t count) {
    if (mState->mOk && count)
        mState->mOk = EVP_MAC_update(mState->mContext, static_cast<const unsigned char*>(bytes), count) == 1;
}

bool SHA256Context::Finalize(SHA256& digest) {
    size_t length = 0;
    bool ok = mState->mOk &&
              EVP_MAC_final(mState->mContext, digest.mBytes, &length, sizeof digest.mBytes) == 1 &&
              length == sizeof digest.mBytes;
    mState->mOk = false;
    EVP_MAC_CTX_free(mState->mContext);
    mState->mContext = nullptr;
    if (!ok) FailClosed(digest.mBytes, sizeof digest.mBytes);
    return ok;
}

// ---- password hashes and obscuring

bool PasswordHash::operator==(const PasswordHash& other) const {
    return CRYPTO_memcmp(mBytes, other.mBytes, sizeof mBytes) == 0;
}

bool PasswordHash::DeriveKey(const void* password, size_t passwordLength, const void* salt, size_t saltLength,
                             unsigned iterations, unsigned char* out, size_t outLength) {
    if (passwordLength > INT_MAX || saltLength > INT_MAX || outLength > INT_MAX || iterations == 0 ||
        iterations > INT_MAX || (!password && passwordLength) || (!salt && saltLength) || !out)
        return false;
    static const unsigned char kEmpty = 0;
    return PKCS5_PBKDF2_HMAC(passwordLength ? static_cast<const char*>(password) : reinterpret_cast<const char*>(&kEmpty),
                             int(passwordLength), saltLength ? static_cast<const unsigned char*>(salt) : &kEmpty,
                             int(saltLength), int(iterations), EVP_sha1(), int(outLength), out) == 1;
}

bool PasswordHash::ComputePasswordHash(const unistring& password, const unsigned char* salt, unsigned long saltLength,
                                       const unsigned char* mask, unsigned long maskLength, PasswordHash& result) {
    unistring decomposed;
    Unicode::Decompose(decomposed, password);
    bool ok = ComputePasswordHashOfUnits(decomposed.c_str(), decomposed.size(), salt, saltLength, mask, maskLength,
                                         result);
    if (!decomposed.empty()) OPENSSL_cleanse(decomposed.data(), decomposed.size() * 2);
    return ok;
}

bool PasswordHash::ComputePasswordHashOfUnits(const uint16_t* units, size_t count, const unsigned char* salt,
                                              size_t saltLength, const unsigned char* mask, size_t maskLength,
                                              PasswordHash& result) {
    if (!units && count) {
        FailClosed(result.mBytes, sizeof result.mBytes);
        return false;
    }
    std::vector<unsigned char> bytes(count * 2);
    const bool masked = mask && maskLength && count;
    for (size_t i = 0; i < count; ++i) {
        unsigned char high = static_cast<unsigned char>(units[i] >> 8), low = static_cast<unsigned char>(units[i]);
        if (masked) {
            bytes[2 * i] = high ^ mask[(2 * i) % maskLength];
            bytes[2 * i + 1] = low ^ mask[(2 * i + 1) % maskLength];
        } else {
            bytes[2 * i] = low;
            bytes[2 * i + 1] = high;
        }
    }
    bool ok = DeriveKey(bytes.data(), bytes.size(), salt, saltLength, 1, result.mBytes, sizeof result.mBytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (!ok) FailClosed(result.mBytes, sizeof result.mBytes);
    return ok;
}

bool Encrypt_ObscureBytes(unsigned char* buffer, int length, const unsigned char* salt, int saltLength,
                          const PasswordHash& hash) {
    if (length <= 0) return true;
    if (!buffer) return false;
    unsigned char local[256];
    std::vector<unsigned char> heap;
    unsigned char* stream = local;
    if (length > int(sizeof local)) {
        heap.resize(size_t(length));
        stream = heap.data();
    }
    bool ok = saltLength >= 0 && PasswordHash::DeriveKey(hash.mBytes, sizeof hash.mBytes, salt, size_t(saltLength), 1,
                                                         stream, size_t(length));
    if (ok)
        xorset(buffer, stream, size_t(length));
    else
        OPENSSL_cleanse(buffer, size_t(length));
    OPENSSL_cleanse(stream, size_t(length));
    return ok;
}

// ---- unique ids and XOR

bool UUniqueID::Generate() {
    std::memset(mBytes, 0, sizeof mBytes);
    unsigned char fresh[16];
    if (!RandomBytes(fresh, sizeof fresh)) return false;
    fresh[6] = static_cast<unsigned char>((fresh[6] & 0x0F) | 0x40);  // version 4
    fresh[8] = static_cast<unsigned char>((fresh[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::memcpy(mBytes, fresh, sizeof mBytes);
    return true;
}

void xorset(void* target, const void* source, size_t length) {
    auto* t = static_cast<unsigned char*>(target);
    const auto* s = static_cast<const unsigned char*>(source);
    if (((reinterpret_cast<uintptr_t>(t) | reinterpret_cast<uintptr_t>(s) | length) & 15) == 0) {
        for (size_t i = 0; i < length; i += 16) {
            uint32_t a[4], b[4];
            std::memcpy(a, t + i, 16);
            std::memcpy(b, s + i, 16);
            for (int k = 0; k < 4; ++k) a[k] ^= b[k];
            std::memcpy(t + i, a, 16);
        }
        return;
    }
    for (size_t i = 0; i < length; ++i) t[i] ^= s[i];
}

}  // namespace Quarn
