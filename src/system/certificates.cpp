// Placeholder; see certificates.h and SEAMS.md.
#include "system/certificates.h"

#include "tls/certificate_table.h"

void load_certificates(bool force)
{
    load_certificate_table(force);
}
