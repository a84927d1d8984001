// The call records and recordings of the system (base "rest/system/") or
// of a domain ("rest/domain/<d>/"): paged lists (rest/.../cdrs and
// rest/.../recs answer their number without paging and a page of the
// newest first with it), narrowed by an account, a text of From or To and
// a range of days; a recording plays in the browser and downloads.
import { rest, explain, part } from "./api.js";
import { t, fmt, h, form, table, status_line, fill, local_time, duration } from "./ui.js";
import { party } from "./live_calls.js";

const size = 20;

// A day of a date field (YYYY-MM-DD) as the server takes it (YYYYMMDD).
function day(value) {
    return value ? value.replaceAll("-", "") : "";
}

function pager(place, state, total, load) {
    const pages = Math.max(1, Math.ceil(total / size));
    fill(place,
        h("button", { type: "button", class: "secondary", disabled: state.page <= 1, onclick: () => { state.page--; load(); } }, t("page_back")),
        h("span", {}, fmt("page_of", state.page, pages, total)),
        h("button", { type: "button", class: "secondary", disabled: state.page >= pages, onclick: () => { state.page++; load(); } }, t("page_next")));
}

function query(filter, extra) {
    const parts = [];
    for (const [name, value] of Object.entries(Object.assign({}, filter, extra)))
        if (value !== "" && value !== undefined)
            parts.push(name + "=" + encodeURIComponent(value));
    return parts.length ? "?" + parts.join("&") : "";
}

