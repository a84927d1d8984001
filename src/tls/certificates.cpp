#include "tls/certificates.h"

#include "system/key_log.h"
#include "tls/certificate_table.h"

void load_certificates(bool force)
{
    // The built-in authorities are added only where their subject has no
    // row yet, so a forced reload adds none twice.
    load_certificate_table(force);
    start_key_log_file();
}
