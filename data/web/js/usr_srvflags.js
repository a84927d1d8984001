// usr_srvflags.htm: the service flags of the domain (rest/user/self/srvflags):
// their state, and the switch of those the user may change by hand. The
// list answers one page at a time in name order and, for a size of 0, the
// number of flags in all, which gives the pages.
import { rest, explain } from "./api.js";
import { start_page } from "./pbx.js";
import { t, fmt, h, table, status_line, action_button, fill } from "./ui.js";

start_page("user", async (session, main) => {
    const line = status_line();
    const list_place = h("div", { id: "srvflag_list" });
    const pager = h("div", { class: "pager", id: "srvflag_pager" });
    const page_size = 200;
    let page = 1;
    const load = async () => {
        const [counted, result] = await Promise.all([rest("GET", "rest/user/self/srvflags?size=0"),
            rest("GET", "rest/user/self/srvflags?page=" + page + "&size=" + page_size)]);
        if (result.status !== 200 || !Array.isArray(result.json)) {
            line.show(explain(result));
            return;
        }
        const total = counted.status === 200 && typeof counted.json === "number" ? counted.json : NaN;
        const pages = Number.isNaN(total) ? (result.json.length >= page_size ? page + 1 : page) : Math.max(1, Math.ceil(total / page_size));
        // A flag removed meanwhile can leave this page past the last one.
        if (page > pages) {
            page = pages;
            return load();
        }
        fill(list_place, table([
            [t("sf_name"), (f) => h("b", {}, f.display || f.name)],
            [t("sf_number"), (f) => f.name],
            [t("sf_mode"), (f) => f.mode === "clock" ? t("sf_clock") : t("sf_manual")],
            [t("sf_state"), (f) => f.state ? h("span", { class: "badge new" }, t("sf_on")) : h("span", { class: "badge" }, t("sf_off"))],
            [t("actions"), (f) => f.change ? action_button(f.state ? t("sf_turn_off") : t("sf_turn_on"), line, async () => {
                const result = await rest("POST", "rest/user/self/srvflags?name=" + encodeURIComponent(f.name), { state: f.state ? "false" : "true" });
                await load();
                return result.status === 200 && result.json === true ? { ok: true, message: fmt(f.state ? "sf_now_off" : "sf_now_on", f.display || f.name) } : explain(result);
            }) : t("sf_not_yours")],
        ], result.json, t("sf_none")));
        fill(pager, page === 1 && pages === 1 ? [] : [
            h("button", { type: "button", class: "secondary page_back", disabled: page <= 1, onclick: () => { page--; load(); } }, t("page_back")),
            h("span", {}, Number.isNaN(total) ? fmt("page_number", page) : fmt("page_of", page, pages, total)),
            h("button", { type: "button", class: "secondary page_next", disabled: page >= pages, onclick: () => { page++; load(); } }, t("page_next"))]);
    };
    main.append(h("div", { class: "card" }, h("p", { class: "note" }, t("sf_help")), list_place, pager, line));
    await load();
});
