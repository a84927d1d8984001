// rest/system/certs: the certificates the system presents and trusts, kept
// as rows of "certificates" and, parsed, in the certificate store; the two
// are changed together. A private key goes only into the row's encrypted
// "private" column and the store: no answer and no log line carries it.
// Main thread, ctrl_run_mutex held.
#include <vector>

#include "core/format.h"
#include "core/hooks.h"
#include "core/json.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/web_host.h"
#include "tls/certificates.h"
#include "tls/certificate.h"
#include "tls/certificate_store.h"
#include "tls/certificate_table.h"
#include "tls/x509.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for domain admins";

str certificates_of_type(const str& type)
{
    str out("[");
    bool first = true;
    for (int row = tbl_certificates.first(); row != 0; row = tbl_certificates.next(row)) {
        if (!tbl_certificates.get(row, col::certificates::type).equals(type))
            continue;
        certificate parsed;
        parsed.load(str(), tbl_certificates.get(row, col::certificates::public_), str());
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"id\":%d,\"issuer\":%j,\"subject\":%j,\"until\":%d}", format_arg_int(row),
                          format_arg_str(x509_common_name(parsed.issuer)),
                          format_arg_str(x509_common_name(parsed.subject)),
                          format_arg_int64(int64_t(parsed.not_after_ms().seconds()))));
    }
    out.append_char(']');
    return out;
}

str all_certificates()
{
    str out("[");
    bool first = true;
    for (int row = tbl_certificates.first(); row != 0; row = tbl_certificates.next(row)) {
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"id\":%d,\"subject\":%j,\"type\":%j,\"cert\":\"certificate.cert\"}", format_arg_int(row),
                          format_arg_str(tbl_certificates.get(row, col::certificates::subject)),
                          format_arg_str(tbl_certificates.get(row, col::certificates::type))));
    }
    out.append_char(']');
    return out;
}

std::vector<str> names_to_renew(const json_value& request)
{
    std::vector<str> names;
    if (json_has_string(request, str("id"))) {
        const int row = json_get_string(request, str("id")).to_int();
        if (row > 0 && tbl_certificates.row_exists(row)) {
            const str subject = tbl_certificates.get(row, col::certificates::subject);
            if (!subject.is_empty())
                names.push_back(subject);
        }
    }
    if (json_has_string(request, str("name")))
        names.push_back(json_get_string(request, str("name")));
    if (json_has_array(request, str("names")))
        for (const json_value& item : json_get_array(request, str("names")).array())
            names.push_back(item.kind == json_string ? item.text : str());
    return names;
}

// Why a key text that is no usable private key was refused.
str unreadable_key_reason(const str& key)
{
    if (key.find(str("ENCRYPTED PRIVATE KEY")) >= 0 || key.find(str("Proc-Type: 4,ENCRYPTED")) >= 0)
        return str("the private key is locked with a pass phrase");
    return str("no readable private key (PEM: RSA, EC or PKCS#8)");
}

// Stores the certificate with its key; empty when it was, else why not
// (the words of the answer and its log line).
str upload_certificate(const json_value& request)
{
    const str key = json_get_string(request, str("private"));
    const str chain = json_get_string(request, str("public"));
    const str kind = json_get_string(request, str("type"));
    certificate parsed;
    // An authority of its own kind would have to chain to one already
    // trusted, which a root never does: it is read for its name only, as
    // the store keeps it.
    const bool authority = kind == "client" || kind == "server";
    const bool loaded = parsed.load(authority ? str("default") : kind, chain, key);
    if (parsed.chain.empty())
        return str("no readable certificate (BEGIN/END CERTIFICATE)");
    if (!loaded) {
        const bool key_read = !parsed.rsa_d.is_empty() || !parsed.ec_private_key.is_empty();
        return key_read ? str("the private key does not belong to the certificate") : unreadable_key_reason(key);
    }
    // The server presents a domain or default certificate and signs with
    // its key: one stored without it would leave every TLS client of those
    // names refused.
    if (certificate_lacks_presented_key(kind, parsed))
        return key.is_empty() ? str("a domain or default certificate needs its private key")
                              : unreadable_key_reason(key);
    const str name = x509_name_values(parsed.subject);
    if (name.is_empty())
        return str("the certificate's subject has no common name (CN) or unit (OU)");
    // A new default certificate takes the place of the old in the table as
    // in the store, so that deleting it brings back the installation's own,
    // now and after a restart.
    int row = certificate_upload_row(kind, name);
    if (row == 0) {
        row = tbl_certificates.new_row(true);
        if (row == 0)
            return str("the certificate table is full");
    }
    tbl_certificates.set(row, col::certificates::subject, name, save::later);
    tbl_certificates.set(row, col::certificates::private_, key, save::later);
    tbl_certificates.set(row, col::certificates::public_, chain, save::later);
    tbl_certificates.set(row, col::certificates::type, kind, save::now);
    add_certificate(kind, name, chain, key);
    if (kind == "client")
        refresh_client_ca_names();
    return str();
}

} // namespace

void rest_system_certs(tcp_connection& c, const str& method, const str& body, const str& query)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    str id, type, adr;
    get_query_params3(query, str("id"), id, str("type"), type, str("adr"), adr);
    if (method.equals("GET")) {
        if (!adr.is_empty()) {
            str scheme, port;
            use_https_scheme(adr, scheme, port);
            answer_json(c, format("{\"scheme\":%j,\"port\":%j}", format_arg_str(scheme), format_arg_str(port)));
            return;
        }
        if (!type.is_empty()) {
            answer_json(c, certificates_of_type(type));
            return;
        }
        if (!id.is_empty()) {
            const int row = id.to_int();
            if (row <= 0 || !tbl_certificates.row_exists(row)) {
                answer_unsupported_here(c, unsupported_line);
                return;
            }
            http_send_ok_response(c, tbl_certificates.get(row, col::certificates::public_),
                                  str("application/x-x509-ca-cert"), str(), true);
            return;
        }
        answer_json(c, all_certificates());
        return;
    }
    if (method.equals("DELETE")) {
        const int row = id.to_int();
        const str subject = row > 0 && tbl_certificates.row_exists(row)
                                ? tbl_certificates.get(row, col::certificates::subject)
                                : str();
        if (subject.is_empty()) {
            answer_unsupported_here(c, unsupported_line);
            return;
        }
        const str kind = tbl_certificates.get(row, col::certificates::type);
        remove_certificate(kind, subject);
        tbl_certificates.delete_row(row);
        if (kind == "client")
            refresh_client_ca_names();
        answer_json(c, str("\"ok\""));
        return;
    }
    if (method.equals("POST")) {
        const json_value request = json_request_body(body);
        const str action = json_get_string(request, str("type"));
        if (action.equals("reload")) {
            load_certificates(true);
            answer_json(c, str("{}"));
            return;
        }
        if (action.equals("renew")) {
            hooks::acme_renew(names_to_renew(request));
            answer_json(c, str("true"));
            return;
        }
        const str refused = upload_certificate(request);
        if (!refused.is_empty()) {
            // The refusal says why, in the words of its log line.
            log_rest_refusal(c.domain_id, format("certificate not stored: %s", format_arg_str(refused)));
            http_send_response_nocache(c, 404, str("Not Found"), str("text/plain; charset=utf-8"), refused);
            return;
        }
        answer_json(c, str("{}"));
        return;
    }
    answer_unsupported_here(c, unsupported_line);
}
