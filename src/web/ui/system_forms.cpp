// System and domain form kinds; see system_forms.h.
#include "web/ui/system_forms.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/web_files.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_emails.h"
#include "pbx/locale/date_formats.h"
#include "pbx/account/account_settings.h"
#include "pbx/number/renormalize_numbers.h"
#include "pbx/account/setting_values.h"
#include "server/srv_trunks.h"
#include "system/config_restore.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/system_log.h"
#include "tls/certificate.h"
#include "tls/certificate_store.h"
#include "tls/certificate_table.h"
#include "tls/x509.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "services/provisioning/description_files.h"
#include "web/http/http_response.h"
#include "web/rest/domain/domain_settings.h"
#include "web/rest/rest_router.h"
#include "web/ui/permissions.h"

namespace {

str field_of(const std::map<str, str>& fields, const char* name)
{
    auto it = fields.find(str(name));
    return it == fields.end() ? str() : it->second;
}

// The column a domain field names: the text between the first ":" and the
// next one, a run of colons counting as one; empty without a colon.
str column_of_field(const str& name)
{
    int at = name.find_char(':');
    if (at < 0)
        return str();
    while (name.at(at) == ':')
        at++;
    str rest = name.substr_from(at);
    const int end = rest.find_char(':');
    return end < 0 ? rest : rest.left(end);
}

bool is_domain_limit(const str& column)
{
    return column.equals("max_accounts") || column.equals("max_extensions") || column.equals("max_calls") ||
           column.equals("max_regs");
}

// The settings that the domain settings route keeps for the system
// administrator (the limits, the credit, the billing, the visibility ...).
bool is_reserved_domain_setting(const str& column)
{
    if (is_domain_limit(column))
        return true;
    for (const char* name : reserved_domain_settings())
        if (column.equals(name))
            return true;
    return false;
}

// A dial plan may be the domain's default only when it is the domain's own
// or a global one (empty: none).
bool is_plan_of_domain(const str& value, int domain)
{
    if (value.is_empty())
        return true;
    const int plan = value.to_int();
    if (plan <= 0 || !tbl_dial_plan.row_exists(plan))
        return false;
    const int owner = tbl_dial_plan.get(plan, col::dial_plan::domain).to_int();
    return owner == 0 || owner == domain || tbl_dial_plan.get(plan, col::dial_plan::global).equals("true");
}

// A primary name that another domain's alias carries would make both
// domains answer to it.
bool is_name_of_other_domain(const str& name, int domain)
{
    if (name.is_empty())
        return false;
    const int owner = find_domain_alias(name);
    return owner != 0 && owner != domain;
}

} // namespace

bool post_config_restore(tcp_connection& c, web_session&)
{
    const str archive = field_of(c.params, "tar");
    if (archive.is_empty())
        return false;
    const str notice = format("Restore config (%d bytes, session=%s)", format_arg_int(archive.length()),
                              format_arg_str(secret_fingerprint(c.session_id)));
    syslog_notice(notice);
    const restore_outcome outcome = restore_config_tar(archive);
    if (outcome.restored)
        return false;
    if (outcome.bad_archive)
        http_send_response_nocache(c, 400, str("Bad Request"), str("text/plain; charset=utf-8"), outcome.why);
    else
        http_send_response_nocache(c, 507, str("Insufficient Storage"), str("text/plain; charset=utf-8"), outcome.why);
    return true;
}

void save_pnp_parameters(const std::map<str, str>& fields)
{
    for (const auto& [name, value] : fields) {
        const int row = tbl_pnp_parms.find_first(col::pnp_parms::name, name);
        if (row)
            tbl_pnp_parms.set(row, col::pnp_parms::value, value, save::now);
    }
}

