// Placeholder of the trusted-certificate folder; see certificate_store.h and
// SEAMS.md.
#include "tls/certificate_store.h"

void load_trusted_certificates()
{
}
