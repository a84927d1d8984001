#include "core/memory_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/file.h"
#include "core/format.h"
#include "core/mutex.h"
#include "core/pool.h"
#include "core/str.h"

int32_t quick_dump_number = 1;

// The report line of one moment: the counts are read under the pool's
// lock. The files are written after it is released, since writing may log
// and the log takes its own lock, which is taken before the string mutex
// everywhere else.
static str report_now(const char* trace)
{
    string_mutex.lock(trace, 1);
    str report = str::get_meminfo();
    string_mutex.unlock(trace, 2);
    return report;
}

// Writes the whole buffer; a failure leaves a short file, which a dump
// tolerates (it is a picture for a developer, not state).
static void write_all(int fd, const unsigned char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return;
        p += w;
        n -= size_t(w);
    }
}

// Stands in a block's owner while the dump counts its ring.
static char dump_mark_byte;
static str* const dump_mark = reinterpret_cast<str*>(&dump_mark_byte);

void dump_everything()
{
    write_file(report_now("dump_everything"), str("dump/info.txt"));
    ::mkdir("dump", 0700);

    // Only system calls under the locks: no str is built, nothing is
    // allocated and nothing is logged while the blocks are walked, so no
    // other lock is taken here.
    string_lock_everything("dump_everything", 3);
    for (int k = 0; k < pool_class_count; k++) {
        const memory_pool& pool = size_class_table[k];
        const int32_t stride = pool.block_size + pool_header_size;
        for (pool_slab* slab = pool.slabs; slab; slab = slab->next_slab) {
            for (int32_t i = 0; i < pool.blocks_per_slab; i++) {
                pool_block* b = slab->block(i, stride);
                // A value alone in its ring gives its block back without any
                // lock, after swapping the block's owner for null; marking the
                // owner first makes that swap fail, so the value waits for its
                // ring's lock (held here) and stays alive while it is counted.
                // A block just taken from a thread's cache may get its owner
                // while this runs; that owner is a value being built.
                str* owner = __atomic_load_n(&b->owner, __ATOMIC_RELAXED);
                if (!owner || !__atomic_compare_exchange_n(&b->owner, &owner, dump_mark, false, __ATOMIC_ACQUIRE,
                                                           __ATOMIC_RELAXED))
                    continue;
                int lowest = 0, highest = 0;
                int members = str::count_references_nolock(*owner, lowest, highest);
                __atomic_store_n(&b->owner, owner, __ATOMIC_RELEASE);
                char name[96];
                std::snprintf(name, sizeof name, "dump/s%p-%02d-%03d-%03d.bin", static_cast<void*>(b), members,
                              lowest, highest);
                int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd < 0)
                    continue;
                write_all(fd, b->bytes(), size_t(b->capacity > 0 ? b->capacity : 0));
                ::close(fd);
            }
        }
    }
    string_unlock_everything("dump_everything", 4);
}

void quick_dump()
{
    str report = report_now("quick_dump");
    int number = __atomic_fetch_add(&quick_dump_number, 1, __ATOMIC_RELAXED);
    write_file(report, format("dump/quickinfo_%d.txt", format_arg_int(number)));
}
