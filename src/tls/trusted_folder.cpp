// Certificates an operator trusts beyond the stored ones: every ".cer" file
// of the folder "certs" holds one or more certificates, PEM or DER. They are
// read once at start-up, before any chain is verified, into the map that
// chain verification searches by subject name (trusted_certificates).
#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "tls/builtin_certificates.h"
#include "tls/certificate_store.h"
#include "tls/der.h"
#include "tls/x509.h"

namespace {

const char trusted_folder[] = "certs";
// A certificate file is a few kilobytes; anything far larger is no
// certificate and is not read whole.
constexpr int trusted_file_limit = 1 << 20;

bool is_certificate_file(const directory_entry& entry)
{
    return !entry.is_dir && entry.name.length() > 4 && entry.name.right(4).to_lower() == ".cer";
}

// The certificates of one file, each stored under its subject; how many.
int load_trusted_file(const str& path)
{
    int size = 0, mtime = 0;
    str text;
    if (!read_file_part(path, 0, trusted_file_limit + 1, size, mtime, text) || text.is_empty())
        return 0;
    if (size > trusted_file_limit) {
        PBX_LOG(fac_tls, 3, "Trusted certificate file %s is larger than %d bytes, skipped", format_arg_str(path),
                format_arg_int(trusted_file_limit));
        return 0;
    }
    std::vector<str> ders;
    if (text.find(str("-----BEGIN CERTIFICATE")) >= 0)
        ders = pem_decode_blocks(text, str("BEGIN CERTIFICATE"), str("END CERTIFICATE"));
    else
        ders.push_back(text);
    int loaded = 0;
    for (const str& der : ders) {
        const x509_certificate certificate(der);
        if (certificate.subject.is_empty())
            continue;
        trusted_certificates()[x509_name_values(certificate.subject).to_lower()] = der;
        loaded++;
    }
    return loaded;
}

} // namespace

void load_trusted_certificates()
{
    const str folder(trusted_folder);
    if (!is_directory(folder))
        return;
    std::vector<directory_entry> entries;
    list_directory(entries, folder);
    for (const directory_entry& entry : entries) {
        if (!is_certificate_file(entry))
            continue;
        const str path = folder + str("/") + entry.name;
        if (!path_is_confined(path))
            continue;
        const int loaded = load_trusted_file(path);
        if (loaded == 0)
            PBX_LOG(fac_tls, 3, "Could not read a certificate from %s", format_arg_str(path));
        else
            PBX_LOG(fac_tls, 5, "Trusted %d certificates from %s", format_arg_int(loaded), format_arg_str(path));
    }
}
