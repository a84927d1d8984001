// The display groups of global numbers. Each country's plan says where the
// area code ends; where no rule fits, the national part stays one group so
// that nothing of the number is lost or reordered.
#include "pbx/number/number_area_codes.h"
#include "pbx/number/number_formats.h"

namespace {

using groups = std::vector<str>;

bool begins(const str& text, const char* prefix)
{
    const str p(prefix);
    return text.left(p.length()) == p;
}

// Pieces of two from the left; the last may have one.
void add_pairs(groups& out, const str& text)
{
    for (int i = 0; i < text.length(); i += 2)
        out.push_back(text.substr(i, 2));
}

// Finnish subscriber numbers: whole up to 4 digits, else 3 or 4 and the rest.
void add_four_three(groups& out, const str& text)
{
    const int n = text.length();
    if (n <= 4) {
        out.push_back(text);
    } else if (n > 7) {
        out.push_back(text.left(4));
        out.push_back(text.substr_from(4));
    } else {
        out.push_back(text.left(3));
        out.push_back(text.substr_from(3));
    }
}

// The national part cut at the given positions; the last piece takes the
// rest.
void add_cuts(groups& out, const str& national, std::initializer_list<int> cuts)
{
    int from = 0;
    for (int at : cuts) {
        out.push_back(national.substr(from, at - from));
        from = at;
    }
    out.push_back(national.substr_from(from));
}

// The first listed prefix of one of the lengths, tried in the given order.
int listed_prefix_length(area_code_plan plan, const str& national, std::initializer_list<int> lengths)
{
    for (int k : lengths)
        if (is_listed_area_code(plan, national.left(k)))
            return k;
    return 0;
}

void add_listed_split(groups& out, area_code_plan plan, const str& national, std::initializer_list<int> lengths)
{
    const int k = listed_prefix_length(plan, national, lengths);
    if (k > 0)
        add_cuts(out, national, {k});
    else
        out.push_back(national);
}

bool split_north_america(const str& number, groups& out)
{
    const str national = number.substr_from(2);
    const int n = number.length();
    out.push_back(number.left(2));
    if (n <= 5)
        out.push_back(national);
    else if (n > 8) {
        // Ten digits at most: anything dialled beyond a full number is not shown.
        out.push_back(national.left(3));
        out.push_back(national.substr(3, 3));
        out.push_back(national.substr(6, 4));
    } else
        add_cuts(out, national, {3});
    return true;
}

bool split_italy(const str& national, groups& out)
{
    if (national.at(0) == '0') {
        // Italian area codes keep their 0 inside the number.
        for (int k = 1; k <= 3; k++) {
            if (is_listed_area_code(area_code_plan::italy, national.substr(1, k))) {
                add_cuts(out, national, {1 + k});
                return true;
            }
        }
        out.push_back(national);
    } else if (national.at(0) == '3') {
        add_cuts(out, national, {3});
    } else {
        out.push_back(national);
    }
    return true;
}

bool split_austria(const str& number, const str& national, groups& out)
{
    const char first = char(national.at(0));
    if (first == '1')
        add_cuts(out, national, {1});
    else if (first == '7' || first == '8' || first == '9' || is_listed_area_code(area_code_plan::austria, national.left(3)))
        add_cuts(out, national, {3});
    else if (number.length() >= 8)
        add_cuts(out, national, {4});
    else
        out.push_back(national);
    return true;
}

bool split_finland(const str& number, const str& national, groups& out)
{
    const int n = number.length();
    const char first = char(national.at(0));
    const char second = char(national.at(1));
    const str two = national.left(2);
    if (begins(national, "457")) {
        out.push_back(national.left(3));
        add_four_three(out, national.substr_from(3));
    } else if (first == '4' || two == "50" || (n >= 7 && first == '1' && second >= '3' && second <= '9')) {
        out.push_back(two);
        add_four_three(out, national.substr_from(2));
    } else if (n >= 6 && (first == '2' || first == '3' || first == '5' || first == '6' || first == '8' || first == '9') &&
               two != "20" && two != "29" && two != "60" && two != "80") {
        out.push_back(national.left(1));
        add_four_three(out, national.substr_from(1));
    } else {
        add_four_three(out, national);
    }
    return true;
}

bool split_united_kingdom(const str& number, const str& national, groups& out)
{
    const int n = number.length();
    const char first = char(national.at(0));
    if ((first == '1' || first == '7') && n > 7)
        add_cuts(out, national, {4});
    else if (n < 10)
        out.push_back(national);
    else
        add_cuts(out, national, {3, 6});
    return true;
}

bool split_australia(const str& number, const str& national, groups& out)
{
    const int n = number.length();
    const char first = char(national.at(0));
    if (first == '4' && n > 9)
        add_cuts(out, national, {3, 6});
    else if (first == '1' && n > 10 && (begins(national, "1300") || begins(national, "1800")))
        add_cuts(out, national, {4, 7});
    else if (first == '1' && n > 7)
        add_cuts(out, national, {2, 4});
    else if (n < 9)
        out.push_back(national);
    else
        add_cuts(out, national, {1, 5});
    return true;
}

bool split_new_zealand(const str& number, const str& national, groups& out)
{
    const int n = number.length();
    const char first = char(national.at(0));
    if (n >= 8 && begins(national, "800")) {
        out.push_back(national.left(3));
        add_pairs(out, national.substr_from(3));
    } else if (n >= 9 && first == '2') {
        add_cuts(out, national, {2, 5});
    } else if (n == 11 || first == '2') {
        add_cuts(out, national, {1, 4});
    } else {
        out.push_back(national);
    }
    return true;
}

bool split_south_africa(const str& number, const str& national, groups& out)
{
    const int n = number.length();
    if (n >= 8 && begins(national, "800")) {
        out.push_back(national.left(3));
        add_pairs(out, national.substr_from(3));
    } else if (n < 12) {
        out.push_back(national);
    } else {
        add_cuts(out, national, {2, 5});
    }
    return true;
}

// The countries with a plan of their own; false leaves the number to the
// country-code table.
bool split_by_country(const str& number, groups& out)
{
    const int n = number.length();
    if (begins(number, "+1"))
        return split_north_america(number, out);
    if (begins(number, "+358")) {
        out.push_back(number.left(4));
        return split_finland(number, number.substr_from(4), out);
    }
    const str cc = number.left(3);
    const str national = number.substr_from(3);
    if (cc == "+33") {
        if (n <= 3)
            return false;
        out.push_back(cc);
        out.push_back(national.left(1));
        add_pairs(out, national.substr_from(1));
        return true;
    }
    if (cc != "+39" && cc != "+31" && cc != "+43" && cc != "+49" && cc != "+81" && cc != "+45" && cc != "+44" &&
        cc != "+61" && cc != "+34" && cc != "+64" && cc != "+27")
        return false;
    out.push_back(cc);
    if (cc == "+39")
        return split_italy(national, out);
    if (cc == "+31") {
        add_listed_split(out, area_code_plan::netherlands, national, {3, 2});
        return true;
    }
    if (cc == "+43")
        return split_austria(number, national, out);
    if (cc == "+49") {
        add_listed_split(out, area_code_plan::germany, national, {2, 3, 4, 5});
        return true;
    }
    if (cc == "+81") {
        add_listed_split(out, area_code_plan::japan, national, {5, 4, 3, 2, 1});
        return true;
    }
    if (cc == "+45") {
        add_pairs(out, national);
        return true;
    }
    if (cc == "+44")
        return split_united_kingdom(number, national, out);
    if (cc == "+61")
        return split_australia(number, national, out);
    if (cc == "+34") {
        if (n < 10)
            out.push_back(national);
        else
            add_cuts(out, national, {3, 6});
        return true;
    }
    if (cc == "+64")
        return split_new_zealand(number, national, out);
    return split_south_africa(number, national, out);
}

// Lengths of the country codes by the two digits after "+" (E.164
// assignments): index 10 * first + second.
int country_code_length_by_index(int index)
{
    if (index < 0 || index > 99)
        return 0;
    if (index < 10)
        return 0;
    if (index < 20 || (index >= 70 && index < 80))
        return 1;
    switch (index) {
    case 21: case 22: case 23: case 24: case 25: case 26: case 29: case 35: case 37: case 38: case 42:
    case 50: case 59: case 67: case 68: case 69: case 80: case 85: case 87: case 88: case 96: case 97: case 99:
        return 3;
    default:
        return 2;
    }
}

}  // namespace

int country_code_length(const str& number)
{
    if (number.length() <= 2 || number.at(0) != '+')
        return 0;
    // Taken as character codes, as the plan table is indexed; anything but
    // two digits falls outside it or on a zero entry in nearly every case.
    const str pair = number.substr(1, 2);
    const int tens = int(pair.at(0)) - '0';
    const int ones = int(pair.at(1)) - '0';
    return country_code_length_by_index(10 * tens + ones);
}

std::vector<str> split_global_number(const str& number)
{
    groups out;
    if (split_by_country(number, out))
        return out;
    const int length = country_code_length(number);
    if (length >= 1) {
        out.push_back(number.left(length + 1));
        out.push_back(number.substr_from(length + 1));
    } else {
        out.push_back(number);
    }
    return out;
}
