// CRM links; see crm_links.h.
#include "pbx/outside/crm_links.h"

#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "pbx/outside/xml_local_names.h"

namespace {

never_destroyed<std::map<str, crm_object>> links_storage;

const char* const login_path = "/services/Soap/u/34.0";

enum class crm_step { login, task };

// A request in flight: what it needs of its link, copied.
struct pending_crm {
    crm_step step = crm_step::login;
    crm_object link;
    bool logged_in_again = false;
};
std::map<int64_t, pending_crm> pending;
int64_t next_request = 1;

void answer_arrived(const str& context, const str&, const str&, int status, const str& body, const http_headers&);

int log_domain(const crm_object& link) { return link.domain.to_int(); }

// The https URL of the address, with the path given; "" for an address
// that is no https URL or host.
str https_url(const str& address, const str& path)
{
    str url = address.trim(whitespace_str);
    if (url.left(8).to_lower() != "https://") {
        if (url.find(str("://")) >= 0)
            return str();
        url = str("https://") + url;
    }
    while (url.length() > 8 && url.right(1) == "/")
        url = url.left(url.length() - 1);
    return url + path;
}

bool post(int64_t number, pending_crm& request, const str& url, const str& action, const str& body)
{
    str scheme, host, path;
    split_url(url, scheme, host, path);
    if (host.is_empty() || scheme != "https") {
        PBX_LOG_DOMAIN(fac_crm, 3, log_domain(request.link), "CRM: %s is no https address, nothing sent",
                       format_arg_str(request.link.address));
        return false;
    }
    http_headers headers;
    headers.add(str("Content-Type"), str("text/xml; charset=UTF-8"));
    headers.add(str("SOAPAction"), action);
    pending[number] = request;
    // The bodies carry the password or the session: they are not logged.
    if (!http_client_request_full(log_domain(request.link), str(number, 1), scheme, host, path, str("POST"), body,
                                  headers, answer_arrived, 15000, 15000, 1, true, false, path)) {
        pending.erase(number);
        return false;
    }
    return true;
}

bool send_login(pending_crm request)
{
    request.step = crm_step::login;
    const str url = https_url(request.link.address, str(login_path));
    if (url.is_empty()) {
        PBX_LOG_DOMAIN(fac_crm, 3, log_domain(request.link), "CRM: %s is no https address, nothing sent",
                       format_arg_str(request.link.address));
        return false;
    }
    PBX_LOG_DOMAIN(fac_crm, 7, log_domain(request.link), "CRM: Login of %s at %s", format_arg_str(request.link.user),
                   format_arg_str(url));
    return post(next_request++, request, url, str("login"),
                crm_login_envelope(request.link.user, request.link.password));
}

str task_description(const crm_object& link)
{
    str text = link.subject;
    if (!link.description.is_empty()) {
        if (!text.is_empty())
            text.append_char('\n');
        text.append(link.description);
    }
    return text;
}

bool send_task(pending_crm request)
{
    request.step = crm_step::task;
    PBX_LOG_DOMAIN(fac_crm, 7, log_domain(request.link), "CRM: Filing the %s call of %s",
                   format_arg_str(request.link.direction), format_arg_str(request.link.key));
    const str duration = request.link.duration.is_integer() ? request.link.duration : str("0");
    return post(next_request++, request, request.link.server_url, str("create"),
                crm_task_envelope(request.link.session_id, request.link.direction, task_description(request.link),
                                  duration));
}

bool is_invalid_session(int status, const str& body)
{
    return status == 500 && body.find(str("INVALID_SESSION_ID")) >= 0;
}

void login_answered(pending_crm& request, int status, const str& body)
{
    const int domain = log_domain(request.link);
    if (status < 200 || status > 299) {
        const str fault = xml_local_text(body, "faultstring");
        PBX_LOG_DOMAIN(fac_crm, 3, domain, "CRM: Login of %s failed with status %d %s",
                       format_arg_str(request.link.user), format_arg_int(status), format_arg_str(fault));
        return;
    }
    const str session = xml_local_text(body, "sessionId");
    const str server = xml_local_text(body, "serverUrl");
    str scheme, host, path;
    split_url(server, scheme, host, path);
    if (session.is_empty() || scheme != "https" || host.is_empty()) {
        PBX_LOG_DOMAIN(fac_crm, 3, domain, "CRM: Login answer of %s names no session and https server",
                       format_arg_str(request.link.user));
        return;
    }
    request.link.session_id = session;
    request.link.server_url = server;
    request.link.set_up = true;
    // The kept link gets the session, unless another login replaced the
    // credentials meanwhile.
    crm_object& kept = crm_links[request.link.key];
    if (kept.user.is_empty() || kept.user == request.link.user) {
        kept.key = request.link.key;
        kept.session_id = session;
        kept.server_url = server;
        kept.set_up = true;
    }
    PBX_LOG_DOMAIN(fac_crm, 7, domain, "CRM: %s logged in", format_arg_str(request.link.user));
    send_task(request);
}

void task_answered(pending_crm& request, int status, const str& body)
{
    const int domain = log_domain(request.link);
    if (is_invalid_session(status, body) && !request.logged_in_again) {
        PBX_LOG_DOMAIN(fac_crm, 5, domain, "CRM: Session of %s ended, logging in again",
                       format_arg_str(request.link.user));
        auto kept = crm_links.find(request.link.key);
        if (kept != crm_links.end() && kept->second.session_id == request.link.session_id) {
            kept->second.session_id.clear();
            kept->second.set_up = false;
        }
        request.logged_in_again = true;
        send_login(request);
        return;
    }
    if (status < 200 || status > 299 || xml_local_text(body, "success") != "true") {
        const str why = status >= 200 && status <= 299 ? xml_local_text(body, "message")
                                                       : xml_local_text(body, "faultstring");
        PBX_LOG_DOMAIN(fac_crm, 3, domain, "CRM: Call of %s not filed (status %d) %s",
                       format_arg_str(request.link.key), format_arg_int(status), format_arg_str(why));
        return;
    }
    PBX_LOG_DOMAIN(fac_crm, 5, domain, "CRM: Call of %s filed as task %s", format_arg_str(request.link.key),
                   format_arg_str(xml_local_text(body, "id")));
}

void answer_arrived(const str& context, const str&, const str&, int status, const str& body, const http_headers&)
{
    auto found = pending.find(context.to_int64());
    if (found == pending.end())
        return;
    pending_crm request = found->second;
    pending.erase(found);
    switch (request.step) {
    case crm_step::login:
        login_answered(request, status, body);
        break;
    case crm_step::task:
        task_answered(request, status, body);
        break;
    default:
        PBX_LOG(fac_crm, 1, "CRM: Answer to a request of unknown step %d", format_arg_int(int(request.step)));
        break;
    }
}

}  // namespace

