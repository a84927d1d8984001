// Placeholder; see call_not_available.h and SEAMS.md.
#include "script/call_not_available.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

call_not_available_record call_not_available_seam;

void script_call_not_available_event(int call_row, int account)
{
    call_not_available_seam.events++;
    call_not_available_seam.last_account = account;
    call_not_available_seam.last_from = tbl_cobjs.get(call_row, col::cobjs::from);
    call_not_available_seam.last_to = tbl_cobjs.get(call_row, col::cobjs::to);
}
