// Placeholder; see domain_state.h and SEAMS.md.
#include "pbx/domain_state.h"

str domain_state_document(int, bool, bool, bool, bool)
{
    return str("{\"action\":\"domain-state\",\"accounts\":[]}");
}
