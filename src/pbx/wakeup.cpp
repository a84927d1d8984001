// Placeholder; see wakeup.h and SEAMS.md.
#include "pbx/wakeup.h"

void load_wakeup_list()
{
}

void process_wakeup_elements()
{
}

wakeup_seam_record wakeup_seam;

void add_wakeup_element(int account, const str& kind, int64_t due_seconds, const str& value1, const str& value2)
{
    (void)kind;
    (void)value1;
    (void)value2;
    wakeup_seam.added++;
    wakeup_seam.last_account = account;
    wakeup_seam.last_due = due_seconds;
}

void remove_wakeup_elements(int account, const str& kind)
{
    (void)account;
    (void)kind;
    wakeup_seam.removed++;
}
