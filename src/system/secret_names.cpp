#include "system/secret_names.h"

#include "core/codec.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/table.h"
#include "system/registry.h"
#include "system/settings_file.h"

namespace {

// The columns whose cells are stored encrypted: a member named after one
// carries a secret.
bool is_encrypted_column(const str& name)
{
    for (const table* t : {&tbl_users, &tbl_extensions, &tbl_domains, &tbl_admins, &tbl_trunks, &tbl_certificates})
        if (t->column_index(name) >= 0 && t->is_encrypted(name))
            return true;
    return false;
}

} // namespace

str secret_fingerprint(const str& secret)
{
    return str("sha256:") + hex_encode(sha256_digest(secret), false).left(8);
}

bool is_secret_name(const str& name)
{
    for (const char* secret : {"auth", "secret", "hash", "password", "pass", "token"})
        if (name.equals_nocase(secret))
            return true;
    // The hidden settings as rest/system/config takes them.
    const int setting_index = registry_index_of(name);
    if (setting_index != registry_not_found &&
        (setting_index == setting::pw_pass || registry_is_sensitive(setting_index)))
        return true;
    return is_encrypted_column(name);
}
