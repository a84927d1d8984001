// usr_srvflags.htm: the service flags of the domain (rest/user/self/srvflags):
// their state, and the switch of those the user may change by hand.
import { rest, explain } from "./api.js";
import { start_page } from "./pbx.js";
import { t, fmt, h, table, status_line, action_button, fill } from "./ui.js";

start_page("user", async (session, main) => {
    const line = status_line();
    const list_place = h("div", { id: "srvflag_list" });
    const load = async () => {
        const result = await rest("GET", "rest/user/self/srvflags?page=1&size=200");
        if (result.status !== 200 || !Array.isArray(result.json)) {
            line.show(explain(result));
            return;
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
    };
    main.append(h("div", { class: "card" }, h("p", { class: "note" }, t("sf_help")), list_place, line));
    await load();
});
