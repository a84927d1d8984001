#pragma once
// A tar archive built in memory (ustar-compatible headers, regular files
// only), with a limit on its total size. No state beyond the object; no
// lock.
#include <vector>

#include "core/str.h"

struct tar_writer {
    int64_t limit = 64 * 1024 * 1024;  // total bytes the archive may reach
    int64_t size = 0;
    std::vector<str> blocks;
};

// Appends one file (header and content padded to 512 bytes); false and a
// log line when the archive would grow beyond its limit or the name does
// not fit the header's 100 bytes.
bool tar_add_file(tar_writer& tar, const str& name, const str& content);
// Appends the two zero blocks that end an archive and hands the blocks
// over as one text.
str tar_finish(tar_writer& tar);
