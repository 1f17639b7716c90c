/*
 * Finds the font for a file's character style, first in a small process-wide cache, then by
 * offering the matching entries of the file's font catalog one by one to the virtual lookup by
 * name. That lookup finds nothing in the base class, so an installed service supplies fonts by
 * overriding it. Installing swaps an atomic pointer and then empties the cache, whose methods each
 * lock one mutex.
 */
#include "Charting/Utils/FontServices.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "Support/Runtime/RefCountedObj.h"

namespace QXChart {
namespace {

std::atomic<IFontServices*>& Installed() {
    static std::atomic<IFontServices*> installed{nullptr};
    return installed;
}

}  // namespace

struct FontCache::Impl {
    struct Entry {
        const Quarn::DBFileUser* fileUser;
        int16_t fontId;
        uint16_t face;
        std::shared_ptr<IFont> font;
    };
    // Mutable so that the const size() can lock it.
    mutable std::mutex mutex;
    std::list<Entry> entries;  // most recently used first
};

FontCache FontCache::gFontCache;
FontCache::FontCache() : mImpl(std::make_unique<Impl>()) {}
// Defined after Impl, because unique_ptr needs the complete type to delete it.
FontCache::~FontCache() = default;

std::shared_ptr<IFont> FontCache::find(const Quarn::DBFileUser* fileUser, const Quarn::CharacterStyle& style) {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    auto& entries = mImpl->entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->fileUser == fileUser && it->fontId == style.mFont && it->face == style.mFace) {
            // Splicing relinks the node without copying it, so the hit is now the front entry. The
            // returned shared_ptr is copied while the lock is still held.
            entries.splice(entries.begin(), entries, it);
            return entries.front().font;
        }
    }
    return nullptr;
}

// Makes room first: with ten entries the oldest goes, and the new one brings the count back to
// ten. Equal keys are not looked for, so two threads that miss together both add; find then meets
// the newer entry first and the other ages out.
void FontCache::add(const Quarn::DBFileUser* fileUser, const Quarn::CharacterStyle& style, std::shared_ptr<IFont> font) {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    auto& entries = mImpl->entries;
    while (entries.size() >= kCapacity) entries.pop_back();
    entries.push_front({fileUser, style.mFont, style.mFace, std::move(font)});
}

void FontCache::clear() {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    mImpl->entries.clear();
}

size_t FontCache::size() const {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    return mImpl->entries.size();
}

std::shared_ptr<IFont> IFontServices::GetFont(const Quarn::unistring&, unsigned char, unsigned short,
                                              unsigned short) const {
    return nullptr;
}

std::shared_ptr<IFont> IFontServices::GetFont(const Quarn::DBFileUser& fileUser, Quarn::CharacterStyle style) const {
    if (std::shared_ptr<IFont> cached = FontCache::gFontCache.find(&fileUser, style)) return cached;
    Quarn::RefCountedObjPtr<Quarn::DBFontCatalog> catalog(fileUser.GetFontCatalog());
    if (!catalog) return nullptr;
    std::unique_ptr<Quarn::DBMemberTypedIterator<Quarn::DBFontEntry>> entries(catalog->MakeFontIterator());
    if (!entries) return nullptr;
    while (entries->Next(1)) {
        const Quarn::DBFontEntry* entry = entries->Current();
        // The style's id is compared as unsigned, so an mFont of -1 matches the id 65535.
        if (!entry || int(entry->GetFontId()) != int(uint16_t(style.mFont))) continue;
        uint8_t codeSet = 9;
        // Set again on failure, in case the call changed the value before it failed.
        if (!entry->GetCodeSet(codeSet)) codeSet = 9;
        // A size of zero or less asks for 12 points.
        const unsigned short size = style.mSize > 0 ? static_cast<unsigned short>(style.mSize) : 12;
        std::shared_ptr<IFont> font = GetFont(entry->GetName(), codeSet, style.mFace, size);
        // A null answer moves on to the next entry with the same id. A search that finds nothing
        // is not cached, so the next request walks the catalog again.
        if (font) {
            FontCache::gFontCache.add(&fileUser, style, font);
            return font;
        }
    }
    return nullptr;
}

IFontServices& FontServicesFactory::GetFontServices() {
    if (IFontServices* services = Installed().load()) return *services;
    static IFontServices none;  // finds no font
    return none;
}

void FontServicesFactory::Install(IFontServices* services) {
    Installed().store(services);
    FontCache::gFontCache.clear();  // fonts of other services are not these services' answers
}

}  // namespace QXChart
