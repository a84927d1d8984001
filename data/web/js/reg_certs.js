// reg_certs.htm: the certificates of the system (rest/system/certs):
// uploading a certificate with its private key (PEM), the installation's
// and the domains' own certificates apart from the trusted roots (the
// route's ?type=), which one the TLS server presents to each name of a
// domain, download and deletion, and loading the store again.
import { rest, explain } from "./api.js";
import { start_page } from "./pbx.js";
import { t, fmt, h, table, status_line, action_button, confirmed, fill, local_time } from "./ui.js";

// The entry the TLS server presents to a name: the domain certificate of
// that name, else of a wildcard over its parent levels (*.b.example.com,
// *.example.com, *.com), else the default one. Names are compared in
// lower case; the stored name is the certificate's subject names.
export function served_entry(name, own) {
    const key = (n) => n.toLowerCase();
    const domain = own.filter((c) => c.type === "domain");
    const find = (n) => domain.find((c) => key(c.subject) === key(n));
    let found = find(name);
    const labels = name.split(".").filter((l) => l);
    while (!found && labels.length >= 2) {
        labels.shift();
        found = find("*." + labels.join("."));
    }
    // Rows load in order, so of several default rows the last one is served.
    return found || own.filter((c) => c.type === "default").pop() || null;
}

// A file chosen for a PEM field fills it.
function pem_field(id, label, help) {
    const area = h("textarea", { id, name: id, rows: 6, spellcheck: "false", placeholder: "-----BEGIN ..." });
    const file = h("input", { type: "file", id: id + "_file", accept: ".pem,.crt,.cer,.key,.txt", "aria-label": fmt("cert_file_for", label) });
    file.addEventListener("change", async () => {
        if (file.files.length)
            area.value = await file.files[0].text();
    });
    return { area, element: h("div", { class: "field" }, h("label", { for: id }, label), area, file, h("small", {}, help)) };
}

start_page("admin", async (session, main) => {
    const line = status_line();
    const own_place = h("div", { id: "cert_own" });
    const roots_place = h("div", { id: "cert_roots" });
    const load = async () => {
        const [all, domains] = await Promise.all([rest("GET", "rest/system/certs"), rest("GET", "rest/system/domains")]);
        if (all.status !== 200 || !Array.isArray(all.json)) {
            line.show(explain(all));
            return;
        }
        // Issuer and expiry come from the lists by kind.
        const details = {};
        for (const type of ["default", "domain", "server", "client"]) {
            const list = await rest("GET", "rest/system/certs?type=" + type);
            for (const c of Array.isArray(list.json) ? list.json : [])
                details[c.id] = c;
        }
        const rows = all.json.map((c) => Object.assign({}, details[c.id] || {}, c, { name: (details[c.id] || {}).subject || c.subject }));
        const own = rows.filter((c) => c.type === "domain" || c.type === "default");
        const roots = rows.filter((c) => c.type !== "domain" && c.type !== "default");
        const names = [];
        for (const d of Object.values(domains.json && typeof domains.json === "object" ? domains.json : {}))
            for (const n of [d.name].concat(d.alias || []))
                if (n && !names.includes(n))
                    names.push(n);
        const served = new Map();
        for (const n of names) {
            const entry = served_entry(n, own);
            const id = entry ? entry.id : "builtin";
            served.set(id, (served.get(id) || []).concat(n));
        }
        const actions = (c) => [
            h("a", { href: "rest/system/certs?id=" + encodeURIComponent(c.id), download: (c.name || "certificate") + ".cer" }, t("cert_download")), " ",
            action_button(t("delete"), line, async () => {
                if (!confirmed(fmt("cert_delete_confirm", c.subject)))
                    return null;
                const shown = explain(await rest("DELETE", "rest/system/certs?id=" + encodeURIComponent(c.id)));
                await load();
                return shown;
            }, { class: "danger" }),
        ];
        const until = (c) => c.until ? local_time(c.until) : "";
        fill(own_place, table([
            [t("cert_subject"), (c) => h("b", {}, c.subject)],
            [t("cert_type"), (c) => t("cert_kind_" + c.type)],
            [t("cert_issuer"), (c) => c.issuer || ""],
            [t("cert_until"), until],
            [t("cert_served"), (c) => (served.get(c.id) || []).length
                ? h("span", { class: "badge served" }, fmt("cert_served_to", served.get(c.id).join(", "))) : t("cert_not_served")],
            [t("actions"), actions],
        ], own, t("cert_none_own")), served.has("builtin")
            ? h("p", { class: "note", id: "cert_builtin" }, fmt("cert_builtin_served", served.get("builtin").join(", "))) : null);
        fill(roots_place, h("details", {}, h("summary", {}, fmt("cert_roots_count", roots.length)),
            table([
                [t("cert_subject"), (c) => c.name],
                [t("cert_type"), (c) => t("cert_kind_" + c.type)],
                [t("cert_until"), until],
                [t("actions"), actions],
            ], roots, t("cert_none"))));
    };
    const reload = action_button(t("cert_reload"), line, async () => {
        const shown = explain(await rest("POST", "rest/system/certs", { type: "reload" }));
        await load();
        return shown.ok ? { ok: true, message: t("cert_reloaded") } : shown;
    }, { class: "secondary", id: "cert_reload" });

    const certificate = pem_field("cert_public", t("cert_public"), t("cert_public_help"));
    const key = pem_field("cert_private", t("cert_private"), t("cert_private_help"));
    const kind = h("select", { id: "cert_kind", name: "type" },
        ["domain", "default", "server", "client"].map((k) => h("option", { value: k }, t("cert_kind_" + k))));
    const upload_line = status_line();
    const upload_button = h("button", { type: "submit" }, t("cert_upload"));
    const upload = h("form", { class: "card", id: "cert_upload" }, h("h2", {}, t("cert_upload_title")),
        h("div", { class: "field" }, h("label", { for: "cert_kind" }, t("cert_type")), kind, h("small", {}, t("cert_kind_help"))),
        certificate.element, key.element, h("div", { class: "buttons" }, upload_button), upload_line);
    upload.addEventListener("submit", async (event) => {
        event.preventDefault();
        const body = { type: kind.value, public: certificate.area.value.trim(), private: key.area.value.trim() };
        if (!body.public.includes("-----BEGIN")) {
            upload_line.show({ ok: false, message: t("cert_no_pem") });
            return;
        }
        upload_button.disabled = true;
        upload_line.busy();
        const result = await rest("POST", "rest/system/certs", body);
        // The route answers 404 when the texts are no certificate with its
        // matching key.
        const shown = result.status === 404 && !result.text ? { ok: false, message: t("cert_refused") } : explain(result);
        await load();
        if (shown.ok) {
            certificate.area.value = "";
            key.area.value = "";
        }
        upload_line.show(shown.ok ? { ok: true, message: t("cert_uploaded") } : shown);
        upload_button.disabled = false;
    });
    main.append(h("div", { class: "card" }, h("h2", {}, t("cert_own_title")), h("p", { class: "note" }, t("cert_own_help")),
        own_place, h("div", { class: "buttons" }, reload), line), upload, h("div", { class: "card" }, h("h2", {}, t("cert_roots_title")), roots_place));
    await load();
});
