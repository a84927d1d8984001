// The action-URL sender; see action_urls.h.
#include "pbx/outside/action_urls.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/recent_list.h"
#include "core/xml.h"
#include "net/http_client.h"
#include "net/http_headers.h"
#include "net/http_message.h"
#include "core/url.h"

action_url_record action_url_calls;

namespace {

struct pending_request {
    action_url_callback callback = nullptr;
    str context;
};

// Completions by request number. The HTTP client ends every request it
// queued with exactly one answer (its own status when the server gave
// none), so each entry goes; a request it refused is taken out at once.
std::map<int64_t, pending_request>& pending()
{
    static auto* requests = new std::map<int64_t, pending_request>();
    return *requests;
}
int64_t next_request = 1;
constexpr size_t max_pending = 10000;

struct counters {
    int64_t sent = 0, ok = 0, failed = 0, timeout = 0, refused = 0;
} counts;

enum class body_encoding { none, json, xml, url };

bool is_name_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

str escape_value(const str& value, body_encoding encoding)
{
    switch (encoding) {
    case body_encoding::none:
        return value;
    case body_encoding::url:
        return url_encode(value);
    case body_encoding::xml:
        return xml_escape(value);
    case body_encoding::json:
        // The template writes the quotes: the value goes inside them.
        return json_escape_string(value);
    default:
        PBX_LOG(fac_app, 2, "Action URL: unknown body encoding %d", format_arg_int(int(encoding)));
        return url_encode(value);
    }
}

// One pass: text a variable inserts is not searched again.
str fill_variables(const str& text, const action_url_variables& variables, body_encoding encoding, bool one_line)
{
    str out;
    int i = 0;
    const int n = text.length();
    while (i < n) {
        const char c = text.at(i);
        if (c == '{') {
            int j = i + 1;
            while (j < n && is_name_byte(text.at(j)))
                j++;
            if (j < n && j > i + 1 && text.at(j) == '}') {
                auto found = variables.find(text.substr(i + 1, j - i - 1));
                if (found != variables.end()) {
                    str value = escape_value(found->second, encoding);
                    if (one_line) {
                        str flat;
                        for (int k = 0; k < value.length(); k++)
                            flat.append_char(value.at(k) == '\r' || value.at(k) == '\n' ? ' ' : value.at(k));
                        value = flat;
                    }
                    out.append(value);
                    i = j + 1;
                    continue;
                }
            }
        }
        out.append_char(c);
        i++;
    }
    return out;
}

bool has_line_break(const str& text) { return text.find_char('\r') >= 0 || text.find_char('\n') >= 0; }

// Credentials of a header never reach the log.
bool is_secret_header(const str& name)
{
    const str lower = name.to_lower();
    return http_header_is_secret(name) || lower.find(str("token")) >= 0 || lower.find(str("key")) >= 0 ||
           lower.find(str("secret")) >= 0 || lower.find(str("password")) >= 0;
}

// A member as text: strings as they are, numbers in decimal; "" otherwise.
str member_text(const json_value& object, const char* name)
{
    auto it = object.members.find(str(name));
    if (it == object.members.end())
        return str();
    if (it->second.kind == json_string)
        return it->second.text;
    if (it->second.kind == json_number)
        return str(int64_t(it->second.number), 0);
    return str();
}

int timeout_member(const json_value& object, const char* name)
{
    const str text = member_text(object, name).trim(whitespace_str);
    if (text.is_empty() || !text.is_integer())
        return 15000;
    const int64_t ms = text.to_int64();
    return int(ms < 100 ? 100 : ms > 120000 ? 120000 : ms);
}

str default_content_type(const str& body)
{
    const str start = body.trim(whitespace_str).left(1);
    if (start == "{" || start == "[")
        return str("application/json");
    if (start == "<")
        return str("text/xml");
    return str("application/x-www-form-urlencoded");
}

body_encoding encoding_for(const str& named, const str& content_type, bool& known)
{
    known = true;
    const str name = named.to_lower();
    if (name == "json")
        return body_encoding::json;
    if (name == "xml")
        return body_encoding::xml;
    if (name == "url")
        return body_encoding::url;
    if (name == "none")
        return body_encoding::none;
    if (!name.is_empty())
        known = false;
    const str type = content_type.to_lower();
    if (type.find(str("json")) >= 0)
        return body_encoding::json;
    if (type.find(str("xml")) >= 0)
        return body_encoding::xml;
    if (type.find(str("x-www-form-urlencoded")) >= 0)
        return body_encoding::url;
    return body_encoding::none;
}

bool finish_url(action_url_request& out, const char*& reason)
{
    str scheme, host, path;
    split_url(out.url, scheme, host, path);
    if (host.is_empty() || has_line_break(out.url) || out.url.find_char(' ') >= 0) {
        reason = "the URL is no http or https URL";
        return false;
    }
    return true;
}

void answer_arrived(const str& context, const str&, const str&, int status, const str& body, const http_headers&)
{
    auto found = pending().find(context.to_int64());
    if (found == pending().end())
        return;
    const pending_request request = found->second;
    pending().erase(found);
    if (status >= 200 && status <= 299) {
        counts.ok++;
    } else {
        counts.failed++;
        if (status == 408)
            counts.timeout++;
    }
    if (request.callback)
        request.callback(request.context, status, body);
}

}  // namespace

