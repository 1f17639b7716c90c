#pragma once
// Tokens over UTF-16 text, as the XML service delivers it, with their UTF-8 forms made on
// demand. A token names the service that issued it; every operation checks that first.
#include <functional>
#include <vector>

#include "OOXML/OOXMLParsing/OOXMLTokenService.h"

namespace QXXMLAdapt {

class TokenService;

struct TextTokenData {
    TokenService* service = nullptr;
    bool disposable = false;  // made for the reader, freed with DisposeToken
    const unsigned short* text = nullptr;
    int length = 0;  // code units, or -1: NUL-terminated
    bool ownsText = false;
    char* utf8 = nullptr;  // made on first demand: in place when short, else on the heap
    char utf8InPlace[40];

    TextTokenData() = default;
    TextTokenData(TokenService* owner, const unsigned short* units, int count)
        : service(owner), text(units), length(count) {}
    TextTokenData(const TextTokenData&) = delete;
    TextTokenData& operator=(const TextTokenData&) = delete;
    ~TextTokenData();

    bool operator==(const TextTokenData& other) const;
    // The UTF-8 form, or null when it cannot be made.
    const char* UTF8();
};

struct TextTokenListData {
    TokenService* service;
    const std::vector<const unsigned short*>& items;
    unsigned long count;
    // The UTF-8 form per item, on first demand. An element's list lives for one event:
    // the forms of a short list, and short forms, are kept in the list itself, so the
    // common start tag asks nothing of the heap.
    char* slotsInPlace[16] = {};
    std::vector<char*> slotsOnHeap;  // for a longer list
    char inPlace[256];
    size_t inPlaceUsed = 0;

    TextTokenListData(TokenService* owner, const std::vector<const unsigned short*>& list)
        : service(owner), items(list), count(static_cast<unsigned long>(list.size())) {}
    TextTokenListData(const TextTokenListData&) = delete;
    TextTokenListData& operator=(const TextTokenListData&) = delete;
    ~TextTokenListData();
    // The UTF-8 form of an item, made now; null when it cannot be made.
    char* Convert(const unsigned short* text);
    bool InPlace(const char* form) const {
        return !std::less<const char*>()(form, inPlace) && std::less<const char*>()(form, inPlace + sizeof inPlace);
    }
    // The slots, count of them; null when they cannot be had.
    char** Slots();
};

inline OpaqueTextToken* AsToken(TextTokenData* data) { return reinterpret_cast<OpaqueTextToken*>(data); }
inline OpaqueTextTokenList* AsList(TextTokenListData* data) { return reinterpret_cast<OpaqueTextTokenList*>(data); }

class TokenService : public OOXMLTokenService {
public:
    int PreferredInputKind() override { return kOOXMLTextKindUTF16; }
    int PreferredOutputKind() override { return kOOXMLTextKindUTF8; }
    bool CanCreateFrom(int kind) override { return kind == kOOXMLTextKindUTF8 || kind == kOOXMLTextKindUTF16; }
    bool CanConvertTo(int kind) override { return kind == kOOXMLTextKindUTF8 || kind == kOOXMLTextKindUTF16; }
    OpaqueTextToken* CreateToken(int kind, void const* text, int length, bool borrow) override;
    bool DisposeToken(OpaqueTextToken* token) override;
    bool EqualToken(OpaqueTextToken* a, OpaqueTextToken* b) override;
    unsigned long CopyText(OpaqueTextToken* token, int kind, void* buffer, unsigned long size) override;
    char const* GetUTF8CStr(OpaqueTextToken* token) override;
    unsigned long CountItemsInList(OpaqueTextTokenList* list) override;
    OpaqueTextToken* CreateTokenFromItemAtIndex(OpaqueTextTokenList* list, unsigned long index) override;
    bool EqualTokenAtIndex(OpaqueTextTokenList* list, unsigned long index, OpaqueTextToken* token) override;
    char const* GetUTF8CStrFromItemAtIndex(OpaqueTextTokenList* list, unsigned long index) override;

private:
    // The token's data when this service issued it, else null. A token carries its
    // service as its first field; a foreign pointer is recognised by that field alone.
    TextTokenData* Own(OpaqueTextToken* token);
    TextTokenListData* Own(OpaqueTextTokenList* list);
};

}  // namespace QXXMLAdapt
