// Single-owner pointer for heap objects that are not windows.
//
// orvAutoPtrBase<T, Policy> holds at most one object and releases it through
// its deletion policy when it is reset, freed or destroyed. Holders are never
// copied: an owner keeps one as a member or a static.
#pragma once

#include <wx/debug.h>

// Default deletion policy: plain delete (through the virtual destructor
// where T has one).
template <class T>
struct DestructDelete {
    static void Release(T* p) { delete p; }
};

// Deletion policy for arrays allocated with new[].
template <class T>
struct DestructDeleteArray {
    static void Release(T* p) { delete[] p; }
};

template <class T, class Policy = DestructDelete<T>>
class orvAutoPtrBase {
public:
    explicit orvAutoPtrBase(T* p = nullptr) : m_p(p) {}
    ~orvAutoPtrBase() { Free(); }

    orvAutoPtrBase(const orvAutoPtrBase&) = delete;
    orvAutoPtrBase& operator=(const orvAutoPtrBase&) = delete;

    // Releases the held object (if any), then holds p.
    void Reset(T* p)
    {
        T* old = m_p;
        m_p = p;
        if (old)
            Policy::Release(old);
    }

    void Free() { Reset(nullptr); }

    T* Get() const { return m_p; }

    T& operator*() const
    {
        wxASSERT(m_p != 0);
        return *m_p;
    }

    T* operator->() const
    {
        wxASSERT(m_p != 0);
        return m_p;
    }

private:
    T* m_p;
};
