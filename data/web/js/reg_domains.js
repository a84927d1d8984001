// reg_domains.htm: the domains (tenants) of the system: the list
// (rest/system/domains), creating one with its first administrator,
// deleting, the names (aliases) and administrators of a domain
// (rest/domain/<d>/config), and opening a domain's own pages.
import { rest, explain, explain_word, part, session_info } from "./api.js";
import { start_page, view_domain } from "./pbx.js";
import { t, fmt, h, form, table, status_line, action_button, confirmed, fill } from "./ui.js";

async function domain_config(name) {
    return rest("GET", "rest/domain/" + part(name) + "/config");
}

// Writes the domain's administrators and tells whether the one named now
// exists: the server creates no administrator whose password is too weak;
// its answer names why, where it names anything, and the list read again
// tells in any case.
async function save_admins(name, admins, wanted) {
    const result = await rest("POST", "rest/domain/" + part(name) + "/config", { admins });
    const shown = explain_word(result);
    if (!shown.ok || !wanted)
        return shown;
    const after = await domain_config(name);
    const exists = after.json && (after.json.admins || []).some((a) => a.name === wanted);
    return exists ? { ok: true, message: fmt("domain_admin_done", wanted) }
        : { ok: false, message: fmt("domain_admin_weak", wanted) };
}

function details(name, list_line, reload) {
    const place = h("div", { class: "card", id: "domain_details" });
    // told: [which line, the answer] of a change, told in the card drawn
    // again (the lines of the card before are gone).
    const draw = async (told) => {
        const result = await domain_config(name);
        if (result.status !== 200 || !result.json) {
            fill(place, h("p", { class: "status bad" }, explain(result).message));
            return;
        }
        const config = result.json;
        const alias_form = form(t("domain_aliases"), [
            { name: "alias", label: t("domain_aliases_label"), type: "textarea", rows: 3, value: (config.alias || []).join("\n"),
              help: t("domain_aliases_help") },
        ], t("save"), async (values) => {
            const alias = values.alias.split(/[\s,]+/).filter((a) => a);
            const saved = explain(await rest("POST", "rest/domain/" + part(name) + "/config", { alias }));
            if (!saved.ok)
                return saved;
            // The list and this card are drawn again (the main name may
            // have changed): the answer goes to the list's line.
            await reload(alias[0]);
            const shown = { ok: true, message: fmt("domain_aliases_saved", alias[0]) };
            list_line.show(shown);
            return shown;
        });
        alias_form.id = "domain_alias_form";
        const admins = config.admins || [];
        const admin_line = status_line();
        const admin_table = table([
            [t("admin_name"), (a) => a.name],
            [t("admin_email"), (a) => a.email || ""],
            [t("actions"), (a) => action_button(t("delete"), admin_line, async () => {
                if (!confirmed(fmt("admin_delete_confirm", a.name)))
                    return null;
                const shown = await save_admins(name, admins.filter((x) => x.name !== a.name).map((x) => ({ name: x.name, email: x.email, phone: x.phone, adr: x.adr })));
                await draw(["list", shown.ok ? { ok: true, message: fmt("domain_admin_deleted", a.name) } : shown]);
                return null;
            }, { class: "danger" })],
        ], admins, t("domain_no_admins"));
        const add_admin = form(t("domain_admin_add"), [
            { name: "name", label: t("admin_name"), required: true },
            { name: "password", label: t("admin_password"), type: "password", autocomplete: "new-password", required: true },
            { name: "email", label: t("admin_email"), type: "email" },
        ], t("add"), async (values) => {
            // A name that is there already changes that administrator.
            const list = admins.filter((x) => x.name !== values.name.trim()).map((x) => ({ name: x.name, email: x.email, phone: x.phone, adr: x.adr }));
            const before = admins.find((x) => x.name === values.name.trim());
            list.push({ name: values.name.trim(), password: values.password, email: values.email || (before ? before.email : ""),
                phone: before ? before.phone : "", adr: before ? before.adr : "" });
            const shown = await save_admins(name, list, values.name.trim());
            if (!shown.ok)
                return shown;
            await draw(["add", shown]);
            return null;
        });
        add_admin.id = "domain_admin_add";
        fill(place, h("h2", {}, fmt("domain_details", config.primary)),
            h("div", { class: "grid" }, alias_form, h("div", { class: "card" }, h("h2", {}, t("domain_admins")), admin_table, admin_line), add_admin));
        if (told)
            (told[0] === "add" ? add_admin.line : admin_line).show(told[1]);
    };
    draw();
    return place;
}

start_page("admin", async (session, main) => {
    const list_place = h("div", { id: "domain_list" });
    const line = status_line();
    let details_place = h("div");
    const load = async (selected) => {
        const result = await rest("GET", "rest/system/domains");
        if (result.status !== 200) {
            line.show(explain(result));
            return;
        }
        const domains = Object.entries(result.json || {}).map(([id, d]) => Object.assign({ id }, d));
        fill(list_place, table([
            [t("domain_name"), (d) => h("b", {}, d.name)],
            [t("domain_aliases"), (d) => (d.alias || []).filter((a) => a !== d.name).join(", ")],
            [t("actions"), (d) => [
                h("button", { type: "button", class: "open", onclick: async () => {
                    // The server answers false when the session views
                    // that domain already: what counts is the view after.
                    const switched = await view_domain(d.name);
                    const now = await session_info();
                    if (now.cdomain === d.name)
                        location.href = "dom_index.htm";
                    else
                        line.show(explain(switched));
                } }, t("domain_open")),
                h("button", { type: "button", class: "secondary edit", onclick: () => {
                    const shown = details(d.name, line, load);
                    details_place.replaceWith(shown);
                    details_place = shown;
                } }, t("domain_edit")),
                action_button(t("delete"), line, async () => {
                    if (!confirmed(fmt("domain_delete_confirm", d.name)))
                        return null;
                    const shown = explain(await rest("DELETE", "rest/system/domains/" + part(d.name)));
                    await load();
                    return shown.ok ? { ok: true, message: fmt("domain_deleted", d.name) } : shown;
                }, { class: "danger" }),
            ]],
        ], domains, t("domain_none")));
        if (selected) {
            const shown = details(selected, line, load);
            details_place.replaceWith(shown);
            details_place = shown;
        }
    };
    const create = form(t("domain_create"), [
        { name: "name", label: t("domain_name"), required: true, placeholder: "example.com", help: t("domain_name_help") },
        { name: "admin", label: t("domain_first_admin"), help: t("domain_first_admin_help") },
        { name: "password", label: t("admin_password"), type: "password", autocomplete: "new-password" },
    ], t("create"), async (values, element) => {
        const name = values.name.trim().toLowerCase();
        const shown = explain(await rest("POST", "rest/system/domains", [name]));
        if (!shown.ok)
            return shown;
        let message = fmt("domain_created", name);
        if (values.admin.trim()) {
            const admin = await save_admins(name, [{ name: values.admin.trim(), password: values.password, email: "", phone: "", adr: "" }], values.admin.trim());
            if (!admin.ok) {
                await load();
                return { ok: false, message: message + " " + admin.message };
            }
            message += " " + admin.message;
        }
        element.reset();
        await load();
        return { ok: true, message };
    });
    create.id = "domain_create";
    main.append(h("div", { class: "split" }, h("div", { class: "card" }, h("h2", {}, t("domain_list")), list_place, line), create), details_place);
    await load();
});
