#include "tls/certificates.h"

#include "system/key_log.h"
#include "tls/builtin_certificates.h"
#include "tls/certificate_store.h"
#include "tls/certificate_table.h"
#include "tls/installation_certificates.h"

void load_certificates(bool force)
{
    // The built-in authorities are added only where their subject has no
    // row yet, so a forced reload adds none twice.
    load_certificate_table(force);
    start_key_log_file();
}

void reload_certificates_after_restore()
{
    certificate_store().clear();
    make_installation_certificates();
    load_default_certificates();
    load_certificate_table(false);
}
