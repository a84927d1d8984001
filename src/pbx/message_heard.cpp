#include "pbx/message_heard.h"

#include <set>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/message_store.h"

void mark_message_heard(const str& call_id)
{
    if (call_id.is_empty())
        return;
    std::set<int> owners;
    for (int row : tbl_messages.find_all(col::messages::callid, call_id)) {
        tbl_messages.set(row, col::messages::new_, str("false"), true, true);
        owners.insert(tbl_messages.get(row, col::messages::user).to_int());
    }
    for (int owner : owners)
        if (owner != 0)
            update_mwi_state(owner);
}
