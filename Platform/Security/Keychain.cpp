// Secrets sealed under a per-user key with AES-256-GCM.

#include "Platform/Security/Keychain.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "Platform/Files/DurableFile.h"
#include "Platform/Files/FileSystem.h"

namespace Quarn::Platform::Keychain {

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// The first byte of a sealed form: its layout (nonce, cipher text, tag).
constexpr unsigned char kFormVersion = 1;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reads the key file: a regular file of this user, closed to others, of exactly the key's
// size. Anything else is no key.
bool ReadKey(const std::string& path, unsigned char* key) {
    int fd;
    do {
        // O_NOFOLLOW refuses a symbolic link in the key file's place. The checks below use the
        // open descriptor, so they describe the very file that is then read.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat info = {};
    // The mask 077 covers the group and other bits: mode 0600 leaves 0 and passes, 0640 leaves 040
    // and fails.
    bool good = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                (info.st_mode & 077) == 0 && info.st_size == off_t(kKeyBytes);
    size_t got = 0;
    // A read may return fewer bytes than asked, so it goes on until all 32 are in. An end of file
    // before that is a failure, and key may then be partly filled.
    while (good && got < kKeyBytes) {
        const ssize_t n = ::read(fd, key + got, kKeyBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) good = false;
        else got += size_t(n);
    }
    ::close(fd);
    return good;
}

// The key, made on first use. A new key is written under a private name and linked into
// place, so that two processes making one at once agree on the one that landed.
bool GetKey(unsigned char* key, bool create) {
    const std::string path = KeyFilePath();
    if (path.empty()) return false;
    if (ReadKey(path, key)) return true;
    // Open passes false here: a key made now could not open anything sealed earlier.
    if (!create) return false;
    const std::string folder = path.substr(0, path.rfind('/'));
    if (Files::MakePrivateFolderPath(folder) != 0) return false;
    unsigned char fresh[kKeyBytes];
    if (!Files::RandomBytes(fresh, sizeof fresh)) return false;
    const std::string draft = path + "." + std::to_string(::getpid()) + ".new";
    ::unlink(draft.c_str());
    if (Files::WriteDurably(draft, std::string(reinterpret_cast<char*>(fresh), sizeof fresh), 0600) != 0) return false;
    // link fails when the name exists, where a rename would replace the file and with it the key
    // that existing secrets were sealed under.
    const bool linked = ::link(draft.c_str(), path.c_str()) == 0;
    ::unlink(draft.c_str());
    OPENSSL_cleanse(fresh, sizeof fresh);
    (void)linked;  // a key another process linked first is just as good
    (void)Files::SyncFolder(folder);
    // Reading the file back gives the key that is really in place, whichever process made it. A
    // file there that ReadKey refuses is not replaced, so the answer is then false.
    return ReadKey(path, key);
}

struct CipherContext {
    // The allocation can fail and leave mContext null, so Seal and Open test it before use.
    // Freeing null does nothing.
    CipherContext() : mContext(EVP_CIPHER_CTX_new()) {}
    ~CipherContext() { EVP_CIPHER_CTX_free(mContext); }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
    EVP_CIPHER_CTX* mContext;
};

// Gives a character's 6-bit value, or -1 when it is not in the alphabet. Zero is ruled out first
// because strchr would find the string's terminator and answer 64.
int Decode(char c) {
    const char* at = c != 0 ? std::strchr(kAlphabet, c) : nullptr;
    return at ? int(at - kAlphabet) : -1;
}

}  // namespace

std::string KeyFilePath() {
    const std::string support = Files::SupportFolder();
    return support.empty() ? std::string() : support + "/Keychain/LoginKey";
}

std::string EncodeBase64(const std::string& bytes) {
    std::string out;
    // Every started group of 3 bytes becomes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
        if (left > 1) group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (left > 2) group |= uint8_t(bytes[i + 2]);
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(left > 1 ? kAlphabet[(group >> 6) & 63] : '=');
        out.push_back(left > 2 ? kAlphabet[group & 63] : '=');
    }
    return out;
}

