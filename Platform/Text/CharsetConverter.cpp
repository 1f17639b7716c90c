#include "Platform/Text/CharsetConverter.h"

#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

namespace Quarn::Platform {

namespace {

// Character sets ICU does not carry are converted through the C library's iconv.
bool IsIconvOnly(const char* charset) { return std::strcmp(charset, "JOHAB") == 0; }

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Opened converters are kept per thread: a converter holds conversion state and is not
// shareable, and opening one for every call would dominate short conversions.
thread_local bool tCacheGone = false;  // trivial: still readable after the cache is destroyed

struct ThreadCache {
    std::map<std::string, ConverterPtr> converters;
    ~ThreadCache() { tCacheGone = true; }
};

// The converter a conversion uses: the thread's cached one, or, once the thread's cache
// is gone (a conversion made by a destructor at thread or process exit, such as a file
// closing), one opened for this conversion alone.
class ConverterLease {
public:
    explicit ConverterLease(const char* charset) {
        if (tCacheGone) {
            UErrorCode status = U_ZERO_ERROR;
            mOwned.reset(ucnv_open(charset, &status));
            if (U_FAILURE(status)) mOwned.reset();
            mConverter = mOwned.get();
            return;
        }
        thread_local ThreadCache cache;
        auto it = cache.converters.find(charset);
        if (it != cache.converters.end()) {
            ucnv_reset(it->second.get());
            mConverter = it->second.get();
            return;
        }
        UErrorCode status = U_ZERO_ERROR;
        ConverterPtr opened(ucnv_open(charset, &status));
        if (U_FAILURE(status) || !opened) return;
        mConverter = opened.get();
        cache.converters.emplace(charset, std::move(opened));
    }
    UConverter* get() const { return mConverter; }

private:
    ConverterPtr mOwned;
    UConverter* mConverter = nullptr;
};

struct IconvHandle {
    iconv_t cd;
    explicit IconvHandle(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    bool Ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

bool IconvEncode(const char* charset, const unsigned short* units, size_t count, std::string& out) {
    IconvHandle h(charset, "UTF-16LE");
    if (!h.Ok()) return false;
    out.clear();
    // Convert one code point at a time so that a character the set lacks becomes a space.
    size_t i = 0;
    char buf[16];
    while (i < count) {
        size_t n = 1;
        if (units[i] >= 0xD800 && units[i] < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000)
            n = 2;
        unsigned char in[4];
        for (size_t k = 0; k < n; ++k) {
            in[2 * k] = static_cast<unsigned char>(units[i + k] & 0xFF);
            in[2 * k + 1] = static_cast<unsigned char>(units[i + k] >> 8);
        }
        char* inp = reinterpret_cast<char*>(in);
        size_t inLeft = 2 * n;
        char* outp = buf;
        size_t outLeft = sizeof buf;
        iconv(h.cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(h.cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1))
            out.push_back(' ');
        else
            out.append(buf, outp - buf);
        i += n;
    }
    return true;
}

// With partial, an incomplete character at the end stops the conversion there (consumed
// tells where); without, it fails.
bool IconvDecode(const char* charset, const char* bytes, size_t count, std::u16string& out, bool partial = false,
                 size_t* consumed = nullptr) {
    IconvHandle h("UTF-16LE", charset);
    if (!h.Ok()) return false;
    std::string utf16(count * 4 + 4, '\0');
    char* inp = const_cast<char*>(bytes);
    size_t inLeft = count;
    char* outp = utf16.data();
    size_t outLeft = utf16.size();
    if (iconv(h.cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1)) {
        if (!partial || errno != EINVAL) return false;
    } else if (inLeft != 0) {
        return false;
    }
    if (consumed) *consumed = count - inLeft;
    size_t produced = (utf16.size() - outLeft) / 2;
    out.resize(produced);
    for (size_t k = 0; k < produced; ++k)
        out[k] = static_cast<char16_t>(static_cast<unsigned char>(utf16[2 * k]) |
                                       static_cast<unsigned char>(utf16[2 * k + 1]) << 8);
    return true;
}

}  // namespace

bool IsCharsetAvailable(const char* charset) {
    if (IsIconvOnly(charset)) return IconvHandle(charset, "UTF-16LE").Ok();
    return ConverterLease(charset).get() != nullptr;
}

bool EncodeFromUTF16(const char* charset, const unsigned short* units, size_t count, std::string& out) {
    out.clear();
    if (IsIconvOnly(charset)) return IconvEncode(charset, units, count, out);
    const ConverterLease lease(charset);
    UConverter* conv = lease.get();
    if (!conv) return false;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setSubstChars(conv, " ", 1, &status);
    ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return false;
    if (count == 0) return true;
    const UChar* src = reinterpret_cast<const UChar*>(units);
    int32_t needed = ucnv_fromUChars(conv, nullptr, 0, src, static_cast<int32_t>(count), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
    status = U_ZERO_ERROR;
    out.resize(static_cast<size_t>(needed) + 1);
    ucnv_reset(conv);
    int32_t written = ucnv_fromUChars(conv, out.data(), needed + 1, src, static_cast<int32_t>(count), &status);
    if (U_FAILURE(status)) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(written));
    return true;
}

bool DecodeToUTF16(const char* charset, const char* bytes, size_t count, std::u16string& out) {
    out.clear();
    if (IsIconvOnly(charset)) return IconvDecode(charset, bytes, count, out);
    const ConverterLease lease(charset);
    UConverter* conv = lease.get();
    if (!conv) return false;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return false;
    if (count == 0) return true;
    // Every byte yields at most two units (a supplementary character).
    out.resize(count * 2 + 2);
    UChar* target = reinterpret_cast<UChar*>(out.data());
    const char* source = bytes;
    ucnv_toUnicode(conv, &target, target + out.size(), &source, bytes + count, nullptr, true, &status);
    if (U_FAILURE(status) || source != bytes + count) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(target - reinterpret_cast<UChar*>(out.data())));
    return true;
}

bool DecodeToUTF16Partial(const char* charset, const char* bytes, size_t count, std::u16string& out,
                          size_t& consumed) {
    out.clear();
    consumed = 0;
    if (IsIconvOnly(charset)) return IconvDecode(charset, bytes, count, out, true, &consumed);
    const ConverterLease lease(charset);
    UConverter* conv = lease.get();
    if (!conv) return false;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return false;
    if (count == 0) return true;
    out.resize(count * 2 + 2);
    UChar* target = reinterpret_cast<UChar*>(out.data());
    const char* source = bytes;
    // Without flushing, the converter keeps the bytes of a character that the block cuts
    // off as pending instead of failing on them.
    ucnv_toUnicode(conv, &target, target + out.size(), &source, bytes + count, nullptr, false, &status);
    int32_t pending = U_SUCCESS(status) ? ucnv_toUCountPending(conv, &status) : 0;
    ucnv_reset(conv);
    if (U_FAILURE(status) || source != bytes + count || pending < 0 || size_t(pending) > count) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(target - reinterpret_cast<UChar*>(out.data())));
    consumed = count - size_t(pending);
    return true;
}

}  // namespace Quarn::Platform
