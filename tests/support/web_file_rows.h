#pragma once
// Web files for tests: a system-wide modified copy (a "webpages" row with
// neither domain nor account), which the web file store finds before any
// folder or built-in file. Control half, ctrl_run_mutex held.
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

// Puts the file in place of an earlier copy of the same name; returns its
// row.
inline int put_web_file(const str& name, const str& content)
{
    int row = tbl_webpages.find_first_2col(col::webpages::name, name, col::webpages::domain, str());
    if (row == 0)
        row = tbl_webpages.new_row(false);
    tbl_webpages.set(row, col::webpages::name, name, save::later);
    tbl_webpages.set(row, col::webpages::content, content, save::later);
    return row;
}
