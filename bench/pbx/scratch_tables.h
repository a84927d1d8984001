#pragma once
// The tables of the account benchmarks, brought up once per process in a
// scratch folder of their own that is removed at exit: row files written
// while measuring land there, never in the tree.
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <unistd.h>

#include "db/schema.h"

inline char bench_scratch_folder[] = "/tmp/pbx_accounts_bench_XXXXXX";

inline int bench_remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

inline void bench_remove_scratch_folder()
{
    nftw(bench_scratch_folder, bench_remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

inline void enter_scratch_folder()
{
    static bool done = false;
    if (done)
        return;
    if (mkdtemp(bench_scratch_folder) == nullptr || chdir(bench_scratch_folder) != 0)
        std::abort();
    std::atexit(bench_remove_scratch_folder);
    init_tables();
    done = true;
}
