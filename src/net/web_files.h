#pragma once
// The web file store: every file that the web server, the REST interface,
// provisioning, the e-mail templates and the scripts serve or read is found
// here by a relative name ("cdr.htm", "helplinks.txt"), from the most
// specific source to the most general:
//   1. modified copies, rows of the table "webpages": the account's, the
//      domain's, then the system's;
//   2. files in five folders (admin, user, PnP, JS, e-mail), as far as the
//      setting http_content allows ("none": not at all; "all": the
//      subfolders of the domain and of the account first; anything else:
//      the folders themselves);
//   3. the built-in files of the program data file (net/data_file.h).
// Nothing is cached: every lookup reads the table, the disk and the
// dictionary afresh.
//
// Paths: a name is used on disk only when is_safe_path accepts it, and a
// domain or account name only when it is one safe path component; anything
// else is never looked up on disk (the table and the dictionary are still
// searched).
//
// Concurrency: control work under ctrl_run_mutex, which get_file2 and
// delete_file assert; disk reads happen in the calling thread.
#include <map>

#include "core/str.h"

// Version tags by number, next to web_version_tag (net/data_file.h); filled
// and read by the web interface and the system administration.
extern std::map<int, str> domain_version_tags;
extern std::map<int, str> user_version_tags;

// The content of the file and, in date, its date text (an HTTP date,
// "Fri, 18 Mar 2022 14:08:09 GMT"): the modification time of a file on disk, the program's
// build time for a built-in file, the stored timestamp of a modified copy.
// Empty content and date when nothing has the name. domain and account are
// row numbers, 0 for none.
str get_file2(const str& name, str& date, int domain, int account);
// The same without a leading UTF-8 byte order mark (one is removed).
str get_file(const str& name, str& date, int domain, int account);
// The content without one leading UTF-8 byte order mark, as get_file gives
// it, for a file read from disk directly.
str without_bom(const str& content);
str get_file(const str& name);
// The content that applies when the caller's own modified copy is left
// aside: the domain's copy, the system's (only for a domain), the folders,
// the dictionary (without a byte order mark); logs "Web Server: Default
// file %s not found" and returns "" when nothing has it.
str get_default_file(const str& name, int domain);
// Deletes one modified copy: the account's when it has one, else the
// domain's (for an account of a domain too), else the system's (domain 0).
void delete_file(const str& name, int domain, int account);
// Whether the domain has its own modified copy of the file.
bool has_domain_file(const str& name, int domain);

// Whether a relative name may be appended to a folder: after trimming
// blanks, tabs, CR and LF it is not empty, does not start with "/", "\" or
// ".", holds no "..", no NUL and nothing after a ":".
bool is_safe_path(const str& name);

// The first folder (admin, user, PnP, JS, e-mail) that holds a non-empty
// file at the relative path gives content and date; false (outputs
// untouched) when none does. name is the file's name for the log line;
// domain is used for logging only.
bool load_from_folders(int domain, const str& path, const str& name, str& date, str& content);

// The folders; a path that does not end in a separator gets one ("\" when
// it holds a backslash, else "/"). Defaults: "pbxwebai/", "vizori/",
// "pnp/", "js/", "email/".
void set_admin_dir(const str& path);
void set_user_dir(const str& path);
void set_pnp_dir(const str& path);
void set_js_dir(const str& path);
void set_email_dir(const str& path);
str get_admin_dir();
str get_user_dir();
str get_pnp_dir();
str get_js_dir();
str get_email_dir();

// The HTTP date of the build of this program ("Fri, 18 Mar 2022 14:08:09
// GMT").
str program_build_date();