bool DecodeBase64(const std::string& text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int a = Decode(text[i]), b = Decode(text[i + 1]);
        // Padding counts only in the last group; elsewhere '=' goes to Decode, which answers -1.
        const bool pad3 = last && text[i + 2] == '=', pad4 = last && text[i + 3] == '=';
        const int c = pad3 ? 0 : Decode(text[i + 2]), d = pad4 ? 0 : Decode(text[i + 3]);
        if (a < 0 || b < 0 || c < 0 || d < 0 || (pad3 && !pad4)) {
            bytes.clear();
            return false;
        }
        // "QQ==" gives 16 << 18 | 16 << 12 = 0x410000, the single byte 0x41. "QR==" gives
        // 0x411000, whose low 16 bits are not zero, so it is refused.
        const uint32_t group = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
        // Bits the padding leaves over must be zero: one text per byte string.
        if ((pad3 && (group & 0xFFFF) != 0) || (pad4 && (group & 0xFF) != 0)) {
            bytes.clear();
            return false;
        }
        bytes.push_back(char(group >> 16));
        if (!pad3) bytes.push_back(char(group >> 8));
        if (!pad4) bytes.push_back(char(group));
    }
    return true;
}

bool Seal(const std::string& secret, const std::string& associated, std::string& sealed) {
    sealed.clear();
    unsigned char key[kKeyBytes];
    if (!GetKey(key, true)) return false;
    // The form is 29 bytes longer than the secret: 1 + 12 + 16. A 5-byte secret makes 34 bytes,
    // which is 48 characters of base64.
    std::string form(1 + kNonceBytes + secret.size() + kTagBytes, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(form.data());
    bytes[0] = kFormVersion;
    unsigned char* nonce = bytes + 1;
    unsigned char* cipher = nonce + kNonceBytes;
    unsigned char* tag = cipher + secret.size();
    bool good = Files::RandomBytes(nonce, kNonceBytes);
    CipherContext context;
    int length = 0;
    // The order is fixed by GCM: key and nonce, then the associated data (an update with no output
    // buffer), then the secret, and the tag only after the final step. The nonce's 12 bytes are
    // the cipher's default length, so none is set.
    good = good && context.mContext &&
           EVP_EncryptInit_ex(context.mContext, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
           EVP_EncryptUpdate(context.mContext, nullptr, &length, reinterpret_cast<const unsigned char*>(associated.data()),
                             int(associated.size())) == 1 &&
           EVP_EncryptUpdate(context.mContext, cipher, &length, reinterpret_cast<const unsigned char*>(secret.data()),
                             int(secret.size())) == 1 &&
           EVP_EncryptFinal_ex(context.mContext, cipher + length, &length) == 1 &&
           EVP_CIPHER_CTX_ctrl(context.mContext, EVP_CTRL_GCM_GET_TAG, int(kTagBytes), tag) == 1;
    OPENSSL_cleanse(key, sizeof key);
    if (good) sealed = EncodeBase64(form);
    OPENSSL_cleanse(form.data(), form.size());
    return good;
}

bool Open(const std::string& sealed, const std::string& associated, std::string& secret) {
    secret.clear();
    std::string form;
    // An empty secret still has version, nonce and tag, so 29 bytes is the least a form can have.
    // This check also keeps cipherLength below from wrapping around.
    if (!DecodeBase64(sealed, form) || form.size() < 1 + kNonceBytes + kTagBytes ||
        uint8_t(form[0]) != kFormVersion)
        return false;
    unsigned char key[kKeyBytes];
    if (!GetKey(key, false)) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(form.data());
    const unsigned char* nonce = bytes + 1;
    const unsigned char* cipher = nonce + kNonceBytes;
    const size_t cipherLength = form.size() - 1 - kNonceBytes - kTagBytes;
    unsigned char tag[kTagBytes];
    std::memcpy(tag, cipher + cipherLength, kTagBytes);
    std::string plain(cipherLength, '\0');
    CipherContext context;
    int length = 0;
    // The decrypted bytes are not to be believed until the final step has compared the tag, which
    // must be set before it. A wrong key, other associated data or a changed byte shows up there.
    const bool good =
        context.mContext && EVP_DecryptInit_ex(context.mContext, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
        EVP_DecryptUpdate(context.mContext, nullptr, &length, reinterpret_cast<const unsigned char*>(associated.data()),
                          int(associated.size())) == 1 &&
        EVP_DecryptUpdate(context.mContext, reinterpret_cast<unsigned char*>(plain.data()), &length, cipher,
                          int(cipherLength)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.mContext, EVP_CTRL_GCM_SET_TAG, int(kTagBytes), tag) == 1 &&
        EVP_DecryptFinal_ex(context.mContext, reinterpret_cast<unsigned char*>(plain.data()) + length, &length) == 1;
    OPENSSL_cleanse(key, sizeof key);
    // On success plain receives the empty string that secret held; on failure it still holds
    // unverified bytes, which are wiped next without reaching the caller.
    if (good) secret.swap(plain);
    OPENSSL_cleanse(plain.data(), plain.size());
    return good;
}

}  // namespace Quarn::Platform::Keychain
