#include "pbx/number/number_mask.h"

#include "net/sip/name_addr.h"

str mask_number_digits(const str& text, int n)
{
    if (n <= 0)
        return text;
    name_addr address(text);
    sip_uri& uri = address.uri();
    const bool tel = uri.get_scheme() == "tel";
    str user = uri.get_user_or_number();
    const bool is_number = (user.length() > 0 && user.bytes()[0] == '+') ||
                           (user.length() >= n + 3 && user.is_integer());
    if (!is_number)
        return text;

    str mask('X', n);
    str display = address.get_display_name();
    if (display.right(n) == user.right(n)) {
        str masked = display.length() > n ? display.substr(0, display.length() - n) : str();
        masked.append(mask);
        address.set_display_name(masked);
    }
    str masked_user = user.length() > n ? user.substr(0, user.length() - n) : str();
    masked_user.append(mask);
    if (tel)
        uri.set_host(masked_user);
    else
        uri.set_user(masked_user);
    return address.to_text();
}
