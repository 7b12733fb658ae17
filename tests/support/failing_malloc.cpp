// Preloaded into a run of the program, makes one allocation fail as if
// memory had run out: QUILLON_FAILING_MALLOC=k fails the k-th call of
// malloc (from 1; 0 or unset: none). QUILLON_MALLOC_TALLY names a file
// that gets the number of calls made, at the end of the run. glibc only:
// the real allocator is reached through its own name for it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t n);

namespace {

std::atomic<long> calls{0};
long failing = 0;

[[gnu::constructor]] void readFailing() {
  if (const char* k = std::getenv("QUILLON_FAILING_MALLOC")) failing = std::atol(k);
}

[[gnu::destructor]] void writeTally() {
  const char* path = std::getenv("QUILLON_MALLOC_TALLY");
  if (!path) return;
  char figure[32];
  const int n = std::snprintf(figure, sizeof figure, "%ld", calls.load());
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (::write(fd, figure, static_cast<std::size_t>(n)) != n) errno = EIO;
  ::close(fd);
}

}  // namespace

extern "C" void* malloc(std::size_t n) {
  if (calls.fetch_add(1, std::memory_order_relaxed) + 1 == failing) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(n);
}
