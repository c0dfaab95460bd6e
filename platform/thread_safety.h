// The lock rules of the threaded code, written so that clang checks them (-Wthread-safety,
// make tidy): a Mutex is a capability, data it guards says GUARDED_BY, a routine that needs
// it held says REQUIRES. Other compilers see plain declarations.
#pragma once
#include <pthread.h>

#if defined(__clang__)
#define KORVAN_TSA(x) __attribute__((x))
#else
#define KORVAN_TSA(x)
#endif

#define CAPABILITY(x) KORVAN_TSA(capability(x))
#define GUARDED_BY(x) KORVAN_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) KORVAN_TSA(pt_guarded_by(x))
#define REQUIRES(...) KORVAN_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KORVAN_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) KORVAN_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KORVAN_TSA(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KORVAN_TSA(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS KORVAN_TSA(no_thread_safety_analysis)

namespace korvan {

// A pthread mutex the analysis knows as a lock. Condition variables wait on native().
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { pthread_mutex_lock(&m_); }
  void unlock() RELEASE() { pthread_mutex_unlock(&m_); }
  // Tells the analysis that the lock is held where it cannot follow (the predicate of a
  // wait, called with the lock held); does nothing at run time.
  void held() const ASSERT_CAPABILITY(this) {}
  pthread_mutex_t* native() { return &m_; }

 private:
  pthread_mutex_t m_ = PTHREAD_MUTEX_INITIALIZER;
};

// Holds a Mutex for a scope.
class KORVAN_TSA(scoped_lockable) Hold {
 public:
  explicit Hold(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~Hold() RELEASE() { m_.unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  Mutex& m_;
};

}  // namespace korvan
