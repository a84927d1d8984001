#include "web/rest/admin/version_stamps.h"

#include "core/codec.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/data_file.h"
#include "net/web_files.h"

namespace {

str stamp_of(const str& base, const str& text)
{
    return hex_encode(md5_digest(base + text).left(4), false);
}

} // namespace

void bump_system_version_stamp(const str& text)
{
    web_version_tag = stamp_of(web_version_tag, text);
    domain_version_tags.clear();
    user_version_tags.clear();
}

void bump_domain_version_stamp(int domain, const str& text)
{
    auto old = domain_version_tags.find(domain);
    const str base = old != domain_version_tags.end() ? old->second : web_version_tag;
    domain_version_tags[domain] = stamp_of(base, text);
    for (int account : tbl_users.find_all(col::users::domain, str(domain, 0)))
        user_version_tags.erase(account);
}

void bump_account_version_stamp(int account, int domain, const str& text)
{
    str base = web_version_tag;
    auto own = user_version_tags.find(account);
    auto level = domain_version_tags.find(domain);
    if (own != user_version_tags.end())
        base = own->second;
    else if (level != domain_version_tags.end())
        base = level->second;
    user_version_tags[account] = stamp_of(base, text);
}
