// The CardDAV client; see carddav_client.h.
#include "services/outside/carddav_client.h"

#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "pbx/account/accounts.h"
#include "services/outside/synced_contacts.h"
#include "services/outside/vcard.h"
#include "pbx/outside/xml_local_names.h"
#include "system/registry.h"
#include "core/url.h"

std::map<int, carddav_account> carddav_accounts;

namespace {

constexpr int token_refresh_margin_s = 10;
constexpr int initial_sync_delay_s = 5;
constexpr int periodic_sync_delay_s = 900;
// How often a principal may name another one before the search gives up.
constexpr int principal_hops = 3;
// The most cards one multiget asks for.
constexpr size_t multiget_batch = 100;

const char* const source = "carddav";

enum class dav_step { token, refresh, principal, home, sync, multiget };

struct pending_dav {
    int account = 0;
    dav_step step = dav_step::token;
    str url;
    int hops = 0;
    std::vector<str> hrefs;  // of a multiget
};
std::map<int64_t, pending_dav> pending;
int64_t next_request = 1;

void answer_arrived(const str& context, const str&, const str&, int status, const str& body, const http_headers&);

int log_domain(const carddav_account& link) { return link.domain.to_int(); }

carddav_account* link_of(int account)
{
    auto it = carddav_accounts.find(account);
    return it == carddav_accounts.end() ? nullptr : &it->second;
}

bool send(carddav_account& link, pending_dav request, const str& method, const str& body, const str& type,
          const str& depth, bool bearer)
{
    str scheme, host, path;
    split_url(request.url, scheme, host, path);
    if (host.is_empty()) {
        PBX_LOG_DOMAIN(fac_webclient, 3, log_domain(link), "CardDAV: %s is no http or https URL",
                       format_arg_str(request.url));
        return false;
    }
    http_headers headers;
    headers.add(str("Content-Type"), type);
    if (!depth.is_empty())
        headers.add(str("Depth"), depth);
    if (bearer)
        headers.add(str("Authorization"), str("Bearer ") + link.access_token, 1);
    const int64_t number = next_request++;
    pending[number] = request;
    // Token requests carry the client secret and the codes: no body in the
    // log, nor a query.
    const int query = path.find_char('?');
    if (!http_client_request_full(log_domain(link), str(number, 1), scheme, host, path, method, body, headers,
                                  answer_arrived, 15000, 30000, 1, true, false,
                                  query >= 0 ? path.left(query) : path)) {
        pending.erase(number);
        return false;
    }
    return true;
}

str form_field(const char* name, const str& value)
{
    return str(name) + str("=") + url_encode(value);
}

void sync_job(int account);
void refresh_job(int account);

void end_sync(carddav_account& link)
{
    link.syncing = false;
    const int account = link.account.to_int();
    link.periodic_sync.callback(job_queue, seconds_to_ns(periodic_sync_delay_s), callback_argument(sync_job, account));
    if (link.sync_again) {
        link.sync_again = false;
        carddav_sync_changes(link);
    }
}

void fail_sync(carddav_account& link, const char* what, int status)
{
    PBX_LOG_DOMAIN(fac_webclient, 3, log_domain(link), "CardDAV: %s of account %s failed (status %d)",
                   format_arg_cstr(what), format_arg_str(link.account), format_arg_int(status));
    end_sync(link);
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// ---- token answers ----

void tokens_arrived(carddav_account& link, const pending_dav& request, int status, const str& body)
{
    const char* what = request.step == dav_step::token ? "Token request" : "Token refresh";
    const json_value answer(body);
    const str access = json_get_string(answer, str("access_token"));
    if (!is_success(status) || access.is_empty()) {
        PBX_LOG_DOMAIN(fac_webclient, 3, log_domain(link), "CardDAV: %s of account %s failed (status %d)",
                       format_arg_cstr(what), format_arg_str(link.account), format_arg_int(status));
        // A refresh is tried again: the provider may only be away.
        if (request.step == dav_step::refresh)
            link.token_refresh.callback(job_queue, seconds_to_ns(60),
                                        callback_argument(refresh_job, link.account.to_int()));
        return;
    }
    link.access_token = access;
    const str refresh = json_get_string(answer, str("refresh_token"));
    if (!refresh.is_empty())
        link.refresh_token = refresh;
    auto lifetime = answer.members.find(str("expires_in"));
    int64_t seconds = 0;
    if (lifetime != answer.members.end()) {
        if (lifetime->second.kind == json_number)
            seconds = int64_t(lifetime->second.number);
        else if (lifetime->second.kind == json_string && lifetime->second.text.is_integer())
            seconds = lifetime->second.text.to_int64();
    }
    link.expires_in = str(seconds, 0);
    link.token_type = json_get_string(answer, str("token_type"));
    int64_t wait = seconds - token_refresh_margin_s;
    if (wait <= 0)
        wait = 60;
    if (wait > 86400 * 30)
        wait = 86400 * 30;
    const int account = link.account.to_int();
    link.token_refresh.callback(job_queue, seconds_to_ns(int32_t(wait)), callback_argument(refresh_job, account));
    PBX_LOG_DOMAIN(fac_webclient, 6, log_domain(link), "CardDAV: Account %s has a token for %d s",
                   format_arg_str(link.account), format_arg_int64(seconds));
    if (request.step == dav_step::token) {
        link.sync_token.clear();
        link.initial_sync.callback(job_queue, seconds_to_ns(initial_sync_delay_s),
                                   callback_argument(sync_job, account));
    }
}

// ---- address-book discovery ----

str principal_start(const carddav_account& link)
{
    str url = link.principal_url;
    while (url.right(1) == "/")
        url = url.left(url.length() - 1);
    if (!link.email.is_empty())
        url = url + str("/") + url_encode(link.email);
    return url + str("/");
}

void ask_principal(carddav_account& link, const str& url, int hops)
{
    pending_dav request;
    request.account = link.account.to_int();
    request.step = dav_step::principal;
    request.url = url;
    request.hops = hops;
    const str body("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                   "<d:propfind xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\"><d:prop>"
                   "<d:current-user-principal/><card:addressbook-home-set/></d:prop></d:propfind>");
    if (!send(link, request, str("PROPFIND"), body, str("application/xml; charset=utf-8"), str("0"), true))
        end_sync(link);
}

void ask_home(carddav_account& link, const str& url)
{
    pending_dav request;
    request.account = link.account.to_int();
    request.step = dav_step::home;
    request.url = url;
    const str body("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                   "<d:propfind xmlns:d=\"DAV:\" xmlns:cs=\"http://calendarserver.org/ns/\"><d:prop>"
                   "<d:resourcetype/><d:displayname/><cs:getctag/><d:sync-token/></d:prop></d:propfind>");
    if (!send(link, request, str("PROPFIND"), body, str("application/xml; charset=utf-8"), str("1"), true))
        end_sync(link);
}

void ask_changes(carddav_account& link)
{
    pending_dav request;
    request.account = link.account.to_int();
    request.step = dav_step::sync;
    request.url = link.addressbook_url;
    // RFC 6578 3.3: the report itself is of depth 0; sync-level 1 asks for
    // the collection's members.
    if (!send(link, request, str("REPORT"), carddav_sync_request(link.sync_token), str("application/xml; charset=utf-8"),
              str("0"), true))
        end_sync(link);
}

void principal_answered(carddav_account& link, const pending_dav& request, int status, const str& body)
{
    if (!is_success(status)) {
        fail_sync(link, "Principal search", status);
        return;
    }
    const str home = xml_local_text(xml_local_inner(body, "addressbook-home-set"), "href").trim(whitespace_str);
    if (!home.is_empty()) {
        ask_home(link, carddav_resolve(request.url, home));
        return;
    }
    const str principal =
        xml_local_text(xml_local_inner(body, "current-user-principal"), "href").trim(whitespace_str);
    const str next = principal.is_empty() ? str() : carddav_resolve(request.url, principal);
    if (next.is_empty() || next == request.url || request.hops >= principal_hops) {
        fail_sync(link, "Address-book search", status);
        return;
    }
    ask_principal(link, next, request.hops + 1);
}

void home_answered(carddav_account& link, const pending_dav& request, int status, const str& body)
{
    if (!is_success(status)) {
        fail_sync(link, "Address-book listing", status);
        return;
    }
    for (const str& response : xml_local_elements(body, "response")) {
        const str type = xml_local_inner(response, "resourcetype");
        if (xml_local_elements(type, "addressbook").empty())
            continue;
        link.addressbook_url = carddav_resolve(request.url, xml_local_text(response, "href").trim(whitespace_str));
        link.display_name = xml_local_text(response, "displayname");
        link.ctag = xml_local_text(response, "getctag");
        PBX_LOG_DOMAIN(fac_webclient, 6, log_domain(link), "CardDAV: Account %s uses the address book %s",
                       format_arg_str(link.account), format_arg_str(link.addressbook_url));
        ask_changes(link);
        return;
    }
    fail_sync(link, "Address-book search", status);
}

// ---- changes ----

void ask_cards(carddav_account& link, std::vector<str> hrefs)
{
    if (hrefs.empty()) {
        end_sync(link);
        return;
    }
    pending_dav request;
    request.account = link.account.to_int();
    request.step = dav_step::multiget;
    request.url = link.addressbook_url;
    const size_t now = hrefs.size() < multiget_batch ? hrefs.size() : multiget_batch;
    request.hrefs.assign(hrefs.begin() + long(now), hrefs.end());
    hrefs.resize(now);
    if (!send(link, request, str("REPORT"), carddav_multiget_request(hrefs), str("application/xml; charset=utf-8"),
              str("1"), true))
        end_sync(link);
}

// RFC 6578 3.5.2: a removed member comes with a status of its own and no
// properties.
bool is_removed(const str& response)
{
    return xml_local_elements(response, "propstat").empty() &&
           xml_local_inner(response, "status").find(str(" 404")) >= 0;
}

void changes_answered(carddav_account& link, int status, const str& body)
{
    const int account = link.account.to_int();
    if (!is_success(status)) {
        // RFC 6578 3.2: a token the server no longer takes; start anew.
        if ((status == 403 || status == 409 || status == 400) && !link.sync_token.is_empty() &&
            body.find(str("valid-sync-token")) >= 0) {
            PBX_LOG_DOMAIN(fac_webclient, 4, log_domain(link), "CardDAV: Sync token of account %s refused, starting over",
                           format_arg_str(link.account));
            link.sync_token.clear();
            link.known_contacts.clear();
            remove_synced_contacts(account, str(source), str());
            ask_changes(link);
            return;
        }
        fail_sync(link, "Synchronisation", status);
        return;
    }
    std::vector<str> wanted;
    for (const str& response : xml_local_elements(body, "response")) {
        const str href = xml_local_text(response, "href").trim(whitespace_str);
        if (href.is_empty() || href.right(1) == "/")
            continue;  // the collection itself
        if (is_removed(response)) {
            link.known_contacts.erase(href);
            remove_synced_contacts(account, str(source), href);
            continue;
        }
        const str etag = xml_local_text(response, "getetag").trim(whitespace_str);
        auto known = link.known_contacts.find(href);
        if (known != link.known_contacts.end() && !etag.is_empty() && known->second == etag)
            continue;
        wanted.push_back(href);
    }
    const str token = xml_local_text(body, "sync-token").trim(whitespace_str);
    if (!token.is_empty())
        link.sync_token = token;
    PBX_LOG_DOMAIN(fac_webclient, 7, log_domain(link), "CardDAV: %d changed cards for account %s",
                   format_arg_size(wanted.size()), format_arg_str(link.account));
    ask_cards(link, wanted);
}

void cards_answered(carddav_account& link, const pending_dav& request, int status, const str& body)
{
    if (!is_success(status)) {
        fail_sync(link, "Card request", status);
        return;
    }
    const int account = link.account.to_int();
    const int domain = log_domain(link);
    for (const str& response : xml_local_elements(body, "response")) {
        const str href = xml_local_text(response, "href").trim(whitespace_str);
        const str card = xml_local_text(response, "address-data");
        vcard_contact parsed;
        if (href.is_empty() || !parse_vcard(card, parsed)) {
            if (!href.is_empty())
                PBX_LOG_DOMAIN(fac_webclient, 5, domain, "CardDAV: %s holds no card", format_arg_str(href));
            continue;
        }
        synced_contact contact;
        contact.first = parsed.first;
        contact.last = parsed.last;
        contact.numbers = parsed.numbers;
        contact.mobiles = parsed.mobiles;
        if (store_synced_contact(domain, account, str(source), href, contact))
            link.known_contacts[href] = xml_local_text(response, "getetag").trim(whitespace_str);
    }
    ask_cards(link, request.hrefs);
}

void answer_arrived(const str& context, const str&, const str&, int status, const str& body, const http_headers&)
{
    auto found = pending.find(context.to_int64());
    if (found == pending.end())
        return;
    const pending_dav request = found->second;
    pending.erase(found);
    carddav_account* link = link_of(request.account);
    if (!link)
        return;  // logged out meanwhile
    switch (request.step) {
    case dav_step::token:
    case dav_step::refresh:
        tokens_arrived(*link, request, status, body);
        break;
    case dav_step::principal:
        principal_answered(*link, request, status, body);
        break;
    case dav_step::home:
        home_answered(*link, request, status, body);
        break;
    case dav_step::sync:
        changes_answered(*link, status, body);
        break;
    case dav_step::multiget:
        cards_answered(*link, request, status, body);
        break;
    default:
        PBX_LOG(fac_webclient, 1, "CardDAV: Answer to a request of unknown step %d", format_arg_int(int(request.step)));
        break;
    }
}

void post_tokens(carddav_account& link, dav_step step, const str& form)
{
    pending_dav request;
    request.account = link.account.to_int();
    request.step = step;
    request.url = carddav_urls().token_url;
    send(link, request, str("POST"), form, str("application/x-www-form-urlencoded"), str(), false);
}

void sync_job(int account)
{
    if (carddav_account* link = link_of(account))
        carddav_sync_changes(*link);
}

void refresh_job(int account)
{
    carddav_account* link = link_of(account);
    if (!link || link->refresh_token.is_empty())
        return;
    post_tokens(*link, dav_step::refresh,
                form_field("grant_type", str("refresh_token")) + str("&") +
                    form_field("refresh_token", link->refresh_token) + str("&") +
                    form_field("client_id", link->client_id) + str("&") +
                    form_field("client_secret", link->client_secret));
}

}  // namespace

carddav_service_urls& carddav_urls()
{
    static carddav_service_urls urls{str("https://oauth2.googleapis.com/token"),
                                     str("https://www.googleapis.com/carddav/v1/principals")};
    return urls;
}

carddav_account::carddav_account() : principal_url(carddav_urls().principal_url) {}

str carddav_sync_request(const str& sync_token)
{
    return format("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                  "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>%m</d:sync-token><d:sync-level>1</d:sync-level>"
                  "<d:prop><d:getetag/></d:prop></d:sync-collection>",
                  format_arg_str(sync_token));
}

str carddav_multiget_request(const std::vector<str>& hrefs)
{
    str out("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<card:addressbook-multiget xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\">"
            "<d:prop><d:getetag/><card:address-data/></d:prop>");
    for (const str& href : hrefs)
        out.append(format("<d:href>%m</d:href>", format_arg_str(href)));
    out.append(str("</card:addressbook-multiget>"));
    return out;
}

str carddav_resolve(const str& base_url, const str& href)
{
    if (href.left(7).to_lower() == "http://" || href.left(8).to_lower() == "https://")
        return href;
    str scheme, host, path;
    split_url(base_url, scheme, host, path);
    if (host.is_empty())
        return str();
    const str origin = scheme + str("://") + host;
    if (href.left(1) == "/")
        return origin + href;
    // Relative to the folder of the path asked.
    int last = path.length() - 1;
    while (last > 0 && path.at(last) != '/')
        last--;
    return origin + path.left(last + 1) + href;
}

void carddav_authorize(carddav_account& link, int domain, int account, const str& code)
{
    link.domain = str(domain, 0);
    link.account = str(account, 0);
    link.email = get_account_setting(account, "carddav_email");
    const str scope = ctrl_read_registry(setting::cdav_scope);
    link.scope = scope.is_empty() ? str("https://www.googleapis.com/auth/carddav") : scope;
    link.client_id = ctrl_read_registry(setting::cdav_clientid);
    link.client_secret = ctrl_read_registry(setting::cdav_clientsecret);
    const str redirect = ctrl_read_registry(setting::cdav_redirect);
    link.redirect_uri = scope.is_empty() || redirect.is_empty() ? str("urn:ietf:wg:oauth:2.0:oob") : redirect;
    PBX_LOG_DOMAIN(fac_webclient, 6, domain, "CardDAV: Authorizing account %d", format_arg_int(account));
    post_tokens(link, dav_step::token,
                form_field("grant_type", str("authorization_code")) + str("&") + form_field("code", code) +
                    str("&") + form_field("client_id", link.client_id) + str("&") +
                    form_field("client_secret", link.client_secret) + str("&") +
                    form_field("redirect_uri", link.redirect_uri));
}

void carddav_sync_changes(carddav_account& link)
{
    if (link.access_token.is_empty()) {
        PBX_LOG_DOMAIN(fac_webclient, 4, log_domain(link), "CardDAV: Account %s has no token yet, nothing synchronised",
                       format_arg_str(link.account));
        return;
    }
    if (link.syncing) {
        link.sync_again = true;
        return;
    }
    link.syncing = true;
    link.periodic_sync.clear();
    if (link.addressbook_url.is_empty())
        ask_principal(link, principal_start(link), 0);
    else
        ask_changes(link);
}
