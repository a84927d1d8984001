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
// a first start was killed while seeding), the built-in trusted
// certificates (the trusted intermediate, the public roots, the built-in
// root) are written as "server" rows, each skipped when its subject has a
// row, the table is loaded again and "seeded.txt" is written. Once it is
// there, roots an operator deletes are not added back.
void load_certificate_table(bool reset);

// Administrative import: loads the texts; when they load and the subject has
// name values, writes the row for (subject, type) (created when missing,
// saved) and stores the entry under the same name. Returns the stored copy,
// or an empty certificate.
certificate import_certificate(const str& type, const str& chain_text, const str& key_text);
// Deletes the rows of (kind, subject) and the store entry.
void delete_certificate(const str& kind, const str& name);

// Makes the built-in root CA a "server" row and a store entry, once (the
// row is looked up by the subject "Tarvu Root CA"). Verification never
// trusts it all the same (builtin_certificates.h).
void install_root_ca_certificate();
