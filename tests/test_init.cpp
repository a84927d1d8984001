// Linked into every test binary. The process starts with locking switched
// off (start-up runs single-threaded until the threads are started); tests
// create threads at will, so they run with locking on from the first line.
#include "core/mutex.h"

namespace {
struct enable_locking {
    enable_locking() { locking_disabled = false; }
} enable_locking_at_start;
}
