// dom_index.htm: the domain administrator's start page: what the domain
// holds (accounts by type, trunks), its call quality chart and the graphs
// of its load over the last 24 hours (rest/domain/<d>/stats), the calls in
// progress (rest/domain/<d>/calls), and the domain's settings
// (rest/domain/<d>/settings), of which those reserved to the system
// administrator are shown read-only to the domain's administrator, and
// those stored encrypted, which the server does not show, as empty fields
// that take a new value.
import { rest, explain, part } from "./api.js";
import { start_page } from "./pbx.js";
import { t, fmt, h, status_line } from "./ui.js";
import { settings_editor } from "./settings_editor.js";
import { domain_reserved_settings, domain_secret_settings } from "./setting_values.js";
import { charts_card } from "./charts.js";
import { live_calls_card } from "./live_calls.js";
import { moh_card } from "./account_page.js";

start_page("domain", async (session, main) => {
    const base = "rest/domain/" + part(session.cdomain) + "/";
    const line = status_line();
    main.append(h("p", { class: "note", id: "domain_name" }, fmt("domain_of_page", session.cdomain)), line);
    const [users, trunks] = await Promise.all([rest("GET", base + "users"), rest("GET", base + "domain_trunks")]);
    if (users.status !== 200) {
        line.show(explain(users));
        return;
    }
    const counts = {};
    for (const account of users.json || [])
        counts[account.usertype] = (counts[account.usertype] || 0) + 1;
    const tiles = Object.entries(counts).sort().map(([type, count]) =>
        h("div", { class: "tile" }, h("a", { href: "dom_accounts.htm" }, h("b", {}, count), h("span", {}, t("type_" + type)))));
    tiles.push(h("div", { class: "tile" }, h("a", { href: "dom_trunks.htm" },
        h("b", {}, Array.isArray(trunks.json) ? trunks.json.filter((tr) => tr.own).length : "–"), h("span", {}, t("nav_trunks")))));
    main.append(h("div", { class: "tiles", id: "domain_tiles" }, tiles));
    main.append(live_calls_card("live_calls", [session.cdomain]));
    main.append(charts_card("domain_charts", base + "stats?type=mos",
        [["calls", "chart_calls"], ["legs", "chart_legs"], ["registrations", "chart_registrations"],
         ["subscriptions", "chart_subscriptions"], ["reg-add", "chart_reg_add"], ["reg-sub", "chart_reg_sub"]]
            .map(([type, key]) => [t(key), base + "stats?type=" + type])));
    main.append(await moh_card(base, false));
    const editor = settings_editor(t("domain_settings"), () => rest("GET", base + "settings"), (changes) => rest("POST", base + "settings", changes),
        { scope: "domains", locked: session.type === "admin" ? [] : domain_reserved_settings, secrets: domain_secret_settings });
    editor.id = "domain_settings";
    const opener = h("button", { type: "button", class: "secondary", id: "domain_settings_open" }, t("domain_settings_open"));
    opener.addEventListener("click", () => opener.replaceWith(editor));
    main.append(opener);
});

