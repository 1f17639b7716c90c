#pragma once
// The sub-keys of raw key bytes in order, each length-prefixed. A zero-length sub-key (a
// marker: its length byte and a code byte) is always the last one.

namespace Quarn {

class HSubKeys {
public:
    explicit HSubKeys(const unsigned char* key) : mAt(key + 1), mEnd(key + 1 + key[0]) {}
    // From a sub-key inside key onwards.
    HSubKeys(const unsigned char* key, const unsigned char* from) : mAt(from), mEnd(key + 1 + key[0]) {}
    const unsigned char* Next() {
        if (mAt >= mEnd) return nullptr;
        const unsigned char* subkey = mAt;
        mAt = subkey[0] == 0 ? mEnd : mAt + 1 + subkey[0];
        return subkey;
    }
    bool AtEnd() const { return mAt >= mEnd; }

private:
    const unsigned char* mAt;
    const unsigned char* mEnd;
};

}  // namespace Quarn
