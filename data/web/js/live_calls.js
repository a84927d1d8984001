// The calls in progress of one domain or of several (rest/domain/<d>/calls;
// there is no list of the whole system, so the system administrator's page
// asks each domain's route), read again every few seconds; the duration
// runs from the call's start.
import { rest, explain, part } from "./api.js";
import { t, fmt, h, table, status_line, fill, duration, local_time } from "./ui.js";

// A party of a call as a person reads it: the display name and the user
// of a From or To header, or the text itself.
export function party(text) {
    const value = String(text || "");
    const uri = /<([^>]*)>/.exec(value);
    const name = /^\s*"?([^"<]*?)"?\s*</.exec(value);
    const address = (uri ? uri[1] : value).replace(/^sips?:/, "").replace(/;.*$/, "");
    return name && name[1] && !address.startsWith(name[1] + "@") ? name[1] + " " + address : address;
}

// domains: the names whose calls are listed; with more than one the
// domain of each call is shown too.
export function live_calls_card(id, domains) {
    const list = h("div", { id: id + "_list" });
    const line = status_line();
    const card = h("div", { class: "card", id }, h("h2", {}, t("calls_live")), list, line);
    const several = domains.length > 1;
    const load = async () => {
        const answers = await Promise.all(domains.map((d) => rest("GET", "rest/domain/" + part(d) + "/calls")));
        const calls = [];
        answers.forEach((result, i) => {
            if (result.status === 200 && Array.isArray(result.json))
                calls.push(...result.json.map((c) => Object.assign({ domain: domains[i] }, c)));
            else
                line.show(explain(result));
        });
        const now = Date.now() / 1000;
        fill(list, table([
            several ? [t("cdr_domain"), (c) => c.domain] : null,
            [t("cdr_from"), (c) => party(c.from)],
            [t("cdr_to"), (c) => party(c.to)],
            [t("calls_since"), (c) => local_time(c.start)],
            [t("calls_duration"), (c) => Number(c.start) > 0 ? duration(now - Number(c.start)) : ""],
            [t("calls_state"), (c) => Number(c.connect) > 0 ? fmt("calls_talking", duration(now - Number(c.connect))) : t("calls_ringing")],
        ].filter((c) => c), calls, t("calls_none")));
        card.dataset.count = String(calls.length);
    };
    card.ready = load();
    // Read again while the page is open; a hidden tab asks nothing.
    setInterval(() => {
        if (card.isConnected && !document.hidden)
            load();
    }, 3000);
    return card;
}
