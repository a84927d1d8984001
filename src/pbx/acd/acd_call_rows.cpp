// Placeholder (SEAMS.md): the ACD's page rows are not built yet.
#include "pbx/acd/acd_call_rows.h"

str format_acd_call_rows(int, int, const str&, const str&, const str&, bool)
{
    return str();
}