void import_certificate_form(const std::map<str, str>& fields)
{
    const str key = field_of(fields, "private");
    const str chain = field_of(fields, "public");
    const str type = field_of(fields, "type");
    certificate parsed;
    if (!parsed.load(str("default"), chain, key) || parsed.get_subject().is_empty()) {
        PBX_LOG(fac_webserver, 4, "Certificate import: the posted certificate or key could not be read");
        return;
    }
    if (certificate_lacks_presented_key(type, parsed)) {
        PBX_LOG(fac_webserver, 4, "Certificate import: a domain or default certificate needs its private key");
        return;
    }
    const str subject = x509_name_values(parsed.get_subject());
    if (subject.is_empty() || x509_common_name(parsed.get_subject()).is_empty()) {
        PBX_LOG(fac_webserver, 4, "Certificate import: the certificate has no common name");
        return;
    }
    int row = certificate_upload_row(type, subject);
    if (row == 0) {
        row = tbl_certificates.new_row(false);
        if (row == 0)
            return;
    }
    tbl_certificates.set(row, col::certificates::subject, subject, save::later);
    tbl_certificates.set(row, col::certificates::private_, key, save::later);
    tbl_certificates.set(row, col::certificates::public_, chain, save::later);
    tbl_certificates.set(row, col::certificates::type, type, save::now);
    add_certificate(type, subject, chain, key);
    if (type == "client")
        refresh_client_ca_names();
}

void delete_certificate_row(int row)
{
    if (row <= 0 || !tbl_certificates.row_exists(row))
        return;
    const str subject = tbl_certificates.get(row, col::certificates::subject);
    if (subject.is_empty())
        return;
    const str kind = tbl_certificates.get(row, col::certificates::type);
    remove_certificate(kind, subject);
    tbl_certificates.delete_row(row);
    if (kind == "client")
        refresh_client_ca_names();
}

void store_page_template(tcp_connection& c, web_session& s)
{
    const str content = field_of(c.params, "content");
    const str page = field_of(c.params, "page");
    if (!(is_admin_level(s) || s.level == web_level_domain) || page.is_empty())
        return;
    // The name keys a page file the web server reads back by path.
    if (!is_safe_path(page)) {
        PBX_LOG_DOMAIN(fac_webserver, 3, c.domain_id, "Template page name %s refused", format_arg_str(page));
        return;
    }
    const str domain_text = c.domain_id ? str(c.domain_id, 1) : str();
    const str account_text = c.account_id ? str(c.account_id, 1) : str();
    const str stamp = format_gmt_month_date(time_seconds());
    int row = tbl_webpages.find_first_3col(col::webpages::name, page, col::webpages::domain, domain_text,
                                           col::webpages::user, account_text);
    if (row) {
        tbl_webpages.set(row, col::webpages::timestamp, stamp, save::later);
        tbl_webpages.set(row, col::webpages::content, content, save::now);
    } else {
        row = tbl_webpages.new_row(false);
        if (row == 0)
            return;
        tbl_webpages.set(row, col::webpages::name, page, save::later);
        tbl_webpages.set(row, col::webpages::domain, domain_text, save::later);
        tbl_webpages.set(row, col::webpages::user, account_text, save::later);
        tbl_webpages.set(row, col::webpages::timestamp, stamp, save::later);
        tbl_webpages.set(row, col::webpages::original, get_default_file(page, c.domain_id), save::later);
        tbl_webpages.set(row, col::webpages::content, content, save::now);
    }
    load_area_codes(c.domain_id, page);
}

