// Placeholder for the web language; see locale.h and SEAMS.md.
#include "pbx/locale.h"

str get_domain_web_language(int domain_row)
{
    (void)domain_row;
    return str("en");
}
