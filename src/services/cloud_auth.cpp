#include "services/cloud_auth.h"

#include <cstdint>

#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "web/url.h"

namespace {

struct pending_request {
    cloud_auth_callback callback = nullptr;
    str context;
};

// Completions by request number. Bounded: the HTTP client ends every queued
// request with an answer or one of its own statuses, so only requests it
// refused could stay, and those are removed when refused.
std::map<int64_t, pending_request>& pending()
{
    static auto* requests = new std::map<int64_t, pending_request>();
    return *requests;
}
int64_t next_request = 1;
constexpr size_t max_pending = 10000;

bool is_name_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// One pass: text a variable inserts is not searched again.
str fill_variables(const str& text, const std::map<str, str>& variables, bool url_encoded, bool one_line)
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
                    str value = url_encoded ? url_encode(found->second) : found->second;
                    if (one_line)
                        for (int k = 0; k < value.length(); k++)
                            if (value.at(k) == '\r' || value.at(k) == '\n')
                                value = value.left(k) + str(" ") + value.substr_from(k + 1);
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

bool has_line_break(const str& text) { return text.find(str("\r")) >= 0 || text.find(str("\n")) >= 0; }

// Credentials of a header never reach the log.
bool is_secret_header(const str& name)
{
    const str lower = name.to_lower();
    return lower == "authorization" || lower == "proxy-authorization" || lower == "cookie" ||
           lower.find(str("token")) >= 0 || lower.find(str("key")) >= 0;
}

void answer_arrived(const str& context, const str&, const str&, int status, const str& body, const http_headers&)
{
    auto found = pending().find(context.to_int64());
    if (found == pending().end())
        return;
    const pending_request request = found->second;
    pending().erase(found);
    if (request.callback)
        request.callback(request.context, status, body);
}

}  // namespace

bool build_cloud_request(const str& settings, const std::map<str, str>& variables, cloud_request& out,
                         const char*& reason)
{
    const json_value parsed(settings);
    if (parsed.kind != json_object) {
        reason = "the settings are no JSON object";
        return false;
    }
    out.url = fill_variables(json_get_string(parsed, str("url")), variables, true, true);
    str scheme;
    str host;
    str path;
    split_url(out.url, scheme, host, path);
    if (host.is_empty() || has_line_break(out.url)) {
        reason = "the URL is no http or https URL";
        return false;
    }
    out.body = fill_variables(json_get_string(parsed, str("body")), variables, false, false);
    out.method = json_get_string(parsed, str("method")).to_upper();
    if (out.method.is_empty())
        out.method = out.body.is_empty() ? str("GET") : str("POST");
    for (int i = 0; i < out.method.length(); i++)
        if (out.method.at(i) < 'A' || out.method.at(i) > 'Z') {
            reason = "the method is no word";
            return false;
        }
    const json_value& headers = json_get_object(parsed, str("headers"));
    if (headers.kind == json_object)
        for (const auto& [name, value] : headers.members) {
            if (value.kind != json_string || name.is_empty() || has_line_break(name) || name.find(str(":")) >= 0)
                continue;
            out.headers.add(name, fill_variables(value.text, variables, false, true), is_secret_header(name) ? 1 : 0);
        }
    return true;
}

void cloud_auth_request(int domain, const str& settings, const std::map<str, str>& variables,
                        cloud_auth_callback callback, const str& context)
{
    if (settings.is_empty())
        return;
    cloud_request request;
    const char* reason = "";
    if (!build_cloud_request(settings, variables, request, reason)) {
        PBX_LOG_DOMAIN(fac_app, 3, domain, "Action URL not sent: %s", format_arg_cstr(reason));
        return;
    }
    if (pending().size() >= max_pending) {
        PBX_LOG_DOMAIN(fac_app, 2, domain, "Action URL not sent: %d requests wait for an answer",
                       format_arg_int(int(pending().size())));
        return;
    }
    const int64_t number = next_request++;
    pending()[number] = pending_request{callback, context};
    str scheme;
    str host;
    str path;
    split_url(request.url, scheme, host, path);
    // The settings may carry credentials in the query or the body: the log
    // shows the path without its query and no body.
    const int query = path.find_char('?');
    http_client_request_full(domain, str(number, 1), scheme, host, path, request.method, request.body,
                             request.headers, answer_arrived, 15000, 15000, 1, true, false,
                             query >= 0 ? path.left(query) : path);
}

std::vector<str> cloud_auth_pending()
{
    std::vector<str> out;
    for (const auto& [number, request] : pending())
        out.push_back(request.context);
    return out;
}
