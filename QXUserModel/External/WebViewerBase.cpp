/*
 * Turns a web viewer's source value into a page. SetSource derives an address from the value,
 * compares its digest with that of the last stored source, and then clears the page, loads the
 * address, or unpacks a data URL through ParseAndLoadData. The digest and the pending source level
 * live on between calls and decide whether the same source loads again and whether the history is
 * dropped. Reset puts both back so that the next evaluation starts afresh.
 */
#include "QXUserModel/External/WebViewerBase.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/UnicodeSupport.h"

namespace Quarn {

namespace {

const unistring& DataScheme() {
    static const unistring scheme(L"data:");
    return scheme;
}

bool IsDataURL(const unistring& url) {
    if (url.size() < DataScheme().size()) return false;
    unistring head = url.substr(0, DataScheme().size());
    head.Lowercase(0);
    return head == DataScheme();
}

bool IsAlpha(unsigned short c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The base64 payload decoded with OpenSSL's filter, read as one line; false when the
// filter reports the payload bad.
bool DecodeBase64(const std::string& payload, std::vector<char>& out) {
    const size_t n = payload.size();
    // Room for the decoded bytes plus three: 10 characters give 6 + 1 + 3 = 10. As the result
    // stays below limit, the loop ends on a read that returns no data, and that read tells a clean
    // end from an error.
    out.assign(n / 4 * 3 + (n % 4) * 3 / 4 + 3, 0);
    if (n > size_t(INT32_MAX)) return false;
    BIO* memory = BIO_new_mem_buf(payload.data(), int(n));
    if (!memory) return false;
    BIO* filter = BIO_new(BIO_f_base64());
    if (!filter) {
        BIO_free(memory);
        return false;
    }
    // Without this flag the filter expects line breaks in the input; the caller strips them
    // beforehand.
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    BIO* chain = BIO_push(filter, memory);
    const size_t limit = out.size() - 1;
    size_t total = 0;
    bool good = true;
    while (total < limit) {
        const int got = BIO_read(chain, out.data() + total, int(limit - total));
        if (got > 0) {
            total += size_t(got);
            continue;
        }
        good = got == 0 && !BIO_should_retry(chain);
        break;
    }
    // Frees the filter and the memory BIO together. The memory BIO reads payload in place, so
    // payload must outlive the chain.
    BIO_free_all(chain);
    out.resize(total);
    return good && total > 0;
}

}  // namespace

// Addresses that differ only in letter case get the same digest. An empty address is valid input,
// and its digest stands for an empty source in SetSource and Reset.
void SetCRCFromURL(const unistring& url, CRC& crc) {
    CRCContext context;
    bool ascii = true;
    for (unsigned short unit : url)
        if (unit >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        // Addresses are mostly ASCII, whose lower case needs no case tables.
        uint16_t chunk[4096];
        for (unistring::size_type at = 0; at < url.size();) {
            size_t n = 0;
            for (; n < sizeof chunk / sizeof chunk[0] && at < url.size(); ++n, ++at) {
                const unsigned short unit = url[at];
                chunk[n] = unit >= 'A' && unit <= 'Z' ? unit + ('a' - 'A') : unit;
            }
            context.Update(chunk, n);
        }
    } else {
        unistring lowered(url);
        lowered.Lowercase(0);
        context.Update(reinterpret_cast<const uint16_t*>(lowered.begin()), lowered.size());
    }
    context.Finalize(crc);
}

bool WebViewerBase::IsAllowedScheme(const unistring& url) {
    // A scheme: a letter, then letters, digits, "+", "-" or ".", up to the first ":".
    const unistring::size_type colon = url.find(static_cast<unsigned short>(':'));
    if (colon == unistring::npos || colon == 0 || !IsAlpha(url[0])) return false;
    for (unistring::size_type i = 1; i < colon; ++i) {
        const unsigned short c = url[i];
        if (!IsAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    unistring scheme = url.substr(0, colon);
    scheme.Lowercase(0);
    return scheme == unistring(L"http") || scheme == unistring(L"https") || scheme == unistring(L"about");
}

void WebViewerBase::Clear() {
    InternalSetVisible(false);
    ClearPage();
    SetIsChanged(false);
}

// A null source, one of another kind, or one without a value is ignored, and the page and the
// pending level stay as they are.
void WebViewerBase::SetSource(std::unique_ptr<ELO_Source> source, bool check) {
    const auto* value = dynamic_cast<const ELO_DBDataSource*>(source.get());
    if (value && value->GetDBData()) SetSource(*value->GetDBData(), check);
}

void WebViewerBase::SetSource(const DBData& source, bool check) {
    // With check set, a source loads only if its digest differs from the stored one; without it,
    // it always loads. An unchecked call with no level pending loads the page but leaves the
    // stored digest and the history alone. The level must be read here, before the end of the
    // method sets it to 0.
    const bool storeDigest = check || GetNeedSourceLevel() > 0;
    CRC digest;
    if (source.IsEmpty()) {
        SetCRCFromURL(unistring(), digest);
        if (!check || !(digest == mSourceCRC)) {
            Clear();
            if (storeDigest) {
                mSourceCRC = digest;
                ClearHistory();
            }
        }
    } else {
        const TextBuffer& text = source.GetAsText().GetTextBuffer();
        unistring url;
        text.Get(url, 0, text.GetLength());
        const bool data = IsDataURL(url);
        mSourceURL = data ? url : url.GetAsWebViewerURL();
        if (storeDigest) SetCRCFromURL(mSourceURL, digest);  // only a kept or compared digest
        // A refused address clears the page as an empty source does, and its digest is
        // kept so that the same source is not tried again.
        const bool allowed = data || IsAllowedScheme(mSourceURL);
        if (!check || !(digest == mSourceCRC)) {
            if (!allowed)
                Clear();
            else if (data)
                ParseAndLoadData(mSourceURL);
            else
                LoadSource(mSourceURL);
            SetIsChanged(false);
            if (storeDigest) {
                // The decoder empties the URL of a data URL without payload.
                if (mSourceURL.empty())
                    SetCRCFromURL(mSourceURL, mSourceCRC);
                else
                    mSourceCRC = digest;
                ClearHistory();
            }
        }
        // Runs even when the digest matched and nothing was loaded.
        if (allowed && IsVisible()) InternalSetVisible(true);
    }
    SetNeedSourceLevel(0, false);
}

// For "data:text/plain;base64,SGk=" the type is text/plain and the decoded payload is "Hi". An
// empty type, as in "data:,Hi" or "data:;base64,SGk=", stays text/html. The charset passed on is
// utf-8 whatever the header names.
void WebViewerBase::ParseAndLoadData(const unistring& url) {
    unistring type(L"text/html");
    const unistring charset(L"utf-8");
    const unistring::size_type schemeLength = DataScheme().size();
    unistring::size_type comma = url.find(static_cast<unsigned short>(','));
    if (comma != unistring::npos && comma < schemeLength) comma = unistring::npos;
    bool base64 = false;
    if (comma != unistring::npos) {
        unistring header = url.substr(schemeLength, comma - schemeLength);
        const unistring::size_type semicolon = header.find(static_cast<unsigned short>(';'));
        if (!header.empty() && semicolon == unistring::npos) {
            type = header;
        } else if (semicolon != unistring::npos) {
            if (semicolon > 0) type = header.substr(0, semicolon);
            // Lowered only after the type is cut out, so the type keeps its case while "BASE64" is
            // still recognised.
            header.Lowercase(0);
            base64 = header.find(unistring(L"base64")) != unistring::npos;
        }
    }
    // The payload's UTF-8 bytes, NUL characters included.
    std::string payload;
    if (comma != unistring::npos && comma + 1 < url.size()) {
        const unistring text = url.substr(comma + 1);
        // Four bytes per unit is ample, as a UTF-16 unit needs at most three in UTF-8. The length
        // goes in as capacity and comes back as the bytes written; a failed conversion leaves an
        // empty payload.
        payload.resize(4 * text.size());
        unistring::size_type length = payload.size();
        if (!text.ConvertToNonUnichars(payload.data(), &length, Unicode::kEncoding_UTF8)) length = 0;
        payload.resize(length);
    }
    if (payload.empty()) {
        Clear();
        // When called from SetSource, url refers to mSourceURL itself, so it must not be read
        // after this. The empty member tells SetSource to store the digest of an empty source.
        mSourceURL.clear();
        return;
    }
    if (!base64) {
        LoadContent(payload.data(), payload.size(), type, charset);
        return;
    }
    std::erase_if(payload, [](char c) { return c == '\r' || c == '\n'; });
    std::vector<char> bytes;
    // A payload the filter reports bad loads nothing, and nothing of an earlier page stays.
    if (!DecodeBase64(payload, bytes)) {
        // Here mSourceURL is kept, unlike for a missing payload, so SetSource can store this URL's
        // digest and a checked call does not decode the same bad payload again.
        Clear();
        return;
    }
    LoadContent(bytes.data(), bytes.size(), type, charset);
}

void WebViewerBase::SetNeedSourceLevel(ELO_NeedSourceLevel level, bool force) {
    // The stronger request wins: 3 followed by 1 gives 1, and a later 3 changes nothing. Level 0
    // is below every positive level, so it clears what is pending.
    if (mNeedSourceLevel == 0 || level < mNeedSourceLevel) mNeedSourceLevel = level;
    if (force) Invalidate();
}

// With the empty digest stored, a checked call loads any source whose digest differs from it, even
// the one shown before; a checked empty source matches and leaves the cleared page alone.
void WebViewerBase::Reset() {
    ClearPage();
    ClearHistory();
    SetCRCFromURL(unistring(), mSourceCRC);
    SetNeedSourceLevel(1, true);
}

}  // namespace Quarn
