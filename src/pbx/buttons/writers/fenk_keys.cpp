// Fenk phones: one fkey element per key; busy-lamp keys subscribe to a SIP
// target made of the account name or star code at the domain.
#include "core/format.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"

namespace {

// Every byte but A-Z a-z 0-9 _ . - as "%" and two lower-case hex digits.
str url_encode(const str& text)
{
    static const char hex[] = "0123456789abcdef";
    str out;
    for (int i = 0; i < text.length(); i++) {
        const unsigned char ch = text.at(i);
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
            ch == '.' || ch == '-') {
            out.append_char(static_cast<char>(ch));
        } else {
            out.append_char('%');
            out.append_char(hex[ch >> 4]);
            out.append_char(hex[ch & 15]);
        }
    }
    return out;
}

// The element with its fixed head and the content (already escaped).
str fkey(const phone_button& key, const str& context, const str& label, const str& content)
{
    return format("<fkey idx=\"%m\" context=\"%m\" label=\"%m\" perm=\"RW\">%s</fkey>", format_arg_str(key.number),
                  format_arg_str(context), format_arg_str(label), format_arg_str(content));
}

str escaped(const char* head, const str& value)
{
    return format("%s%m", format_arg_cstr(head), format_arg_str(value));
}

str fenk_blf_key(const phone_button& key, const str& context, const str& label, const str& target)
{
    return fkey(key, context, label, escaped("blf &lt;sip:", target) + str(";user=phone&gt;"));
}

str fenk_blf_pickup_key(const phone_button& key, const str& context, const str& label, const str& target,
                        const str& pickup)
{
    return fkey(key, context, label, escaped("blf &lt;sip:", target) + escaped(";user=phone&gt;|", pickup));
}

} // namespace

str write_fenk_keys(int account, const str& mac, const str& base_url)
{
    using namespace button_kind;
    const key_writer_frame f = open_key_writer(account, mac);
    const domain_key_codes& c = f.codes;
    const str& domain_name = c.name;
    std::vector<str> lines;
    for (const phone_button& k : f.keys) {
        const str& t = k.type;
        const str context = k.identity.is_empty() ? str("active") : k.identity;
        const str label = resolve_key_label(account, f.domain, k);
        if (t.equals(local))
            continue;
        const int target = find_account(f.domain, k.parameter);
        const str name = url_encode(get_account_name(target));
        const auto at_domain = [&](const str& user) {
            return format("%s@%s", format_arg_str(user), format_arg_str(domain_name));
        };
        str address;
        str line;
        if (t.equals(private_line))
            line = fkey(k, context, label, str("line"));
        else if (t.equals(page) && find_multicast_page(f.domain, k.parameter, address))
            line = fkey(k, context, label, escaped("multicast ", address));
        else if (is_busy_lamp_kind(t)) {
            if (target != 0)
                line = fenk_blf_pickup_key(k, context, label, at_domain(name), c.pickup);
        } else if (t.equals(group))
            line = fenk_blf_key(k, context, label, at_domain(url_encode(c.pickup)));
        else if (t.equals(speed))
            line = fkey(k, context, label, escaped("speed ", k.parameter));
        else if (t.equals(minibrowser))
            line = fkey(k, context, label, escaped("url ", base_url) + str("/app/fenk"));
        else if (t.equals(intercom)) {
            if (target != 0)
                line = fenk_blf_key(k, context, label, at_domain(url_encode(c.intercom) + name));
        } else if (t.equals(vm)) {
            if (target != 0)
                line = fenk_blf_key(k, context, label, at_domain(url_encode(c.govm) + name));
        } else if (t.equals(login))
            line = fenk_blf_key(k, context, label, at_domain(url_encode(c.agent_toggle) + url_encode(k.parameter)));
        else if (t.equals(cell))
            line = fenk_blf_key(k, context, label, at_domain(url_encode(c.c3)));
        else if (t.equals(ldap))
            line = fkey(k, context, label, str("keyevent F_DIRECTORY_SEARCH"));
        else if (t.equals(dnd))
            line = fkey(k, context, label, str("keyevent F_DND"));
        else if (t.equals(redirect))
            line = fkey(k, context, label,
                        k.parameter.is_empty() ? str("keyevent F_REDIRECT") : escaped("keyevent F_REDIRECT:", k.parameter));
        else if (t.equals(transfer))
            line = fkey(k, context, label, str("keyevent F_TRANSFER"));
        else if (t.equals(hold))
            line = fkey(k, context, label, str("keyevent F_HOLD"));
        else if (t.equals(mute))
            line = fkey(k, context, label, str("keyevent F_MUTE"));
        else if (t.equals(redial))
            line = fkey(k, context, label, str("keyevent F_REDIAL"));
        else if (t.equals(record))
            line = fkey(k, context, label, str("keyevent F_REC"));
        else if (t.equals(url))
            line = fkey(k, context, label, escaped("url ", k.parameter));
        else if (t.equals(dtmf))
            line = fkey(k, context, label, escaped("dtmf ", k.parameter));
        else if (t.equals(fenk))
            line = fkey(k, context, label, escaped("", k.parameter));
        else
            line = fkey(k, context, label, str("none"));
        lines.push_back(line);
    }
    return join_key_texts(lines);
}
