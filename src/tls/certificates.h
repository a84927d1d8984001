#pragma once
// The table "certificates" moved into the TLS certificate store, the trusted
// authorities with the client-certificate authorities the certificate
// requests name (tls/certificate_table.h), and the TLS key-log file.

// Start-up calls it with force off; a reload requested over REST with force
// on.
void load_certificates(bool force);
