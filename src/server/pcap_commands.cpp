#include "server/pcap_commands.h"

#include <ctime>

#include "core/clock.h"
#include "core/format.h"
#include "pbx/locale.h"
#include "system/registry.h"
#include "system/settings_table.h"

str make_capture_file_name()
{
    struct tm t = {};
    get_localtime3(t, time_ms::now().value / 1000, ctrl_read_registry(setting::timezone));
    return format("pcap/%04d%02d%02d/%02d%02d", format_arg_int(t.tm_year + 1900), format_arg_int(t.tm_mon + 1),
                  format_arg_int(t.tm_mday), format_arg_int(t.tm_hour), format_arg_int(t.tm_min));
}
