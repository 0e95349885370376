/*
 * Checks when counted objects die, when pooled ones are kept for reuse, and that the lock classes
 * report success. An object starts with a count of 0, and AddRef and Release return the new count.
 * When the last reference goes, a plain object is destroyed, while a pooled one returns to its
 * pool's free list and is reset before it is handed out again. The test classes count in their
 * destructors, so a test can see a destruction without touching the dead object. Those counters
 * are shared between tests, so each test that reads one sets it to zero first.
 */
#include "foundation/ref_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/lock.h"
#include "foundation/object_pool.h"

namespace rv {
namespace {

std::atomic<int> g_destroyed{0};

class Tracked : public CRefObject {
 public:
  ~Tracked() override { ++g_destroyed; }
};

// pool.get builds new objects by passing itself to this constructor. A null pool is allowed and
// makes the object behave like a plain counted one.
class Pooled : public CPooledObject {
 public:
  explicit Pooled(CObjectPool* pool) : CPooledObject(pool) {}
  ~Pooled() override { ++g_destroyed; }
  int useState = 0;

 protected:
  void resetForReuse() override { useState = 0; }
};

TEST(RefObjectTest, ReleaseOnFreshObjectDestroysIt) {
  g_destroyed = 0;
  auto* o = new Tracked;
  // The count is already 0 here, so Release must treat that as the last reference and return 0
  // rather than go negative.
  EXPECT_EQ(o->Release(), 0);
  EXPECT_EQ(g_destroyed.load(), 1);
}

TEST(RefObjectTest, TwoAddRefsTwoReleases) {
  g_destroyed = 0;
  auto* o = new Tracked;
  EXPECT_EQ(o->AddRef(), 1);
  EXPECT_EQ(o->AddRef(), 2);
  EXPECT_EQ(o->Release(), 1);
  EXPECT_EQ(g_destroyed.load(), 0);
  EXPECT_EQ(o->Release(), 0);
  EXPECT_EQ(g_destroyed.load(), 1);
}

TEST(RefObjectConcurrencyTest, ManyThreadsTakeAndRelease) {
  g_destroyed = 0;
  auto* o = new Tracked;
  // This reference keeps the count at 1 or more while the threads run. Without it, one thread's
  // Release could reach 0 and destroy the object under the others.
  o->AddRef();
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([o] {
      for (int i = 0; i < 5000; ++i) {
        o->AddRef();
        o->Release();
      }
    });
  for (auto& t : ts) t.join();
  // After 40,000 pairs of calls (8 threads, 5,000 rounds) only the first reference may remain; a
  // lost update would leave another number.
  EXPECT_EQ(o->refCount(), 1);
  EXPECT_EQ(o->Release(), 0);
  EXPECT_EQ(g_destroyed.load(), 1);
}

TEST(RefPtrTest, HoldsOneReference) {
  g_destroyed = 0;
  {
    // Taking a raw pointer adds a reference, so the count goes from 0 to 1, and the copy makes it
    // 2. Leaving the scope drops both and destroys the object once.
    RefPtr<Tracked> a(new Tracked);
    RefPtr<Tracked> b = a;  // NOLINT(performance-unnecessary-copy-initialization): the copy is the test
    EXPECT_EQ(a->refCount(), 2);
  }
  EXPECT_EQ(g_destroyed.load(), 1);
}

TEST(RefPtrTest, TakesAMadeObjectFromItsSingleOwnerAndSharesItAsABase) {
  g_destroyed = 0;
  {
    auto made = std::make_unique<Tracked>();
    // The unique_ptr must end up empty, or both pointers would delete the object.
    RefPtr<Tracked> held(std::move(made));
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(held->refCount(), 1);
    // The base pointer shares the same count, so the object outlives held.reset() below, which
    // only takes it from 2 to 1.
    RefPtr<CRefObject> base = held;
    EXPECT_EQ(held->refCount(), 2);
    EXPECT_EQ(base.get(), static_cast<CRefObject*>(held.get()));
    held.reset();
    EXPECT_EQ(g_destroyed.load(), 0) << "the base reference still holds it";
    EXPECT_TRUE(held == nullptr);
    EXPECT_FALSE(base == nullptr);
  }
  EXPECT_EQ(g_destroyed.load(), 1);
}

TEST(ObjectPoolTest, ReleasedObjectReturnsAndIsHandedOutAgain) {
  g_destroyed = 0;
  CObjectPool pool;
  Pooled* a = pool.get<Pooled>();
  a->AddRef();
  a->useState = 7;
  // Release returns 0 as for a destroyed object, but this one now waits in the pool. The pointer
  // is kept to compare addresses.
  EXPECT_EQ(a->Release(), 0);
  EXPECT_EQ(g_destroyed.load(), 0);
  EXPECT_EQ(pool.freeCount(), 1u);
  Pooled* again = pool.get<Pooled>();
  EXPECT_EQ(again, a);
  EXPECT_EQ(again->refCount(), 0);
  EXPECT_EQ(again->useState, 0);
  again->AddRef();
  again->Release();
}

TEST(ObjectPoolTest, FreeListIsFirstInFirstOut) {
  CObjectPool pool;
  Pooled* a = pool.get<Pooled>();
  Pooled* b = pool.get<Pooled>();
  ASSERT_NE(a, b);
  a->AddRef();
  b->AddRef();
  // Released a first, then b, and handed out in that order; a stack would give b first.
  a->Release();
  b->Release();
  EXPECT_EQ(pool.get<Pooled>(), a);
  EXPECT_EQ(pool.get<Pooled>(), b);
  // Objects from get have a count of 0, so they can go back with put directly. Otherwise the pool
  // would not destroy them at its end.
  pool.put(a);
  pool.put(b);
}

TEST(ObjectPoolTest, DestroyingPoolDestroysExactlyFreeObjects) {
  g_destroyed = 0;
  Pooled* inUse = nullptr;
  {
    CObjectPool pool;
    Pooled* a = pool.get<Pooled>();
    Pooled* b = pool.get<Pooled>();
    inUse = pool.get<Pooled>();
    a->AddRef();
    a->Release();
    b->AddRef();
    b->Release();
    // Keeps this object out of the free list when the pool ends, so only two of the three are
    // destroyed.
    inUse->AddRef();
  }
  EXPECT_EQ(g_destroyed.load(), 2);
  // The object still in use was not tracked by the pool; free it by hand.
  delete inUse;
}

TEST(ObjectPoolTest, ObjectWithoutPoolIsDestroyed) {
  g_destroyed = 0;
  auto* p = new Pooled(nullptr);
  p->AddRef();
  EXPECT_EQ(p->Release(), 0);
  EXPECT_EQ(g_destroyed.load(), 1);
}

// Counts the objects made and destroyed; `holder` marks the thread using it.
class Counted : public CPooledObject {
 public:
  explicit Counted(CObjectPool* pool) : CPooledObject(pool) { ++made; }
  ~Counted() override { ++destroyed; }
  static inline std::atomic<int> made{0};
  static inline std::atomic<int> destroyed{0};
  // 0 means no thread has it. resetForReuse sets it back, so a reused object starts unclaimed.
  std::atomic<int> holder{0};