bool build_action_url_request(const str& description, const action_url_variables& variables,
                              action_url_request& out, const char*& reason)
{
    out = action_url_request();
    const str text = description.trim(whitespace_str);
    if (text.left(1) != "{") {
        out.url = fill_variables(text, variables, body_encoding::url, true);
        out.method = str("GET");
        return finish_url(out, reason);
    }
    const json_value parsed(text);
    if (parsed.kind != json_object) {
        reason = "the description is no JSON object";
        return false;
    }
    out.url = fill_variables(member_text(parsed, "url").trim(whitespace_str), variables, body_encoding::url, true);
    if (out.url.is_empty()) {
        reason = "the description names no URL";
        return false;
    }
    if (!finish_url(out, reason))
        return false;
    const str body_template = member_text(parsed, "body");
    out.content_type = member_text(parsed, "content-type").trim(whitespace_str);
    if (out.content_type.is_empty() && !body_template.is_empty())
        out.content_type = default_content_type(body_template);
    if (has_line_break(out.content_type)) {
        reason = "the content type holds a line break";
        return false;
    }
    bool known = true;
    const body_encoding encoding = encoding_for(member_text(parsed, "encoding"), out.content_type, known);
    if (!known) {
        reason = "the encoding is not json, xml, url or none";
        return false;
    }
    out.body = fill_variables(body_template, variables, encoding, false);
    out.method = member_text(parsed, "method").trim(whitespace_str).to_upper();
    if (out.method.is_empty())
        out.method = out.body.is_empty() ? str("GET") : str("POST");
    for (int i = 0; i < out.method.length(); i++)
        if (out.method.at(i) < 'A' || out.method.at(i) > 'Z') {
            reason = "the method is no word";
            return false;
        }
    out.connect_timeout_ms = timeout_member(parsed, "contimeout");
    out.read_timeout_ms = timeout_member(parsed, "readtimeout");
    if (!out.body.is_empty())
        out.headers.add(str("Content-Type"), out.content_type);
    const str auth = member_text(parsed, "auth").trim(whitespace_str).to_lower();
    const str user = member_text(parsed, "user");
    if (auth == "basic" || (auth.is_empty() && !user.is_empty())) {
        if (has_line_break(user) || user.find_char(':') >= 0) {
            reason = "the user name holds a colon or a line break";
            return false;
        }
        // RFC 7617: the user-pass pair in base64 on one line.
        out.headers.add(str("Authorization"), http_basic_authorization(user, member_text(parsed, "pass")), 1);
    } else if (!auth.is_empty() && auth != "none") {
        reason = "the authentication is not basic or none";
        return false;
    }
    auto headers = parsed.members.find(str("headers"));
    if (headers != parsed.members.end() && headers->second.kind == json_object)
        for (const auto& [name, value] : headers->second.members) {
            if (value.kind != json_string || name.is_empty() || has_line_break(name) || name.find_char(':') >= 0 ||
                name.find_char(' ') >= 0)
                continue;
            if (name.equals_nocase("content-type") || name.equals_nocase("content-length") ||
                name.equals_nocase("host"))
                continue;
            out.headers.add(name, fill_variables(value.text, variables, body_encoding::none, true),
                            is_secret_header(name) ? 1 : 0);
        }
    return true;
}

bool send_action_request(int domain, const str& description, const action_url_variables& variables,
                         action_url_callback callback, const str& context)
{
    if (description.trim(whitespace_str).is_empty())
        return false;
    action_url_request request;
    const char* reason = "";
    if (!build_action_url_request(description, variables, request, reason)) {
        counts.refused++;
        PBX_LOG_DOMAIN(fac_app, 3, domain, "Action URL not sent: %s", format_arg_cstr(reason));
        return false;
    }
    if (pending().size() >= max_pending) {
        counts.refused++;
        PBX_LOG_DOMAIN(fac_app, 2, domain, "Action URL not sent: %d requests wait for an answer",
                       format_arg_int(int(pending().size())));
        return false;
    }
    const int64_t number = next_request++;
    pending()[number] = pending_request{callback, context};
    str scheme, host, path;
    split_url(request.url, scheme, host, path);
    // The URL may carry credentials in its query and the body anything:
    // the log shows the path alone.
    const int query = path.find_char('?');
    const bool queued = http_client_request_full(domain, str(number, 1), scheme, host, path, request.method,
                                                 request.body, request.headers, answer_arrived,
                                                 request.connect_timeout_ms, request.read_timeout_ms, 1, true, false,
                                                 query >= 0 ? path.left(query) : path);
    if (!queued) {
        pending().erase(number);
        counts.refused++;
        return false;
    }
    counts.sent++;
    PBX_LOG_DOMAIN(fac_app, 7, domain, "Action URL %s %s%s sent", format_arg_str(request.method),
                   format_arg_str(host), format_arg_str(query >= 0 ? path.left(query) : path));
    return true;
}

void send_action_url(int domain, const str& url, const action_url_variables& variables)
{
    if (url.trim(whitespace_str).is_empty())
        return;
    action_url_calls.sent++;
    action_url_calls.domain = domain;
    action_url_calls.url = url;
    action_url_calls.variables = variables;
    keep_recent(action_url_calls.all);
    action_url_calls.all.push_back({domain, url, variables});
    send_action_request(domain, url, variables, nullptr, str());
}

str action_url_counters_json()
{
    return format("{\"sent\":%d,\"ok\":%d,\"failed\":%d,\"timeout\":%d,\"refused\":%d,\"pending\":%d}",
                  format_arg_int64(counts.sent), format_arg_int64(counts.ok), format_arg_int64(counts.failed),
                  format_arg_int64(counts.timeout), format_arg_int64(counts.refused),
                  format_arg_int(int(pending().size())));
}

std::vector<str> action_url_pending()
{
    std::vector<str> out;
    for (const auto& [number, request] : pending())
        out.push_back(request.context);
    return out;
}
