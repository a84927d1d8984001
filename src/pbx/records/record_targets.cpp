#include "pbx/records/record_targets.h"

#include "core/file.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_client.h"
#include "net/http_headers.h"
#include "net/http_message.h"
#include "pbx/account/account_names.h"
#include "pbx/call/call_records.h"
#include "pbx/records/call_record_json.h"
#include "pbx/records/record_mongodb.h"
#include "net/sip/host_port.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

void deliver_list(int domain, int cdr_row, const str& list, const str& user, const str& password)
{
    for (const cdr_target& t : cdr_split_targets(list)) {
        if (t.scheme == "webcdr" || t.scheme == "webcdrs") {
            cdr_post_web(domain, cdr_row, t.scheme, t.address, user, password);
        } else if (t.scheme == "mongodb") {
            const mongodb_address m = cdr_mongodb_address(t.address, get_domain_name(domain));
            cdr_store_mongodb(domain, cdr_row, m.host, m.port, m.database, m.collection);
        }
        // Other schemes belong to other deliveries (leg records) or none.
    }
}

// The recording rows of the record: same Call-ID, same domain.
bool is_recording_of_record(int domain, int cdr_row, const str& file)
{
    if (!tbl_cdr.row_exists(cdr_row))
        return false;
    const str call_id = tbl_cdr.get(cdr_row, col::cdr::i);
    if (call_id.is_empty())
        return false;
    const str record_domain = tbl_cdr.get(cdr_row, col::cdr::d).is_empty() ? str(domain, 0)
                                                                             : tbl_cdr.get(cdr_row, col::cdr::d);
    for (int row : tbl_recs.find_all_2col(col::recs::c, call_id, col::recs::d, record_domain))
        if (tbl_recs.get(row, col::recs::f) == file)
            return true;
    return false;
}

void recording_upload_done(const str& context, const str&, const str&, int status, const str&, const http_headers&)
{
    PBX_LOG(fac_webclient, 7, "Uploading recording %s returned %d", format_arg_str(context), format_arg_int(status));
}

void cdr_web_answer(const str& context, const str&, const str&, int status, const str& body, const http_headers&)
{
    if (status < 200 || status > 299)
        return;
    const json_value ctx(context);
    const json_value answer(body);
    if (answer.kind != json_object || !json_has_array(answer, str("upload")))
        return;
    const str user = json_get_string(ctx, str("username"));
    const str password = json_get_string(ctx, str("password"));
    const int domain = json_get_int(ctx, str("domain"));
    const int cdr_row = json_get_int(ctx, str("cdr"));
    const str target_scheme = json_get_string(ctx, str("scheme"));
    const str target_host = json_get_string(ctx, str("host"));
    for (const json_value& item : json_get_array(answer, str("upload")).array()) {
        const str file = json_get_string(item, str("file"));
        const str url = json_get_string(item, str("url"));
        if (!path_is_confined(file) || !is_recording_of_record(domain, cdr_row, file)) {
            PBX_LOG_DOMAIN(fac_webclient, 2, domain, "Upload of %s refused: not a recording of this call record",
                           format_arg_str(file));
            continue;
        }
        str scheme, host, path;
        split_url(url, scheme, host, path);
        if (host.is_empty() || scheme != target_scheme || host.to_lower() != target_host.to_lower()) {
            PBX_LOG_DOMAIN(fac_webclient, 2, domain,
                           "Upload of %s refused: %s is not the address the call record went to",
                           format_arg_str(file), format_arg_str(url));
            continue;
        }
        http_headers headers(str("Content-Type"), str("audio/wav"));
        if (!user.is_empty())
            headers.add(str("Authorization"), http_basic_authorization(user, password));
        http_upload_file(0, file, scheme, host, path, str("POST"), headers, recording_upload_done, file, 10);
    }
}

}  // namespace

