// Stored password records as a file may hold them: the reader accepts only a sound
// record, an accepted record is rebuilt byte for byte from its salt and hash (or, at 31
// bytes, is the first 31 bytes of one), and matching never reads past the bytes.
//
// Input: a byte n, then n bytes of password (UTF-16 units, least significant byte first,
// an odd last byte dropped), then the stored record.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DBEngine/Schema/DBPassword.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t n = data[0];
    if (n > size - 1) n = size - 1;
    unistring password;
    for (size_t i = 0; i + 1 < n; i += 2) password.push_back(uint16_t(data[1 + i] | data[2 + i] << 8));
    // A copy of exactly the stored length, so that a read past it is caught.
    std::vector<uint8_t> stored(data + 1 + n, data + size);

    DBPassword::Record record;
    const bool sound = DBPassword::ParseRecord(stored.data(), stored.size(), record);
    if (sound) {
        if (stored.size() < DBPassword::kRecordBaseLength || stored.size() > DBPassword::kMaxRecordLength) std::abort();
        if (std::memcmp(record.mBytes, stored.data(), DBPassword::kRecordBaseLength) != 0) std::abort();
        unsigned char salt[DBPassword::kSaltLength];
        PasswordHash hash;
        std::memcpy(salt, record.GetSalt(), sizeof salt);
        std::memcpy(hash.mBytes, record.GetHash(), sizeof hash.mBytes);
        unsigned char rebuilt[DBPassword::kMaxRecordLength];
        const size_t length = DBPassword::BuildRecord(salt, hash, rebuilt);
        if (stored.size() != DBPassword::kRecordBaseLength && stored.size() != length) std::abort();
        if (std::memcmp(rebuilt + 1, stored.data() + 1, std::min(length, stored.size()) - 1) != 0) std::abort();
    } else {
        for (unsigned char byte : record.mBytes)
            if (byte != 0) std::abort();
    }
    const bool match = DBPassword::MatchRecord(stored.data(), stored.size(), password);
    if (match && (!sound || record.GetVersion() != DBPassword::kRecordVersion)) std::abort();
    return 0;
}
