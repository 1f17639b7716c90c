#pragma once
// The sub-keys of raw key bytes in order, each length-prefixed. A zero-length sub-key (a
// marker: its length byte and a code byte) is always the last one.

namespace Quarn {

class HSubKeys {
public:
    explicit HSubKeys(const unsigned char* key) : mAt(key + 1), mEnd(key + 1 + key[0]) {}
    // From a sub-key inside key onwards.
    HSubKeys(const unsigned char* key, const unsigned char* from) : mAt(from), mEnd(key + 1 + key[0]) {}
    // The next sub-key, or null at the end or where a sub-key would run past the key.
    const unsigned char* Next() {
        if (mAt >= mEnd) return nullptr;
        const unsigned char* subkey = mAt;
        const unsigned bytes = subkey[0] == 0 ? 2u : 1u + subkey[0];
        if (bytes > unsigned(mEnd - mAt)) {
            mAt = mEnd;
            return nullptr;
        }
        mAt = subkey[0] == 0 ? mEnd : mAt + bytes;
        return subkey;
    }
    bool AtEnd() const { return mAt >= mEnd; }

private:
    const unsigned char* mAt;
    const unsigned char* mEnd;
};

// The sub-keys of key into subkeys (room for most): how many, or 0 for a key without any,
// with a marker, or with more than most.
inline unsigned OrdinarySubKeys(const unsigned char* key, const unsigned char** subkeys, unsigned most) {
    unsigned n = 0;
    for (HSubKeys walk(key); const unsigned char* sub = walk.Next();) {
        if (sub[0] == 0 || n == most) return 0;
        subkeys[n++] = sub;
    }
    return n;
}

}  // namespace Quarn
