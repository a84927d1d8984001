// Placeholder until the billing readouts exist; see usage_report.h.
#include "pbx/billing/usage_report.h"

str usage_json(int, int, int)
{
    return str("false");
}
