// Rates of the bill plans. Each plan's text is parsed once into a list of
// rates and two indexes (outbound and inbound) from destination text to a
// position in that list; a lookup tries the prefixes of the number from
// the longest down, so it costs one hash look-up per byte and never reads
// the text again.
//
// rate_plans is touched only by the control half with ctrl_run_mutex held
// (start-up, the REST API storing or deleting a plan, and the calls), so it
// has no lock of its own. A plan is replaced whole: a lookup never sees a
// half-read text.
#include "pbx/billing/rates.h"

#include <climits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

namespace {

struct rate {
    str name;
    str destination;
    amount price;
    int interval = 60;
    amount connect_charge;
    bool inbound = false;
};

// Keys are compared as written, so the index looks up views of the
// destination without copying it.
struct view_hash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>()(v); }
};
using rate_index = std::unordered_map<std::string, size_t, view_hash, std::equal_to<>>;

struct rate_plan {
    std::vector<rate> rates;
    rate_index outbound;
    rate_index inbound;
};

std::map<int, rate_plan>& rate_plans()
{
    static std::map<int, rate_plan> plans;
    return plans;
}

// Cuts the text into lines at LF outside double quotes ("" neither opens
// nor closes a quote); CR and LF bytes at both ends of a line are dropped.
std::vector<str> split_rate_lines(const str& text)
{
    std::vector<str> lines;
    const int n = text.length();
    bool quoted = false;
    int start = 0;
    for (int i = 0; i <= n; i++) {
        const unsigned char c = text.at(i);
        if (i < n && c == '"') {
            if (i + 1 < n && text.at(i + 1) == '"')
                i++;
            else
                quoted = !quoted;
            continue;
        }
        if (i < n && (c != '\n' || quoted))
            continue;
        const str line = text.substr(start, i - start).trim(str("\r\n"));
        if (i < n || !line.is_empty())
            lines.push_back(line);
        start = i + 1;
    }
    return lines;
}

// The comma-separated fields of a line. A field opening with a double quote
// runs to its closing quote ("" inside is one quote); what follows the
// closing quote up to the next comma is dropped.
std::vector<str> split_rate_fields(const str& line)
{
    std::vector<str> fields;
    const int n = line.length();
    int i = 0;
    for (;;) {
        str field;
        if (i < n && line.at(i) == '"') {
            i++;
            while (i < n) {
                const unsigned char c = line.at(i);
                if (c == '"' && i + 1 < n && line.at(i + 1) == '"') {
                    field.append_char('"');
                    i += 2;
                } else if (c == '"') {
                    i++;
                    break;
                } else {
                    field.append_char(char(c));
                    i++;
                }
            }
            while (i < n && line.at(i) != ',')
                i++;
        } else {
            const int start = i;
            while (i < n && line.at(i) != ',')
                i++;
            field = line.substr(start, i - start);
        }
        fields.push_back(field);
        if (i >= n)
            return fields;
        i++;  // the comma
    }
}

// Digits, "+" and digits, or the wildcard "*".
bool is_rate_destination(const str& destination)
{
    if (destination == "*")
        return true;
    if (destination.at(0) == '+')
        return destination.substr_from(1).is_integer();
    return destination.is_integer();
}

str field_at(const std::vector<str>& fields, size_t i)
{
    return i < fields.size() ? fields[i] : str();
}

// Builds the rate of one line; false for a line that is no rate (a heading,
// a malformed destination or price), which is skipped without a word.
bool read_rate_line(const str& line, rate& out)
{
    const std::vector<str> fields = split_rate_fields(line);
    out.name = field_at(fields, 0);
    out.destination = field_at(fields, 1);
    if (!is_rate_destination(out.destination))
        return false;
    const str price = field_at(fields, 2);
    const str connect = field_at(fields, 4);
    // A price that is not an amount is refused rather than read as another
    // value; an empty connect charge is none.
    if (!parse_amount(price, out.price) || (!connect.is_empty() && !parse_amount(connect, out.connect_charge)))
        return false;
    // An interval of 0, none or one that is not a positive number of
    // seconds is the default minute (a negative one would tick without end).
    const int64_t interval = field_at(fields, 3).to_int64();
    out.interval = interval <= 0 || interval > INT_MAX ? 60 : int(interval);
    out.inbound = field_at(fields, 5).to_lower() == "i";
    return true;
}

}  // namespace

void load_all_rates()
{
    rate_plans().clear();
    for (int row : tbl_billcfg.all_rows())
        load_rates(row, tbl_billcfg.get(row, col::billcfg::rates));
}

void load_rates(int plan, const str& text)
{
    rate_plan& p = rate_plans()[plan];
    p = rate_plan();
    const std::vector<str> lines = split_rate_lines(text);
    p.rates.reserve(lines.size());
    for (const str& line : lines) {
        if (line.at(0) == '#')
            continue;
        rate r;
        if (read_rate_line(line, r))
            p.rates.push_back(r);
    }
    // A later line for the same destination and direction replaces the
    // earlier one.
    for (size_t i = 0; i < p.rates.size(); i++) {
        const str& d = p.rates[i].destination;
        (p.rates[i].inbound ? p.inbound : p.outbound)[std::string(d.data(), size_t(d.length()))] = i;
    }
}

void remove_rates(int plan)
{
    rate_plans().erase(plan);
}

bool find_rate(int domain, bool outbound, const str& destination, amount& connect_charge, int& interval,
               amount& price, str& name)
{
    const int plan = tbl_domains.get(domain, col::domains::bill_plan).to_int();
    if (plan <= 0 || !tbl_billcfg.row_exists(plan))
        return false;
    const auto found_plan = rate_plans().find(plan);
    if (found_plan == rate_plans().end())
        return false;
    const rate_plan& p = found_plan->second;
    const rate_index& index = outbound ? p.outbound : p.inbound;
    const std::string_view number(destination.data(), size_t(destination.length()));
    const rate* chosen = nullptr;
    for (size_t n = number.size(); n > 0 && chosen == nullptr; n--) {
        const auto it = index.find(number.substr(0, n));
        if (it != index.end()) {
            PBX_LOG(fac_bill, 7, "Found rate for destination %s", format_arg_str(destination));
            chosen = &p.rates[it->second];
        }
    }
    if (chosen == nullptr) {
        const auto wildcard = index.find(std::string_view("*"));
        if (wildcard == index.end()) {
            PBX_LOG(fac_bill, 7, "Found no rate for destination %s", format_arg_str(destination));
            return false;
        }
        PBX_LOG(fac_bill, 7, "Found wildcard rate for destination %s", format_arg_str(destination));
        chosen = &p.rates[wildcard->second];
    }
    connect_charge = chosen->connect_charge;
    interval = chosen->interval;
    price = chosen->price;
    name = chosen->name;
    return true;
}
