/*
 * Keeps a chart's series in order and owns them through raw pointers. Everything that fills the
 * list, whether stream, XML or copy, first clears it, then makes new series and hands them to
 * Append. The stream form is a count followed by the series one after another, and the
 * calculations pass through one cursor shared by all of them.
 */
#include "Charting/Model/SeriesListModel.h"

#include <cstdint>
#include <memory>

#include "Charting/Model/ChartXMLTags.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "Charting/Model/CloneAs.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace QXChart {

using namespace Quarn;

SeriesListModel::SeriesListModel(const DBFileUser* fileUser, const Locale& locale)
    : mFileUser(fileUser), mLocale(locale) {}

SeriesListModel::~SeriesListModel() { Clear(); }

// Remove only gives the series up, so the deletion has to happen here.
void SeriesListModel::Clear() {
    while (Size() >= 1) delete Remove(0);
}

// Builds an empty series from the bottom up, each part owned by the one it is passed to. The
// series is not added to the list; the caller owns it until Append.
ISeriesModel* SeriesListModel::CreateSeries() const {
    ICalcModel* titleCalc = new CalcModel(unistring(), nullptr, nullptr, kDBText, mFileUser, mLocale);
    ITitleModel* title = new TitleModel(titleCalc, DefaultTitleStyle(), 0);
    ICalcModel* value = new CalcModel(unistring(), nullptr, nullptr, kDBText, mFileUser, mLocale);
    return new SeriesModel(title, value, 0);
}

// Ownership passes to the caller; nullptr means the index was not held.
ISeriesModel* SeriesListModel::Remove(int index) {
    if (!Holds(index)) return nullptr;
    ISeriesModel* series = mEntries[size_t(index)];
    mEntries.erase(mEntries.begin() + index);
    return series;
}

// Copies values into the series already in place, so the caller keeps the one passed in.
void SeriesListModel::Set(const ISeriesModel* series, int index) {
    if (Holds(index)) mEntries[size_t(index)]->Copy(series);
}

// Ownership passes only if the series is inserted; with an index not held, it stays with the
// caller.
void SeriesListModel::Insert(ISeriesModel* series, int index) {
    if (series && Holds(index)) mEntries.insert(mEntries.begin() + index, series);
}

void SeriesListModel::Append(ISeriesModel* series) {
    if (series) mEntries.push_back(series);
}

void SeriesListModel::Copy(const IModel* other) {
    const ISeriesListModel* list = dynamic_cast<const ISeriesListModel*>(other);
    // The self test is essential, as Clear would otherwise delete the very series about to be
    // cloned.
    if (!list || list == this) return;
    mFileUser = list->GetFileUser();
    Clear();
    for (int i = 0; i < list->Size(); ++i) Append(CloneAs<ISeriesModel>(list->Get(i)));
}

IModel* SeriesListModel::Clone() const {
    // The locale goes in through the constructor because Copy takes over only the file user and
    // the series.
    SeriesListModel* clone = new SeriesListModel(GetFileUser(), GetLocale());
    clone->Copy(this);
    return clone;
}

void SeriesListModel::Read(SwapIStream& stream) {
    Clear();
    std::istream& in = stream.GetIStream();
    uint32_t count = 0;
    stream.GetSwapped(count);
    // The count is compared as signed, so 0xFFFFFFFF becomes -1 and reads nothing.
    for (int32_t i = 0; i < int32_t(count); ++i) {
        std::unique_ptr<ISeriesModel> series(CreateSeries());
        series->Read(stream);
        // Drops the series that was cut short, freed by its unique_ptr. With a count of 5 and a
        // stream that ends in the third, two remain.
        if (in.fail()) break;
        Append(series.release());
    }
}

// Each series goes on from where the one before left the cursor, so the order must be the same as
// in Write.
void SeriesListModel::Read(ICalcIterator& it) {
    for (ISeriesModel* series : mEntries) series->Read(it);
}

void SeriesListModel::Write(SwapOStream& stream) const {
    stream.PutSwapped(int32_t(Size()));
    for (const ISeriesModel* series : mEntries) series->Write(stream);
}

void SeriesListModel::Write(ICalcIterator& it) const {
    for (const ISeriesModel* series : mEntries) series->Write(it);
}

bool SeriesListModel::LoadFromXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                                  const LayoutObjectListIter& objects) {
    // Comes before the null test, so a missing node empties the list as well.
    Clear();
    if (!tree || !node) return true;
    for (QX_XML_Result* child = tree->GetFirstChild(node); child; child = tree->GetNextPeer(child)) {
        // Each child element becomes a series whatever its name.
        ISeriesModel* series = CreateSeries();
        series->LoadFromXML(tree, child, objects);
        Append(series);
    }
    return true;
}

bool SeriesListModel::SaveAsXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                                const LayoutObjectListIter& objects) const {
    if (!tree || !node) return true;
    for (const ISeriesModel* series : mEntries) {
        QX_XML_Result* element = tree->AppendChild(sQXXML_ChartSeriesTag(), unistring(), node, nullptr, false);
        series->SaveAsXML(tree, element, objects);
    }
    return true;
}

// Null parts all the way down, so none of them needs a file user or locale.
ISeriesModel* NullSeriesListModel::CreateSeries() const {
    return new NullSeriesModel(new NullTitleModel(new NullCalcModel()), new NullCalcModel());
}

}  // namespace QXChart
