#include "net/watched_addresses.h"

#include <vector>

#include "core/ip_address.h"
#include "system/registry.h"
#include "system/settings_table.h"

bool is_watched_address(const str& address)
{
    static str copy;
    static std::vector<str> entries;
    const str text = ctrl_read_registry(setting::log_sip_watchlist);
    if (text != copy) {
        copy = text;
        entries.clear();
        for (int i = 0;; i++) {
            const str entry = text.word(i, " ");
            if (entry.is_empty())
                break;
            entries.push_back(entry);
        }
    }
    for (const str& entry : entries)
        if (parse_ip(entry) == address)
            return true;
    return false;
}
