// The certificate operations of "acme.js"; see acme.h, acme_names.h and
// acme_renew.h.
#include "script/acme.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "script/acme_names.h"
#include "script/acme_renew.h"
#include "script/script_calls.h"

namespace {

void each_name(script_entry_id entry, const char* operation, const std::vector<str>& names)
{
    for (const str& name : names)
        if (!name.is_empty())
            run_script_entry(entry, {script_value::text(str(operation)), script_value::text(name)});
}

} // namespace

void acme_create(const std::vector<str>& names)
{
    each_name(entry_acme_create, "create", names);
}

void acme_delete(const std::vector<str>& names)
{
    each_name(entry_acme_delete, "delete", names);
}

void acme_renew(const std::vector<str>& names)
{
    each_name(entry_acme_renew, "renew", names);
}

void acme_refresh_names(const std::vector<str>& names)
{
    each_name(entry_acme_refresh, "refresh", names);
}

void acme_refresh_domain(int domain)
{
    std::vector<str> names;
    for (const int row : tbl_domain_alias.find_all(col::domain_alias::domain, str(domain, 0)))
        names.push_back(tbl_domain_alias.get(row, col::domain_alias::name));
    acme_refresh_names(names);
}

str acme_challenge_answer(const str& token)
{
    const script_result r =
        run_script_entry(entry_acme_challenge, {script_value::text(str("challenge")), script_value::text(token)});
    return r.ok() ? r.value.as_text() : str();
}