std::vector<cdr_target> cdr_split_targets(const str& list)
{
    std::vector<cdr_target> out;
    const str trimmed = list.trim(str(" \t\r\n"));
    for (int n = 0;; n++) {
        const str item = trimmed.word(n, str(" "));
        if (item.is_empty())
            break;
        cdr_target t;
        const int colon = item.find_char(':');
        t.scheme = (colon < 0 ? item : item.left(colon)).to_lower();
        str address = colon < 0 ? str() : item.substr_from(colon + 1);
        while (address.at(0) == '/')
            address = address.substr_from(1);
        t.address = address;
        out.push_back(t);
    }
    return out;
}

mongodb_address cdr_mongodb_address(const str& address, const str& domain_name)
{
    // Names in braces: "domain" only; any other is dropped with its braces.
    str expanded;
    for (int i = 0; i < address.length();) {
        if (address.at(i) != '{') {
            expanded += address.at(i);
            i++;
            continue;
        }
        int close = i + 1;
        while (close < address.length() && address.at(close) != '}')
            close++;
        if (close >= address.length()) {
            expanded += address.substr_from(i);
            break;
        }
        const str name = address.substr(i + 1, close - i - 1).trim(str(" \t\r\n")).to_lower();
        if (name == "domain")
            expanded += domain_name;
        i = close + 1;
    }
    mongodb_address m;
    const str host_port = expanded.field(0, '/');
    m.database = expanded.field(1, '/');
    m.collection = expanded.field(2, '/');
    if (m.database.is_empty())
        m.database = str("pbx");
    if (m.collection.is_empty())
        m.collection = str("cdr");
    m.host = host_port.is_empty() ? str("localhost") : get_host_part(host_port);
    if (m.host.is_empty())
        m.host = str("localhost");
    if (m.host == "localhost")
        m.host = str("127.0.0.1");
    const str port = get_port_part(host_port);
    m.port = port.is_integer() && port.length() <= 5 && port.to_int() > 0 && port.to_int() <= 65535 ? port.to_int()
                                                                                                    : 27017;
    return m;
}

void cdr_post_web(int domain, int cdr_row, const str& scheme, const str& address, const str& user,
                  const str& password)
{
    const str body = cdr_json(domain, cdr_row);
    const str url = str(scheme == "webcdrs" ? "https://" : "http://") + address;
    str url_scheme, host, path;
    split_url(url, url_scheme, host, path);
    const str line = format("SOAP: Store CDR in %s", format_arg_str(url));
    if (is_log_enabled(fac_soap, 9))
        log_add_message_global(fac_soap, 9, domain, line, body);
    if (domain > 0 && is_domain_log_enabled(fac_soap, 9, domain))
        log_add_message_domain(fac_soap, 9, domain, line, body);
    http_headers headers(str("Content-Type"), str("application/json"));
    if (!user.is_empty())
        headers.add(str("Authorization"), http_basic_authorization(user, password));
    const str context = format("{\"username\":%j,\"password\":%j,\"domain\":%d,\"cdr\":%d,\"scheme\":%j,\"host\":%j}",
                               format_arg_str(user), format_arg_str(password), format_arg_int(domain),
                               format_arg_int(cdr_row), format_arg_str(url_scheme), format_arg_str(host));
    http_client_request(domain, context, url_scheme, host, path, str("POST"), body, headers, cdr_web_answer, 10);
}

void cdr_send_targets(int domain, int cdr_row)
{
    deliver_list(domain, cdr_row, ctrl_read_registry(setting::soap_cdr_adr),
                 ctrl_read_registry(setting::soap_cdr_username), ctrl_read_registry(setting::soap_cdr_password));
    if (domain > 0 && tbl_domains.row_exists(domain))
        deliver_list(domain, cdr_row, tbl_domains.get(domain, col::domains::cdr_adr),
                     tbl_domains.get(domain, col::domains::cdr_user), tbl_domains.get(domain, col::domains::cdr_pass));
}
