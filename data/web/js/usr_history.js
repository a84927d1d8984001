// usr_history.htm: the user's calls (rest/user/self/history), newest
// first, with the missed ones marked, a search over the parties, and a
// call back through click-to-dial.
import { rest, explain } from "./api.js";
import { start_page } from "./pbx.js";
import { t, fmt, h, table, status_line, fill, local_time, duration } from "./ui.js";
import { dial } from "./makecall.js";

const size = 25;

start_page("user", async (session, main) => {
    const line = status_line();
    const list_place = h("div", { id: "history_list" });
    const pager = h("div", { class: "pager" });
    const search = h("input", { type: "search", id: "history_search", placeholder: t("history_search"), "aria-label": t("history_search") });
    let page = 1;
    const load = async () => {
        const q = search.value.trim();
        const result = await rest("GET", "rest/user/self/history?page=" + page + "&size=" + size + (q ? "&filter=" + encodeURIComponent(q) : ""));
        if (result.status !== 200 || !result.json) {
            line.show(explain(result));
            return;
        }
        const { total, missed, data } = result.json;
        // "ct": d the extension placed the call, r it was called, m it
        // missed the call; the direction "I" (the leg came in from the
        // extension's phone) says the same for records without a type.
        const placed = (r) => r.call_type === "d" || (!r.call_type && String(r.direction).toUpperCase() === "I");
        const other = (r) => placed(r) ? [r["to-name"], r["to-number"]] : [r["from-name"], r["from-number"]];
        const kind = (r) => {
            if (r.call_type === "m")
                return h("span", { class: "badge new" }, t("history_missed_call"));
            const answered = Number(r.connect) > 0;
            if (placed(r))
                return answered ? t("history_dir_placed") : t("history_dir_placed_unanswered");
            return answered ? t("history_dir_received") : t("history_dir_rang");
        };
        fill(list_place, h("p", { class: "note" }, fmt("history_missed", missed)), h("p", { class: "note" }, t("history_what")), table([
            [t("vm_time"), (r) => local_time(r.start)],
            [t("history_party"), (r) => { const [name, number] = other(r); return [name && name !== number ? h("b", {}, name + " ") : null, number]; }],
            [t("history_kind"), kind],
            [t("cdr_talk"), (r) => Number(r.connect) > 0 ? duration(Number(r.end) - Number(r.connect)) : ""],
            [t("actions"), (r) => { const [, number] = other(r); return number ? h("button", { type: "button", class: "secondary call_back", onclick: async () => line.show(await dial(number, line)) }, t("history_call_back")) : null; }],
        ], data || [], t("history_none")));
        const pages = Math.max(1, Math.ceil(Number(total) / size));
        fill(pager,
            h("button", { type: "button", class: "secondary", disabled: page <= 1, onclick: () => { page--; load(); } }, t("page_back")),
            h("span", {}, fmt("page_of", page, pages, total)),
            h("button", { type: "button", class: "secondary", disabled: page >= pages, onclick: () => { page++; load(); } }, t("page_next")));
    };
    search.addEventListener("input", () => { page = 1; load(); });
    main.append(h("div", { class: "card" }, h("div", { class: "field" }, search), list_place, pager, line));
    await load();
});
