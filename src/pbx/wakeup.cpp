// Placeholder; see wakeup.h and SEAMS.md.
#include "pbx/wakeup.h"

void load_wakeup_list()
{
}

void process_wakeup_elements()
{
}
