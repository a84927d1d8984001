// rest/domain/D/import: a recording made elsewhere joins the domain's list
// in two requests, the metadata (which makes the "recs" row and names its
// file) and then the WAV file for that row.
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/wav_format.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_recording.h"
#include "pbx/number/number_formats.h"
#include "pbx/locale/timezones.h"
#include "server/recording_commands.h"
#include "net/sip/name_addr.h"
#include "net/sip/uri.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin/recording_endpoints.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for importing recording";

void refuse(tcp_connection& c, const char* text)
{
    http_send_response_nocache(c, 406, str("Not Acceptable"), str("plain/text"), str(text));
}

str id_text(int id)
{
    return id == 0 ? str() : str(id, 0);
}

// The local start time of "date" in the zone: 14 digits of a real date and
// time in the years 2000 to 2099 (the range the zone rules cover); false
// for anything else.
bool read_start(const str& date, const str& zone, int64_t& start)
{
    if (date.length() != 14 || !date.is_digits())
        return false;
    const int year = date.substr(0, 4).to_int(), month = date.substr(4, 2).to_int(),
              day = date.substr(6, 2).to_int(), hour = date.substr(8, 2).to_int(),
              minute = date.substr(10, 2).to_int(), second = date.substr(12, 2).to_int();
    if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    static const int month_days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0;  // exact for 2000..2099
    if (day > month_days[month - 1] || (month == 2 && day == 29 && !leap))
        return false;
    start = get_time(zone, year, month, day, hour, minute, second);
    return start > 0;
}

// "<sip:number@domain>" with the number as the domain's phones dial it.
str party(int domain, const str& global_number)
{
    name_addr address;
    address.uri().set_scheme(str("sip"));
    address.uri().set_user(to_dialable_number(domain, global_number));
    address.uri().set_host(tbl_domains.get(domain, col::domains::name));
    return address.to_text();
}

// The name, or when another row or a file already has it (two imports of
// the same parties within one second), the first free "-2", "-3" ...
// before the extension: two rows sharing a file would lose one recording
// to the other's upload and both to one deletion.
str unused_recording_name(const str& name)
{
    const auto taken = [](const str& candidate) {
        return tbl_recs.find_first(col::recs::f, candidate) != 0 || file_exists(candidate);
    };
    if (!taken(name))
        return name;
    const int slash = name.rfind(str("/"));
    const int dot = name.rfind(str("."));
    const int cut = dot > slash ? dot : name.length();
    for (int n = 2; n < 1000; n++) {
        const str candidate = name.left(cut) + format("-%d", format_arg_int(n)) + name.substr_from(cut);
        if (!taken(candidate))
            return candidate;
    }
    return str();
}

