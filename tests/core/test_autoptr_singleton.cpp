// The owning pointer and the lazily created singletons.
#include "core/autoptr.h"
#include "core/common.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts constructions and destructions of its objects.
struct Tracked {
    static std::atomic<int> created;
    static std::atomic<int> destroyed;
    Tracked() { ++created; }
    virtual ~Tracked() { ++destroyed; }
};
std::atomic<int> Tracked::created{0};
std::atomic<int> Tracked::destroyed{0};

struct Derived : Tracked {
    static std::atomic<int> derivedDestroyed;
    ~Derived() override { ++derivedDestroyed; }
};
std::atomic<int> Derived::derivedDestroyed{0};

// A service whose construction is slow, so that racing first calls overlap.
struct SlowService {
    static std::atomic<int> constructed;
    static std::atomic<int> deleted;
    SlowService()
    {
        ++constructed;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~SlowService() { ++deleted; }
};
std::atomic<int> SlowService::constructed{0};
std::atomic<int> SlowService::deleted{0};

struct ThrowingService {
    static std::atomic<int> attempts;
    ThrowingService()
    {
        if (++attempts == 1)
            throw 42;
    }
};
std::atomic<int> ThrowingService::attempts{0};

// The counters are static and shared by every test in the process, so each test that checks them
// must zero them first.
void ResetCounts()
{
    Tracked::created = Tracked::destroyed = Derived::derivedDestroyed = 0;
}

}  // namespace

TEST(AutoPtr, OwnsResetsAndFrees)
{
    ResetCounts();
    {
        orvAutoPtrBase<Tracked> p(new Tracked);
        Tracked* first = p.Get();
        // Reset deletes the held object before taking the new one, so destroyed is already 1 here.
        p.Reset(new Derived);  // the old object goes first
        EXPECT_EQ(Tracked::destroyed, 1);
        EXPECT_NE(p.Get(), first);
        // Freeing the Derived also runs the Tracked destructor, which brings destroyed to 2.
        p.Free();
        // Deleted through the virtual destructor.
        EXPECT_EQ(Derived::derivedDestroyed, 1);
        EXPECT_EQ(p.Get(), nullptr);
        p.Free();  // empty: nothing happens
        EXPECT_EQ(Tracked::destroyed, 2);
        // This third object is left held for the scope's end. Three were created because the
        // Derived counts through its base constructor.
        p.Reset(new Tracked);
    }
    // The destructor releases what is held.
    EXPECT_EQ(Tracked::created, 3);
    EXPECT_EQ(Tracked::destroyed, 3);
}

TEST(AutoPtr, ArrayPolicyAndDereference)
{
    // With the array policy, the held pointer is freed as an array. Dereferencing reads element 0.
    orvAutoPtrBase<int, DestructDeleteArray<int>> buf(new int[4]{1, 2, 3, 4});
    EXPECT_EQ(*buf, 1);
    EXPECT_EQ(buf.Get()[3], 4);
    buf.Reset(new int[1]{7});
    EXPECT_EQ(*buf, 7);
}

TEST(Singleton, RacingFirstCallsGetOneInstance)
{
    // Both counters are zeroed so the counts below reflect only this test.
    SlowService::constructed = SlowService::deleted = 0;
    std::vector<SlowService*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // The 50 ms sleep in the constructor keeps the first thread inside construction while the
    // others call Instance. A single construction therefore shows that they waited for that object
    // and did not build their own.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = orvSingleton<SlowService>::Instance(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(SlowService::constructed, 1);
    for (SlowService* p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(orvSingleton<SlowService>::Peek(), seen[0]);

    // Destroy twice deletes once; a later Instance makes a new object.
    orvSingleton<SlowService>::Destroy();
    orvSingleton<SlowService>::Destroy();
    EXPECT_EQ(SlowService::deleted, 1);
    EXPECT_EQ(orvSingleton<SlowService>::Peek(), nullptr);
    // After Destroy, Instance builds a fresh object, so constructed goes from 1 to 2.
    orvSingleton<SlowService>::Instance();
    EXPECT_EQ(SlowService::constructed, 2);
    orvSingleton<SlowService>::Destroy();
    EXPECT_EQ(SlowService::deleted, 2);
}

TEST(Singleton, DestroyOfNeverCreatedClassDoesNothing)
{
    struct NeverMade {
        // A local type whose constructor flags a failure, so any construction by Destroy or Peek
        // would fail the test.
        NeverMade() { ADD_FAILURE() << "must not be constructed"; }
    };
    orvSingleton<NeverMade>::Destroy();
    EXPECT_EQ(orvSingleton<NeverMade>::Peek(), nullptr);
}

TEST(Singleton, FactoryFailureLeavesNoInstanceAndReleasesTheLock)
{
    ThrowingService::attempts = 0;
    // The first construction throws 42. A null Peek afterwards shows that no pointer was kept from
    // the failed attempt.
    EXPECT_ANY_THROW(orvSingleton<ThrowingService>::Instance());
    EXPECT_EQ(orvSingleton<ThrowingService>::Peek(), nullptr);
    // The lock was left: another thread can create it now.
    ThrowingService* made = nullptr;
    // The call runs on another thread, where a lock still held by the failed call would keep
    // Instance from returning. The second attempt succeeds, bringing attempts to 2.
    std::thread t([&made] { made = orvSingleton<ThrowingService>::Instance(); });
    t.join();
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(ThrowingService::attempts, 2);
    // Destroyed so that no instance outlives this test.
    orvSingleton<ThrowingService>::Destroy();
}
