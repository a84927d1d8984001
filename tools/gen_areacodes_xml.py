#!/usr/bin/python3
"""Writes data/areacodes.xml: the areas that simple dial-plan patterns can
name inside a class ("1[tx]xxxxxxx" for a call to Texas).

The areas are those of the North American numbering plan, taken from the
numbering-plan data that Debian's python3-phonenumbers ships (Apache-2.0):

- the US states, the District of Columbia and the Canadian provinces and
  territories, named by their postal abbreviation ("tx", "on"), each with
  the three-digit area codes whose geographic descriptions name it;
- the US territories, named by their postal abbreviation ("pr", "gu");
- the other countries of the plan, named by their English name in letters
  only ("jamaica", "dominicanrepublic").

Area names hold only the letters a to z, the only bytes a pattern class
reads as a name. Codes are written without the country code 1.

    apt-get install python3-phonenumbers
    tools/gen_areacodes_xml.py data/areacodes.xml
"""
import collections
import re
import sys

import phonenumbers
from phonenumbers.geodata import GEOCODE_DATA
from phonenumbers.geocoder import _region_display_name

STATES = {
    "AL": "Alabama", "AK": "Alaska", "AZ": "Arizona", "AR": "Arkansas",
    "CA": "California", "CO": "Colorado", "CT": "Connecticut",
    "DE": "Delaware", "DC": "Washington D.C.", "FL": "Florida",
    "GA": "Georgia", "HI": "Hawaii", "ID": "Idaho", "IL": "Illinois",
    "IN": "Indiana", "IA": "Iowa", "KS": "Kansas", "KY": "Kentucky",
    "LA": "Louisiana", "ME": "Maine", "MD": "Maryland",
    "MA": "Massachusetts", "MI": "Michigan", "MN": "Minnesota",
    "MS": "Mississippi", "MO": "Missouri", "MT": "Montana",
    "NE": "Nebraska", "NV": "Nevada", "NH": "New Hampshire",
    "NJ": "New Jersey", "NM": "New Mexico", "NY": "New York",
    "NC": "North Carolina", "ND": "North Dakota", "OH": "Ohio",
    "OK": "Oklahoma", "OR": "Oregon", "PA": "Pennsylvania",
    "RI": "Rhode Island", "SC": "South Carolina", "SD": "South Dakota",
    "TN": "Tennessee", "TX": "Texas", "UT": "Utah", "VT": "Vermont",
    "VA": "Virginia", "WA": "Washington State", "WV": "West Virginia",
    "WI": "Wisconsin", "WY": "Wyoming",
    # Canada
    "AB": "Alberta", "BC": "British Columbia", "MB": "Manitoba",
    "NB": "New Brunswick", "NL": "Newfoundland and Labrador",
    "NS": "Nova Scotia", "NT": "Northwest Territories", "NU": "Nunavut",
    "ON": "Ontario", "PE": "Prince Edward Island", "QC": "Quebec",
    "SK": "Saskatchewan", "YT": "Yukon",
}
# Descriptions of the geographic data that name more than one area or a
# city without its state.
SHARED = {
    "Nova Scotia/Prince Edward Island": ["NS", "PE"],
    "Northwest Territories/Nunavut/Yukon": ["NT", "NU", "YT"],
    "Philadelphia": ["PA"],
    "Washington": ["WA"],
}
# Regions of the plan that are US territories: named like the states.
TERRITORIES = {"PR": "Puerto Rico", "VI": "U.S. Virgin Islands",
               "GU": "Guam", "AS": "American Samoa",
               "MP": "Northern Mariana Islands"}

BY_NAME = {name: [abbr] for abbr, name in STATES.items()}
BY_NAME.update(SHARED)


def states_of(description):
    """The abbreviations a geographic description names; [] for none."""
    if description in BY_NAME:
        return BY_NAME[description]
    m = re.search(r", ([A-Z]{2})$", description)
    if m and m.group(1) in STATES:
        return [m.group(1)]
    return []


def region_of(code):
    """The region of the plan that an area code belongs to; None for none."""
    number = phonenumbers.parse("+1%s2345678" % code)
    return phonenumbers.region_code_for_number(number)


def state_areas(code):
    """The states a US or Canadian area code serves, by its geographic data:
    the description of the code itself when it has one, else the state that
    most of its longer prefixes name."""
    own = GEOCODE_DATA.get("1" + code, {}).get("en")
    if own and states_of(own):
        return states_of(own)
    votes = collections.Counter()
    for prefix, names in GEOCODE_DATA.items():
        if len(prefix) > 4 and prefix.startswith("1" + code):
            for s in states_of(names.get("en", "")):
                votes[s] += 1
    if not votes:
        return []
    return [votes.most_common(1)[0][0]]


def collect():
    areas = collections.defaultdict(set)
    descriptions = {}
    for n in range(200, 1000):
        code = str(n)
        region = region_of(code)
        if region in ("US", "CA"):
            for s in state_areas(code):
                areas[s.lower()].add(code)
                descriptions[s.lower()] = STATES[s]
        elif region in TERRITORIES:
            areas[region.lower()].add(code)
            descriptions[region.lower()] = TERRITORIES[region]
        elif region is not None:
            title = _region_display_name(region, "en")
            if not title:
                sys.exit("no name for region %s" % region)
            name = re.sub(r"[^a-z]", "", title.lower())
            areas[name].add(code)
            descriptions[name] = title
    return areas, descriptions


def attribute(value):
    return (value.replace("&", "&amp;").replace('"', "&quot;")
            .replace("<", "&lt;").replace(">", "&gt;"))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_areacodes_xml.py <output>")
    areas, descriptions = collect()
    for name in areas:
        if not re.fullmatch(r"[a-z]+", name):
            sys.exit("area name %r is not letters a to z" % name)
    missing = [s.lower() for s in STATES if s.lower() not in areas]
    if missing:
        sys.exit("no area codes for %s" % ", ".join(missing))
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           "<!-- Generated by tools/gen_areacodes_xml.py from python3-phonenumbers %s. -->"
           % phonenumbers.__version__,
           "<codes>"]
    for name in sorted(areas):
        out.append('  <area name="%s" description="%s">'
                   % (name, attribute(descriptions[name])))
        codes = sorted(areas[name])
        for i in range(0, len(codes), 12):
            out.append("    " + " ".join(codes[i:i + 12]))
        out.append("  </area>")
    out.append("</codes>")
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
