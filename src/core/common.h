// Shared constants and the lazily created process-wide singleton.
//
// orvSingleton<T> gives a service class one instance, created on first use
// under the class's own lock and destroyed either explicitly (the
// application's exit order) or at process exit, whichever comes first.
#pragma once

#include <atomic>
#include <cstdlib>
#include <mutex>

// Text that the probes and lookups return when nothing is known.
#define ORV_NA_TEXT wxT("[N/A]")

template <class T>
class orvSingleton {
public:
    // The instance, created on the first call. The fast path reads the
    // pointer without the lock; the pointer is only ever stored under it.
    static T* Instance()
    {
        T* p = ms_instance.load(std::memory_order_acquire);
        if (p)
            return p;
        std::lock_guard<std::recursive_mutex> guard(Lock());
        p = ms_instance.load(std::memory_order_relaxed);
        if (!p) {
            p = Create();
            ms_instance.store(p, std::memory_order_release);
            RegisterAtExit();
        }
        return p;
    }

    // Deletes the instance if there is one and forgets it. Safe to call
    // more than once; a later Instance() creates a new object.
    static void Destroy()
    {
        if (!ms_instance.load(std::memory_order_acquire))
            return;
        std::lock_guard<std::recursive_mutex> guard(Lock());
        T* p = ms_instance.load(std::memory_order_relaxed);
        if (p) {
            delete p;
            ms_instance.store(nullptr, std::memory_order_release);
        }
    }

    // The instance without creating it (null when there is none).
    static T* Peek() { return ms_instance.load(std::memory_order_acquire); }

private:
    // Factory: a class may befriend orvSingleton to keep its constructor
    // private.
    static T* Create() { return new T(); }

    // The class's own lock. A function-local static is constructed on first
    // use and lives until after every at-exit handler registered later, so
    // Destroy() run at exit still finds it.
    static std::recursive_mutex& Lock()
    {
        static std::recursive_mutex lock;
        return lock;
    }

    static void RegisterAtExit()
    {
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit(&orvSingleton<T>::AtExit);
        }
    }

    static void AtExit() { Destroy(); }

    static std::atomic<T*> ms_instance;
};

template <class T>
std::atomic<T*> orvSingleton<T>::ms_instance{nullptr};
