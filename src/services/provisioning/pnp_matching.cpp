#include "services/provisioning/pnp_matching.h"

#include <list>
#include <map>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "pbx/account/accounts.h"
#include "pbx/provisioning/pnp_definitions.h"
#include "sip/pattern.h"
#include "system/registry.h"

namespace {

std::map<str, int> request_counts;
int request_total = 0;

unsigned char upper(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

} // namespace

bool is_hex_digit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool pnp_pattern_match(const str& name, const str& pattern, str& captured)
{
    captured = str();
    int i = 0;
    for (; i < name.length() && i < pattern.length(); i++) {
        const unsigned char p = pattern.at(i), c = name.at(i);
        if (p == '?') {
            captured.append_char(static_cast<char>(c));
        } else if (p == '#') {
            if (!is_hex_digit(c))
                return false;
        } else if (upper(p) != upper(c)) {
            return false;
        }
    }
    return i == name.length() && i == pattern.length();
}

str pnp_path_tail(const str& path, const str& pattern)
{
    int slashes = 0;
    for (int i = 0; i < pattern.length(); i++)
        slashes += pattern.at(i) == '/';
    for (int i = path.length() - 1; i >= 0; i--) {
        if (path.at(i) != '/')
            continue;
        if (slashes > 0)
            slashes--;
        else
            return path.substr_from(i + 1);
    }
    return path;
}

bool pnp_match_file(int domain, const str& path, const str& user_agent, str& file_name)
{
    auto level = pnp_definitions.find(domain);
    if (level == pnp_definitions.end())
        return false;
    // The names tried are kept only for the log line that lists them.
    const bool keep_tried = is_log_enabled(fac_prov, 9);
    std::map<str, std::vector<str>> tried;
    for (const auto& [name, d] : level->second) {
        for (const auto& [pattern, position] : d.patterns) {
            (void)position;
            const str candidate = pnp_path_tail(path, pattern);
            if (keep_tried)
                tried[candidate].push_back(pattern);
            str captured;
            if (!pnp_pattern_match(candidate, pattern, captured))
                continue;
            if (!d.user_agent.is_empty() && pattern_find(user_agent, d.user_agent, true).is_empty())
                continue;
            PBX_LOG_DOMAIN(fac_prov, 9, domain, "Match %s %s", format_arg_str(candidate), format_arg_str(pattern));
            file_name = candidate;
            pnp_count_request(pattern);
            return true;
        }
    }
    if (keep_tried) {
        for (const auto& [candidate, patterns] : tried) {
            str joined;
            for (const str& p : patterns) {
                if (!joined.is_empty())
                    joined.append_char(' ');
                joined.append(p);
            }
            log_add_message_global(fac_prov, 9, 0, format("Tried to match %s", format_arg_str(candidate)), joined);
        }
    }
    return false;
}

bool pnp_request(const str& host, const str& path, const str& user_agent, str& file_name)
{
    const int domain = find_domain(host);
    if (domain != 0 && pnp_match_file(domain, path, user_agent, file_name))
        return true;
    PBX_LOG(fac_prov, 7, "Provisioning without domain context");
    return pnp_match_file(0, path, user_agent, file_name);
}

void pnp_count_request(const str& pattern)
{
    request_counts[pattern] += 1;
    request_total += 1;
    if (request_total % 10000 != 0 && request_counts.size() < 1000)
        return;
    // The ten highest counts; of equal counts the one taken later is
    // listed first, and the first taken is dropped first.
    std::list<std::pair<int, str>> top;  // ascending count; equal counts in order taken
    for (const auto& [p, count] : request_counts) {
        if (top.size() >= 10 && count <= top.front().first)
            continue;
        auto at = top.begin();
        while (at != top.end() && at->first <= count)
            ++at;
        top.insert(at, {count, p});
        if (top.size() > 10)
            top.pop_front();
    }
    if (is_log_enabled(fac_webserver, 3)) {
        str lines;
        for (auto it = top.rbegin(); it != top.rend(); ++it) {
            if (!lines.is_empty())
                lines.append_char('\n');
            lines.append(format("%d: %s", format_arg_int(it->first), format_arg_str(it->second)));
        }
        log_add_message_global(fac_webserver, 3, 0,
                               format("Top %d provisioning out of %d requests", format_arg_int(int(top.size())),
                                      format_arg_int(request_total)),
                               lines);
    }
    request_counts.clear();
    request_total = 0;
}

bool is_pnp_description_file(const str& name)
{
    return name == ctrl_read_registry(setting::pnp_description) || pnp_included_files.count(name) > 0;
}
