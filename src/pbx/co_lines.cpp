#include "pbx/co_lines.h"

#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/dialog_state.h"

namespace {

// The line keys follow the dialog state of the line's own account.
void refresh_line_keys(int line)
{
    for (int account : tbl_users.find_all(col::users::id, str(line, 0)))
        if (tbl_users.get(account, col::users::type) == "colines")
            calculate_dialog_state(account);
}

}  // namespace

void seize_co_line(int line, int leg)
{
    // A line that is not there must not be created by the writes below.
    if (line <= 0 || leg <= 0 || !tbl_colines.row_exists(line))
        return;
    tbl_colines.set(line, col::colines::user, str(), false, false);
    tbl_colines.set(line, col::colines::ts, str(), false, false);
    tbl_colines.set(line, col::colines::leg, str(leg, 0), false, false);
    refresh_line_keys(line);
}

void release_co_line(int leg_row)
{
    if (leg_row <= 0)
        return;
    std::vector<int> lines;
    for (int line : tbl_colines.find_all(col::colines::leg, str(leg_row, 0)))
        lines.push_back(line);
    for (int line : lines) {
        tbl_colines.set(line, col::colines::user, str(), false, false);
        tbl_colines.set(line, col::colines::ts, str(), false, false);
        tbl_colines.set(line, col::colines::leg, str(), true, true);
        refresh_line_keys(line);
    }
}

// Placeholders until the line choice and the seize expiry are built.
void process_co_lines() {}
bool allocate_co_line(int, const str&, int& line, int, const str&, const name_addr&, const name_addr&)
{
    line = 0;
    return true;
}
bool check_co_line_seize(int) { return false; }
void clear_co_line_seize(int) {}
