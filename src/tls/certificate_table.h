#pragma once
// The persistent form of the certificate store: the table "certificates",
// one row per entry with the columns "subject" (the name), "type" (the
// kind), "public" (the PEM chain) and "private" (the key text, empty for
// trusted certificates; stored encrypted). The store is rebuilt from it at
// every start, and administrative changes write both.
//
// Control side only, under ctrl_run_mutex, like the table and the store.
#include "core/str.h"

class certificate;

// Start-up: every row with a non-empty subject (blanks, tabs, CR and LF
// trimmed) is added to the store; rows with an empty subject are deleted.
// When no row could be stored, or reset is set, or the set of built-in
// certificates was never completed (no "seeded.txt" in the table's folder:
// a first start was killed while seeding), the built-in authorities are
// written: this system's device authority "Fenk Technology AG CA" as a
// "client" row, then the trusted intermediate, the public roots
// (add_builtin_cas) and the built-in root as "server" rows, each skipped
// when its subject has a row; the table is loaded again and "seeded.txt" is
// written. Once it is there, roots an operator deletes are not added back.
// Either way the DER subjects of the "client" rows stored become the
// client-certificate authorities (client_authorities.h).
void load_certificate_table(bool reset);

// A "server" row for the PEM authority certificate, under its subject's
// name values, unless a row has that subject.
void add_trusted_ca(const str& text);
// add_trusted_ca for each of builtin_root_cas, in order.
void add_builtin_cas();
// The client-certificate authorities anew from the "client" rows in the
// store (after an administrator's change of one).
void refresh_client_ca_names();

// An administrator's upload: true when the kind is one the server presents
// ("domain", "default"), which signs with the certificate's key, and the
// loaded certificate has no private key to match its public one.
bool certificate_lacks_presented_key(const str& kind, const certificate& loaded);
// The row an administrator's upload of (kind, subject name) writes, 0 when
// a new one is to be made: the row of that subject and kind, or for
// "default" the one default row whatever its name (the store keeps one).
int certificate_upload_row(const str& kind, const str& name);

// Administrative import: loads the texts; when they load and the subject has
// name values, writes the row for (subject, type) (created when missing,
// saved) and stores the entry under the same name; a "client" one names
// its subject as a client-certificate authority. Returns the stored copy,
// or an empty certificate.
certificate import_certificate(const str& type, const str& chain_text, const str& key_text);
// Deletes the rows of (kind, subject) and the store entry (and, for
// "client", the authority name).
void delete_certificate(const str& kind, const str& name);

// Makes the built-in root CA a "server" row and a store entry, once (the
// row is looked up by the subject "Tarvu Root CA"). Verification never
// trusts it all the same (builtin_certificates.h).
void install_root_ca_certificate();
