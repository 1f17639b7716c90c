#pragma once
// The record cursor a chart walks its records with. A chart reads a stored field of a
// record twice when one series shows the field and the calculation of another uses it: the
// series' own read offers the value it loaded, and the calculation's read of the same
// field of the same record takes that value as the load gave it, instead of looking the
// entry up and decoding it again. A read takes an offer only while the record, its table's
// change counts, the file's changes, the cursor's occurrence and its access switches are
// those of the offer; offers are withdrawn at every record, and by a series that changes
// its value after the read. Offers no other read took on the first records are not made
// again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Numbers/FixPt.h"

namespace QXChart {

class ChartRecordCursor : public Quarn::DBRecordCursor {
public:
    explicit ChartRecordCursor(const Quarn::DBRecordCursor& cursor) : Quarn::DBRecordCursor(cursor) {}
    // A copy has no offers and learns again.
    ChartRecordCursor(const ChartRecordCursor& other) : Quarn::DBRecordCursor(other) {}
    ChartRecordCursor& operator=(const ChartRecordCursor&) = delete;

    Quarn::DBError GetData(Quarn::DBData& data, const Quarn::DBFieldSpec& spec, const Quarn::DBField& field,
                           unsigned long loadFlags, unsigned short summaryOption) const override;
    // A series' own read: always the engine's, never an offer.
    Quarn::DBError ReadField(Quarn::DBData& data, const Quarn::DBFieldSpec& spec, const Quarn::DBField& field,
                             unsigned long loadFlags, unsigned short summaryOption) const {
        return Quarn::DBRecordCursor::GetData(data, spec, field, loadFlags, summaryOption);
    }

    // Offers the entry's bytes a series' read of a field took (given by the cursor's view
    // of them, which the engine's load decodes whole): a later read of the field on the
    // record is given what loading those bytes gives, and number as the number read from
    // them (null: the reader reads it), which the series read from the bytes with
    // LoadStoredNumber into a number of the shape a fresh one has; a read for the number
    // alone is given it as that read leaves it. The value is the series' own, which a read
    // into it is not given; it and the number (the value's own, mostly) are kept where they
    // are, unchanged while the offer holds. False when no read took that field's offers on
    // the first records: none is made again, and the series need not offer.
    bool Offer(const Quarn::DBFieldSpec& spec, const Quarn::DBField& field, unsigned long loadFlags,
               unsigned short summaryOption, const Quarn::DBData& value, const Quarn::DBFileUser& fileUser,
               const unsigned char* bytes, uint32_t size, const Quarn::FixPt* number) const;
    // Whether a number read into has the shape a fresh number has, as an offered number
    // must have had before its read.
    static bool FreshNumber(const Quarn::FixPt& number) {
        return number.GetPrecision() == Quarn::FixPt::kMinPrecision &&
               number.GetExtraPrecision() == Quarn::FixPt::kDefaultExtraPrecision &&
               number.GetFractUsed() == (number.GetTotalPrecision() + 8) / 9;
    }
    // The series changed the value it offered.
    void Withdraw(const Quarn::DBFieldSpec& spec) const;
    // Withdraws every offer: at every record the chart takes, whatever the cursor's moves.
    void NextRecord() const;

    // Whether reads take offers (on by default; tests compare both ways), and how many
    // reads on the calling thread took one so far, in every cursor.
    static void TakeOffers(bool take);
    static uint64_t TakenOffers();

private:
    struct Offered {
        const Quarn::DBFieldSpec* spec = nullptr;
        const void* catalog = nullptr;
        const Quarn::DBData* value = nullptr;  // null: nothing offered on this record
        // The field object and table proxy the field was last found to be the record's with.
        const void* checkedField = nullptr;
        const void* checkedProxy = nullptr;
        unsigned long loadFlags = 0;
        unsigned short summaryOption = 0;
        Quarn::DBDataType type = Quarn::kDBNone;
        bool taken = false;  // by a read, on some record
        // The entry's bytes, and the number read from them when there is one.
        std::string bytes;
        const Quarn::FixPt* number = nullptr;
    };
    // Where an offer of the field is made on this record; null where none is (and false in
    // keep when none is made again).
    Offered* Place(const Quarn::DBFieldSpec& spec, const Quarn::DBField& field,
                   const Quarn::DBField::FieldDefinition& definition, const RecordReadContext& context,
                   bool& keep) const;
    // The records on which offers are made whether taken or not.
    static constexpr int kLearningRecords = 2;

    bool SameState(const Quarn::DBTableProxy& proxy) const;
    void TakeState(const Quarn::DBTableProxy& proxy) const;

    mutable std::vector<Offered> mOffers;
    mutable size_t mHeld = 0;  // offers with a value
    mutable int mRecords = 0;
    // What the offers of the record were made under.
    mutable Quarn::HBSerialKey<9> mOfferRow{std::in_place, 0};
    mutable Quarn::HBSerialKey<5> mOfferOccurrence{std::in_place, 0};
    mutable const Quarn::DBFileUser* mOfferOccurrenceFile = nullptr;
    mutable const Quarn::DBTableProxy* mOfferProxy = nullptr;
    // The cursor's count of moves then: while it stands, the record and the occurrence
    // need not be compared.
    mutable uint64_t mOfferDrops = 0;
    // The file the record was placed in, and its count of changes then.
    mutable const Quarn::HBFile* mOfferFile = nullptr;
    mutable uint64_t mOfferFileChanges = 0;
    mutable uint32_t mOfferChanges = 0, mOfferDataChanges = 0;
    mutable short mOfferAccess = 0;
};

}  // namespace QXChart