 protected:
  void resetForReuse() override { holder = 0; }
};

// Each thread holds one object at a time, so the pool never needs more objects than there
// are threads: every one comes back, is handed to one thread at a time, and only the pool's
// end destroys them.
TEST(ObjectPoolConcurrencyTest, GetAndReleaseFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  Counted::made = 0;
  Counted::destroyed = 0;
  std::atomic<int> shared{0};
  {
    CObjectPool pool;
    std::vector<std::thread> ts;
    // Threads are numbered from 1, because 0 is the mark for a free object.
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&pool, &shared, me = t + 1] {
        for (int i = 0; i < kRounds; ++i) {
          Counted* p = pool.get<Counted>();
          // Set anew in each round, since a failed exchange overwrites it with the value it found.
          int none = 0;
          // Claims the object only if nobody holds it. Finding another thread's number means that
          // the pool gave it out twice.
          if (!p->holder.compare_exchange_strong(none, me)) ++shared;
          p->AddRef();
          // Catches a second thread that got the object after the claim, since the reset on reuse
          // would have changed holder. After the Release below, p may belong to another thread and
          // must not be touched.
          if (p->holder.load() != me) ++shared;
          p->Release();
        }
      });
    for (auto& t : ts) t.join();
    EXPECT_EQ(shared.load(), 0) << "an object was handed to two threads at once";
    EXPECT_GE(Counted::made.load(), 1);
    // 16,000 calls to get may create at most 8 objects, one for each thread.
    EXPECT_LE(Counted::made.load(), kThreads) << "released objects were not reused";
    EXPECT_EQ(Counted::destroyed.load(), 0) << "the pool destroyed objects it should keep";
    EXPECT_EQ(pool.freeCount(), static_cast<size_t>(Counted::made.load())) << "every object came back";
  }
  EXPECT_EQ(Counted::destroyed.load(), Counted::made.load());
}

// The null lock lives on the heap and ends through its last Release; the other is a local that
// takes no references.
TEST(LockObjectTest, NullAndCriticalSectionLocksReturnZero) {
  auto* n = new CNullLock;
  n->AddRef();
  EXPECT_EQ(n->lock(), 0);
  EXPECT_EQ(n->unlock(), 0);
  n->Release();
  CCriticalSectionLock c;
  EXPECT_EQ(c.lock(), 0);
  EXPECT_EQ(c.unlock(), 0);
}

}  // namespace
}  // namespace rv
