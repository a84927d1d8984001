// rest/system/audio, rest/domain/<D>/audio, rest/system/moh and
// rest/domain/<D>/moh: the catalogue of audio files ("audiofiles") and the
// music-on-hold sources ("mohs"). A system administrator sees and changes
// every row; a domain administrator sees the domain's rows with the
// system-wide ones (empty "domain") and changes only the domain's own.
//
// Deleting a row also deletes its file, through the server half's media
// file thread; the answer does not wait for it. A tenant names a
// music-on-hold file only by a plain name inside "audio_moh/", so that no
// domain administrator can point a row at another tenant's file, or at a
// table's; and a domain's removal takes only its uploads, never the
// installation's music of "audio_moh/" that every domain hears. Main
// thread, ctrl_run_mutex held.
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_delete.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const system_unsupported = "REST: Unsupported call for system admins";
const char* const domain_unsupported = "REST: Unsupported call for domain admins";

str row_text(int row)
{
    return str(row, 0);
}

// The decimal row number of a path element or parameter; 0 for anything
// else, which names no row.
int row_number(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

// "" (system-wide) reads as 0.
int row_domain(const table& t, int row, const str& column)
{
    return t.get(row, column).to_int();
}

bool shown_to(int domain, const str& row_domain_text)
{
    return domain == 0 || row_domain_text.is_empty() || row_domain_text.to_int() == domain;
}

str audio_entry(int row)
{
    namespace a = col::audiofiles;
    return format("\"%d\":{\"file\":%j,\"type\":%j,\"description\":%j,\"domain\":%j}", format_arg_int(row),
                  format_arg_str(tbl_audiofiles.get(row, a::name)), format_arg_str(tbl_audiofiles.get(row, a::atype)),
                  format_arg_str(tbl_audiofiles.get(row, a::desc)), format_arg_str(tbl_audiofiles.get(row, a::domain)));
}

// domain 0: every row.
str audio_list(int domain)
{
    str out("{");
    bool first = true;
    for (int row = tbl_audiofiles.first(); row > 0; row = tbl_audiofiles.next(row)) {
        if (!shown_to(domain, tbl_audiofiles.get(row, col::audiofiles::domain)))
            continue;
        if (!first)
            out.append_char(',');
        first = false;
        out.append(audio_entry(row));
    }
    out.append_char('}');
    return out;
}

// The body's "type" and "string" (the description) into the row; the file
// name is set by the upload routes only.
void set_audio_members(int row, const json_value& body)
{
    if (json_has_string(body, str("type")))
        tbl_audiofiles.set(row, col::audiofiles::atype, json_get_string(body, str("type")), save::later);
    if (json_has_string(body, str("string")))
        tbl_audiofiles.set(row, col::audiofiles::desc, json_get_string(body, str("string")), save::later);
}

void delete_audio_row(int row, int domain)
{
    delete_confined_media_file(domain, tbl_audiofiles.get(row, col::audiofiles::name));
    tbl_audiofiles.delete_row(row);
}

// The columns of a music-on-hold source in the order of its JSON entry,
// after "name", "file", "volume", "seek", "type" and "domain".
const str* const moh_actions[] = {
    &col::mohs::act0, &col::mohs::act1, &col::mohs::act2, &col::mohs::act3, &col::mohs::act4, &col::mohs::act5,
    &col::mohs::act6, &col::mohs::act7, &col::mohs::act8, &col::mohs::act9, &col::mohs::acts, &col::mohs::actp,
    &col::mohs::key0, &col::mohs::key1, &col::mohs::key2, &col::mohs::key3, &col::mohs::key4, &col::mohs::key5,
    &col::mohs::key6, &col::mohs::key7, &col::mohs::key8, &col::mohs::key9, &col::mohs::keys, &col::mohs::keyp,
};

str moh_entry(int row)
{
    namespace m = col::mohs;
    str out = format("\"%d\":{\"name\":%j,\"file\":%j,\"volume\":%j,\"seek\":%j,\"type\":%j,\"domain\":%j",
                     format_arg_int(row), format_arg_str(tbl_mohs.get(row, m::name)),
                     format_arg_str(tbl_mohs.get(row, m::file)), format_arg_str(tbl_mohs.get(row, m::volume)),
                     format_arg_str(tbl_mohs.get(row, m::seek)), format_arg_str(tbl_mohs.get(row, m::type)),
                     format_arg_str(tbl_mohs.get(row, m::domain)));
    for (const str* column : moh_actions)
        out.append(format(",%j:%j", format_arg_str(*column), format_arg_str(tbl_mohs.get(row, *column))));
    out.append_char('}');
    return out;
}

str moh_list(int domain)
{
    str out = format("{\"maxsize\":%s",
                     format_arg_str(str(ctrl_read_registry(setting::max_tcp_length).to_int64(), 0)));
    for (int row = tbl_mohs.first(); row > 0; row = tbl_mohs.next(row)) {
        if (!shown_to(domain, tbl_mohs.get(row, col::mohs::domain)))
            continue;
        out.append_char(',');
        out.append(moh_entry(row));
    }
    out.append_char('}');
    return out;
}

// A name that stays a single file inside "audio_moh/": no folder
// separator, no "." or "..", no NUL.
bool is_plain_file_name(const str& name)
{
    if (name.equals(".") || name.equals(".."))
        return false;
    for (int i = 0; i < name.length(); i++) {
        const char b = name.data()[i];
        if (b == '/' || b == '\\' || b == '\0')
            return false;
    }
    return true;
}

void delete_moh_file(int row, int domain)
{
    namespace m = col::mohs;
    if (tbl_mohs.get(row, m::type).equals("file"))
        delete_moh_source_file(domain, tbl_mohs.get(row, m::file), domain == 0);
}

void set_moh_members(int row, int domain, const json_value& body)
{
    namespace m = col::mohs;
    auto take = [&](const str& column) {
        if (json_has_string(body, column))
            tbl_mohs.set(row, column, json_get_string(body, column), save::later);
    };
    take(m::name);
    if (json_has_string(body, m::file)) {
        const str file = json_get_string(body, m::file);
        if (domain == 0 || is_plain_file_name(file))
            tbl_mohs.set(row, m::file, file, save::later);
        else
            PBX_LOG_DOMAIN(fac_webserver, 4, domain,
                           "REST: Music on hold file %s ignored: a domain names a plain file of audio_moh/",
                           format_arg_str(file));
    }
    take(m::volume);
    take(m::seek);
    take(m::type);
    if (domain == 0)
        take(m::domain);
    for (const str* column : moh_actions)
        take(*column);
}

// Serves the music-on-hold sources of the domain, or every source for
// domain 0; the caller's right is checked again here.
void rest_moh(tcp_connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (domain == 0 ? !check_system_admin(c) : !check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    namespace m = col::mohs;
    if (method.equals("GET")) {
        answer_json(c, moh_list(domain));
        return;
    }
    if (!method.equals("DELETE") && !method.equals("POST")) {
        answer_unsupported_here(c, domain_unsupported);
        return;
    }
    str id;
    get_query_param(query, str("id"), id);
    const int named = row_number(id);
    const bool owned = named > 0 && tbl_mohs.row_exists(named) &&
                       (domain == 0 || row_domain(tbl_mohs, named, m::domain) == domain);
    if (method.equals("DELETE")) {
        if (!owned) {
            answer_json(c, str("0"));
            return;
        }
        delete_moh_file(named, domain);
        tbl_mohs.delete_row(named);
        answer_json(c, row_text(named));
        return;
    }
    int row = named;
    bool may_change = owned;
    if (id.is_empty()) {
        row = tbl_mohs.new_row(false);
        if (row == 0) {
            answer_json(c, str("0"));
            return;
        }
        if (domain != 0)
            tbl_mohs.set(row, m::domain, row_text(domain), save::now);
        may_change = true;
    }
    if (may_change) {
        set_moh_members(row, domain, json_request_body(body));
        tbl_mohs.save_row(row, true);
    }
    answer_json(c, row_text(row));
}

} // namespace

void rest_system_audio(tcp_connection& c, const str& method, const str& body, const str& x)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, audio_list(0));
    } else if (method.equals("DELETE")) {
        const int row = row_number(x);
        if (row <= 0 || !tbl_audiofiles.row_exists(row)) {
            answer_json(c, str("0"));
            return;
        }
        delete_audio_row(row, row_domain(tbl_audiofiles, row, col::audiofiles::domain));
        answer_json(c, row_text(row));
    } else if (method.equals("POST") || method.equals("PUT")) {
        const int row = method.equals("POST") ? tbl_audiofiles.new_row(false) : row_number(x);
        if (row > 0 && tbl_audiofiles.row_exists(row)) {
            const json_value request = json_request_body(body);
            set_audio_members(row, request);
            if (json_has_string(request, str("domain")))
                tbl_audiofiles.set(row, col::audiofiles::domain, json_get_string(request, str("domain")), save::later);
            tbl_audiofiles.save_row(row, true);
        }
        answer_json(c, row_text(row));
    } else {
        answer_unsupported_here(c, system_unsupported);
    }
}

