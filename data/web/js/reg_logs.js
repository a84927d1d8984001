// reg_logs.htm: the system log as the program keeps it in memory
// (rest/system/log), newest first, narrowed by a word, in pages of 500
// entries (the log keeps as many as its length setting says), and its
// clearing.
import { rest, explain } from "./api.js";
import { start_page } from "./pbx.js";
import { t, fmt, h, table, status_line, action_button, confirmed, fill } from "./ui.js";

const page_size = 500;

start_page("admin", async (session, main) => {
    const line = status_line();
    const list_place = h("div", { id: "log_list" });
    const pager = h("div", { class: "pager", id: "log_pager" });
    const word = h("input", { type: "search", id: "log_filter", placeholder: t("log_filter"), "aria-label": t("log_filter") });
    let entries = [];
    let page = 1;
    const draw = () => {
        const w = word.value.trim().toLowerCase();
        const matching = entries.filter((e) => !w || (e.msg + " " + e.group + " " + e.domain).toLowerCase().includes(w)).reverse();
        const pages = Math.max(1, Math.ceil(matching.length / page_size));
        page = Math.min(page, pages);
        const shown = matching.slice((page - 1) * page_size, page * page_size);
        fill(pager, pages === 1 ? [] : [
            h("button", { type: "button", class: "secondary page_back", disabled: page <= 1, onclick: () => { page--; draw(); } }, t("page_back")),
            h("span", {}, fmt("page_of", page, pages, matching.length)),
            h("button", { type: "button", class: "secondary page_next", disabled: page >= pages, onclick: () => { page++; draw(); } }, t("page_next"))]);
        fill(list_place, table([
            [t("log_time"), (e) => local_time_of(e.ts)],
            [t("log_level"), (e) => e.level],
            [t("log_group"), (e) => e.group],
            [t("cdr_domain"), (e) => e.domain],
            [t("log_text"), (e) => h("pre", { class: "log" }, e.msg + (e.att ? "\n" + e.att : ""))],
        ], shown, t("log_none")));
    };
    const local_time_of = (ts) => new Date(Number(ts) * 1000).toLocaleString();
    const load = async () => {
        const result = await rest("GET", "rest/system/log");
        if (result.status !== 200 || !Array.isArray(result.json)) {
            line.show(explain(result));
            return;
        }
        entries = result.json;
        draw();
    };
    word.addEventListener("input", () => { page = 1; draw(); });
    const clear = action_button(t("log_clear"), line, async () => {
        if (!confirmed(t("log_clear_confirm")))
            return null;
        const shown = explain(await rest("DELETE", "rest/system/log"));
        await load();
        return shown;
    }, { class: "danger" });
    main.append(h("div", { class: "card" }, h("div", { class: "field" }, word),
        h("div", { class: "buttons" }, h("button", { type: "button", class: "secondary", onclick: load }, t("reload")), clear), line, list_place, pager));
    await load();
});
