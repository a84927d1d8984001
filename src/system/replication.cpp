#include "system/replication.h"

namespace {
replication_transport attached;
}

void attach_replication_transport(const replication_transport& transport)
{
    attached = transport;
}

void tenant_row_saved(const str& table_name, int row, const std::map<str, str>& cells, const str& id)
{
    if (attached.row_saved)
        attached.row_saved(table_name, row, cells, id);
}

void tenant_row_deleted(const str& table_name, int row, const str& id)
{
    if (attached.row_deleted)
        attached.row_deleted(table_name, row, id);
}
