#pragma once
// The former key files a phone's buttons are upgraded from ("buttons", one
// row a key, and "button_lists", the lists and whom they are given to),
// made empty with their columns in the folder the test stands in.
#include "core/str.h"
#include "db/table.h"

inline void open_former_button_files(table& keys, table& lists)
{
    for (const char* column : {"profile", "number", "type", "parameter", "label", "prefix"})
        keys.add_plain_column(str(column));
    for (const char* column : {"name", "domain", "user"})
        lists.add_plain_column(str(column));
    keys.open(str("buttons"));
    lists.open(str("button_lists"));
}
