#pragma once
// How the part readers see every name and text of an XML part: as opaque tokens that only
// the issuing service reads. Tokens and lists handed to an event callback live for that
// callback only; a reader keeps a text by copying it or by making a token of its own.

// Text kinds a token is made from and copied out as.
inline constexpr int kOOXMLTextKindUTF8 = 0;
inline constexpr int kOOXMLTextKindUTF16 = 1;

// Handles; what they point to is the service's.
struct OpaqueTextToken;
// The attributes of one element: items alternate name, value in document order.
struct OpaqueTextTokenList;

class OOXMLTokenService {
public:
    virtual ~OOXMLTokenService() = default;
    virtual int PreferredInputKind() = 0;
    virtual int PreferredOutputKind() = 0;
    virtual bool CanCreateFrom(int kind) = 0;
    virtual bool CanConvertTo(int kind) = 0;
    // Length -1: NUL-terminated. With borrow a UTF-16 text is referred to, not copied, and
    // must outlive the token. Null for an unsupported kind.
    virtual OpaqueTextToken* CreateToken(int kind, void const* text, int length, bool borrow) = 0;
    // Frees a token the reader made; leaves a parser's token alone. False for a foreign or
    // null token.
    virtual bool DisposeToken(OpaqueTextToken* token) = 0;
    // Code unit by code unit, case sensitive.
    virtual bool EqualToken(OpaqueTextToken* a, OpaqueTextToken* b) = 0;
    // Copies the text out NUL-terminated, cut to the buffer (size in bytes); the units with
    // the terminator: what was copied, or what is needed without a buffer.
    virtual unsigned long CopyText(OpaqueTextToken* token, int kind, void* buffer, unsigned long size) = 0;
    // The text as UTF-8, owned by the token.
    virtual char const* GetUTF8CStr(OpaqueTextToken* token) = 0;
    virtual unsigned long CountItemsInList(OpaqueTextTokenList* list) = 0;
    virtual OpaqueTextToken* CreateTokenFromItemAtIndex(OpaqueTextTokenList* list, unsigned long index) = 0;
    virtual bool EqualTokenAtIndex(OpaqueTextTokenList* list, unsigned long index, OpaqueTextToken* token) = 0;
    // An item as UTF-8, owned by the list (valid during the callback).
    virtual char const* GetUTF8CStrFromItemAtIndex(OpaqueTextTokenList* list, unsigned long index) = 0;
};
