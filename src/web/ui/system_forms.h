#pragma once
// The form kinds that change the system or a whole domain: configuration
// restore, plug-and-play parameters, certificates, page templates, a
// domain's settings, the domain an administrator works on, log clearing,
// the test e-mail and a trunk's registration.
//
// post_file has matched the key field and its dispatch permission; each
// function makes the checks of its own kind and ignores a post that fails
// them (logged where a reason helps), never answering the browser itself;
// the configuration restore alone answers a refused archive with its reason,
// since the page cannot otherwise learn that nothing was restored.
//
// Control main thread, ctrl_run_mutex held.
#include <map>

#include "core/str.h"

class tcp_connection;
struct web_session;

// "savetar": the archive in "tar" goes to the configuration restore. A
// refused restore is answered here (400 for a refused archive, 507 when the
// disk did not take it, the body the refusal's log line) and true returned;
// false leaves the answer to the form post: the page, as for any form.
bool post_config_restore(tcp_connection& connection, web_session& session);
// "savepnp": each field that names a "pnp_parms" row sets its value.
void save_pnp_parameters(const std::map<str, str>& fields);
// "importcert": the PEM chain and key become the certificate row and store
// entry of their subject and type; texts that do not load change nothing.
void import_certificate_form(const std::map<str, str>& fields);
// "deletecert": the "certificates" row and its store entry.
void delete_certificate_row(int row);
// "templates": the page's template of the connection's domain and account,
// for administrators and domain administrators, under a safe page name.
void store_page_template(tcp_connection& connection, web_session& session);
// "editdomain": the connection's domain's columns named by the fields, by
// an administrator of that domain; limits never, "ani" by permission.
void save_domain_form(tcp_connection& connection, web_session& session);
// "domaindel": the "domain_alias" row by number, or the alias of that name.
void delete_domain_alias_form(const str& value);
// "gotodomain": the session and the connection work on the domain named by
// number or name.
void go_to_domain(tcp_connection& connection, web_session& session, const str& value);
// "domainedit": the session edits the domain of that number.
void edit_domain(tcp_connection& connection, web_session& session, const str& value);
// "clearlog": the domain's log records when the session manages it, else
// the global ones.
void clear_log_form(web_session& session, const str& value);
// "testemail": a short text mail to the performance list's address.
void send_test_email();
// "trunkreg": the trunk of the connection's domain registers again.
void reregister_trunk_form(tcp_connection& connection, const str& value);
