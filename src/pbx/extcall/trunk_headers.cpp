// Placeholder until trunk header generation is built.
#include "pbx/extcall/trunk_headers.h"

#include "sip/uri.h"

void build_trunk_headers(int, int, int, int, const str& request_uri, bool, trunk_headers& out)
{
    out.uri = request_uri;
}
str expand_header_template(const header_variables&, const str& text) { return text; }
str format_number_for_trunk(int, const str&, const str& number) { return number; }
int get_account_location(int, int) { return 0; }
sip_uri number_to_sip_uri(const str&, int) { return sip_uri(); }
