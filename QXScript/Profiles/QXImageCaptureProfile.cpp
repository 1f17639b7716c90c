#include "QXScript/Profiles/QXImageCaptureProfile.h"

#include "DBEngine/Sessions/DBResource.h"
#include "QXScript/Profiles/ProfileXML.h"
#include "Support/Files/Directory.h"
#include "Support/Runtime/SwapStreams.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "XMLEngine/QX_XML_Translation.h"

namespace Quarn {

namespace {

bool Shown(QXTranslationProfile::DisplayVariant variant) { return variant == 2 || variant == 3; }

const unistring kSeparatorText(L"; ");

}  // namespace

// ---- image capture ----

unistring QXImageCaptureProfile::GetDownloadTypeValue(uint16_t type) {
    return unistring(type == 0 ? L"AllImages" : type == 1 ? L"SomeImages" : L"LastXImages");
}

uint16_t QXImageCaptureProfile::GetDownloadTypeFromValue(const unistring& value) {
    if (value == unistring(L"AllImages")) return 0;
    if (value == unistring(L"SomeImages")) return 1;
    return 2;
}

unistring QXImageCaptureProfile::GetDownloadLocationValue(short index) {
    return unistring(index == -1 ? L"PicturesFolder" : L"CustomFolder");
}

short QXImageCaptureProfile::GetDownloadLocationFromValue(const unistring& value) {
    return value == unistring(L"PicturesFolder") ? -1 : 0;
}

unistring QXImageCaptureProfile::GetThumbnailSizeValue(uint16_t size) {
    return unistring(size == 0 ? L"LargeThumbnail" : size == 1 ? L"MediumThumbnail" : L"SmallThumbnail");
}

uint16_t QXImageCaptureProfile::GetThumbnailSizeFromValue(const unistring& value) {
    if (value == unistring(L"LargeThumbnail")) return 0;
    if (value == unistring(L"MediumThumbnail")) return 1;
    return 2;
}

bool QXImageCaptureProfile::GetDownloadLocation(UniversalPath& out) const {
    out = mDownloadFolder;
    if (!out.IsValid()) return false;
    UniversalPath folder(out);
    folder.mName.clear();
    return Directory(folder).Exists();
}

bool QXImageCaptureProfile::Read(SwapIStream& stream) {
    if (!QXTranslationProfile::Read(stream)) return false;
    GetText(stream, mDeviceName);
    stream.GetSwapped(mDownloadType);
    stream.GetSwapped(mNumImagesToImport);
    unsigned char byReference = mImportByReference ? 1 : 0;
    stream.GetBytes(&byReference, 1);
    if (stream.GetIStream().good()) mImportByReference = byReference != 0;
    stream.GetSwapped(mDownloadLocationIndex);
    GetText(stream, mCustomFolderName);
    stream.GetSwapped(mThumbnailSize);
    return stream.GetIStream().good();
}

bool QXImageCaptureProfile::Write(SwapOStream& stream) const {
    QXTranslationProfile::Write(stream);
    PutText(stream, mDeviceName);
    stream.PutSwapped(mDownloadType);
    stream.PutSwapped(mNumImagesToImport);
    const unsigned char byReference = mImportByReference ? 1 : 0;
    stream.PutBytes(&byReference, 1);
    stream.PutSwapped(mDownloadLocationIndex);
    PutText(stream, mCustomFolderName);
    stream.PutSwapped(mThumbnailSize);
    return stream.GetOStream().good();
}

bool QXImageCaptureProfile::Read(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node,
                                 const DBCatalogItemList* items, const ScriptStep* step) {
    if (!QXTranslationProfile::Read(tree, node, items, step)) return false;
    unistring value;
    XMLGetNodeAttribute(tree, node, "DeviceName", mDeviceName, false);
    if (XMLGetNodeAttribute(tree, node, "DownloadType", value, false)) mDownloadType = GetDownloadTypeFromValue(value);
    if (XMLGetNodeAttribute(tree, node, "NumImagesToImport", value, false))
        mNumImagesToImport = static_cast<uint16_t>(value.StringToNum());
    if (XMLGetNodeAttribute(tree, node, "ImportByReference", value, false)) mImportByReference = XMLIsTrue(value);
    if (XMLGetNodeAttribute(tree, node, "DownloadLocation", value, false))
        mDownloadLocationIndex = GetDownloadLocationFromValue(value);
    XMLGetNodeAttribute(tree, node, "CustomFolderName", mCustomFolderName, false);
    if (XMLGetNodeAttribute(tree, node, "ThumbNailSize", value, false)) mThumbnailSize = GetThumbnailSizeFromValue(value);
    return true;
}

void QXImageCaptureProfile::Write(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node) const {
    QXTranslationProfile::Write(tree, node);
    unistring count;
    count.NumToString(static_cast<long long>(mNumImagesToImport));
    QX_XML_Translation::SetAttribute(tree, node, "DeviceName", mDeviceName, false);
    QX_XML_Translation::SetAttribute(tree, node, "DownloadType", GetDownloadTypeValue(mDownloadType), false);
    QX_XML_Translation::SetAttribute(tree, node, "NumImagesToImport", count, false);
    QX_XML_Translation::SetAttribute(tree, node, "ImportByReference", Bool(mImportByReference), false);
    QX_XML_Translation::SetAttribute(tree, node, "DownloadLocation", GetDownloadLocationValue(mDownloadLocationIndex),
                                     false);
    QX_XML_Translation::SetAttribute(tree, node, "CustomFolderName", mCustomFolderName, false);
    QX_XML_Translation::SetAttribute(tree, node, "ThumbNailSize", GetThumbnailSizeValue(mThumbnailSize), false);
}

void QXImageCaptureProfile::GetDisplayNamePrompt(unistring& out, DisplayVariant variant) const {
    out = variant == 3 ? EngineText(603) : unistring();
}

void QXImageCaptureProfile::GetDisplayName(unistring& out, DisplayVariant variant) const {
    out = Shown(variant) ? mDeviceName : unistring();
}

void QXImageCaptureProfile::GetDisplayNamePromptSecondary(unistring& out, DisplayVariant variant) const {
    out = variant == 3 ? unistring(L" ") : unistring();
}

void QXImageCaptureProfile::GetDisplayNameSecondary(unistring& out, DisplayVariant variant) const {
    out.clear();
    if (!Shown(variant)) return;
    const bool print = variant == 3;
    unistring download;
    if (mDownloadType == 0) {
        download = EngineText(605);
    } else if (mDownloadType == 1) {
        download = EngineText(606);
    } else if (mDownloadType == 2) {
        unistring count;
        count.NumToString(static_cast<long long>(mNumImagesToImport));
        download = EngineText(607);
        DBResource::SetParamText(download, count, 0);
    }
    unistring location = EngineText(609);
    DBResource::SetParamText(location, mDownloadLocationIndex == -1 ? EngineText(613) : mCustomFolderName, 0);
    if (print) out += EngineText(604);
    out += download;
    out += kSeparatorText;
    if (print) out += EngineText(608);
    out += location;
    out += kSeparatorText;
    if (print) out += EngineText(610);
    out += EngineText(mImportByReference ? 611 : 612);
}

// ---- folder ----

bool QXBatchFileProfile::Read(SwapIStream& stream) {
    if (!QXTranslationProfile::Read(stream)) return false;
    GetText(stream, mFolderName);
    for (bool* flag : {&mIncludeEnclosedFolders, &mPictureAndMovieImport, &mImportByReference}) {
        unsigned char byte = 0;
        stream.GetBytes(&byte, 1);
        if (!stream.GetIStream().good()) return false;
        *flag = byte != 0;
    }
    return true;
}

bool QXBatchFileProfile::Write(SwapOStream& stream) const {
    QXTranslationProfile::Write(stream);
    PutText(stream, mFolderName);
    for (bool flag : {mIncludeEnclosedFolders, mPictureAndMovieImport, mImportByReference}) {
        const unsigned char byte = flag ? 1 : 0;
        stream.PutBytes(&byte, 1);
    }
    return stream.GetOStream().good();
}

bool QXBatchFileProfile::Read(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node,
                              const DBCatalogItemList* items, const ScriptStep* step) {
    if (!QXTranslationProfile::Read(tree, node, items, step)) return false;
    GetTextData(tree, node, "FolderName", mFolderName);
    unistring value;
    if (XMLGetNodeAttribute(tree, node, "IncludeEnclosedFolders", value, true)) mIncludeEnclosedFolders = XMLIsTrue(value);
    if (XMLGetNodeAttribute(tree, node, "PictureAndMovieImport", value, true)) mPictureAndMovieImport = XMLIsTrue(value);
    if (XMLGetNodeAttribute(tree, node, "ImportByReference", value, true)) mImportByReference = XMLIsTrue(value);
    return true;
}

void QXBatchFileProfile::Write(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node) const {
    QXTranslationProfile::Write(tree, node);
    QX_XML_Translation::AppendChild(tree, node, "FolderName", mFolderName);
    QX_XML_Translation::SetAttribute(tree, node, "IncludeEnclosedFolders", Bool(mIncludeEnclosedFolders), false);
    QX_XML_Translation::SetAttribute(tree, node, "PictureAndMovieImport", Bool(mPictureAndMovieImport), false);
    QX_XML_Translation::SetAttribute(tree, node, "ImportByReference", Bool(mImportByReference), false);
}

void QXBatchFileProfile::GetDisplayNamePrompt(unistring& out, DisplayVariant variant) const {
    out = variant == 3 ? EngineText(614) : unistring();
}

void QXBatchFileProfile::GetDisplayName(unistring& out, DisplayVariant variant) const {
    out = Shown(variant) ? mFolderName : unistring();
}

void QXBatchFileProfile::GetDisplayNamePromptSecondary(unistring& out, DisplayVariant variant) const {
    out = variant == 3 ? unistring(L" ") : unistring();
}

void QXBatchFileProfile::GetDisplayNameSecondary(unistring& out, DisplayVariant variant) const {
    out.clear();
    if (!Shown(variant)) return;
    if (mIncludeEnclosedFolders) {
        out += EngineText(615);
        out += kSeparatorText;
    }
    if (variant == 3) out += EngineText(616);
    out += EngineText(mPictureAndMovieImport ? 617 : 618);
    if (mPictureAndMovieImport && mImportByReference) {
        out += kSeparatorText;
        out += EngineText(619);
    }
}

}  // namespace Quarn
