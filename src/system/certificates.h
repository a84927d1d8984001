#pragma once
// The table "certificates" moved into the TLS certificate store, the trusted
// authorities and the TLS key-log file.
//
// Placeholder until that part of start-up is built (SEAMS.md): the table is
// moved into the store, nothing more.

// Start-up calls it with force off; a reload requested over REST with force
// on.
void load_certificates(bool force);
