/*
 * Turns UTF-8 into composed UTF-16 in two stages, decoding to raw UTF-16 and then applying NFC.
 * Each stage calls ICU twice, first with no buffer to learn the length and then to fill a string
 * of that size.
 */
#include "Platform/Text/Normalizer.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <climits>

namespace Quarn::Platform {

bool ComposedUTF16FromUTF8(const std::string& utf8, std::u16string& out) {
    out.clear();
    if (utf8.empty()) return true;
    // ICU takes lengths as int32_t, so the size is bounded before the casts below.
    if (utf8.size() > INT32_MAX / 2) return false;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
    std::u16string raw(static_cast<size_t>(length), u'\0');
    // The overflow reported by the sizing call is expected, but ICU functions do nothing when
    // handed a failed status, so it is reset.
    status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(raw.data()), length, nullptr, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return false;

    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return false;
    const UChar* src = reinterpret_cast<const UChar*>(raw.data());
    int32_t needed = unorm2_normalize(nfc, src, length, nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
    out.resize(static_cast<size_t>(needed));
    status = U_ZERO_ERROR;
    unorm2_normalize(nfc, src, length, reinterpret_cast<UChar*>(out.data()), needed, &status);
    if (U_FAILURE(status)) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace Quarn::Platform
