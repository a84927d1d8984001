#pragma once
// Emptying a folder tree. Paths are str values (not NUL-terminated); no
// state, no lock.
#include "core/str.h"

// Deletes every file in the folder and, recursively, in each subfolder
// whose name does not begin with "."; the folders themselves stay. A file
// that cannot be removed is left without a message; a missing folder has
// nothing to delete. Symbolic links are removed as links and never
// followed, so nothing outside the tree is touched, and the walk stops at
// directory_max_depth levels.
void clear_directory(const str& path);

constexpr int directory_max_depth = 32;
