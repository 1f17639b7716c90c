#include "Charting/Utils/FontServices.h"

#include <atomic>

namespace QXChart {
namespace {

// Stands in until font services are installed: it finds no font.
class NoFontServices final : public IFontServices {
public:
    std::shared_ptr<IFont> GetFont(const Quarn::DBFileUser&, Quarn::CharacterStyle) const override { return nullptr; }
};

std::atomic<IFontServices*>& Installed() {
    static std::atomic<IFontServices*> installed{nullptr};
    return installed;
}

}  // namespace

IFontServices& FontServicesFactory::GetFontServices() {
    if (IFontServices* services = Installed().load()) return *services;
    static NoFontServices none;
    return none;
}

void FontServicesFactory::Install(IFontServices* services) { Installed().store(services); }

}  // namespace QXChart
