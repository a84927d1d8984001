// reg_certs.htm: the certificates of the system (rest/system/certs): the
// list with download and deletion, and loading the store again.
import { rest, explain } from "./api.js";
import { start_page } from "./pbx.js";
import { t, fmt, h, table, status_line, action_button, confirmed, fill } from "./ui.js";

start_page("admin", async (session, main) => {
    const line = status_line();
    const list_place = h("div", { id: "cert_list" });
    const load = async () => {
        const result = await rest("GET", "rest/system/certs");
        if (result.status !== 200 || !Array.isArray(result.json)) {
            line.show(explain(result));
            return;
        }
        fill(list_place, table([
            [t("cert_subject"), (c) => h("b", {}, c.subject)],
            [t("cert_type"), (c) => c.type],
            [t("actions"), (c) => [
                h("a", { href: "rest/system/certs?id=" + encodeURIComponent(c.id), download: (c.subject || "certificate") + ".cer" }, t("cert_download")), " ",
                action_button(t("delete"), line, async () => {
                    if (!confirmed(fmt("cert_delete_confirm", c.subject)))
                        return null;
                    const shown = explain(await rest("DELETE", "rest/system/certs?id=" + encodeURIComponent(c.id)));
                    await load();
                    return shown;
                }, { class: "danger" }),
            ]],
        ], result.json, t("cert_none")));
    };
    const reload = action_button(t("cert_reload"), line, async () => {
        const shown = explain(await rest("POST", "rest/system/certs", { type: "reload" }));
        await load();
        return shown.ok ? { ok: true, message: t("cert_reloaded") } : shown;
    }, { class: "secondary", id: "cert_reload" });
    main.append(h("div", { class: "card" }, list_place, h("div", { class: "buttons" }, reload), line));
    await load();
});
