#pragma once
// The engine half of a web viewer: one record's instance of a web-viewer object. The
// window hands it the evaluated source; it decides whether the page must be loaded again
// (by the digest of the last source loaded), turns an address into a URL or decodes a
// "data:" URL itself, and asks its platform half, the shell's class, to load, show, hide
// or clear. Only addresses of the web (http, https, about) are loaded: record data and
// calculations must not open local files, run script URLs or the application's own.

#include <cstddef>

#include "QXUserModel/External/ELOInstance.h"
#include "Support/Runtime/CRC.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBData;

// The MD5 digest of the lower-cased URL, each UTF-16 unit most significant byte first.
void SetCRCFromURL(const unistring& url, CRC& crc);

class WebViewerBase : public ELO_Instance {
public:
    WebViewerBase() = default;
    ~WebViewerBase() override = default;

    QuadChar GetObjID() const override { return mObjID; }
    void Reset() override;
    void SetNeedSourceLevel(ELO_NeedSourceLevel level, bool force) override;
    bool ForceRefresh() override { return mForceRefresh; }
    void SetForceRefresh(bool force) override { mForceRefresh = force; }
    ELO_NeedSourceLevel GetNeedSourceLevel() const override { return mNeedSourceLevel; }
    bool IsChanged() const override { return mChanged; }
    void SetIsChanged(bool changed) override { mChanged = changed; }
    void SetSource(std::unique_ptr<ELO_Source> source, bool check) override;
    void SetVisible(bool visible) override { mVisible = visible; }
    bool IsVisible() const override { return mVisible; }
    void SetScaleFactor(float factor) override { mScaleFactor = factor; }
    void SetFocus(bool focus) override { mHasFocus = focus; }
    void SendEvent(const void*) override {}

    // The evaluated source; with check, a source whose digest is the stored one is not
    // loaded again.
    virtual void SetSource(const DBData& source, bool check);
    // Loads a URL of the "data:" scheme.
    void ParseAndLoadData(const unistring& url);
    // Whether an address (in its URL form, not a data URL) may be loaded.
    static bool IsAllowedScheme(const unistring& url);

    const unistring& GetSourceURL() const { return mSourceURL; }
    const CRC& GetSourceCRC() const { return mSourceCRC; }

protected:
    // The platform half.
    virtual void LoadSource(const unistring& url) = 0;
    virtual void LoadContent(const unistring& content, const unistring& mimeType) = 0;
    virtual void LoadContent(const char* bytes, unsigned long count, const unistring& mimeType,
                             const unistring& charset) = 0;
    virtual void InternalSetVisible(bool visible) = 0;
    virtual void Refresh() = 0;
    virtual void GoBackward() = 0;
    virtual void GoForward() = 0;
    virtual void ClearHistory() = 0;
    virtual void ClearPage() = 0;

private:
    void Clear();

    bool mChanged = false;
    bool mVisible = false;
    float mScaleFactor = 1.0f;
    bool mHasFocus = false;
    CRC mSourceCRC;
    unistring mSourceURL;
    ELO_NeedSourceLevel mNeedSourceLevel = 1;
    QuadChar mObjID = QuadChar::kObjType_Webviewer;
    bool mForceRefresh = false;
};

}  // namespace Quarn
