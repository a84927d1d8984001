#include "web/http/xml_actions.h"

#include "services/soap/soap_api.h"
#include "web/ajax_operations.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "core/encodings.h"
#include "core/codec.h"
#include "web/http/http_response.h"

namespace {

// The pages send "+" as it stands; their sloppy escapes are read as they
// always have been.
const url_decoding page_value_decoding{.plus_is_blank = false, .invalid = url_decoding::non_digit_is_32};

str get(const std::map<str, str>& p, const char* name)
{
    auto it = p.find(str(name));
    return it == p.end() ? str() : it->second;
}

void send_xml(tcp_connection& c, const str& body)
{
    http_send_response(c, 200, str("Ok"), str("text/xml"), body);
}

bool suggest(tcp_connection& c, const std::map<str, str>& p, const str& domain, web_session& s)
{
    struct kind {
        const char* name;
        str (*two)(const str&, const str&);
        str (*three)(const str&, const str&, const str&);
    };
    const kind kinds[] = {
        {"extension", xml_suggest_extension, nullptr},     {"autoattendant", xml_suggest_attendant, nullptr},
        {"conference", xml_suggest_conference, nullptr},   {"serviceflag", xml_suggest_service_flag, nullptr},
        {"ivr", xml_suggest_ivr_node, nullptr},            {"speed", xml_suggest_speed_codes, nullptr},
        {"adrbook", nullptr, xml_suggest_adrbook},    {"accounts", nullptr, xml_suggest_accounts},
    };
    for (const kind& k : kinds) {
        const str value = get(p, k.name);
        if (value.is_empty())
            continue;
        send_xml(c, k.two ? k.two(value, domain) : k.three(value, domain, s.value(str("id"))));
        return true;
    }
    return false;
}

} // namespace

std::map<str, str> ajax_parameters(const str& target)
{
    std::map<str, str> p;
    const int question = target.find_char('?');
    if (question < 0)
        return p;
    const str query = target.substr_from(question + 1);
    int start = 0;
    while (start <= query.length()) {
        int end = start;
        while (end < query.length() && query.at(end) != '&')
            end++;
        const str item = query.substr(start, end - start);
        start = end + 1;
        if (item.is_empty())
            continue;
        const int equals = item.find_char('=');
        const str name = equals >= 0 ? item.left(equals) : item;
        if (name.is_empty())
            continue;
        p[name] = equals >= 0 ? url_decode_form(item.substr_from(equals + 1), page_value_decoding) : str();
    }
    return p;
}

void ajax_request(tcp_connection& c, const str&, const str& body)
{
    if (!has_web_session(c))
        return;
    web_session& s = find_web_session(c);
    const str target = c.headers.word(1, str(" \r\n"));
    const std::map<str, str> p = ajax_parameters(target);
    const str action = get(p, "action");
    const str domain(c.domain_id, 0);
    if (action.equals("verify_agents")) {
        send_xml(c, xml_verify_agents(get(p, "accounts"), domain));
    } else if (action.equals("verify_extension")) {
        send_xml(c, xml_verify_extension(get(p, "extension"), domain));
    } else if (action.equals("verify_service_flag")) {
        send_xml(c, xml_verify_service_flag(get(p, "service_flag"), domain));
    } else if (action.equals("search_suggest")) {
        suggest(c, p, domain, s);
    } else if (action.equals("acd_calls")) {
        const int queue = s.value(str("queue")).to_int();
        if (queue != 0) {
            send_xml(c, ajax_acd_calls(queue, s, get(p, "f"), get(p, "c"), get(p, "r"), get(p, "w")));
            refresh_web_session(c);
        }
    } else if (action.equals("csta")) {
        const str cmd = get(p, "cmd");
        if ((cmd.equals("MakeCall") || cmd.equals("ClearCall") || cmd.equals("DirectedPickup")) && !body.is_empty()) {
            int status = 200;
            str reason, answer;
            soap_receive_request(s, body, status, reason, answer);
            http_send_response(c, status, reason, str(soap_content_type), answer);
        }
    } else if (action.equals("get_user_id")) {
        send_xml(c, get_user_id_by_name(domain, get(p, "user")));
    } else if (action.equals("get_user_type")) {
        send_xml(c, get_user_type_by_name(domain, get(p, "user")));
    } else if (action.equals("load_template")) {
        const str d = get(p, "domain");
        const str u = get(p, "user");
        send_xml(c, xml_load_template(s, c.domain_id, d.is_empty() ? c.domain_id : d.to_int(),
                                      u.is_empty() ? s.value(str("id")).to_int() : u.to_int(), get(p, "page"),
                                      get(p, "default").equals("true"), get(p, "remove").equals("true")));
    } else if (action.equals("load_translation")) {
        send_xml(c, xml_load_translation(get(p, "page"), get(p, "default").equals("true"), get(p, "lang"), s.level));
    }
}
