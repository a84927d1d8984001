// The code segment of the program in huge pages. See code_pages.h.
#include "system/code_pages.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

#ifndef MADV_COLLAPSE
constexpr int MADV_COLLAPSE = 25;
#endif

constexpr uintptr_t huge_page_bytes = uintptr_t(2) << 20;

struct code_range {
    uintptr_t start = 0;
    uintptr_t end = 0;
};

// The executable load segment of the main program (the first object the
// loader lists).
int find_code(dl_phdr_info* info, size_t, void* data)
{
    auto* range = static_cast<code_range*>(data);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
            range->start = info->dlpi_addr + segment.p_vaddr;
            range->end = range->start + segment.p_memsz;
            break;
        }
    }
    return 1;
}

}  // namespace

int map_code_in_huge_pages()
{
    code_range code;
    dl_iterate_phdr(find_code, &code);
    const uintptr_t from = (code.start + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
    const uintptr_t to = code.end & ~(huge_page_bytes - 1);
    if (code.start == 0 || to <= from)
        return 0;
    void* const at = reinterpret_cast<void*>(from);
    if (madvise(at, to - from, MADV_COLLAPSE) != 0) {
        // Pages of the file not yet written back (a program just built)
        // are not gathered: the file is written back, and asked once more.
        if (errno != EAGAIN)
            return 0;
        const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 0;
        const bool synced = fdatasync(fd) == 0;
        close(fd);
        if (!synced || madvise(at, to - from, MADV_COLLAPSE) != 0)
            return 0;
    }
    return int((to - from) >> 20);
}