std::map<str, crm_object>& crm_links = links_storage.value;

str crm_login_envelope(const str& user, const str& password)
{
    return format("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                  "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "xmlns:urn=\"urn:partner.soap.sforce.com\"><soapenv:Body><urn:login>"
                  "<urn:username>%m</urn:username><urn:password>%m</urn:password>"
                  "</urn:login></soapenv:Body></soapenv:Envelope>",
                  format_arg_str(user), format_arg_str(password));
}

str crm_task_envelope(const str& session_id, const str& direction, const str& description, const str& duration)
{
    return format("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                  "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "xmlns:urn=\"urn:partner.soap.sforce.com\" xmlns:urn1=\"urn:sobject.partner.soap.sforce.com\" "
                  "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                  "<soapenv:Header><urn:SessionHeader><urn:sessionId>%m</urn:sessionId></urn:SessionHeader>"
                  "</soapenv:Header><soapenv:Body><urn:create><urn:sObjects xsi:type=\"urn1:Task\">"
                  "<urn1:type>Task</urn1:type><urn1:Subject>%m Call</urn1:Subject>"
                  "<urn1:Description>%m</urn1:Description><urn1:TaskSubtype>Call</urn1:TaskSubtype>"
                  "<urn1:CallType>%m</urn1:CallType><urn1:CallDurationInSeconds>%m</urn1:CallDurationInSeconds>"
                  "<urn1:Status>Completed</urn1:Status></urn:sObjects></urn:create></soapenv:Body>"
                  "</soapenv:Envelope>",
                  format_arg_str(session_id), format_arg_str(direction), format_arg_str(description),
                  format_arg_str(direction), format_arg_str(duration));
}

void crm_login(crm_object& link, const str& domain, const str& account, const str& user, const str& password,
               const str& address, const str& subject, const str& description, const str& direction,
               const str& duration, const str& text, bool final, const str& kind)
{
    if (link.user != user || link.address != address) {
        // Other credentials or another CRM: the old session is not theirs.
        link.session_id.clear();
        link.server_url.clear();
        link.set_up = false;
    }
    link.domain = domain;
    link.account = account;
    link.user = user;
    link.password = password;
    link.address = address;
    link.subject = subject;
    link.description = description;
    link.direction = direction;
    link.duration = duration;
    link.text = text;
    link.final = final;
    link.kind = kind;
    if (link.key.is_empty())
        link.key = domain + str(":") + account;
    if (kind != "sf") {
        PBX_LOG_DOMAIN(fac_crm, 4, domain.to_int(),
                       "CRM: Kind %s of %s has no known interface, the %s call (%s) is not filed",
                       format_arg_str(kind), format_arg_str(link.key), format_arg_str(direction),
                       format_arg_str(duration));
        return;
    }
    if (pending.size() >= crm_max_pending) {
        PBX_LOG_DOMAIN(fac_crm, 2, domain.to_int(), "CRM: %d requests wait for an answer, the call of %s is not filed",
                       format_arg_size(pending.size()), format_arg_str(link.key));
        return;
    }
    pending_crm request;
    request.link = link;
    if (link.set_up && !link.session_id.is_empty() && !link.server_url.is_empty())
        send_task(request);
    else
        send_login(request);
}
