#pragma once
// Profiles that name a part of a structured source: a worksheet or named range of a
// workbook, the source table of another database file, a table or collection of a Lorva
// library; and the two workbook export kinds, which add nothing.

#include "QXScript/Profiles/QXTranslationProfile.h"

namespace Quarn {

class QXExcelProfile : public QXTranslationProfile {
public:
    // Set in the worksheet index when the choice is a named range.
    static constexpr uint32_t kNamedRange = 0x1000;

    explicit QXExcelProfile(QuadChar type = QXTranslationData::FTExcel2003) : QXTranslationProfile(type, true) {}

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

    // The low 16 bits of the stored index, sign-extended.
    short GetWorksheetIndex() const { return static_cast<short>(mWorksheetIndex & 0xFFFF); }
    uint32_t GetStoredWorksheetIndex() const { return mWorksheetIndex; }
    void SetWorksheetIndex(uint32_t index) { mWorksheetIndex = index; }
    const unistring& GetWorksheetName() const { return mWorksheetName; }
    void SetWorksheetName(const unistring& name) { mWorksheetName = name; }
    const unistring& GetFileName() const { return mFileName; }
    void SetFileName(const unistring& name) { mFileName = name; }

private:
    uint32_t mWorksheetIndex = 0;
    unistring mWorksheetName;
    unistring mFileName;
};

// A workbook in the XML format.
class QXExcel2007Profile : public QXExcelProfile {
public:
    QXExcel2007Profile() : QXExcelProfile(QXTranslationData::FTExcel2007) {}
};

class QXExcel2003ExportProfile : public QXTranslationProfile {
public:
    QXExcel2003ExportProfile() : QXTranslationProfile(QXTranslationData::FTExcel2003Export, true) {}
};

class QXExcel2007ExportProfile : public QXTranslationProfile {
public:
    QXExcel2007ExportProfile() : QXTranslationProfile(QXTranslationData::FTExcel2007Export, true) {}
};

// The source table of another database file.
class QXDatabaseProfile : public QXTranslationProfile {
public:
    QXDatabaseProfile();

    bool Read(SwapIStream& stream) override;
    bool Read(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node, const DBCatalogItemList* items,
              const ScriptStep* step) override;
    using QXTranslationProfile::Read;
    bool Write(SwapOStream& stream) const override;
    void Write(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node) const override;
    using QXTranslationProfile::Write;

    const HBSerialKey<5>& GetTableKey() const { return mTableKey; }
    void SetTableKey(const HBAbstractKey& key);

private:
    HBSerialKey<5> mTableKey;
};

class QXLorvaProfile : public QXTranslationProfile {
public:
    QXLorvaProfile() : QXTranslationProfile(QXTranslationData::FTLorva, false) {}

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

    unistring mSelectedTable;
    unistring mSelectedTableName;
    unistring mSelectedLib;
    unistring mSelectedLibName;
    bool mIsCollection = false;
    // The library's password as entered: the stored forms carry it, no display text does.
    unistring mSelectedPassword;
};

}  // namespace Quarn
