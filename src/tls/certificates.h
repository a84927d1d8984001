#pragma once
// The table "certificates" moved into the TLS certificate store, the trusted
// authorities with the client-certificate authorities the certificate
// requests name (tls/certificate_table.h), and the TLS key-log file.

// Start-up calls it with force off; a reload requested over REST with force
// on.
void load_certificates(bool force);

// After a configuration restore has replaced the settings and the table:
// the store is made again as start-up makes it (the installation's own
// certificates, the default one, then every row of the table), so that a
// certificate the restored table lacks is no longer presented and one it
// holds is.
void reload_certificates_after_restore();
