#include "pbx/written_files.h"

#include "core/log.h"
#include "system/file_notify.h"

void on_media_file_written(int domain, const str& text, const str& name)
{
    (void)text;
    notify_file_changed(domain);
    if (name.left(5) == "pcap/" && name.right(5) == ".pcap") {
        PBX_LOG(fac_general, 5, "Received PCAP file %s", format_arg_str(name));
        return;
    }
}
