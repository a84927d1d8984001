#include "web/rest/session_info.h"

#include <string>

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_mail.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/locale.h"
#include "pbx/account/web_host.h"
#include "system/failover.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "system/startup_state.h"
#include "web/http/http_response.h"

namespace {

// The address-book integration's defaults when "cdav_scope" is empty.
const char* const default_cdav_scope = "https://www.googleapis.com/auth/carddav";
const char* const default_cdav_client_id = "pbx-carddav-client.apps.googleusercontent.com";
const char* const default_cdav_redirect = "urn:ietf:wg:oauth:2.0:oob";
// The CRM integration's client identifier.
const char* const crm_client_id = "pbx-crm-client";

// Members of one JSON object, in the order they are added. The answer is
// built for every request of a logged-in page: it goes into one plain
// buffer, and only texts that need escaping take the escaper.
class json_members {
public:
    json_members() { out.reserve(1024); }
    void text(const char* name, const str& value)
    {
        key(name);
        out.push_back('"');
        if (needs_escape(value)) {
            const str escaped = json_escape_string(value);
            out.append(escaped.data(), size_t(escaped.length()));
        } else {
            out.append(value.data(), size_t(value.length()));
        }
        out.push_back('"');
    }
    void flag(const char* name, bool value)
    {
        key(name);
        out.append(value ? "true" : "false");
    }
    void number(const char* name, int64_t value)
    {
        key(name);
        out.append(std::to_string(value));
    }
    str finish()
    {
        out.push_back('}');
        return str(out.data(), int(out.size()));
    }

private:
    void key(const char* name)
    {
        out.push_back(out.empty() ? '{' : ',');
        out.push_back('"');
        out.append(name);
        out.append("\":");
    }
    static bool needs_escape(const str& value)
    {
        const unsigned char* b = value.bytes();
        for (int i = 0; i < value.length(); i++)
            if (b[i] < 0x20 || b[i] >= 0x7f || b[i] == '"' || b[i] == '\\')
                return true;
        return false;
    }
    std::string out;
};

str setting_text(int index)
{
    return ctrl_read_registry(index);
}

str secure_port(const tcp_connection& c, int host_domain)
{
    if (c.is_tls)
        return str();
    const web_host link = get_web_host(host_domain);
    if (!link.scheme.equals("https"))
        return str();
    return link.port.is_empty() ? str("443") : link.port;
}

bool password_reset_available()
{
    const bool email = !setting_text(setting::email_smtp).is_empty() ||
                       setting_text(setting::email_global).equals("cloud");
    return email && has_email_accounts();
}

const char* type_of(int level)
{
    switch (level) {
    case web_level_administrator:
    case web_level_admin:
        return "admin";
    case web_level_domain:
        return "domain";
    case web_level_user:
        return "user";
    case web_level_login:
        return "";
    default:
        return "";
    }
}

str domain_cell(int domain, const str& column)
{
    return domain > 0 && tbl_domains.row_exists(domain) ? tbl_domains.get(domain, column) : str();
}

} // namespace

const char* platform_text()
{
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unix";
#endif
}

void answer_session_info(tcp_connection& c, const str& host)
{
    const int host_domain = find_domain(host);
    auto it = web_sessions.find(c.session_id);
    json_members m;
    if (it == web_sessions.end()) {
        m.text("lang", get_domain_web_language(host_domain));
        m.text("secure", secure_port(c, host_domain));
        m.text("app_store_link", setting_text(setting::app_store_link));
        m.text("app_store_link2", setting_text(setting::app_store_link2));
        m.flag("pwreset", password_reset_available());
        m.text("twostep", setting_text(setting::two_step_auth));
        http_send_response_nocache(c, 200, str("Ok"), str("application/json"), m.finish());
        return;
    }
    web_session& s = it->second;
    str& lang = s.value(str("lang"));
    if (lang.is_empty())
        lang = get_domain_web_language(host_domain);
    const int current = c.domain_id;
    const int login_domain = s.value(str("login_domain")).to_int();
    const bool current_exists = current > 0 && tbl_domains.row_exists(current);
    const str pinsize = domain_cell(login_domain, col::domains::mb_pinsize);

    m.text("lang", lang);
    m.text("secure", secure_port(c, host_domain));
    m.text("sysadr", setting_text(setting::sys_adr));
    m.text("type", str(type_of(s.level)));
    m.text("version", str(pbx_version));
    m.flag("superadmin", s.level == web_level_administrator);
    m.text("password_policy", setting_text(setting::password_policy));
    m.number("pinlength", pinsize.to_int() != 0 ? pinsize.to_int() : setting_text(setting::mb_pinsize).to_int());
    m.text("allow_empty_passwords", setting_text(setting::allow_empty_passwords));
    m.text("code_rec", domain_cell(current, col::domains::code_rec));
    m.flag("edit", s.value(str("editmode")).equals("true"));
    m.text("cuser", c.account_id ? get_account_name(c.account_id) : str());
    m.text("cdomain", current ? get_domain_name(current) : str());
    const int login_account = s.value(str("login_id")).to_int();
    m.text("luser", login_account ? get_account_name(login_account) : str());
    m.text("ldomain", login_domain ? get_domain_name(login_domain) : str());
    m.text("country", domain_cell(current, col::domains::country_code));
    m.text("area", domain_cell(current, col::domains::area_code));
    m.text("os", str(platform_text()));
    bool recording = true;
    if (current_exists) {
        const str enabled = tbl_domains.get(current, col::domains::rec_enabled);
        recording = enabled.is_empty() ? setting_text(setting::rec_default_enabled).equals("true")
                                       : enabled.equals("true");
    }
    m.flag("recording", recording);
    m.flag("teams", true);
    m.flag("hosted", true);
    m.flag("standby", is_failover_configured());
    const bool own_cdav = !setting_text(setting::cdav_scope).is_empty();
    m.text("cdav_scope", own_cdav ? setting_text(setting::cdav_scope) : str(default_cdav_scope));
    m.text("cdav_clientid", own_cdav ? setting_text(setting::cdav_clientid) : str(default_cdav_client_id));
    m.text("cdav_redirect", own_cdav ? setting_text(setting::cdav_redirect) : str(default_cdav_redirect));
    m.text("crm_public", domain_cell(current, col::domains::crm_public));
    m.text("zoho_client_id", str(crm_client_id));
    m.text("google_clientid", domain_cell(current, col::domains::google_client_id));
    m.number("duration", (s.expiry_timer.ms_left() + 500) / 1000);
    m.text("branding", setting_text(setting::app_icon));
    m.text("maxring", setting_text(setting::max_ring_duration));
    m.text("emergency", setting_text(setting::native911).equals("false") ? str()
                                                                          : domain_cell(login_domain, col::domains::e911));
    m.flag("pwreset", password_reset_available());
    m.text("twostep", setting_text(setting::two_step_auth));
    http_send_response_nocache(c, 200, str("Ok"), str("application/json"), m.finish());
}
