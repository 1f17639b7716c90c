#pragma once
// Where a chart's data come from: the kind of record set it walks, the table occurrence of
// related records, a sort order that may be applied, and whether a sorted found set is
// charted group by group.

#include <cstdint>

#include "Charting/Model/IModel.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "HBAM/Keys/HBKey.h"

namespace QXChart {

enum SeriesSource : int32_t {
    kSeriesSource_Unknown = 0,
    kSeriesSource_Delimited = 1,         // delimited values of the current record
    kSeriesSource_CurrentRecordSet = 2,  // the current found set
    kSeriesSource_RelatedRecordSet = 3   // the records related to the current record
};

class ISeriesSourceModel : public IModel {
public:
    // The model's own sort order; it keeps ownership.
    virtual Quarn::DBSortSpec* GetSortSpec() = 0;
    virtual const Quarn::DBSortSpec* GetSortSpec() const = 0;
    virtual bool GetApplySort() const = 0;
    virtual bool ShowDataForGroupsOfRecordsWhenSorted() const = 0;
    virtual Quarn::HBSerialKey<5> GetRelatedTable() const = 0;
    virtual SeriesSource GetSeriesSource() const = 0;
    virtual void SetRelatedTable(const Quarn::HBSerialKey<5>& table) = 0;
    virtual void SetSeriesSource(SeriesSource source) = 0;
    virtual void SetApplySort(bool apply) = 0;
    virtual void SetShowDataForGroupsOfRecordsWhenSorted(bool show) = 0;
};

class SeriesSourceModel : public ISeriesSourceModel {
public:
    // Bits of the flags; the others are carried along unchanged.
    static constexpr uint32_t kApplySort = 0x1;
    static constexpr uint32_t kShowGroups = 0x2;

    // Owns the sort order (a null one becomes empty) and copies the key.
    SeriesSourceModel(Quarn::DBSortSpec* sortSpec, const Quarn::HBSerialKey<5>& relatedTable, SeriesSource source,
                      uint32_t flags);
    SeriesSourceModel(const SeriesSourceModel&) = delete;
    SeriesSourceModel& operator=(const SeriesSourceModel&) = delete;
    ~SeriesSourceModel() override;

    Quarn::DBSortSpec* GetSortSpec() override { return mSortSpec; }
    const Quarn::DBSortSpec* GetSortSpec() const override { return mSortSpec; }
    bool GetApplySort() const override { return (mFlags & kApplySort) != 0; }
    bool ShowDataForGroupsOfRecordsWhenSorted() const override { return (mFlags & kShowGroups) != 0; }
    Quarn::HBSerialKey<5> GetRelatedTable() const override { return mRelatedTable; }
    SeriesSource GetSeriesSource() const override { return mSeriesSource; }
    void SetRelatedTable(const Quarn::HBSerialKey<5>& table) override { mRelatedTable = table; }
    void SetSeriesSource(SeriesSource source) override { mSeriesSource = source; }
    void SetApplySort(bool apply) override { SetBit(kApplySort, apply); }
    void SetShowDataForGroupsOfRecordsWhenSorted(bool show) override { SetBit(kShowGroups, show); }

    // The sort order, kind, table and apply-sort bit; the group bit and the other bits stay.
    void Copy(const IModel* other) override;
    // Keeps the whole flags word.
    IModel* Clone() const override;
    // Flags and kind through one 32-bit word (a kind cut short keeps the flags' bytes),
    // the key behind its length byte (longer than 5 bytes fails the stream), the sort order.
    void Read(Quarn::SwapIStream& stream) override;
    void Write(Quarn::SwapOStream& stream) const override;
    // The "source" attribute, "SourceTable", "SortList" and "ShowRecordGroupDataWhenSorted";
    // names of occurrences and sort fields are those of the objects' file.
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                     const Quarn::LayoutObjectListIter& objects) override;
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                   const Quarn::LayoutObjectListIter& objects) const override;

private:
    void SetBit(uint32_t bit, bool on) { mFlags = on ? (mFlags | bit) : (mFlags & ~bit); }

    Quarn::DBSortSpec* mSortSpec;
    Quarn::HBSerialKey<5> mRelatedTable;
    SeriesSource mSeriesSource;
    uint32_t mFlags;
};

// No source: an empty sort order, KNull as table, kind 0; changes nothing.
class NullSeriesSourceModel : public ISeriesSourceModel {
public:
    Quarn::DBSortSpec* GetSortSpec() override { return &mSortSpec; }
    const Quarn::DBSortSpec* GetSortSpec() const override { return &mSortSpec; }
    bool GetApplySort() const override { return false; }
    bool ShowDataForGroupsOfRecordsWhenSorted() const override { return false; }
    Quarn::HBSerialKey<5> GetRelatedTable() const override;
    SeriesSource GetSeriesSource() const override { return SeriesSource(0); }
    void SetRelatedTable(const Quarn::HBSerialKey<5>&) override {}
    void SetSeriesSource(SeriesSource) override {}
    void SetApplySort(bool) override {}
    void SetShowDataForGroupsOfRecordsWhenSorted(bool) override {}
    void Copy(const IModel*) override {}
    IModel* Clone() const override { return new NullSeriesSourceModel(); }
    void Read(Quarn::SwapIStream&) override {}
    void Write(Quarn::SwapOStream&) const override {}
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>&, Quarn::QX_XML_Result*,
                     const Quarn::LayoutObjectListIter&) override {
        return false;
    }
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>&, Quarn::QX_XML_Result*,
                   const Quarn::LayoutObjectListIter&) const override {
        return false;
    }

private:
    Quarn::DBSortSpec mSortSpec;
};

}  // namespace QXChart
