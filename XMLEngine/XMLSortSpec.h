#pragma once
// The XML form of a sort order: a "SortList" element holding one "Sort" element
// per entry, each naming its field (and summary field, value list and language) by name.
// XMLSortSpec writes it; XMLSortSpecReader reads it back, leaving the resolution of names
// to a derived class; XMLNameBasedSortSpecReader resolves them in an open file. Readers
// and the writer belong to the engine thread.

#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Values/DBError.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace Quarn {

class DBFileUser;

class XMLSortSpec {
public:
    // Entries a "SortList" can carry: the stored form counts them in 16 bits.
    static constexpr size_t kMaxEntries = 65535;

    // Appends the "SortList" element as the parent's last child and returns it.
    static QX_XML_Result* GenerateSort(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* parent,
                                       const DBFileUser& fileUser, const DBSortSpec& spec, bool showState,
                                       bool showOccurrenceIds);
    // "Custom" for an entry sorted by a value list, else "Descending" or "Ascending".
    static unistring GetSortType(const DBSortSpec::Entry& entry);
};

class XMLSortSpecReader {
public:
    explicit XMLSortSpecReader(RefCountedObjPtr<QX_XML_Results>& tree) : mTree(tree) {}
    virtual ~XMLSortSpecReader() = default;

    // Errors: 10 a missing attribute, 11 an unexpected child or an unknown value.
    virtual void LogError(const DBError& error, const unistring& text, bool flag) = 0;
    virtual void LogError(const unistring& element, const DBError& error, const unistring& child) = 0;
    virtual void LogError(const unistring& element, const DBError& error, const char* attribute) = 0;
    virtual void LogError(const char* attribute, const DBError& error, const unistring& value) = 0;
    virtual void LogError(const char* first, const DBError& error, const char* second) = 0;
    // The field of a "PrimaryField" or "SummaryField" element, the key of a "ValueList".
    virtual bool GetSortEntryFieldSpec(QX_XML_Result* element, DBFieldSpec& spec) = 0;
    virtual bool GetSortEntryValueListKey(QX_XML_Result* element, HBSerialKey<5>& key) = 0;

    // Sets the option word from "Maintain" and appends the entries read to the sort order.
    void GetSortSpec(QX_XML_Result* list, DBSortSpec& spec);
    // Appends the "Sort" element's entry, or nothing when it has no readable primary field.
    void GetSortEntry(DBSortSpec& spec, QX_XML_Result* sort);
    // Whether a "type" attribute was there.
    bool GetSortOrder(QX_XML_Result* element, DBSortSpec::SortOrder& order);
    // Whether a known language was read.
    bool GetSortEntryLocaleOverride(QX_XML_Result* element, Locale::Type& language);

protected:
    RefCountedObjPtr<QX_XML_Results>& mTree;
    // Holds the attribute values the readers look at; one reading at a time.
    static unistring smScratchUnistring;
};

class XMLNameBasedSortSpecReader : public XMLSortSpecReader {
public:
    XMLNameBasedSortSpecReader(RefCountedObjPtr<QX_XML_Results>& tree, const DBFileUser& fileUser)
        : XMLSortSpecReader(tree), mFileUser(fileUser) {}

    void LogError(const DBError&, const unistring&, bool) override {}
    void LogError(const unistring&, const DBError&, const unistring&) override {}
    void LogError(const unistring&, const DBError&, const char*) override {}
    void LogError(const char*, const DBError&, const unistring&) override {}
    void LogError(const char*, const DBError&, const char*) override {}
    bool GetSortEntryFieldSpec(QX_XML_Result* element, DBFieldSpec& spec) override;
    bool GetSortEntryValueListKey(QX_XML_Result* element, HBSerialKey<5>& key) override;

private:
    const DBFileUser& mFileUser;
};

}  // namespace Quarn