void rest_domain_audio(tcp_connection& c, int domain, const str& method, const str& body, const str& x)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    const int named = row_number(x);
    const bool owned = named > 0 && tbl_audiofiles.row_exists(named) &&
                       row_domain(tbl_audiofiles, named, col::audiofiles::domain) == domain;
    if (method.equals("GET")) {
        answer_json(c, audio_list(domain));
    } else if (method.equals("DELETE")) {
        if (!owned || domain == 0) {
            answer_json(c, str("0"));
            return;
        }
        delete_audio_row(named, domain);
        answer_json(c, row_text(named));
    } else if (method.equals("POST") || method.equals("PUT")) {
        const int row = method.equals("PUT") && owned ? named : tbl_audiofiles.new_row(false);
        if (row > 0) {
            set_audio_members(row, json_request_body(body));
            tbl_audiofiles.set(row, col::audiofiles::domain, row_text(domain), save::later);
            tbl_audiofiles.save_row(row, true);
        }
        answer_json(c, row_text(row));
    } else {
        answer_unsupported_here(c, domain_unsupported);
    }
}

void rest_system_moh(tcp_connection& c, const str& method, const str& body, const str& query)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    rest_moh(c, 0, method, body, query);
}

void rest_domain_moh(tcp_connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    rest_moh(c, domain, method, body, query);
}
