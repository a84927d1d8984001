#include "tls/certificate_table.h"

#include <set>

#include "core/file.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "tls/builtin_certificates.h"
#include "tls/certificate.h"
#include "tls/certificate_store.h"
#include "tls/client_authorities.h"
#include "tls/der.h"
#include "tls/x509.h"
#include "system/failover.h"

namespace {

// Adds every row to the store; deletes rows without a subject. Returns the
// number of rows stored; names gets the DER subjects of the "client" rows
// stored.
int load_rows(table& rows, std::set<str>& names)
{
    int stored = 0;
    for (int row = rows.first(); row != 0;) {
        const int next = rows.next(row);
        const str subject = rows.get(row, col::certificates::subject).trim(whitespace_str);
        if (subject.is_empty()) {
            rows.delete_row(row);
        } else {
            const str type = rows.get(row, col::certificates::type);
            const certificate added = add_certificate(type, subject, rows.get(row, col::certificates::public_),
                                                      rows.get(row, col::certificates::private_));
            if (!added.chain.empty()) {
                stored++;
                if (type == "client" && !added.get_subject_der().is_empty())
                    names.insert(der_encode(0x30, added.get_subject_der()));
            }
        }
        row = next;
    }
    return stored;
}

// A "client" row of a device authority under its fixed subject, unless
// the subject has a row.
void add_device_ca(table& rows, const char* subject, const str& text)
{
    if (pem_decode_blocks(text, "BEGIN CERTIFICATE", "END CERTIFICATE").empty() ||
        rows.count(col::certificates::subject, str(subject)) > 0)
        return;
    const int row = rows.new_row(false);
    if (row == 0)
        return;
    rows.set(row, col::certificates::subject, str(subject), save::later);
    rows.set(row, col::certificates::public_, text, save::later);
    rows.set(row, col::certificates::type, "client", save::now);
}

// Written once every built-in certificate has its row. Without it the
// rows present may be what a start killed while seeding left, so the next
// start completes the set; with it, roots an operator deleted stay deleted.
str seeded_marker_path(const table& rows)
{
    return rows.get_name() + str("/seeded.txt");
}

// A trusted authority's row, kept under its subject text.
bool add_server_row(table& rows, const str& name, const str& text)
{
    const int row = rows.new_row(false);
    if (row == 0)
        return false;
    rows.set(row, col::certificates::subject, name, save::later);
    rows.set(row, col::certificates::public_, text, save::later);
    rows.set(row, col::certificates::type, "server", save::now);
    return true;
}

} // namespace

void add_trusted_ca(const str& text)
{
    table& rows = tbl_certificates;
    const std::vector<str> blocks = pem_decode_blocks(text, "BEGIN CERTIFICATE", "END CERTIFICATE");
    if (blocks.empty())
        return;
    const str name = x509_name_values(x509_certificate(blocks.front()).subject);
    if (name.is_empty() || rows.count(col::certificates::subject, name) > 0)
        return;
    add_server_row(rows, name, text);
}

void add_builtin_cas()
{
    for (int i = 0; builtin_root_cas[i][0] != 0; i++)
        add_trusted_ca(str(builtin_root_cas[i]));
}

void load_certificate_table(bool reset)
{
    table& rows = tbl_certificates;
    std::set<str> names;
    const int stored = load_rows(rows, names);
    const bool seeded = !rows.get_name().is_empty() && file_exists(seeded_marker_path(rows));
    if (stored > 0 && seeded && !reset) {
        set_client_ca_names(names);
        return;
    }
    // Only this system's own device authority is in the program: the
    // phone makers' published roots are not, so no row stands for them.
    add_device_ca(rows, "Fenk Technology AG CA", str(fenk_device_ca_text));
    add_trusted_ca(str(trusted_intermediate_text));
    add_builtin_cas();
    add_trusted_ca(read_builtin_certificate_setting(builtin_root_ca));
    names.clear();
    load_rows(rows, names);
    set_client_ca_names(names);
    // Each row above is saved (durably) as it is made, so the marker only
    // follows a complete set. A standby writes no files of the tables.
    if (!seeded && !rows.get_name().is_empty() && !(is_failover_configured() && is_failover_standby()))
        write_file(str("1"), seeded_marker_path(rows));
}

void refresh_client_ca_names()
{
    table& rows = tbl_certificates;
    std::set<str> names;
    for (int row : rows.find_all(col::certificates::type, str("client"))) {
        const str name = rows.get(row, col::certificates::subject).trim(whitespace_str);
        const certificate c =
            certificate_exists(str("client"), name) ? get_certificate(str("client"), name, false) : certificate();
        if (!c.get_subject_der().is_empty())
            names.insert(der_encode(0x30, c.get_subject_der()));
    }
    set_client_ca_names(names);
}

bool certificate_lacks_presented_key(const str& kind, const certificate& loaded)
{
    if (kind != "domain" && kind != "default")
        return false;
    return loaded.is_ec ? loaded.ec_private_key.is_empty() : loaded.rsa_d.is_empty();
}

int certificate_upload_row(const str& kind, const str& name)
{
    if (kind == "default")
        return tbl_certificates.find_first(col::certificates::type, kind);
    return tbl_certificates.find_first_2col(col::certificates::subject, name, col::certificates::type, kind);
}

certificate import_certificate(const str& type, const str& chain_text, const str& key_text)
{
    certificate loaded;
    if (!loaded.load("default", chain_text, key_text))
        return certificate();
    const str name = x509_name_values(loaded.subject);
    if (name.is_empty())
        return certificate();
    table& rows = tbl_certificates;
    int row = rows.find_first_2col(col::certificates::subject, name, col::certificates::type, type);
    if (row == 0)
        row = rows.new_row(false);
    if (row == 0)
        return certificate();
    rows.set(row, col::certificates::subject, name, save::later);
    rows.set(row, col::certificates::type, type, save::later);
    rows.set(row, col::certificates::public_, chain_text, save::later);
    rows.set(row, col::certificates::private_, key_text, save::now);
    const certificate added = add_certificate(type, name, chain_text, key_text);
    if (type == "client")
        refresh_client_ca_names();
    return added;
}

void delete_certificate(const str& kind, const str& name)
{
    table& rows = tbl_certificates;
    for (int row = rows.find_first_2col(col::certificates::subject, name, col::certificates::type, kind); row != 0;
         row = rows.find_first_2col(col::certificates::subject, name, col::certificates::type, kind))
        rows.delete_row(row);
    remove_certificate(kind, name);
    if (kind == "client")
        refresh_client_ca_names();
}

void install_root_ca_certificate()
{
    table& rows = tbl_certificates;
    if (rows.count(col::certificates::subject, "Tarvu Root CA") > 0)
        return;
    const str text = read_builtin_certificate_setting(builtin_root_ca);
    certificate root;
    root.load("default", text, str());
    const str name = x509_name_values(root.subject);
    if (name.is_empty())
        return;
    if (add_server_row(rows, name, text))
        add_certificate("server", name, text, str());
}

