// The multipart form parser: every part's value goes into the connection's
// parameter map under its field name, then the post is handled as any other
// (web/ui/form_posts.h). The whole body is in memory already; the
// connection server bounds its size.
#include "core/format.h"
#include "core/log.h"
#include "net/connection/tcp_connection.h"
#include "web/http/later_branches.h"
#include "web/ui/form_posts.h"

namespace {

const str white(" \t\r\n");

// The value of the parameter "name" of a Content-Disposition value.
str disposition_name(const str& disposition)
{
    const int semicolon = disposition.find_char(';');
    const str parameters = semicolon < 0 ? str() : disposition.substr_from(semicolon + 1).trim(white);
    for (int i = 0;; i++) {
        const str parameter = parameters.word(i, str(";"));
        if (parameter.is_empty())
            return str();
        const int equals = parameter.find_char('=');
        if (equals < 0 || !parameter.left(equals).trim(white).equals_nocase("name"))
            continue;
        const str value = parameter.substr_from(equals + 1).trim(white);
        if (value.at(0) != '"')
            return value;
        const str inside = value.substr_from(1);
        const int close = inside.find_char('"');
        return close < 0 ? inside : inside.left(close);
    }
}

void store_part(tcp_connection& c, const str& part)
{
    int start = 0;
    while (start < part.length() && white.contains_char(char(part.at(start))))
        start++;
    const str rest = part.substr_from(start);
    int head_end = rest.find(str("\r\n\r\n"));
    int body_start = head_end < 0 ? -1 : head_end + 4;
    const int lf = rest.find(str("\n\n"));
    if (lf >= 0 && (head_end < 0 || lf < head_end)) {
        head_end = lf;
        body_start = lf + 2;
    }
    const str head = head_end < 0 ? rest : rest.left(head_end + 2);
    const str body = body_start < 0 ? str() : rest.substr_from(body_start);
    str name = disposition_name(head.get_header(str("content-disposition"), ':', white));
    const str value = body.trim(str(" \t"));
    if (value.length() != body.length())
        PBX_LOG_DOMAIN(fac_webserver, 6, c.domain_id, "Removing whitespace in \"%s\" (field name %s)",
                       format_arg_str(body), format_arg_str(name));
    if (name.length() >= 2 && name.right(2).equals("[]")) {
        name = name.left(name.length() - 2);
        str& list = c.params[name];
        list += ' ';
        list += value;
    } else {
        c.params[name] = value;
    }
}

} // namespace

void parse_multipart_form(tcp_connection& c, const str& path, const str& body, const str& boundary)
{
    const str closing = str("\r\n--") + boundary + str("--");
    const int end = body.find(closing);
    if (end < 0 || boundary.is_empty()) {
        PBX_LOG_DOMAIN(fac_webserver, 3, c.domain_id, "multipart/form-data: Could not find end %s in body",
                       format_arg_str(boundary));
        // The browser still gets the page, so the user sees the upload did
        // not go through rather than an endless wait.
        answer_form_page(c, path);
        return;
    }
    const str delimiter = str("\r\n--") + boundary;
    str text = body.left(end);
    const int first = text.find(str("--") + boundary);
    text = first < 0 ? str() : text.substr_from(first + boundary.length() + 4);
    while (!text.is_empty()) {
        const int next = text.find(delimiter);
        if (next < 0) {
            store_part(c, text);
            break;
        }
        store_part(c, text.left(next));
        text = text.substr_from(next + boundary.length() + 4);
    }
    post_file(c, path);
}