void save_domain_form(tcp_connection& c, web_session& s)
{
    const int domain = c.domain_id;
    if (domain <= 0 || !tbl_domains.row_exists(domain) || !is_domain_admin_of_connection(c))
        return;
    const bool may_set_ani = is_admin_level(s) || ctrl_read_registry(setting::ani_dom_admin).equals("true");
    bool changed = false;
    bool country_changed = false;
    for (const auto& [name, value] : c.params) {
        str column;
        if (name.equals("ani") && tbl_domains.column_index(name) >= 0) {
            if (!may_set_ani)
                continue;
            column = name;
        } else {
            const str inner = column_of_field(name);
            if (inner.is_empty() && tbl_domains.column_index(name) >= 0)
                column = name;
            else if (!inner.is_empty() && tbl_domains.column_index(inner) >= 0)
                column = inner;
            else
                continue;
            if (column.equals("ani") && !may_set_ani)
                continue;
            if (is_reserved_domain_setting(column) && (!is_admin_level(s) || is_domain_limit(column))) {
                if (!is_domain_limit(column))
                    PBX_LOG_DOMAIN(fac_webserver, 3, domain, "Domain setting %s is changed by system administrators only",
                                   format_arg_str(column));
                continue;
            }
        }
        if (column.equals("name") && is_name_of_other_domain(value, domain)) {
            PBX_LOG_DOMAIN(fac_webserver, 3, domain, "Domain name %s belongs to another domain",
                           format_arg_str(value));
            continue;
        }
        // The accounts' addresses are made from the name: one outside the
        // domain's own names reaches no domain.
        if (column.equals("name") && find_domain_alias(value) != domain) {
            PBX_LOG_DOMAIN(fac_webserver, 3, domain, "Domain name %s is none of the domain's names",
                           format_arg_str(value));
            continue;
        }
        if (column.equals("default_dialplan") && !is_plan_of_domain(value, domain)) {
            PBX_LOG_DOMAIN(fac_webserver, 3, domain, "Dial plan %s is not of this domain", format_arg_str(value));
            continue;
        }
        if (!setting_text_fits(column, value))
            continue;
        const str fault = setting_value_fault(setting_scope::domain, column, value);
        if (!fault.is_empty()) {
            PBX_LOG_DOMAIN(fac_webserver, 3, domain, "Domain setting %s not changed: %s", format_arg_str(column),
                           format_arg_str(fault));
            continue;
        }
        if (column.equals("country_code") && tbl_domains.get(domain, column) != value)
            country_changed = true;
        tbl_domains.set(domain, column, value, save::later);
        changed = true;
    }
    if (!changed)
        return;
    tbl_domains.save_row(domain, true);
    if (country_changed)
        renormalize_domain_numbers(domain, true);
}

// A name selects the alias row of that name; the domain number that
// find_domain would give is no alias row.
void delete_domain_alias_form(const str& value)
{
    const str text = value.trim(str(" \t\r\n"));
    bool number = !text.is_empty();
    for (int i = 0; i < text.length(); i++)
        number = number && text.at(i) >= '0' && text.at(i) <= '9';
    int row = number ? text.to_int() : tbl_domain_alias.find_first(col::domain_alias::name, text);
    if (!number && row == 0)
        row = tbl_domain_alias.find_first(col::domain_alias::name, text.to_lower());
    if (row <= 0 || !tbl_domain_alias.row_exists(row))
        return;
    delete_domain_alias(row);
}

void go_to_domain(tcp_connection& c, web_session& s, const str& value)
{
    int domain = value.to_int();
    if (domain <= 0 || !tbl_domains.row_exists(domain))
        domain = find_domain(value);
    if (domain <= 0 || !tbl_domains.row_exists(domain))
        return;
    s.value(str("domain")) = str(domain, 1);
    s.value(str("id")) = str();
    c.domain_id = domain;
}

void edit_domain(tcp_connection& c, web_session& s, const str& value)
{
    const int domain = value.to_int();
    s.value(str("domain")) = str(domain, 1);
    c.domain_id = domain;
    const str primary = tbl_domains.row_exists(domain) ? tbl_domains.get(domain, col::domains::name) : str();
    s.value(str("primary_name")) = primary;
    str aliases;
    for (int row : tbl_domain_alias.find_all(col::domain_alias::domain, str(domain, 1))) {
        const str name = tbl_domain_alias.get(row, col::domain_alias::name);
        if (name == primary)
            continue;
        if (!aliases.is_empty())
            aliases.append_cstr(" ");
        aliases = aliases + name;
    }
    s.value(str("alias_name")) = aliases;
}

void clear_log_form(web_session& s, const str& value)
{
    const int domain = value.to_int();
    if (domain > 0 && tbl_domains.row_exists(domain) && s.has_domain_access(domain))
        clear_domain_log(domain);
    else
        clear_log();
}

void send_test_email()
{
    send_text_email(ctrl_read_registry(setting::email_list_performance), str("Test"), str("This is a test email."),
                    str());
}

void reregister_trunk_form(tcp_connection& c, const str& value)
{
    const int trunk = value.to_int();
    if (trunk <= 0 || !tbl_trunks.row_exists(trunk) || !may_edit_trunks(c) ||
        tbl_trunks.get(trunk, col::trunks::domain).to_int() != c.domain_id)
        return;
    PBX_LOG_DOMAIN(fac_webserver, 2, c.domain_id, "Web interface triggered reregistration of trunk %d",
                   format_arg_int(trunk));
    reregister_trunk(str(trunk, 1));
}
