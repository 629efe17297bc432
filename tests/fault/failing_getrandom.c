/* Preloaded into the benchmark by a test: the system's random source fails, as it may on a
 * kernel without it. */
#include <errno.h>
#include <stddef.h>
#include <sys/types.h>

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  (void)buffer;
  (void)length;
  (void)flags;
  errno = ENOSYS;
  return -1;
}
