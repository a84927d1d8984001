#pragma once
// A way out for the numbers that the call handler and the originated calls
// dial outside: a dial plan of the domain (its default, and the call's)
// whose one entry sends every number to a trunk. The legs on that trunk
// say what was dialled for whom.
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

struct outside_route {
    int trunk = 0;
    int plan = 0;

    // The trunk, the plan and its entry; the domain dials with the plan.
    void open(int domain)
    {
        clear();
        trunk = tbl_trunks.new_row(false);
        tbl_trunks.set(trunk, col::trunks::name, str("outside"), save::later);
        tbl_trunks.set(trunk, col::trunks::domain, str(domain, 0), save::later);
        tbl_trunks.set(trunk, col::trunks::reg_registrar, str("outside.example"), save::later);
        plan = tbl_dial_plan.new_row(false);
        tbl_dial_plan.set(plan, col::dial_plan::name, str("outside"), save::later);
        tbl_dial_plan.set(plan, col::dial_plan::domain, str(domain, 0), save::later);
        const int e = tbl_dial_plan_entry.new_row(false);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::id, str(plan, 0), save::later);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::preference, str("10"), save::later);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::trunk, str(trunk, 0), save::later);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::pattern, str("*"), save::later);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::replacement, str("*"), save::later);
        tbl_domains.set(domain, col::domains::default_dialplan, str(plan, 0), save::later);
    }
    // The same plan, but its entry forbids every number: each attempt ends
    // at once and the plan's log line names the number.
    void close(int domain)
    {
        open(domain);
        tbl_dial_plan_entry.set(tbl_dial_plan_entry.first(), col::dial_plan_entry::trunk, str("-"), save::later);
    }
    // The numbers the closed plan refused, from the captured log lines
    // "Dialplan outside: <number>@<domain> is not allowed".
    static std::vector<std::string> refused(const std::vector<std::string>& log)
    {
        const std::string head = "Dialplan outside: ", tail = " is not allowed";
        std::vector<std::string> out;
        for (const std::string& line : log)
            if (line.rfind(head, 0) == 0 && line.size() > head.size() + tail.size() &&
                line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
                const std::string subject = line.substr(head.size(), line.size() - head.size() - tail.size());
                out.push_back(subject.substr(0, subject.rfind('@')));
            }
        return out;
    }
    // The call dials with the plan too (the handler reads the call's plan).
    void use_for(int call) const { tbl_cobjs.set(call, col::cobjs::dialplan, str(plan, 0), save::later); }
    static void clear()
    {
        tbl_dial_plan.clear();
        tbl_dial_plan_entry.clear();
    }
    // "<account> <number>" of each leg on the trunk, in row order.
    std::vector<std::string> dialled() const
    {
        std::vector<std::string> out;
        for (const int leg : tbl_legs.find_all(col::legs::trunk, str(trunk, 0))) {
            const str who = tbl_legs.get(leg, col::legs::cu);
            const str number = tbl_legs.get(leg, col::legs::number);
            out.push_back(std::string(who.data(), size_t(who.length())) + " " +
                          std::string(number.data(), size_t(number.length())));
        }
        return out;
    }
};
