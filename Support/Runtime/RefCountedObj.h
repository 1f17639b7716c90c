#pragma once
// Intrusive reference counting for the engine's shared objects, and the atomic
// helpers on plain 32-bit integers used for counters and one-shot flags.

namespace Quarn {

// Each is one atomic read-modify-write with full ordering; they return the new value.
int AtomicCount32Add(int& value, int delta);
int AtomicCount32Inc(int& value);
int AtomicCount32Dec(int& value);
// Compare-and-swap 0 -> 1 (Set) or 1 -> 0 (Clear); true when this call changed the flag.
bool AtomicBool32Set(int& flag);
bool AtomicBool32Clear(int& flag);

// A shared object: created with no reference; the release that brings the count to 0
// deletes it, once, through the virtual destructor.
class RefCountedObj {
public:
    RefCountedObj() = default;
    RefCountedObj(const RefCountedObj&) : mAutoDelete(1), mRefCount(0) {}
    RefCountedObj& operator=(const RefCountedObj&) { return *this; }

    virtual int AddReference();
    virtual int RemoveReference();
    // A reference taken only from one already held elsewhere: false, and nothing taken,
    // while the count is 0 (never held, or its last release is deleting it). The count
    // moves from a value above 0 in one step, so a release racing it either sees the new
    // reference or this call sees 0.
    bool TryAddReference();
    virtual ~RefCountedObj() = default;

    int GetRefCount() const;

protected:
    int mAutoDelete = 1;
    int mRefCount = 0;
};

// Holder of one reference on a RefCountedObj (or a class derived from it).
template <class T>
class RefCountedObjPtr {
public:
    RefCountedObjPtr() = default;
    RefCountedObjPtr(T* p) : mPointee(p) {  // NOLINT: implicit by design, as raw pointers are handed in
        if (mPointee) mPointee->AddReference();
    }
    RefCountedObjPtr(const RefCountedObjPtr& other) : RefCountedObjPtr(other.mPointee) {}
    template <class U>
    RefCountedObjPtr(const RefCountedObjPtr<U>& other) : RefCountedObjPtr(other.Get()) {}
    ~RefCountedObjPtr() {
        if (mPointee) mPointee->RemoveReference();
    }

    RefCountedObjPtr& operator=(const RefCountedObjPtr& other) {
        Set(other.mPointee);
        return *this;
    }
    RefCountedObjPtr& operator=(T* p) {
        Set(p);
        return *this;
    }

    void Set(T* p) {
        if (p == mPointee) return;
        // The new reference is taken before the old one is dropped: releasing the old
        // pointee may release the last other reference to the new one.
        if (p) p->AddReference();
        T* old = mPointee;
        mPointee = p;
        if (old) old->RemoveReference();
    }

    T* Get() const { return mPointee; }
    T* operator->() const { return mPointee; }
    T& operator*() const { return *mPointee; }
    explicit operator bool() const { return mPointee != nullptr; }
    bool operator==(const RefCountedObjPtr& other) const { return mPointee == other.mPointee; }
    bool operator==(const T* p) const { return mPointee == p; }

private:
    T* mPointee = nullptr;
};

}  // namespace Quarn
