#include "pbx/mail/email_relay.h"

#include <map>

#include "core/file.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/timer.h"
#include "net/http_client.h"
#include "pbx/mail/email_messages.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

constexpr int64_t retry_wait_ns = 60LL * 1000000000LL;
constexpr int64_t start_wait_ns = 5LL * 1000000000LL;
const char* const folder = "email_relay";

struct relay_job {
    int domain = 0;
    str body;
    str first_to;
    int attempts = 0;
    timeout timer;
};

std::map<int64_t, relay_job>& jobs()
{
    // Jobs hold timers: never torn down at exit.
    static never_destroyed<std::map<int64_t, relay_job>> table;
    return table.value;
}

int64_t next_id = 1;

str file_of(int64_t id)
{
    return format("%s/%s.json", format_arg_cstr(folder), format_arg_str(str(id, 0)));
}

bool save_job(int64_t id, const relay_job& job)
{
    const str text = format("{\"domain\":%d,\"to\":%j,\"attempts\":%d,\"body\":%j}", format_arg_int(job.domain),
                            format_arg_str(job.first_to), format_arg_int(job.attempts), format_arg_str(job.body));
    return write_file(text, file_of(id));
}

void answered(const str& context, const str& host, const str& resource, int status, const str& body,
              const http_headers& headers);

void send(int64_t id)
{
    auto it = jobs().find(id);
    if (it == jobs().end())
        return;
    relay_job& job = it->second;
    email_relay_request request;
    email_relay_paths(request);
    http_headers request_headers;
    request_headers.add(str("Content-Type"), str("application/json"));
    if (!http_client_request_full(job.domain, str(id, 0), str("https"), email_relay_host(), request.path,
                                  str("POST"), job.body, request_headers, answered, 15000, 15000, 3, true, true,
                                  request.log_path))
        answered(str(id, 0), email_relay_host(), request.log_path, 500, str(), http_headers());
}

void retry(const str& id_text)
{
    send(id_text.to_int64());
}

void answered(const str& context, const str& host, const str& resource, int status, const str& body,
              const http_headers& headers)
{
    const int64_t id = context.to_int64();
    auto it = jobs().find(id);
    if (it == jobs().end())
        return;
    relay_job& job = it->second;
    on_email_relay_response(job.first_to, host, resource, status, body, headers);
    if (status >= 200 && status <= 299) {
        remove_file(file_of(id), true);
        jobs().erase(it);
        return;
    }
    job.attempts++;
    const int limit = ctrl_read_registry(setting::email_retry).to_int();
    if (job.attempts >= limit) {
        PBX_LOG_DOMAIN(fac_email, 3, job.domain, "Dropping email to %s after %d retries", format_arg_str(job.first_to),
                       format_arg_int(job.attempts));
        remove_file(file_of(id), true);
        jobs().erase(it);
        return;
    }
    PBX_LOG_DOMAIN(fac_email, 7, job.domain, "%d retries to %s", format_arg_int(job.attempts),
                   format_arg_str(job.first_to));
    if (!save_job(id, job))
        PBX_LOG_DOMAIN(fac_email, 2, job.domain, "Could not keep the email to %s for the relay",
                       format_arg_str(job.first_to));
    job.timer.callback(job_queue, retry_wait_ns, callback_argument(retry, str(id, 0)));
}

} // namespace

str& email_relay_host()
{
    static never_destroyed<str> host;
    static const bool named = (host.value = str("mail-relay.invalid"), true);
    (void)named;
    return host.value;
}

bool email_relay_queue(int domain, const email_relay_request& request)
{
    const int64_t id = next_id++;
    relay_job& job = jobs()[id];
    job.domain = domain;
    job.body = request.body;
    job.first_to = request.first_to;
    if (!save_job(id, job)) {
        PBX_LOG_DOMAIN(fac_email, 2, domain, "Could not keep the email to %s for the relay",
                       format_arg_str(request.first_to));
        jobs().erase(id);
        return false;
    }
    send(id);
    return true;
}

void email_relay_load()
{
    std::vector<directory_entry> entries;
    list_directory(entries, str(folder));
    for (const directory_entry& entry : entries) {
        if (entry.is_dir || entry.name.right(5) != ".json")
            continue;
        const str stem = entry.name.left(entry.name.length() - 5);
        if (!stem.is_digits() || stem.length() > 15)
            continue;
        const int64_t id = stem.to_int64();
        const json_value stored(read_file(file_of(id), true));
        relay_job& job = jobs()[id];
        job.domain = json_get_int(stored, str("domain"));
        job.first_to = json_get_string(stored, str("to"));
        job.attempts = json_get_int(stored, str("attempts"));
        job.body = json_get_string(stored, str("body"));
        if (job.body.is_empty()) {
            PBX_LOG(fac_email, 3, "Email relay file %s holds no request; removed", format_arg_str(entry.name));
            remove_file(file_of(id), true);
            jobs().erase(id);
            continue;
        }
        if (id >= next_id)
            next_id = id + 1;
        job.timer.callback(job_queue, start_wait_ns, callback_argument(retry, str(id, 0)));
    }
    if (!jobs().empty())
        PBX_LOG(fac_email, 6, "%d emails wait for the relay", format_arg_size(jobs().size()));
}

size_t email_relay_pending()
{
    return jobs().size();
}
