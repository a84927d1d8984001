#include "system/stored_tables.h"

#include <list>

#include "core/file.h"
#include "core/format.h"
#include "db/table.h"
#include "db/schema.h"

bool stored_tables_present()
{
    int count = 0;
    const schema_table* catalogue = schema_catalogue(count);
    for (int i = 0; i < count; i++) {
        const str& name = *catalogue[i].name;
        if (file_exists(format("%s/index.txt", format_arg_str(name))))
            return true;
        std::list<int> rows;
        list_row_numbers(name, rows);
        if (!rows.empty())
            return true;
    }
    return false;
}
