// rest/system/access, rest/system/testemail, rest/system/textedit and
// rest/domain/<D>/email: the manual access list of the network transport,
// test and performance e-mails, the built-in administrator's editor of the
// working directory's text files, and a domain's call-record report.
//
// The editor reaches only the working directory: a path that is absolute,
// climbs with "..", or passes a symbolic link that leads out is refused
// with a log line, and an operation that failed says "false". Main thread,
// ctrl_run_mutex held.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/json.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "core/hostport.h"
#include "core/ip_address.h"
#include "pbx/account/login_failures.h"
#include "pbx/call/call_emails.h"
#include "pbx/mail/cdr_report_email.h"
#include "pbx/mail/mail_queue.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "pbx/account/login_failures.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call";

// ---- access list ----

void add_access_entries(const json_value& request)
{
    const str netmask_text = json_get_string(request, str("netmask"));
    // Only a plain prefix length reaches the lists; "" counts as 0.
    if (!netmask_text.is_empty() && !netmask_text.is_digits()) {
        PBX_LOG(fac_webserver, 4, "REST: Access entry with netmask %s skipped", format_arg_str(netmask_text));
        return;
    }
    const int64_t netmask = netmask_text.is_empty() ? 0 : netmask_text.to_int64();
    const bool allow = json_get_string(request, str("type")).equals("true");
    const str comment = json_get_string(request, str("comment"));
    const str words = json_get_string(request, str("ip"));
    for (int i = 0;; i++) {
        const str word = words.word(i, str(" \t\r\n"));
        if (word.is_empty())
            break;
        // parse_ip reads any text as some address (an octet modulo 256, a
        // name as 0.0.0.0): a mistyped word would list another address.
        const str ip = is_address_literal(word) ? parse_ip(word) : str();
        if (!((ip.length() == 4 && netmask <= 32) || (ip.length() == 16 && netmask <= 128))) {
            PBX_LOG(fac_webserver, 4, "REST: Access entry %s/%s skipped", format_arg_str(word),
                    format_arg_str(netmask_text));
            continue;
        }
        const str adr = ip_to_string(ip, true);
        const str mask(int(netmask), 0);
        int row = tbl_accesslist.find_first_2col(col::accesslist::adr, adr, col::accesslist::mask, mask);
        if (row == 0) {
            row = tbl_accesslist.new_row(false);
            if (row == 0)
                continue;
            tbl_accesslist.set(row, col::accesslist::adr, adr, save::later);
            tbl_accesslist.set(row, col::accesslist::mask, mask, save::later);
        }
        set_address_entry(ip_address(ip, 0), int(netmask), allow, row);
        tbl_accesslist.set(row, col::accesslist::comment, comment, save::later);
        tbl_accesslist.set(row, col::accesslist::type, str(allow ? "true" : "false"), save::now);
    }
}

void remove_access_entry(const str& query)
{
    str id, adr, port, mask, type;
    get_query_params3(query, str("id"), id, str("adr"), adr, str("port"), port);
    get_query_params2(query, str("mask"), mask, str("type"), type);
    if (!id.is_empty()) {
        const int row = id.is_integer() ? id.to_int() : 0;
        if (row <= 0 || !tbl_accesslist.row_exists(row))
            return;
        const str stored = tbl_accesslist.get(row, col::accesslist::adr);
        const str ip = parse_ip(get_host_from_hostport(stored));
        remove_address_entry(ip_address(ip, get_port_from_hostport(stored).to_int()),
                             tbl_accesslist.get(row, col::accesslist::mask).to_int(), 0);
        if (ip.length() == 4 || ip.length() == 16)
            forget_address_failures(ip);
        tbl_accesslist.delete_row(row);
        return;
    }
    int list = 0;
    if (type.equals("udp"))
        list = 1;
    else if (type.equals("tcp"))
        list = 2;
    else if (type.equals("http"))
        list = 3;
    if (type.equals("login")) {
        // The lock of an account's password logins ("adr" names the
        // account as rest/system/access?type=logins lists it).
        lift_login_lock(adr);
        return;
    }
    const str ip = parse_ip(adr);
    if (list == 0 || ip.is_empty())
        return;
    remove_address_entry(ip_address(ip, port.to_int()), mask.to_int(), list);
    // An administrator who lifts a black entry forgives the address: with
    // its failures left, its next request would black-list it again.
    forget_address_failures(ip);
}

// ---- text editor ----

