// reg_index.htm: the system administrator's start page: the state of the
// system (rest/system/status) and, right after the first login of a fresh
// installation, the form for the first password; the graphs of the last
// 24 hours (rest/system/stats), and the calls in progress of every domain
// (rest/domain/<d>/calls of each: there is no list of the whole system).
import { rest, explain } from "./api.js";
import { start_page } from "./pbx.js";
import { t, h, status_line } from "./ui.js";
import { password_form } from "./reg_password.js";
import { charts_card } from "./charts.js";
import { live_calls_card } from "./live_calls.js";

function tile(value, label, link) {
    const inner = [h("b", {}, value), h("span", {}, label)];
    return h("div", { class: "tile" }, link ? h("a", { href: link }, inner) : inner);
}

function uptime(seconds) {
    const s = Number(seconds) || 0;
    const days = Math.floor(s / 86400), hours = Math.floor(s % 86400 / 3600), minutes = Math.floor(s % 3600 / 60);
    return (days ? days + t("unit_days") + " " : "") + hours + t("unit_hours") + " " + minutes + t("unit_minutes");
}

start_page("admin", async (session, main) => {
    if (sessionStorage.getItem("pbx_no_password") === "true") {
        const card = password_form(session);
        card.id = "first_password";
        card.prepend(h("p", { class: "status bad" }, t("admin_password_first")));
        main.append(card);
    }
    const line = status_line();
    main.append(line);
    const result = await rest("GET", "rest/system/status");
    if (result.status !== 200 || !result.json) {
        line.show(explain(result));
        return;
    }
    const s = result.json;
    main.append(h("div", { class: "tiles", id: "status_tiles" },
        tile(s.domains, t("status_domains"), "reg_domains.htm"),
        tile(s.users, t("status_accounts")),
        tile(s.current_calls, t("status_current_calls")),
        tile(s.total_calls, t("status_total_calls"), "reg_cdrs.htm"),
        tile(s.obj_cdrs, t("status_cdrs"), "reg_cdrs.htm"),
        tile(s.http_sessions, t("status_sessions")),
        tile(s.fsstat, t("status_disk")),
        tile(uptime(s.uptime), t("status_uptime"))));
    const domains = await rest("GET", "rest/system/domains");
    const names = Object.values(domains.json && typeof domains.json === "object" ? domains.json : {}).map((d) => d.name).filter((n) => n);
    main.append(names.length ? live_calls_card("live_calls", names) : h("div", { class: "card", id: "live_calls" },
        h("h2", {}, t("calls_live")), h("p", { class: "empty" }, t("calls_none"))));
    main.append(h("div", { class: "card" }, h("h2", {}, t("status_system")),
        h("div", { class: "scroll" }, h("table", {}, h("tbody", {},
            [["status_version", s.version], ["status_build", s.build_date], ["status_folder", s.cwd],
             ["status_addresses", (s.pbx_server_ip || []).join(", ")], ["status_dns", (s.dns_servers || []).join(", ")],
             ["status_sip", s.sip_receive + " / " + s.sip_transmit], ["status_email", s.email_sent + " / " + s.email_rejected],
             ["status_memory", s.memstat + " KiB"]]
                .map(([key, value]) => h("tr", {}, h("th", { scope: "row" }, t(key)), h("td", {}, value))))))));
    main.append(charts_card("system_charts", "rest/system/stats?type=mos",
        [["calls", "chart_calls"], ["legs", "chart_legs"], ["registrations", "chart_registrations"],
         ["reg-add", "chart_reg_add"], ["cpu-avg", "chart_cpu_avg"], ["cpu-max", "chart_cpu_max"],
         ["memory-all", "chart_memory"], ["sip-udp", "chart_sip_udp"], ["sip-tcp", "chart_sip_tcp"],
         ["sip-tls", "chart_sip_tls"], ["http", "chart_http"], ["https", "chart_https"]]
            .map(([type, key]) => [t(key), "rest/system/stats?type=" + type])));
});
