#include "QXScript/Profiles/QXTranslationProfile.h"

#include "HBAM/Keys/HBKeyWords.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "QXScript/Profiles/ProfileXML.h"
#include "QXScript/Profiles/QXExcelProfile.h"
#include "QXScript/Profiles/QXImageCaptureProfile.h"
#include "QXScript/Profiles/QXODBCConnProfile.h"
#include "QXScript/Profiles/QXXMLProfiles.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "XMLEngine/QX_XML_Translation.h"
#include "XMLEngine/XMLConstants.h"

namespace Quarn {

const unistring kSeparator(L";");

namespace {

constexpr unsigned long kEngineGroup = 129;
constexpr QuadChar kLast{"LAST"};

using Path = HBKey<HBAbstractKey::kMaxLength>;

bool MakePath(Path& path, const HBAbstractKey& table, const HBAbstractKey& key, QuadChar leaf) {
    path = KNull;
    return path.Concat(table, key, QXTranslationProfile::TypeKey(leaf));
}

}  // namespace

HBKey<6> QXTranslationProfile::TypeKey(QuadChar type) {
    return HBKey<6>(std::in_place, 5, 4, type.At(0), type.At(1), type.At(2), type.At(3));
}

unistring QXTranslationProfile::EngineText(unsigned long long id) {
    return DBResource::GetResourceString(kEngineGroup, id, 1);
}

unistring QXTranslationProfile::Quoted(const unistring& text) {
    unistring quoted(static_cast<unsigned short>(u'"'));
    quoted += text;
    quoted += static_cast<unsigned short>(u'"');
    return quoted;
}

void QXTranslationProfile::PutText(SwapOStream& stream, const unistring& text) {
    SCSUCompressFromUnistring compress(text);
    stream.Put(compress);
}

bool QXTranslationProfile::GetText(SwapIStream& stream, unistring& text) {
    if (!stream.GetIStream().good()) return false;
    unistring read;
    SCSUExpandToUnistring expand(read);
    stream.Get(expand);
    if (!stream.GetIStream().good()) return false;
    text = read;
    return true;
}

unistring QXTranslationProfile::Bool(bool on) { return on ? kQXXML_True : kQXXML_False; }

// ---- stored forms ----

bool QXTranslationProfile::Read(SwapIStream& stream) {
    if (!stream.GetIStream().good()) return false;
    uint16_t firstRow = 0;
    stream.GetSwapped(firstRow);
    if (!stream.GetIStream().good()) return false;
    mFirstRowIsData = firstRow != 0;
    return true;
}

bool QXTranslationProfile::Write(SwapOStream& stream) const {
    stream.PutSwapped(static_cast<uint16_t>(mFirstRowIsData ? 1 : 0));
    return stream.GetOStream().good();
}

bool QXTranslationProfile::Read(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node,
                                const DBCatalogItemList*, const ScriptStep*) {
    unistring value;
    if (XMLGetNodeAttribute(tree, node, "DataType", value, false)) {
        mFileType = XMLScriptUtils::GetAsQuadChar(value);
        if (XMLGetNodeAttribute(tree, node, "FirstRowIsData", value, false)) mFirstRowIsData = XMLIsTrue(value);
    }
    return true;
}

void QXTranslationProfile::Write(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node) const {
    XMLScriptUtils::SetAttribAsQuad(tree, node, "DataType", mFileType);
    QX_XML_Translation::SetAttribute(tree, node, "FirstRowIsData", Bool(mFirstRowIsData), false);
}

void QXTranslationProfile::Read(const DBCatalogItemList&, const ScriptStep&) {}

void QXTranslationProfile::Write(const DBCatalogItemList&, ScriptStep&) const {}

// ---- display texts ----

void QXTranslationProfile::GetDisplayNamePrompt(unistring& out, DisplayVariant) const { out.clear(); }
void QXTranslationProfile::GetDisplayName(unistring& out, DisplayVariant) const { out.clear(); }
void QXTranslationProfile::GetDisplayNamePromptSecondary(unistring& out, DisplayVariant) const { out.clear(); }
void QXTranslationProfile::GetDisplayNameSecondary(unistring& out, DisplayVariant) const { out.clear(); }
void QXTranslationProfile::GetDisplayNamePromptTertiary(unistring& out, DisplayVariant) const { out.clear(); }
void QXTranslationProfile::GetDisplayNameTertiary(unistring& out, DisplayVariant) const { out.clear(); }

namespace {

void AppendLevels(const QXTranslationProfile& profile, unistring& out, QXTranslationProfile::DisplayVariant variant) {
    using Getter = void (QXTranslationProfile::*)(unistring&, QXTranslationProfile::DisplayVariant) const;
    const std::pair<Getter, Getter> levels[] = {
        {&QXTranslationProfile::GetDisplayName, &QXTranslationProfile::GetDisplayNamePrompt},
        {&QXTranslationProfile::GetDisplayNameSecondary, &QXTranslationProfile::GetDisplayNamePromptSecondary},
        {&QXTranslationProfile::GetDisplayNameTertiary, &QXTranslationProfile::GetDisplayNamePromptTertiary}};
    for (const auto& [name, prompt] : levels) {
        unistring value, label;
        (profile.*name)(value, variant);
        (profile.*prompt)(label, variant);
        profile.AppendString(out, value, label);
    }
}

}  // namespace

bool QXTranslationProfile::GetPrintString(unistring& out) const {
    AppendLevels(*this, out, 3);
    return true;
}

void QXTranslationProfile::GetDisplayString(unistring& out) const { AppendLevels(*this, out, 2); }

bool QXTranslationProfile::GetScriptString(int, unistring&) const { return false; }

void QXTranslationProfile::SetScriptString(int, const unistring&) {}

void QXTranslationProfile::AppendString(unistring& out, const unistring& value, const unistring& label) const {
    if (value.empty()) return;
    if (!out.empty()) out += unistring(L"; ");
    out += label;
    out += value;
}

// ---- creation and storage ----

std::unique_ptr<QXTranslationProfile> QXTranslationProfile::Create(QuadChar type) {
    using D = QXTranslationData;
    std::unique_ptr<QXTranslationProfile> profile;
    if (type == D::FTNone || type == D::FTTabSep || type == D::FTCommaSep || type == D::FTHTML) {
        profile = std::make_unique<QXTranslationProfile>(type, true);
    } else if (type == D::FTMerge || type == D::FTDBase) {
        profile = std::make_unique<QXTranslationProfile>(type, false);
    } else if (type == D::FTQXDsr) {
        profile = std::make_unique<QXDatabaseProfile>();
    } else if (type == D::FTXML) {
        profile = std::make_unique<QXXMLImportProfile>();
    } else if (type == D::FTXMLExport) {
        profile = std::make_unique<QXXMLExportProfile>();
    } else if (type == D::FTExcel2003Export) {
        profile = std::make_unique<QXExcel2003ExportProfile>();
    } else if (type == D::FTExcel2007Export) {
        profile = std::make_unique<QXExcel2007ExportProfile>();
    } else if (type == D::FTODBC) {
        profile = std::make_unique<QXODBCConnProfile>();
    } else if (type == D::FTExcel2003) {
        profile = std::make_unique<QXExcelProfile>();
    } else if (type == D::FTExcel2007) {
        profile = std::make_unique<QXExcel2007Profile>();
    } else if (type == D::FTImageCapture) {
        profile = std::make_unique<QXImageCaptureProfile>();
    } else if (type == D::FTBatchFile) {
        profile = std::make_unique<QXBatchFileProfile>();
    } else if (type == D::FTLorva) {
        profile = std::make_unique<QXLorvaProfile>();
    }
    if (profile) profile->mFileType = type;
    return profile;
}

std::unique_ptr<QXTranslationProfile> QXTranslationProfile::Create(const DBFileUser& fileUser,
                                                                   const HBAbstractKey& table,
                                                                   const HBAbstractKey& key, QuadChar type) {
    std::unique_ptr<QXTranslationProfile> profile = Create(type);
    if (!profile) return profile;
    HBFile* file = fileUser.GetWorkingFile();
    Path path;
    if (!file || !MakePath(path, table, key, type)) return profile;
    HBCharIStream stream(file, path);
    // Nothing stored, or a record that does not read, leaves what was read over the
    // defaults; the caller gets a profile either way.
    if (stream.Kind() != HBCharIStreamBuffer::kAbsent) (void)profile->Read(stream);
    return profile;
}

std::unique_ptr<QXTranslationProfile> QXTranslationProfile::Create(const HBPosition& position,
                                                                   const HBAbstractKey& key) {
    HBCharIStream stream(position, key);
    if (stream.Kind() == HBCharIStreamBuffer::kAbsent) return nullptr;
    QuadChar type;
    stream.Get(type);
    if (!stream.good()) return nullptr;
    std::unique_ptr<QXTranslationProfile> profile = Create(type);
    if (profile && !profile->Read(stream)) profile.reset();
    return profile;
}

bool QXTranslationProfile::Save(const DBFileUser& fileUser, const HBAbstractKey& table,
                                const HBAbstractKey& key) const {
    HBFile* file = fileUser.GetWorkingFile();
    Path path, last;
    if (!file || !MakePath(path, table, key, mFileType) || !MakePath(last, table, key, kLast)) return false;
    bool saved;
    {
        HBCharOStream stream(file, path);
        saved = Write(stream) && stream.Flush();
    }
    // The type is named last only once its profile is stored.
    if (!saved) return false;
    HBCharOStream stream(file, last);
    stream.Put(mFileType);
    return stream.Flush();
}

QuadChar QXTranslationProfile::GetFileType(const DBFileUser& fileUser, const HBAbstractKey& table,
                                           const HBAbstractKey& key) {
    QuadChar type = key == KImportOrder ? QXTranslationData::FTAllAvailable : QXTranslationData::FTTabSep;
    HBFile* file = fileUser.GetWorkingFile();
    Path path;
    if (!file || !MakePath(path, table, key, kLast)) return type;
    HBCharIStream stream(file, path);
    if (stream.Kind() == HBCharIStreamBuffer::kAbsent) return type;
    QuadChar stored;
    stream.Get(stored);
    // Only a whole code replaces the default.
    return stream.good() ? stored : type;
}

QuadChar QXTranslationProfile::GetFileType(const HBPosition& position, const HBAbstractKey& key) {
    HBCharIStream stream(position, key);
    if (stream.Kind() == HBCharIStreamBuffer::kAbsent) return QXTranslationData::FTAllAvailable;
    QuadChar type;
    stream.Get(type);
    return stream.good() ? type : QXTranslationData::FTAllAvailable;
}

}  // namespace Quarn
