#pragma once
// Removing accounts, aliases, domains, domain aliases and dial plans with
// everything that hangs on them, resetting an extension to a blank row, and
// switching accounts off and on. Each is a fixed cascade of table
// operations, file deletion requests and cache updates; rows already gone
// are skipped, so a cascade always runs to its end and reports nothing.
//
// Files are not removed here: each goes to the server half's media-file
// thread as a deletion request. A file name read from a table cell is
// requested only when it stays inside the working directory.
//
// Control half, ctrl_run_mutex held by the caller.
#include "core/str.h"

struct web_session;

// Account 0 (and below) does nothing.
void delete_user(int account);
// The last alias of an account takes the account with it; deleting the
// primary alias makes the account's lowest other alias the primary and
// moves the account into that alias's domain.
void delete_user_alias(int alias);
void delete_account_aliases(int account);

// Blank the extension row (the "users" row stays). With keep set, the SIP
// and web passwords, mailbox PIN, "euse" and, for a reset, "max_regs" (for
// a clean-up "ldap_pass") are written back afterwards. Only a reset drops
// the account's "cdre" records; only a clean-up empties its phones' buttons.
// The session (may be null) names who did it in the change log.
void reset_extension(int account, const web_session* session, bool keep);
void cleanup_extension(int account, const web_session* session, bool keep);

void delete_account_messages(int account);
// The recorded name, the personal greetings and every message.
void delete_account_recordings(int account);

// Account 0 does nothing. Disabling an extension drops its registrations.
void disable_user(int account);
void enable_user(int account);

// Leaves no row of the domain in any table (domain 0 does nothing): accounts whose every alias was
// in the domain go as well, including accounts left without any alias.
void delete_domain(int domain);
// Deleting the alias that carries the domain's name renames the domain to
// its lowest other alias, or deletes the domain when none is left.
void delete_domain_alias(int alias);

void delete_dial_plan(int plan);
void delete_dial_plan_entry(int entry);

// Requests the deletion of a file named by a table cell: nothing for an
// empty name; a name that is absolute, holds ".." or NUL is refused with a
// log line.
void delete_confined_media_file(int domain, const str& name);

// Requests the deletion of the file of a music-on-hold source of type
// "file" (a plain name lies in "audio_moh/"). by_system: the system
// administrator's removal, which takes any confined name. A domain's own
// removal (its administrator, or the domain's deletion) takes only a file
// of the upload folder, where the domain's uploads lie: the music of
// "audio_moh/" belongs to the installation and plays for every domain.
void delete_moh_source_file(int domain, const str& file, bool by_system);
