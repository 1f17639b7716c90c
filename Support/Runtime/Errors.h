#pragma once
// The engine's error value: a 16-bit code (0 is success) and, optionally, a piece of
// extended information shared by every copy of the error through a 16-bit index into
// one process-wide table.

#include <cstddef>
#include <cstdint>

#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class ExtendedError;

class Error {
public:
    Error(int code = 0) : mErrorCode(static_cast<int16_t>(code)) {}  // NOLINT: codes convert freely
    Error(const Error& other) : mErrorCode(other.mErrorCode) {
        if (other.mErrorIndex != 0) SetErrorIndexInternal(other.mErrorIndex);
    }
    Error& operator=(const Error& other) {
        if (this == &other) return *this;
        mErrorCode = other.mErrorCode;
        if (other.mErrorIndex != mErrorIndex) SetErrorIndexInternal(other.mErrorIndex);
        return *this;
    }
    // A moved error hands its information over without touching the table; the moved-from
    // error keeps its code and carries none.
    Error(Error&& other) noexcept : mErrorCode(other.mErrorCode), mErrorIndex(other.mErrorIndex) {
        other.mErrorIndex = 0;
    }
    Error& operator=(Error&& other) noexcept {
        if (this == &other) return *this;
        mErrorCode = other.mErrorCode;
        if (other.mErrorIndex != mErrorIndex) {
            if (mErrorIndex != 0) SetErrorIndexInternal(0);
            mErrorIndex = other.mErrorIndex;
            other.mErrorIndex = 0;
        }
        return *this;
    }
    ~Error() {
        if (mErrorIndex != 0) SetErrorIndexInternal(0);
    }

    // Makes this error carry a copy of the information, under a new index, with its code.
    void Set(const ExtendedError& info);
    // The attached information, or null. No reference is taken: valid while this error
    // keeps its index.
    ExtendedError* GetExtendedError() const;
    // Re-points this error to another entry of the table (0 detaches).
    void SetErrorIndexInternal(uint16_t index);

    int16_t Code() const { return mErrorCode; }
    uint16_t Index() const { return mErrorIndex; }
    operator int() const { return mErrorCode; }  // NOLINT: compared with codes everywhere

    int16_t mErrorCode = 0;
    uint16_t mErrorIndex = 0;
};

// Base of the extended information attached to an Error.
class ExtendedError : public RefCountedObj {
public:
    explicit ExtendedError(int code) : mCode(code) {}
    ~ExtendedError() override = default;
    // A heap copy of the most-derived kind, with reference count 0.
    virtual ExtendedError* MakePtr() const { return new ExtendedError(*this); }

    int mCode;         // the error code this information belongs to
    int mOrdinal = 0;  // meaning by kind: errno for file errors, failures for ErrorCount
};

// A 64-bit value describing the failure further (the file position or size for
// operating-system errors, with errno in the ordinal).
class ErrorDetail : public ExtendedError {
public:
    explicit ErrorDetail(int code = 0) : ExtendedError(code) {}
    ErrorDetail* MakePtr() const override { return new ErrorDetail(*this); }
    bool Retrieve(const Error& error);

    uint64_t mDetails = 0;
};

// Collects the codes of the steps of a batch operation: the last non-zero code and
// the number of failed steps.
class ErrorCount : public ExtendedError {
public:
    explicit ErrorCount(int code = 0) : ExtendedError(code) {}
    ErrorCount* MakePtr() const override { return new ErrorCount(*this); }
    bool Retrieve(const Error& error);
    ErrorCount& operator+=(int code) {
        if (code != 0) {
            mCode = code;
            ++mOrdinal;
        }
        return *this;
    }

    int mSecondCount = 0;
};

// Shows an error to the user; subclasses decide how. The base does nothing.
class InteractiveErrorHandler {
public:
    virtual ~InteractiveErrorHandler() = default;
    virtual void Process(Error&) {}
};

// Operating-system error numbers as engine codes. With a detail value, a non-zero result
// carries an ErrorDetail holding errno and the detail.
Error ConvertUnixError(int errorNumber);
Error ConvertUnixError(int errorNumber, uint64_t detail);

namespace ErrorTable {
// Calls visit(entry, context) under the table's mutex when the error carries information;
// answers visit's result, or false when nothing is attached.
bool Visit(const Error& error, bool (*visit)(const ExtendedError&, void*), void* context);
// Number of live entries in the table (for diagnostics and tests).
size_t LiveEntries();

// The Retrieve of every kind: copies the attached information into out when it is of
// out's kind (or derived from it); otherwise out is left as it was.
template <class Kind>
bool Retrieve(const Error& error, Kind& out) {
    Error hold(error);  // keeps the entry alive during the copy
    return Visit(
        hold,
        [](const ExtendedError& entry, void* context) {
            const Kind* kind = dynamic_cast<const Kind*>(&entry);
            if (!kind) return false;
            *static_cast<Kind*>(context) = *kind;  // the reference count is not copied
            return true;
        },
        &out);
}
}  // namespace ErrorTable

}  // namespace Quarn