export function records(base, main, with_domain) {
    const line = status_line();
    const cdr_place = h("div", { id: "cdr_list" });
    const cdr_pager = h("div", { class: "pager" });
    const rec_place = h("div", { id: "recording_list" });
    const rec_pager = h("div", { class: "pager" });
    const cdr_state = { page: 1 }, rec_state = { page: 1 };
    let filter = {};
    // The system's call records name their domain by its number: its name
    // comes from the list of domains (an object by number), read once.
    let domain_names;
    const names_of_domains = async () => {
        if (domain_names === undefined) {
            const domains = await rest("GET", "rest/system/domains");
            const listed = domains.json && typeof domains.json === "object" ? domains.json : {};
            domain_names = new Map(Object.entries(listed).map(([id, d]) => [id, d.name]));
        }
        return domain_names;
    };

    // The trunks of the records by name: the system's list keyed by row
    // number, or the domain's list of its trunks (with the global ones).
    let trunk_names;
    const names_of_trunks = async () => {
        if (trunk_names === undefined) {
            trunk_names = new Map();
            const listed = await rest("GET", with_domain ? "rest/system/trunks" : base + "domain_trunks");
            if (Array.isArray(listed.json))
                for (const tr of listed.json)
                    trunk_names.set(String(tr.id), tr.name);
            else if (listed.json && typeof listed.json === "object")
                for (const [id, tr] of Object.entries(listed.json))
                    trunk_names.set(String(id), tr.name);
        }
        return trunk_names;
    };

    // The call records of one account come from its domain's records: the
    // server narrows a list to an account by its name in the domain, and
    // lists everything for a name it does not know.
    let cdr_base = base, cdr_domain_name = "";
    const load_cdrs = async () => {
        const counted = await rest("GET", cdr_base + "cdrs" + query(filter));
        const listed = await rest("GET", cdr_base + "cdrs" + query(filter, { page: cdr_state.page, size }));
        if (listed.status !== 200 || !Array.isArray(listed.json)) {
            line.show(explain(listed));
            return;
        }
        const names = with_domain ? await names_of_domains() : new Map();
        const trunks = await names_of_trunks();
        fill(cdr_place, table([
            [t("cdr_start"), (r) => local_time(r.start)],
            with_domain ? [t("cdr_domain"), (r) => r.domain === undefined ? cdr_domain_name : names.get(String(r.domain)) || ""] : null,
            [t("cdr_from"), (r) => party(r.from)],
            [t("cdr_to"), (r) => party(r.to)],
            [t("cdr_outcome"), (r) => Number(r.connect) > 0 ? t("cdr_answered") : t("cdr_not_connected")],
            [t("cdr_trunk"), (r) => (r.trunks || []).map((id) => trunks.get(String(id)) || fmt("cdr_trunk_number", id)).join(", ")],
            [t("cdr_talk"), (r) => Number(r.connect) > 0 ? duration(Number(r.end) - Number(r.connect)) : ""],
            [t("cdr_length"), (r) => duration(Number(r.end) - Number(r.start))],
        ].filter((c) => c), listed.json, t("cdr_none")));
        pager(cdr_pager, cdr_state, Number(counted.json) || 0, load_cdrs);
    };
    const load_recs = async () => {
        const rec_filter = Object.assign({}, filter);
        delete rec_filter.user;
        const counted = await rest("GET", base + "recs" + query(rec_filter));
        const listed = await rest("GET", base + "recs" + query(rec_filter, { page: rec_state.page, size }));
        if (listed.status !== 200 || !Array.isArray(listed.json)) {
            line.show(explain(listed));
            return;
        }
        fill(rec_place, table([
            [t("cdr_start"), (r) => local_time(r.time)],
            with_domain ? [t("cdr_domain"), (r) => r.domain || ""] : null,
            [t("cdr_from"), (r) => r.from],
            [t("cdr_to"), (r) => r.to],
            [t("rec_agent"), (r) => [r.agent, r.group].filter((x) => x).join(" / ")],
            [t("cdr_length"), (r) => duration(r.duration)],
            [t("actions"), (r) => {
                const src = base + "recs?id=" + encodeURIComponent(r.file);
                return h("div", {},
                    h("button", { type: "button", class: "secondary", onclick: (event) => {
                        const audio = h("audio", { controls: true, src });
                        event.target.replaceWith(audio);
                        audio.play().catch(() => {});
                    } }, t("vm_play")), " ",
                    h("a", { href: src, download: "recording-" + r.file + ".wav" }, t("rec_download")));
            }],
        ].filter((c) => c), listed.json, t("rec_none")));
        pager(rec_pager, rec_state, Number(counted.json) || 0, load_recs);
    };
    // The account typed in the search: in a domain's records its name
    // there; in the system's, name@domain. {base, name, domain} for the
    // list, or {refusal} when there is no such account.
    const account_of = async (typed) => {
        if (!typed)
            return { base, name: "", domain: "" };
        let domain_base = base, name = typed, domain = "";
        const at = typed.lastIndexOf("@");
        if (with_domain) {
            if (at <= 0 || at === typed.length - 1)
                return { refusal: { ok: false, message: t("cdr_user_needs_domain") } };
            name = typed.slice(0, at);
            domain = typed.slice(at + 1).toLowerCase();
            domain_base = "rest/domain/" + part(domain) + "/";
        } else if (at > 0 && typed.slice(at + 1).toLowerCase() === decodeURIComponent(base.split("/")[2]).toLowerCase()) {
            // The account's address in this domain.
            name = typed.slice(0, at);
        }
        const listed = await rest("GET", domain_base + "users");
        if (listed.status === 404)
            return { refusal: { ok: false, message: fmt("cdr_no_domain", domain) } };
        if (listed.status !== 200 || !Array.isArray(listed.json))
            return { refusal: explain(listed) };
        const wanted = name.toLowerCase();
        const found = listed.json.find((a) => String(a.name).toLowerCase() === wanted ||
            (a.alias || []).some((n) => String(n).toLowerCase() === wanted));
        if (!found)
            return { refusal: { ok: false, message: fmt("cdr_no_account", typed) } };
        return { base: domain_base, name, domain };
    };
    const search = form(t("cdr_search"), [
        { name: "user", label: t("cdr_user"), help: t(with_domain ? "cdr_user_help_system" : "cdr_user_help") },
        { name: "callid", label: t("cdr_text"), help: t("cdr_text_help") },
        { name: "start", label: t("cdr_first_day"), type: "date" },
        { name: "end", label: t("cdr_last_day"), type: "date" },
    ], t("cdr_show"), async (values) => {
        const account = await account_of(values.user.trim());
        if (account.refusal) {
            // What the list showed before is no answer to this search.
            fill(cdr_place, h("p", { class: "empty" }, t("cdr_none")));
            fill(cdr_pager);
            return account.refusal;
        }
        cdr_base = account.base;
        cdr_domain_name = account.domain;
        filter = { user: account.name, callid: values.callid.trim(), start: day(values.start), end: day(values.end) };
        cdr_state.page = 1;
        rec_state.page = 1;
        await Promise.all([load_cdrs(), load_recs()]);
        return null;
    });
    search.id = "cdr_search";
    main.append(h("div", { class: "split" },
        h("div", {}, h("div", { class: "card" }, h("h2", {}, t("cdr_title")), cdr_place, cdr_pager, line),
            h("div", { class: "card" }, h("h2", {}, t("rec_title")), rec_place, rec_pager)),
        search));
    return Promise.all([load_cdrs(), load_recs()]);
}
