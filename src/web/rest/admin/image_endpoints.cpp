// rest/system/image, rest/domain/D/image and rest/domain/D/account/A/image:
// small images (logos, pictures) stored per system, domain and account. A
// request falls back from the account to its domain and to the system,
// then to a built-in file of the web file store.
//
// Stored images are answered with "X-Content-Type-Options: nosniff" and
// only an "image/..." type is kept as given (anything else is stored as
// "application/octet-stream"), so that an account cannot serve a page into
// the administrators' web origin.
#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/http/request_helpers.h"
#include "web/http/static_files.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin/version_stamps.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for image";

str id_text(int id)
{
    return id == 0 ? str() : str(id, 0);
}

str stored_type(const str& type)
{
    return type.to_lower().left(6) == "image/" ? type : str("application/octet-stream");
}

const char* default_picture(const str& type)
{
    if (type == "attendants")
        return "img/attendant.svg";
    if (type == "conferences")
        return "img/conference.svg";
    if (type == "acds")
        return "img/acd.png";
    if (type == "hunts")
        return "img/hunt.png";
    if (type == "orbits")
        return "img/park.png";
    if (type == "ivrnodes")
        return "img/ivrnode.png";
    if (type == "hoots")
        return "img/paging.svg";
    return "img/nophoto.svg";
}

void send_image(tcp_connection& c, int row, const str& if_modified_since)
{
    const str modified = tbl_images.get(row, col::images::modified);
    str head;
    if (!modified.is_empty() && if_modified_since == modified) {
        head = format("%s 304 Not Modified\r\nDate: %s\r\nContent-Length: 0\r\n", format_arg_str(c.http_version),
                      format_arg_str(modified));
        head.append(server_line());
        head.append(str("\r\n"));
        c.send(head);
        return;
    }
    const str content = tbl_images.get(row, col::images::content);
    head = format("%s 200 Ok\r\nLast-Modified: %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
                  "X-Content-Type-Options: nosniff\r\n",
                  format_arg_str(c.http_version), format_arg_str(modified),
                  format_arg_str(header_value(stored_type(tbl_images.get(row, col::images::mime)))),
                  format_arg_int(content.length()));
    head.append(get_http_extra_headers(c));
    head.append(str("\r\n"));
    head.append(content);
    c.send(head);
}

void get_image(tcp_connection& c, int domain, int account, const str& category, const str& resolution,
               const str& ext)
{
    if (domain == 0 && account == 0)
        domain = find_domain(c.host);
    const int ext_account = ext.is_empty() ? 0 : find_account(domain, ext);
    const int wanted = ext.is_empty() ? account : ext_account;
    const str d(domain, 0), u(wanted, 0);
    int row = tbl_images.find_first_4col(col::images::domain, d, col::images::user, u, col::images::category,
                                         category, col::images::resolution, resolution);
    if (row <= 0)
        row = tbl_images.find_first_4col(col::images::domain, d, col::images::user, str(), col::images::category,
                                         category, col::images::resolution, resolution);
    if (row <= 0)
        row = tbl_images.find_first_4col(col::images::domain, str(), col::images::user, str(),
                                         col::images::category, category, col::images::resolution, resolution);
    const str since = get_if_modified_since(c.headers);
    if (row > 0) {
        send_image(c, row, since);
        return;
    }
    if (category == "logo") {
        serve_web_file(c, str("img/logo.svg"), since, domain, account);
        return;
    }
    if (category == "picture") {
        const str type = ext_account > 0 ? tbl_users.get(ext_account, col::users::type) : str();
        serve_web_file(c, str(default_picture(type)), since, domain, account);
        return;
    }
    answer_unsupported_here(c, unsupported_line);
}

void bump_level(int domain, int account, const str& text)
{
    if (account != 0)
        bump_account_version_stamp(account, domain, text);
    else if (domain != 0)
        bump_domain_version_stamp(domain, text);
    else
        bump_system_version_stamp(text);
}

} // namespace

void rest_image(tcp_connection& c, int domain, int account, const str& method, const str& body, const str& query)
{
    str category, resolution, type, ext;
    get_query_params4(query, str("category"), category, str("resolution"), resolution, str("type"), type, str("ext"),
                      ext);
    if (method == "GET" && category == "logo") {
        if (account != 0 && check_account_access(c, account)) {
            // the account's own logo
        } else if (domain != 0 && check_domain_admin(c, domain)) {
            account = 0;
        } else {
            domain = 0;
            account = 0;
        }
    } else if (!check_system_admin(c) && !(domain != 0 && check_domain_admin(c, domain)) &&
               !(account != 0 && check_account_access(c, account))) {
        answer_forbidden(c);
        return;
    }
    if (method == "GET") {
        get_image(c, domain, account, category, resolution, ext);
        return;
    }
    if (method == "POST" || method == "PUT") {
        const str d = id_text(domain), u = id_text(account);
        int row = tbl_images.find_first_4col(col::images::domain, d, col::images::user, u, col::images::category,
                                             category, col::images::resolution, resolution);
        if (row <= 0) {
            row = tbl_images.new_row(false);
            if (domain != 0)
                tbl_images.set(row, col::images::domain, d, save::later);
            if (account != 0)
                tbl_images.set(row, col::images::user, u, save::later);
            tbl_images.set(row, col::images::category, category, save::later);
            tbl_images.set(row, col::images::resolution, resolution, save::later);
        }
        tbl_images.set(row, col::images::modified, http_date(), save::later);
        tbl_images.set(row, col::images::mime, stored_type(type), save::later);
        tbl_images.set(row, col::images::content, body, save::later);
        tbl_images.set(row, col::images::version,
                       str(tbl_images.get(row, col::images::version).to_int() + 1, 0), save::later);
        tbl_images.save_row(row, false);
        answer_json(c, str("true"));
        bump_level(domain, account, category + resolution);
        return;
    }
    if (method == "DELETE") {
        const str d = id_text(domain), u = id_text(account);
        tbl_images.delete_where_4col(col::images::domain, d, col::images::user, account != 0 ? u : str(),
                                     col::images::category, category, col::images::resolution, resolution);
        bump_level(domain, account, category + resolution);
        answer_json(c, str("true"));
        return;
    }
    answer_unsupported_here(c, unsupported_line);
}
