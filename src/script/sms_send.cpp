// The outgoing text messages of "sms.js"; see sms_send.h.
#include "script/sms_send.h"

#include "pbx/account/account_names.h"
#include "script/script_calls.h"

namespace {

script_value message(int domain, const str& from, const str& to, const str& text)
{
    script_value m = script_value::object();
    m.set("from", from).set("to", to).set("text", text).set("domain", get_domain_name(domain));
    return m;
}

} // namespace

void send_sms_text(int domain, const str& from, const str& to, const str& text)
{
    script_value m = message(domain, from, to, text);
    m.set("url", str()).set("filename", str()).set("data", str()).set("content-type", str());
    run_script_entry(entry_sms_send, {m});
}

void send_sms_wav(int domain, const str& from, const str& to, const str& text, const str& link)
{
    script_value m = message(domain, from, to, text);
    m.set("url", str()).set("filename", str()).set("data", str()).set("content-type", str()).set("wav", link);
    run_script_entry(entry_sms_send_wav, {m});
}

void send_sms_message(int domain, const str& from, const str& to, const str& text, const str& content_type,
                      const str& data, const str& url, const str& filename)
{
    script_value m = message(domain, from, to, text);
    const std::pair<const char*, const str*> attachment[] = {
        {"url", &url}, {"filename", &filename}, {"data", &data}, {"content-type", &content_type}};
    for (const auto& [name, value] : attachment)
        if (!value->is_empty())
            m.set(name, *value);
    run_script_entry(entry_sms_send_message, {m});
}
