// reg_admins.htm: the system administrator's own password, and the other
// administrators of the whole system (rest/system/administrators: the
// list is written back whole).
import { rest, explain } from "./api.js";
import { start_page } from "./pbx.js";
import { t, fmt, h, form, table, status_line, action_button, confirmed, fill } from "./ui.js";
import { password_form } from "./reg_password.js";

start_page("admin", async (session, main) => {
    const line = status_line();
    const list_place = h("div", { id: "admin_list" });
    let admins = [];
    const plain = (a) => ({ name: a.name, email: a.email, phone: a.phone, adr: a.adr });
    const load = async () => {
        const result = await rest("GET", "rest/system/administrators");
        if (result.status !== 200 || !Array.isArray(result.json)) {
            line.show(explain(result));
            return;
        }
        admins = result.json;
        fill(list_place, table([
            [t("admin_name"), (a) => h("b", {}, a.name)],
            [t("admin_email"), (a) => a.email],
            [t("admin_phone"), (a) => a.phone],
            [t("admin_addresses"), (a) => a.adr],
            [t("actions"), (a) => action_button(t("delete"), line, async () => {
                if (!confirmed(fmt("admin_delete_confirm", a.name)))
                    return null;
                const shown = explain(await rest("POST", "rest/system/administrators", admins.filter((x) => x.name !== a.name).map(plain)));
                await load();
                return shown;
            }, { class: "danger" })],
        ], admins, t("admins_none")));
    };
    const add = form(t("admins_add"), [
        { name: "name", label: t("admin_name"), required: true, help: t("admins_name_help") },
        { name: "password", label: t("admin_password"), type: "password", autocomplete: "new-password", required: true },
        { name: "email", label: t("admin_email"), type: "email" },
        { name: "phone", label: t("admin_phone"), type: "tel" },
        { name: "adr", label: t("admin_addresses"), help: t("admins_addresses_help") },
    ], t("add"), async (values, element) => {
        const list = admins.filter((x) => x.name !== values.name.trim()).map(plain);
        list.push({ name: values.name.trim(), password: values.password, email: values.email, phone: values.phone, adr: values.adr });
        const shown = explain(await rest("POST", "rest/system/administrators", list));
        await load();
        if (shown.ok && !admins.some((a) => a.name === values.name.trim()))
            return { ok: false, message: t("admins_not_added") };
        if (shown.ok)
            element.reset();
        return shown;
    });
    add.id = "admin_add";
    const own = password_form(session);
    own.id = "admin_password";
    main.append(h("div", { class: "grid" }, own), h("div", { class: "split" },
        h("div", { class: "card" }, h("h2", {}, t("admins_title")), list_place, line), add));
    await load();
});
