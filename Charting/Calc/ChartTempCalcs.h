#pragma once
// Calculation texts compiled outside the database file, for a chart whose calculations are
// not stored in its layout object yet: each slot holds a text parsed and stored in a
// temporary position of its own, read back as a stored formula and as a parsed tree.

#include <memory>
#include <vector>

#include "HBAM/Keys/HBKey.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {
class DBCalcFormula;
class DBFileUser;
class HBTempPosition;
class unistring;
}  // namespace Quarn

namespace QXChart {

class DBCalcWrapper;

class ChartTempCalcs {
public:
    ChartTempCalcs() = default;
    ChartTempCalcs(const ChartTempCalcs&) = delete;
    ChartTempCalcs& operator=(const ChartTempCalcs&) = delete;
    ~ChartTempCalcs() { DestroyAll(); }

    // Empties every slot and makes n empty ones (none for n below 1).
    void AllocateRoomFor(int n);
    // Destroys every entry, the last slot first, and frees the slots.
    void DestroyAll();
    // Compiles the text (empty: the empty quoted text) into slot index, in place of what it
    // held; false, and nothing changed, for an index outside the slots. A text that does
    // not compile leaves the slot without formula and wrapper.
    bool SetAtIndex(const Quarn::unistring& text, const Quarn::HBSerialKey<5>& context,
                    const Quarn::DBFileUser& fileUser, Quarn::Locale locale, unsigned long options, int index);
    // The slot's formula and wrapper (no reference added), or null for an index outside
    // the slots, a slot never set, or a text that did not compile.
    Quarn::DBCalcFormula* GetFromIndex(int index) const;
    DBCalcWrapper* GetDBCalcWrapperFromIndex(int index) const;
    int GetCount() const { return static_cast<int>(mSlots.size()); }

    class TempCalcFormula {
    public:
        TempCalcFormula(const Quarn::unistring& text, const Quarn::HBSerialKey<5>& context,
                        const Quarn::DBFileUser& fileUser, const Quarn::Locale& locale, unsigned long options);
        TempCalcFormula(const TempCalcFormula&) = delete;
        TempCalcFormula& operator=(const TempCalcFormula&) = delete;
        ~TempCalcFormula();

        std::unique_ptr<Quarn::HBTempPosition> mPosition;
        Quarn::RefCountedObjPtr<Quarn::DBCalcFormula> mFormula;
        Quarn::RefCountedObjPtr<DBCalcWrapper> mWrapper;
        bool mCompiled = false;
    };

private:
    std::vector<std::unique_ptr<TempCalcFormula>> mSlots;
};

}  // namespace QXChart
