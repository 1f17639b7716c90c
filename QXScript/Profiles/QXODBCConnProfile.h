#pragma once
// An import from an ODBC data source: the data source, the account used to connect and
// the SQL query, given as text or as the step's calculation 0 that yields the text.

#include "QXScript/Profiles/QXTranslationProfile.h"

namespace Quarn {

class QXODBCConnProfile : public QXTranslationProfile {
public:
    QXODBCConnProfile();

    bool Read(SwapIStream& stream) override;
    bool Read(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node, const DBCatalogItemList* items,
              const ScriptStep* step) override;
    void Read(const DBCatalogItemList& items, const ScriptStep& step) override;
    bool Write(SwapOStream& stream) const override;
    void Write(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node) const override;
    void Write(const DBCatalogItemList& items, ScriptStep& step) const override;

    void GetDisplayNamePrompt(unistring& out, DisplayVariant variant) const override;
    void GetDisplayName(unistring& out, DisplayVariant variant) const override;
    void GetDisplayNamePromptSecondary(unistring& out, DisplayVariant variant) const override;
    void GetDisplayNameSecondary(unistring& out, DisplayVariant variant) const override;
    bool GetPrintString(unistring& out) const override;
    // 0 the data source, 1 and 2 empty, 3 the query text.
    bool GetScriptString(int n, unistring& out) const override;
    void SetScriptString(int n, const unistring& text) override;

    unistring& GetConnectString() { return mDsn; }
    unistring& GetUserName() { return mUserName; }
    unistring& GetPassword() { return mPassword; }
    void SetDsn(const unistring& dsn) { mDsn = dsn; }
    void SetQuery(const unistring& query) { mQuery = query; }
    const unistring& GetQuery() const { return mQuery; }
    const unistring& GetRuntimeQuery() const { return mQuery; }
    // Whether the data source is a file data source ("FILEDSN" at its start, in capitals).
    bool IsFileDSN() const;
    // The data source as shown and connected to: the whole string.
    void GetDsn(unistring& out) const { out = mDsn; }
    unistring GetQueryTypeValue() const;

    uint8_t mQueryType = 0;  // 0 the text mQuery, 1 the step's calculation mQueryCalc
    unistring mDsn;
    unistring mUserName;
    // Kept as entered: the stored forms carry it, no display or print text does.
    unistring mPassword;
    unistring mQuery;
    unistring mQueryCalc;
    bool mCalcsLoaded = false;
};

}  // namespace Quarn
