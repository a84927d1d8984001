// Placeholder; see certificates.h and SEAMS.md.
#include "system/certificates.h"

void load_certificates(bool)
{
}
