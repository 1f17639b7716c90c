#pragma once
// An ordered list of colours: the colours of a fill or of a chart's colour set. Positions
// the list does not hold answer black.

#include <vector>

#include "Charting/Model/IModel.h"
#include "Support/Text/TextStyle.h"

namespace QXChart {

class IColorListModel : public IListModel {
public:
    virtual Quarn::CharacterStyle::Color Get(int index) const = 0;
    virtual Quarn::CharacterStyle::Color Remove(int index) = 0;
    virtual void Set(const Quarn::CharacterStyle::Color& color, int index) = 0;
    virtual void Insert(const Quarn::CharacterStyle::Color& color, int index) = 0;
    virtual void Append(const Quarn::CharacterStyle::Color& color) = 0;
};

// Black with the channel byte on: what a list answers for a position it does not hold.
inline constexpr Quarn::CharacterStyle::Color kNoColor{Quarn::CharacterStyle::kColor_Black};

class ColorListModel : public IColorListModel {
public:
    int Size() const override { return int(mColors.size()); }
    void Clear() override { mColors.clear(); }
    Quarn::CharacterStyle::Color Get(int index) const override;
    // Remove, Set and Insert act on held positions only: Insert cannot append.
    Quarn::CharacterStyle::Color Remove(int index) override;
    void Set(const Quarn::CharacterStyle::Color& color, int index) override;
    void Insert(const Quarn::CharacterStyle::Color& color, int index) override;
    void Append(const Quarn::CharacterStyle::Color& color) override { mColors.push_back(color); }

    void Copy(const IModel* other) override;
    IModel* Clone() const override;
    // The count, then the colours; a colour cut short, and all after it, are left out,
    // so a hostile count makes no more colours than the bytes hold.
    void Read(Quarn::SwapIStream& stream) override;
    void Write(Quarn::SwapOStream& stream) const override;
    // One child per colour, "#RRGGBB"; the channel byte is not kept.
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                     const Quarn::LayoutObjectListIter& objects) override;
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                   const Quarn::LayoutObjectListIter& objects) const override;

private:
    bool Holds(int index) const { return index >= 0 && index < Size(); }

    std::vector<Quarn::CharacterStyle::Color> mColors;
};

class NullColorListModel : public IColorListModel {
public:
    int Size() const override { return 0; }
    void Clear() override {}
    Quarn::CharacterStyle::Color Get(int) const override { return kNoColor; }
    Quarn::CharacterStyle::Color Remove(int) override { return kNoColor; }
    void Set(const Quarn::CharacterStyle::Color&, int) override {}
    void Insert(const Quarn::CharacterStyle::Color&, int) override {}
    void Append(const Quarn::CharacterStyle::Color&) override {}
    void Copy(const IModel*) override {}
    IModel* Clone() const override { return new NullColorListModel(); }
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
};

}  // namespace QXChart
