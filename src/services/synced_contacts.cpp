// Placeholder filling (SEAMS.md); the table and its columns are real.
#include "services/synced_contacts.h"

#include "db/table.h"

table& synced_contacts()
{
    // Never destroyed: timers may still read it while the process ends.
    static table* const contacts = new table(false);
    static bool made = false;
    if (!made) {
        made = true;
        for (const char* column : {"domain", "user", "display_number", "number", "number2", "mobile", "first",
                                   "name", "type", "agent"})
            contacts->add_column(str(column), true, false);
    }
    return *contacts;
}
