#include "tls/certificate_store.h"

#include "core/log.h"
#include "tls/builtin_certificates.h"

certificate_map& certificate_store()
{
    static certificate_map* store = new certificate_map();
    return *store;
}

str certificate_store_key(const str& kind, const str& name)
{
    if (kind == "default")
        return "default";
    return format("%s %s", format_arg_str(kind), format_arg_str(name.to_lower()));
}

certificate_map::iterator find_certificate(const str& kind, const str& name)
{
    certificate_map& store = certificate_store();
    auto found = store.find(certificate_store_key(kind, name));
    if (found != store.end() || name.is_empty())
        return found;

    // Labels, empty ones dropped; then "*." and each parent in turn, the
    // top-level one included.
    std::vector<str> labels;
    int start = 0;
    for (int i = 0; i <= name.length(); i++) {
        if (i == name.length() || name.at(i) == '.') {
            if (i > start)
                labels.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    for (size_t first = 1; first < labels.size(); first++) {
        str parent = labels[first];
        for (size_t i = first + 1; i < labels.size(); i++) {
            parent.append_char('.');
            parent.append(labels[i]);
        }
        found = store.find(certificate_store_key(kind, format("*.%s", format_arg_str(parent))));
        if (found != store.end())
            return found;
    }
    return store.end();
}

bool certificate_exists(const str& kind, const str& name)
{
    return find_certificate(kind, name) != certificate_store().end();
}

certificate get_certificate(const str& kind, const str& name, bool use_ec)
{
    if (use_ec)
        return builtin_ec_certificate();
    certificate_map& store = certificate_store();
    auto found = find_certificate(kind, name);
    if (found != store.end())
        return found->second;
    if (kind == "domain") {
        auto fallback = store.find("default");
        if (fallback != store.end())
            return fallback->second;
    }
    return certificate();
}

certificate add_certificate(const str& kind, const str& name, const str& chain_text, const str& key_text)
{
    certificate loaded;
    if (!loaded.load("default", chain_text, key_text))
        return certificate();
    certificate_store()[certificate_store_key(kind, name)] = loaded;
    return loaded;
}

void remove_certificate(const str& kind, const str& name)
{
    const str key = certificate_store_key(kind, name);
    certificate_store().erase(key);
    if (key == "default") {
        certificate restored;
        restored.load("domain", read_builtin_certificate_setting(builtin_rsa_chain),
                      read_builtin_certificate_setting(builtin_rsa_key));
        certificate_store()[key] = restored;
    }
}

bool is_builtin_default_certificate()
{
    const auto found = certificate_store().find("default");
    if (found == certificate_store().end())
        return false;
    return found->second.issuer == builtin_rsa_certificate().issuer &&
           found->second.subject == builtin_rsa_certificate().subject;
}
