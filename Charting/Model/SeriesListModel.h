#pragma once
// The Y series of a chart in chart order, with the file and locale new series'
// calculations are made for.

#include <vector>

#include "Charting/Model/SeriesModel.h"
#include "Support/Locale/Locale.h"

namespace QXChart {

class ISeriesListModel : public IListModel {
public:
    // A new default series, the caller's; not added to the list.
    virtual ISeriesModel* CreateSeries() const = 0;
    virtual ISeriesModel* Get(int index) = 0;
    virtual const ISeriesModel* Get(int index) const = 0;
    virtual const Quarn::DBFileUser* GetFileUser() const = 0;
    virtual Quarn::Locale GetLocale() const = 0;
    // The entry taken out, now the caller's; null for a position the list does not hold.
    virtual ISeriesModel* Remove(int index) = 0;
    // Copies the values into the entry; the argument stays the caller's.
    virtual void Set(const ISeriesModel* series, int index) = 0;
    // Takes the series before the entry; for a position the list does not hold nothing
    // happens and the caller keeps it (Append adds at the end).
    virtual void Insert(ISeriesModel* series, int index) = 0;
    virtual void Append(ISeriesModel* series) = 0;
};

class SeriesListModel : public ISeriesListModel {
public:
    SeriesListModel(const Quarn::DBFileUser* fileUser, const Quarn::Locale& locale);
    SeriesListModel(const SeriesListModel&) = delete;
    SeriesListModel& operator=(const SeriesListModel&) = delete;
    ~SeriesListModel() override;

    int Size() const override { return int(mEntries.size()); }
    void Clear() override;
    // Two text calculations of the list's file and locale, a 12-point black title, flags 0.
    ISeriesModel* CreateSeries() const override;
    ISeriesModel* Get(int index) override { return Holds(index) ? mEntries[size_t(index)] : nullptr; }
    const ISeriesModel* Get(int index) const override { return Holds(index) ? mEntries[size_t(index)] : nullptr; }
    const Quarn::DBFileUser* GetFileUser() const override { return mFileUser; }
    Quarn::Locale GetLocale() const override { return mLocale; }
    ISeriesModel* Remove(int index) override;
    void Set(const ISeriesModel* series, int index) override;
    void Insert(ISeriesModel* series, int index) override;
    void Append(ISeriesModel* series) override;

    // The other's file user (not its locale) and clones of its entries, each kept under
    // the series interface whatever its kind.
    void Copy(const IModel* other) override;
    IModel* Clone() const override;
    // The count, then the series; a series whose record fails the stream, and all after
    // it, are left out, so a hostile count makes no more series than the bytes hold.
    void Read(Quarn::SwapIStream& stream) override;
    void Read(ICalcIterator& it) override;
    void Write(Quarn::SwapOStream& stream) const override;
    void Write(ICalcIterator& it) const override;
    // Replaces every entry with one series per child, whatever the child's name.
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                     const Quarn::LayoutObjectListIter& objects) override;
    // A "Series" element per entry.
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                   const Quarn::LayoutObjectListIter& objects) const override;

private:
    bool Holds(int index) const { return index >= 0 && index < Size(); }

    std::vector<ISeriesModel*> mEntries;
    const Quarn::DBFileUser* mFileUser;
    Quarn::Locale mLocale;
};

// Holds nothing and takes nothing: a series handed to it stays the caller's.
class NullSeriesListModel : public ISeriesListModel {
public:
    int Size() const override { return 0; }
    void Clear() override {}
    // A null series over a null title and null calculations.
    ISeriesModel* CreateSeries() const override;
    ISeriesModel* Get(int) override { return nullptr; }
    const ISeriesModel* Get(int) const override { return nullptr; }
    const Quarn::DBFileUser* GetFileUser() const override { return nullptr; }
    Quarn::Locale GetLocale() const override { return Quarn::Locale(Quarn::Locale::Type(0)); }
    ISeriesModel* Remove(int) override { return nullptr; }
    void Set(const ISeriesModel*, int) override {}
    void Insert(ISeriesModel*, int) override {}
    void Append(ISeriesModel*) override {}
    void Copy(const IModel*) override {}
    IModel* Clone() const override { return new NullSeriesListModel(); }
    void Read(Quarn::SwapIStream&) override {}
    void Read(ICalcIterator&) override {}
    void Write(Quarn::SwapOStream&) const override {}
    void Write(ICalcIterator&) const override {}
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>&, Quarn::QX_XML_Result*,
                     const Quarn::LayoutObjectListIter&) override {
        return false;
    }
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>&, Quarn::QX_XML_Result*,
                   const Quarn::LayoutObjectListIter&) const override {
        return false;
    }
};

}  // namespace QXChart
