#pragma once
// The table "certificates" moved into the TLS certificate store, the trusted
// authorities and the TLS key-log file.
//
// Placeholder in part (SEAMS.md): the table is moved into the store and the
// key-log file started; the client-certificate authorities are not set.

// Start-up calls it with force off; a reload requested over REST with force
// on.
void load_certificates(bool force);