std::string real_path_of(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool exists_no_follow(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Relative, no "..", and the deepest part of it that exists resolves
// (links followed) inside the working directory.
bool editor_path_allowed(const str& path)
{
    if (!path_is_confined(path))
        return false;
    const std::string cwd = real_path_of(".");
    if (cwd.empty())
        return false;
    std::string candidate(normalize_path(path).data(), size_t(normalize_path(path).length()));
    while (!candidate.empty() && !exists_no_follow(candidate)) {
        const size_t slash = candidate.find_last_of('/');
        candidate = slash == std::string::npos ? std::string() : candidate.substr(0, slash);
    }
    if (candidate.empty())
        return true;
    const std::string resolved = real_path_of(candidate);
    return !resolved.empty() && (resolved == cwd || resolved.compare(0, cwd.size() + 1, cwd + "/") == 0);
}

str directory_json(const std::vector<directory_entry>& entries)
{
    str out("[");
    for (size_t i = 0; i < entries.size(); i++) {
        if (i > 0)
            out.append_char(',');
        out.append(format("{\"dir\":%s,\"name\":%j,\"size\":%d}", format_arg_cstr(entries[i].is_dir ? "true" : "false"),
                          format_arg_str(entries[i].name), format_arg_int(entries[i].size)));
    }
    out.append_char(']');
    return out;
}

str directory_text(std::vector<directory_entry> entries)
{
    int width = 0;
    for (const directory_entry& e : entries)
        width = std::max(width, e.name.length());
    std::sort(entries.begin(), entries.end(), [](const directory_entry& a, const directory_entry& b) {
        return std::string(a.name.data(), size_t(a.name.length())) < std::string(b.name.data(), size_t(b.name.length()));
    });
    str out;
    for (size_t i = 0; i < entries.size(); i++) {
        if (i > 0)
            out.append_char('\n');
        str name = entries[i].name;
        while (name.length() < width)
            name.append_char(' ');
        out.append(format("%s %s %7d", format_arg_cstr(entries[i].is_dir ? "D" : " "), format_arg_str(name),
                          format_arg_int(entries[i].size)));
    }
    return out;
}

void answer_bool(tcp_connection& c, bool done)
{
    answer_json(c, str(done ? "true" : "false"));
}

void refuse_path(tcp_connection& c, const str& path)
{
    PBX_LOG(fac_webserver, 4, "REST: Text editor refused path %s", format_arg_str(path));
    answer_forbidden(c);
}

} // namespace

void rest_system_access(tcp_connection& c, const str& method, const str& body, const str& query)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        str type;
        get_query_param(query, str("type"), type);
        answer_json(c, type.equals("ipadr")   ? access_lists_json()
                       : type.equals("logins") ? login_failures_json()
                                               : access_entries_json());
        return;
    }
    if (method.equals("DELETE")) {
        remove_access_entry(query);
        answer_json(c, str("true"));
        return;
    }
    if (method.equals("POST") || method.equals("PUT")) {
        add_access_entries(json_request_body(body));
        answer_json(c, str("true"));
        return;
    }
    answer_unsupported_here(c, unsupported_line);
}

void rest_system_testemail(tcp_connection& c, const str& method, const str& body)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, smtp_status_json());
        return;
    }
    if (method.equals("POST")) {
        const json_value request = json_request_body(body);
        if (json_get_string(request, str("type")).equals("performance"))
            hooks::script_performance_email();
        else
            send_text_email(ctrl_read_registry(setting::email_list_performance), json_get_string(request, str("subject")),
                            json_get_string(request, str("body")), str());
        answer_json(c, str("true"));
        return;
    }
    answer_unsupported_here(c, unsupported_line);
}

void rest_system_textedit(tcp_connection& c, const str& method, const str& body, const str& query)
{
    if (!check_system_admin_strict(c, true)) {
        answer_forbidden(c);
        return;
    }
    str path, format_name, move;
    get_query_params3(query, str("path"), path, str("format"), format_name, str("move"), move);
    if (!method.equals("GET") && !method.equals("POST")) {
        answer_unsupported_here(c, unsupported_line);
        return;
    }
    if (!editor_path_allowed(path)) {
        refuse_path(c, path);
        return;
    }
    const std::string target(path.data(), size_t(path.length()));
    if (method.equals("POST")) {
        if (body.is_empty()) {
            remove_file(path, false);
            answer_bool(c, !exists_no_follow(target));
            return;
        }
        answer_bool(c, write_file(body, path));
        return;
    }
    if (!move.is_empty()) {
        if (!editor_path_allowed(move)) {
            refuse_path(c, move);
            return;
        }
        rename_file(path, move);
        answer_bool(c, !exists_no_follow(target) && exists_no_follow(std::string(move.data(), size_t(move.length()))));
        return;
    }
    if (is_directory(path)) {
        std::vector<directory_entry> entries;
        list_directory(entries, path);
        if (format_name.equals("json"))
            answer_json(c, directory_json(entries));
        else
            http_send_response_nocache(c, 200, str("Ok"), str("text/plain"), directory_text(entries));
        return;
    }
    http_send_response_nocache(c, 200, str("Ok"), str("text/plain"), read_file(path, true));
}

void rest_domain_email(tcp_connection& c, int domain, const str& method, const str& body)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("POST") || domain <= 0) {
        answer_unsupported_here(c, unsupported_line);
        return;
    }
    const json_value request = json_request_body(body);
    const str to = json_get_string(request, str("email_cdr"));
    if (!to.is_empty())
        send_cdr_report_email(domain, to, 1, json_get_string(request, str("cdr_as_att")), 0);
    answer_json(c, str("true"));
}
