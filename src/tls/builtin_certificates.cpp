#include "tls/builtin_certificates.h"

#include "core/log.h"
#include "system/registry.h"
#include "tls/certificate.h"
#include "tls/certificate_store.h"
#include "tls/der.h"
#include "tls/x509.h"

// The texts below were made once with openssl 3:
//   root: genrsa 2048; req -x509 -sha256 -days 7305, subject C=DE, O=Tarvu,
//         CN=Tarvu Root CA (PrintableString), basicConstraints critical CA,
//         keyUsage keyCertSign and cRLSign, subject and authority key ids;
//   leaf: genrsa 2048 (e = 65537); subject CN=localhost (PrintableString),
//         issued by the root with -sha256 -days 2557, basicConstraints
//         CA:FALSE, keyUsage digitalSignature, nonRepudiation,
//         keyEncipherment and dataEncipherment, subjectAltName DNS:localhost,
//         authorityKeyIdentifier;
//   EC:   ecparam prime256v1; req -x509 -sha256 -days 3650, CN=WebRTC,
//         basicConstraints critical CA.
// Line ends are CR LF.
#include "tls/builtin_texts.inc"

str builtin_certificate_default(builtin_text which)
{
    switch (which) {
    case builtin_rsa_chain:
        return default_rsa_chain;
    case builtin_rsa_key:
        return default_rsa_key;
    case builtin_root_ca:
        return default_root_ca;
    case builtin_ec_certificate_text:
        return default_ec_certificate;
    case builtin_ec_key:
        return default_ec_key;
    default:
        PBX_LOG(fac_tls, 0, "Unknown built-in certificate text %d", format_arg_int(which));
        return str();
    }
}

// The registry's installation slots hold an operator's replacements, in the
// order of builtin_text; an empty slot keeps the shipped text.
str read_builtin_certificate_setting(builtin_text which)
{
    if (which < builtin_rsa_chain || which > builtin_ec_key)
        return builtin_certificate_default(which);
    str text = ctrl_read_registry(setting::tls_default_chain + int(which));
    return text.is_empty() ? builtin_certificate_default(which) : text;
}

certificate& builtin_rsa_certificate()
{
    static certificate* record = new certificate();
    return *record;
}

certificate& builtin_ec_certificate()
{
    static certificate* record = new certificate();
    return *record;
}

std::map<str, str>& trusted_certificates()
{
    static std::map<str, str>* map = new std::map<str, str>();
    return *map;
}

void load_default_certificates()
{
    builtin_rsa_certificate().load("domain", read_builtin_certificate_setting(builtin_rsa_chain),
                                   read_builtin_certificate_setting(builtin_rsa_key));
    builtin_ec_certificate().load("domain", read_builtin_certificate_setting(builtin_ec_certificate_text),
                                  read_builtin_certificate_setting(builtin_ec_key));
    certificate_store()[certificate_store_key("default", str())] = builtin_rsa_certificate();

    const std::vector<str> blocks = pem_decode_blocks(trusted_intermediate_text, "BEGIN CERTIFICATE",
                                                      "END CERTIFICATE");
    if (!blocks.empty()) {
        const x509_certificate intermediate(blocks.front());
        trusted_certificates()[x509_name_values(intermediate.subject).to_lower()] = blocks.front();
    }
}

bool is_builtin_root_certificate(const str& der)
{
    static const str* root = [] {
        const std::vector<str> blocks = pem_decode_blocks(default_root_ca, "BEGIN CERTIFICATE", "END CERTIFICATE");
        return new str(blocks.empty() ? str() : blocks.front());
    }();
    return !root->is_empty() && der == *root;
}
