#pragma once
// Profiles of imports whose source is not one file: pictures from an image-capture device,
// and every file of a folder.

#include "QXScript/Profiles/QXTranslationProfile.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn {

class QXImageCaptureProfile : public QXTranslationProfile {
public:
    QXImageCaptureProfile() : QXTranslationProfile(QXTranslationData::FTImageCapture, false) {}

    bool Read(SwapIStream& stream) override;
    bool Read(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node, const DBCatalogItemList* items,
              const ScriptStep* step) override;
    using QXTranslationProfile::Read;
    bool Write(SwapOStream& stream) const override;
    void Write(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node) const override;
    using QXTranslationProfile::Write;

    void GetDisplayNamePrompt(unistring& out, DisplayVariant variant) const override;
    void GetDisplayName(unistring& out, DisplayVariant variant) const override;
    void GetDisplayNamePromptSecondary(unistring& out, DisplayVariant variant) const override;
    void GetDisplayNameSecondary(unistring& out, DisplayVariant variant) const override;

    short GetDownLoadLocationIndex() const { return mDownloadLocationIndex; }
    // The download folder into out; whether it is a valid path to a folder that exists.
    bool GetDownloadLocation(UniversalPath& out) const;

    static unistring GetDownloadTypeValue(uint16_t type);
    static uint16_t GetDownloadTypeFromValue(const unistring& value);
    static unistring GetDownloadLocationValue(short index);
    static short GetDownloadLocationFromValue(const unistring& value);
    static unistring GetThumbnailSizeValue(uint16_t size);
    static uint16_t GetThumbnailSizeFromValue(const unistring& value);

    unistring mDeviceName;
    uint16_t mDownloadType = 0;       // 0 all, 1 some, 2 the last X images
    uint16_t mNumImagesToImport = 1;  // X
    bool mImportByReference = true;
    short mDownloadLocationIndex = -1;  // -1 the pictures folder, 0 a custom folder
    unistring mCustomFolderName;
    uint16_t mThumbnailSize = 1;  // 0 large, 1 medium, 2 small
    UniversalPath mDownloadFolder;  // not stored
};

class QXBatchFileProfile : public QXTranslationProfile {
public:
    QXBatchFileProfile() : QXTranslationProfile(QXTranslationData::FTBatchFile, false) {}

    bool Read(SwapIStream& stream) override;
    bool Read(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node, const DBCatalogItemList* items,
              const ScriptStep* step) override;
    using QXTranslationProfile::Read;
    bool Write(SwapOStream& stream) const override;
    void Write(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node) const override;
    using QXTranslationProfile::Write;

    void GetDisplayNamePrompt(unistring& out, DisplayVariant variant) const override;
    void GetDisplayName(unistring& out, DisplayVariant variant) const override;
    void GetDisplayNamePromptSecondary(unistring& out, DisplayVariant variant) const override;
    void GetDisplayNameSecondary(unistring& out, DisplayVariant variant) const override;

    unistring mFolderName;
    bool mIncludeEnclosedFolders = false;
    bool mPictureAndMovieImport = true;
    bool mImportByReference = true;
};

}  // namespace Quarn