void import_metadata(tcp_connection& c, int domain, const str& body)
{
    const json_value v = json_request_body(body);
    if (!json_has_string(v, str("type")) || json_get_string(v, str("type")) != "recording") {
        refuse(c, "Expected valid type");
        return;
    }
    const str zone = get_domain_timezone(domain);
    int64_t start = 0;
    if (!json_has_string(v, str("date")) || !read_start(json_get_string(v, str("date")), zone, start)) {
        refuse(c, "Expected date");
        return;
    }
    if (!json_has_string(v, str("from"))) {
        refuse(c, "Expected from");
        return;
    }
    if (!json_has_string(v, str("to"))) {
        refuse(c, "Expected to");
        return;
    }
    const str date = json_get_string(v, str("date"));
    const str from = to_global_number(domain, json_get_string(v, str("from")));
    const str to = to_global_number(domain, json_get_string(v, str("to")));
    const str account_name = json_get_string(v, str("account"));
    const int account = account_name.is_empty() ? 0 : find_account(domain, account_name);
    int extension = from.is_empty() ? 0 : find_account(domain, from);
    char direction = 'o';
    if (extension == 0) {
        extension = to.is_empty() ? 0 : find_account(domain, to);
        direction = 'i';
    }
    str call_id = json_get_string(v, str("callid"));
    if (call_id.is_empty())
        call_id = random_id(8);

    recording_name_parts parts;
    parts.domain = domain;
    parts.owner = account;
    parts.mode = direction;
    parts.calling = from;
    parts.called = to;
    parts.zone = zone;
    parts.cmc = json_get_string(v, str("cmc"));
    parts.call_id = call_id;
    parts.extension_name = id_text(extension);
    const str pattern = ctrl_read_registry(setting::record_location);
    const str file =
        unused_recording_name(make_recording_name(pattern, parts, false, int64_t(time_ms::now().seconds())));
    // The upload writes to this name: it must stay in the recordings folder
    // whatever the pattern setting says.
    if (!is_recording_name(file)) {
        PBX_LOG_DOMAIN(fac_webserver, 3, domain, "Recording import: file name %s is outside the recordings folder",
                       format_arg_str(file));
        refuse(c, "Unsupported file name");
        return;
    }
    const int row = tbl_recs.new_row(false);
    if (row <= 0) {
        http_send_response_nocache(c, 500, str("Internal Server Error"), str(), str());
        return;
    }
    tbl_recs.set(row, col::recs::c, call_id, false);
    tbl_recs.set(row, col::recs::t, str(uint64_t(start), 0), false);
    tbl_recs.set(row, col::recs::r, date.left(8), false);
    tbl_recs.set(row, col::recs::f, file, false);
    tbl_recs.set(row, col::recs::a, id_text(account), false);
    tbl_recs.set(row, col::recs::e, id_text(extension), false);
    tbl_recs.set(row, col::recs::d, str(domain, 0), false);
    tbl_recs.set(row, col::recs::F, party(domain, from), false);
    tbl_recs.set(row, col::recs::T, party(domain, to), false);
    tbl_recs.set(row, col::recs::n, json_get_string(v, str("notes")), true);
    answer_json(c, str(row, 0));
}

void import_upload(tcp_connection& c, int domain, const str& body, const str& query)
{
    str id;
    get_query_param(query, str("id"), id);
    if (id.is_empty()) {
        refuse(c, "Expected id");
        return;
    }
    const str trimmed = id.trim(str(" \t"));
    const int row = trimmed.is_digits() && trimmed.length() <= 9 ? trimmed.to_int() : 0;
    const int row_domain = row > 0 && tbl_recs.row_exists(row) ? tbl_recs.get(row, col::recs::d).to_int() : 0;
    if (row_domain == 0 || row_domain != domain) {
        refuse(c, "Row does not match");
        return;
    }
    if (!is_pcm_wav(body)) {
        refuse(c, "Unsupported WAV file");
        return;
    }
    const str file = tbl_recs.get(row, col::recs::f);
    if (!is_recording_name(file)) {
        PBX_LOG_DOMAIN(fac_webserver, 3, domain, "Recording import: file name %s is outside the recordings folder",
                       format_arg_str(file));
        refuse(c, "Unsupported file name");
        return;
    }
    // The file first: a row never claims a duration and codec for a file
    // that could not be written.
    if (!write_file(body, file)) {
        PBX_LOG_DOMAIN(fac_webserver, 2, domain, "Recording import: could not write %s", format_arg_str(file));
        http_send_response_nocache(c, 500, str("Internal Server Error"), str(), str());
        return;
    }
    tbl_recs.set(row, col::recs::D, str(wav_duration_seconds(body), 0), true);
    tbl_recs.set(row, col::recs::C, str("linear"), true);
    answer_json(c, str("true"));
}

} // namespace

void rest_domain_import(tcp_connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!check_system_admin(c)) {
        answer_forbidden_plain(c);
        return;
    }
    if (method != "POST") {
        answer_unsupported_here(c, unsupported_line);
        return;
    }
    const str type = c.headers.get_header(str("content-type"), ':', str(" \t\r\n"));
    if (type.equals("application/json"))
        import_metadata(c, domain, body);
    else
        import_upload(c, domain, body, query);
}
