// The files of a large table on arbitrary bytes: the input becomes either
// an index bucket file or a row file (chosen by its first byte), and a
// table is opened over it and read whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/directory.h"
#include "core/str.h"
#include "db/large_table.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

bool write_bytes(const char* path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// A private folder, made once. The process stays in its own working
// folder, where libFuzzer keeps the corpus folder it was given (make fuzz
// names it relative), and enters this one for each input only.
const char* scratch()
{
    static char folder[] = "/tmp/pbx_fuzz_large_table_XXXXXX";
    static const bool made = mkdtemp(folder) != nullptr;
    return made ? folder : nullptr;
}

void read_table(const uint8_t* data, size_t size)
{
    clear_directory(str("t"));
    mkdir("t", 0700);
    mkdir("t/index", 0700);
    const bool row_file = data[0] & 1;
    if (row_file) {
        // Row 1 exists through its bucket; its cells come from the input.
        const uint8_t bucket[] = {'c', 1, 'a', 'v', 0, 0, 0, 0, 'i', 0, 0, 0, 1, 0, 0, 0, 1};
        if (!write_bytes("t/index/0.bin", bucket, sizeof bucket) || !write_bytes("t/1.xml", data + 1, size - 1))
            return;
    } else if (!write_bytes("t/index/0.bin", data + 1, size - 1)) {
        return;
    }
    large_table t;
    t.add_column(str("a"), true);
    t.add_column(str("b"), false);
    t.add_column(str("_c"), true);
    t.open(str("t"));
    std::map<str, str> cells;
    for (int row = t.first(); row; row = t.next(row)) {
        t.get_row_map(row, cells);
        (void)t.row_id(row);
    }
    (void)t.index_json();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* folder = scratch();
    if (size < 1 || size > 1 << 16 || folder == nullptr)
        return 0;
    const int own_folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own_folder < 0)
        return 0;
    if (chdir(folder) == 0)
        read_table(data, size);
    if (fchdir(own_folder) != 0)
        abort();
    close(own_folder);
    return 0;
}
