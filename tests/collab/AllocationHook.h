// Staged allocation failure for the in-process tests: operator new fails while armed.
#pragma once
#include <cstddef>

namespace alloc_hook {
// From the call on, the first `skip` allocations succeed and every later one fails, until Disarm.
void FailAfter(long skip);
// From the call on, the allocation after the first `skip` fails and the others succeed.
void FailOnce(long skip);
void Disarm();
// Allocations counted while counting is on (failed ones included).
void StartCounting();
long StopCounting();
}  // namespace alloc_hook

// Arms the hook for a scope.
class ScopedAllocationFailure {
 public:
  explicit ScopedAllocationFailure(long skip = 0) { alloc_hook::FailAfter(skip); }
  ~ScopedAllocationFailure() { alloc_hook::Disarm(); }
  ScopedAllocationFailure(const ScopedAllocationFailure &) = delete;
  ScopedAllocationFailure &operator=(const ScopedAllocationFailure &) = delete;
};

// Fails one allocation in a scope: the one after the first `skip`.
class ScopedSingleAllocationFailure {
 public:
  explicit ScopedSingleAllocationFailure(long skip) { alloc_hook::FailOnce(skip); }
  ~ScopedSingleAllocationFailure() { alloc_hook::Disarm(); }
  ScopedSingleAllocationFailure(const ScopedSingleAllocationFailure &) = delete;
  ScopedSingleAllocationFailure &operator=(const ScopedSingleAllocationFailure &) = delete;
};
