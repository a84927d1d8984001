#include "pbx/call/call_language.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"

namespace {

int call_domain(int call)
{
    return call > 0 ? tbl_cobjs.cell(call, col::cobjs::domain).to_int() : 0;
}

}  // namespace

str get_call_language(int call)
{
    if (call > 0) {
        const str own = tbl_cobjs.get(call, col::cobjs::lang);
        if (!own.is_empty())
            return own;
    }
    return get_domain_language(call_domain(call));
}

str get_call_tone_language(int call)
{
    return get_domain_tone_language(call_domain(call));
}
