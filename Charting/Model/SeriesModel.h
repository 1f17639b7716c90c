#pragma once
// A chart series: the calculation that yields its values and its title. A series takes two
// consecutive calculation numbers of the chart object, the value and then the title.

#include <cstdint>

#include "Charting/Model/TitleModel.h"

namespace QXChart {

class ISeriesModel : public IModel {
public:
    virtual ITitleModel* GetTitle() = 0;
    virtual const ITitleModel* GetTitle() const = 0;
    virtual ICalcModel* GetCalc() = 0;
    virtual const ICalcModel* GetCalc() const = 0;
};

class SeriesModel : public ISeriesModel {
public:
    // Owns both parts.
    SeriesModel(ITitleModel* title, ICalcModel* value, uint32_t flags);
    SeriesModel(const SeriesModel&) = delete;
    SeriesModel& operator=(const SeriesModel&) = delete;
    ~SeriesModel() override;

    ITitleModel* GetTitle() override { return mTitle; }
    const ITitleModel* GetTitle() const override { return mTitle; }
    ICalcModel* GetCalc() override { return mValue; }
    const ICalcModel* GetCalc() const override { return mValue; }

    // The title and the value calculation; the flags stay.
    void Copy(const IModel* other) override;
    // A part that clones into another kind is left out (null); the flags go along.
    IModel* Clone() const override;
    // Flags (the bytes not read 0), then the title record.
    void Read(Quarn::SwapIStream& stream) override;
    void Read(ICalcIterator& it) override;
    void Write(Quarn::SwapOStream& stream) const override;
    void Write(ICalcIterator& it) const override;
    // "Value" with the calculation under it, then "Title".
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                     const Quarn::LayoutObjectListIter& objects) override;
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                   const Quarn::LayoutObjectListIter& objects) const override;

private:
    ITitleModel* mTitle;
    ICalcModel* mValue;
    uint32_t mFlags;
};

// Holds its parts and changes nothing.
class NullSeriesModel : public ISeriesModel {
public:
    NullSeriesModel(ITitleModel* title, ICalcModel* value) : mTitle(title), mValue(value) {}
    NullSeriesModel(const NullSeriesModel&) = delete;
    NullSeriesModel& operator=(const NullSeriesModel&) = delete;
    ~NullSeriesModel() override;

    ITitleModel* GetTitle() override { return mTitle; }
    const ITitleModel* GetTitle() const override { return mTitle; }
    ICalcModel* GetCalc() override { return mValue; }
    const ICalcModel* GetCalc() const override { return mValue; }
    void Copy(const IModel*) override {}
    IModel* Clone() const override;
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

private:
    ITitleModel* mTitle;
    ICalcModel* mValue;
};

}  // namespace QXChart
