#include "pbx/number/number_area_codes.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace {

// The short lists stand as the national plans publish them; a repeated
// code does no harm to a membership test.
const char* const austrian_area_codes[] = {
    "316", "512", "463", "732", "662", "660", "699", "664", "676",
    "650", "680", "681", "665", "688", "688", "677", "670", "690",
};

const char* const italian_area_codes[] = {
    "10",  "11",  "122", "123", "124", "125", "131", "141", "15",  "161", "163", "165", "166", "171", "183", "184",
    "185", "187", "19",  "2",   "30",  "31",  "321", "322", "324", "331", "332", "341", "342", "343", "344", "345",
    "35",  "362", "363", "364", "365", "371", "372", "373", "375", "376", "382", "39",  "40",  "41",  "421", "422",
    "423", "424", "425", "426", "429", "431", "432", "434", "438", "444", "445", "45",  "461", "471", "481", "49",
    "50",  "51",  "521", "522", "523", "532", "535", "536", "541", "543", "544", "545", "547", "549", "55",  "564",
    "565", "566", "571", "572", "573", "574", "575", "577", "578", "583", "584", "585", "586", "587", "588", "59",
    "6",   "70",  "71",  "721", "731", "732", "733", "734", "735", "736", "737", "75",  "761", "765", "771", "773",
    "774", "775", "776", "782", "783", "784", "789", "79",  "80",  "81",  "823", "824", "825", "832", "85",  "861",
    "862", "865", "874", "881", "882", "883", "884", "89",  "835", "90",  "91",  "921", "931", "932", "933", "923",
    "922", "925", "934", "941", "942", "95",  "961", "962", "963", "965", "974", "975", "99",  "984",
};

const char* const dutch_area_codes[] = {
    "61",  "62",  "63",  "64",  "65",  "68",  "66",  "670", "671", "672", "673", "674", "675", "676", "800", "82",
    "84",  "85",  "87",  "88",  "91",  "97",  "900", "906", "909", "10",  "111", "113", "114", "115", "117", "118",
    "13",  "15",  "161", "162", "164", "165", "166", "167", "168", "172", "174", "180", "181", "182", "183", "184",
    "186", "187", "20",  "222", "223", "224", "226", "227", "228", "229", "23",  "24",  "251", "252", "255", "26",
    "294", "297", "299", "30",  "313", "314", "315", "316", "317", "318", "320", "321", "33",  "341", "342", "343",
    "344", "345", "346", "347", "348", "35",  "36",  "38",  "40",  "411", "412", "413", "416", "418", "43",  "45",
    "46",  "475", "478", "481", "485", "486", "487", "488", "492", "493", "495", "497", "499", "50",  "511", "512",
    "513", "514", "515", "516", "517", "518", "519", "521", "522", "523", "524", "525", "527", "528", "529", "53",
    "541", "543", "544", "545", "546", "547", "548", "55",  "561", "562", "566", "570", "571", "572", "573", "575",
    "577", "578", "58",  "591", "592", "593", "594", "595", "596", "597", "598", "599", "70",  "71",  "72",  "73",
    "74",  "75",  "76",  "77",  "78",  "79",
};

#include "pbx/number/number_area_codes_data.inc"

struct code_list {
    const char* const* codes;
    int count;
    bool sorted;
};

code_list list_of(area_code_plan plan)
{
    switch (plan) {
    case area_code_plan::austria:
        return {austrian_area_codes, int(std::size(austrian_area_codes)), false};
    case area_code_plan::italy:
        return {italian_area_codes, int(std::size(italian_area_codes)), false};
    case area_code_plan::netherlands:
        return {dutch_area_codes, int(std::size(dutch_area_codes)), false};
    case area_code_plan::germany:
        return {german_area_codes, int(std::size(german_area_codes)), true};
    case area_code_plan::japan:
        return {japanese_area_codes, int(std::size(japanese_area_codes)), true};
    }
    // Unreachable for the enumerators above; an unknown plan lists nothing.
    return {nullptr, 0, false};
}

}  // namespace

bool is_listed_area_code(area_code_plan plan, const str& digits)
{
    const code_list list = list_of(plan);
    const std::string_view wanted(reinterpret_cast<const char*>(digits.bytes()), size_t(digits.length()));
    if (list.sorted) {
        const char* const* end = list.codes + list.count;
        const char* const* hit = std::lower_bound(
            list.codes, end, wanted, [](const char* code, std::string_view key) { return std::string_view(code) < key; });
        return hit != end && std::string_view(*hit) == wanted;
    }
    for (int i = 0; i < list.count; i++)
        if (std::string_view(list.codes[i]) == wanted)
            return true;
    return false;
}

int area_code_count(area_code_plan plan)
{
    return list_of(plan).count;
}

const char* area_code_at(area_code_plan plan, int index)
{
    const code_list list = list_of(plan);
    return index >= 0 && index < list.count ? list.codes[index] : "";
}
