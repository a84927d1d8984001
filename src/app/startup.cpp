// Program entry and start-up sequence.
//
// Everything here runs in the main thread before any other thread exists:
// debug mutexes neither lock nor check until start_threads switches locking
// on, so start-up may call code that asserts ctrl_run_mutex. The daemon and
// supervisor parents are separate processes that share nothing afterwards.
#include "app/startup.h"
#include "app/event_hooks.h"
#include "system/key_log.h"
#include "system/media_affinity.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/database_load.h"
#include "app/failover_monitor.h"
#include "app/main_loop.h"
#include "app/migrations.h"
#include "app/recording_upgrade.h"
#include "app/shutdown.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/call_port_map.h"
#include "media/codec_table.h"
#include "net/data_file.h"
#include "core/hostport.h"
#include "net/interfaces.h"
#include "core/ip_address.h"
#include "net/listeners.h"
#include "net/network_flags.h"
#include "net/web_files.h"
#include "pbx/account/account_names.h"
#include "pbx/billing/monthly_invoices.h"
#include "pbx/extcall/area_codes.h"
#include "pbx/locale/locale.h"
#include "pbx/records/statistics.h"
#include "pbx/caller/wakeup.h"
#include "script/script_host.h"
#include "pbx/mail/email_relay.h"
#include "services/provisioning/description_files.h"
#include "system/audio_languages.h"
#include "tls/certificates.h"
#include "system/folder_lock.h"
#include "system/platform.h"
#include "server/srv_bridge.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_file.h"
#include "system/system_log.h"
#include "tls/builtin_certificates.h"
#include "tls/certificate_store.h"
#include "tls/installation_certificates.h"
#include "net/dictionary.h"

udp_socket key_log_socket;

namespace {

const char supervised_daemon_variable[] = "PBX_SUPERVISED_DAEMON";

enum option_id {
    option_http_port,
    option_https_port,
    option_ldap_port,
    option_admin_dir,
    option_user_dir,
    option_pnp_dir,
    option_js_dir,
    option_email_dir,
    option_log,
    option_config,
    option_pidfile,
    option_key_log_address,
    option_log_memory,
    option_log_time,
    option_log_location,
    option_dir,
    option_serverdir,
    option_no_daemon,
    option_respawn,
    option_flash,
    option_core,
    option_ipv4,
    option_ipv6,
    option_profiling_threshold,
    option_show_dict,
    option_ignore_corrupt,
    option_version,
    option_end,
};

struct option_record {
    const char* name;
    bool takes_value;
    option_id id;
};

// Compared in this order, exactly; the first match wins.
constexpr option_record options_table[] = {
    {"--http-port", true, option_http_port},
    {"--https-port", true, option_https_port},
    {"--ldap-port", true, option_ldap_port},
    {"--admin-dir", true, option_admin_dir},
    {"--user-dir", true, option_user_dir},
    {"--pnp-dir", true, option_pnp_dir},
    {"--js-dir", true, option_js_dir},
    {"--email-dir", true, option_email_dir},
    {"--log", true, option_log},
    {"--config", true, option_config},
    {"--pidfile", true, option_pidfile},
    {"--key-log-address", true, option_key_log_address},
    {"--log-memory", true, option_log_memory},
    {"--log-time", true, option_log_time},
    {"--log-location", true, option_log_location},
    {"--dir", true, option_dir},
    {"--serverdir", true, option_serverdir},
    {"--no-daemon", false, option_no_daemon},
    {"--respawn", false, option_respawn},
    {"--flash", false, option_flash},
    {"--core", false, option_core},
    {"--ipv4", true, option_ipv4},
    {"--ipv6", true, option_ipv6},
    {"--profiling-threshold", true, option_profiling_threshold},
    {"--show-dict", false, option_show_dict},
    {"--ignore-corrupt", false, option_ignore_corrupt},
    {"--version", false, option_version},
    {"--", false, option_end},
};

const char* const usage_lines[] = {
    "usage: meltrix",
    "--http-port <n>: set http port",
    "--https-port <n>: set https port",
    "--ldap-port <n>: set ldap port",
    "--admin-dir <dir>: Set directory for administrator web files",
    "--user-dir <dir>: Set directory for user web files",
    "--pnp-dir <dir>: Set directory for PnP files",
    "--js-dir <dir>: Set directory for JS files",
    "--email-dir <dir>: Set directory for email files",
    "--log: Set log level",
    "--config <f>: read configuration from file f",
    "--key-log-address <ip-adr:port>: Set IP address for logging TLS keys",
    "--log-memory: Set threshold for logging memory (in KB)",
    "--log-time: Set threshold for logging time (in ms)",
    "--log-location: Log last location",
    "--pidfile <f>: Write PID to file f",
    "--dir <dir>: Set root directory",
    "--serverdir <dir>: Set server-instance directory",
    "--no-daemon: Do not detach from tty",
    "--profiling-threshold: Set the profiling threshold (0..100)",
    "--respawn: Automatically respawn process after exit",
    "--flash: Assume slow file system",
    "--core: Enable core dumps",
    "--ipv4 <true|false>: Use IPv4",
    "--ipv6 <true|false>: Use IPv6",
    "--version: report version",
};

bool is_true(const str& value)
{
    return value.to_lower() == "true";
}

// Every exit of start-up switches logging off first, so that nothing logs
// while the process tears down.
[[noreturn]] void exit_start(int status)
{
    logging_active = false;
    std::exit(status);
}

// The sanitizers map terabytes of shadow memory, which a limit on the data
// segment counts: under them that limit would make every later mapping fail.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool limit_data_segment = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool limit_data_segment = false;
#else
constexpr bool limit_data_segment = true;
#endif
#else
constexpr bool limit_data_segment = true;
#endif

void set_resource_limit(int resource, rlim_t value)
{
    rlimit limit{value, value};
    setrlimit(resource, &limit);
}

// Step 42: a datagram socket toward the peer that receives TLS keys.
void open_key_log_socket()
{
    str host = get_host_from_hostport(key_log_destination);
    str port = get_port_from_hostport(key_log_destination);
    ip_address destination;
    destination.ip = parse_ip(host);
    destination.port = port.to_int();
    // Key material goes to this machine only.
    if (!destination.ip.is_empty() && destination.port != 0 && !key_log_address_allowed(destination.ip)) {
        PBX_LOG(fac_general, 1, "Key logging destination %s refused: not a loopback address",
                format_arg_str(key_log_destination));
        return;
    }
    if (!destination.ip.is_empty() && destination.port != 0 && destination.ip != ipv4_any) {
        key_log_socket.open(0, ipv4_any, true);
        key_log_socket.set_destination(destination);
    } else {
        PBX_LOG(fac_general, 1, "Cannot parse key logging destination %s", format_arg_str(key_log_destination));
    }
}

}  // namespace

bool read_port_option(const str& value, str& setting_text)
{
    bool digits = false;
    for (int i = 0; i < value.length(); i++)
        digits = digits || (value.at(i) >= '0' && value.at(i) <= '9');
    // No port at all (0, or no digit): the setting stays as it is.
    if (!digits || value.trim(str(" \t")) == "0")
        return true;
    for (int i = 0;; i++) {
        const str entry = value.field(i, ' ');
        if (entry.is_empty())
            break;
        ip_address address;
        bool every_address = false;
        if (!read_port_entry(entry, address, every_address))
            return false;
    }
    setting_text = value.trim(str(" \t"));
    return true;
}

void print_usage()
{
    for (const char* line : usage_lines)
        std::fprintf(stderr, "%s\r\n", line);
}

parse_outcome parse_command_line(int argc, char** argv, command_line& options, str& bad_argument)
{
    for (int i = 1; i < argc; i++) {
        const option_record* match = nullptr;
        for (const option_record& option : options_table) {
            if (std::strcmp(argv[i], option.name) != 0)
                continue;
            if (option.takes_value && i + 1 >= argc)
                continue;
            match = &option;
            break;
        }
        if (!match) {
            bad_argument = str(argv[i]);
            return parse_error;
        }
        str value;
        if (match->takes_value)
            value = str(argv[++i]);
        switch (match->id) {
        case option_http_port:
        case option_https_port:
        case option_ldap_port: {
            str& wanted = match->id == option_http_port    ? options.http_port
                          : match->id == option_https_port ? options.https_port
                                                           : options.ldap_port;
            if (!read_port_option(value, wanted)) {
                bad_argument = value;
                return parse_error;
            }
            break;
        }
        case option_admin_dir:
            set_admin_dir(value);
            break;
        case option_user_dir:
            set_user_dir(value);
            break;
        case option_pnp_dir:
            set_pnp_dir(value);
            break;
        case option_js_dir:
            set_js_dir(value);
            break;
        case option_email_dir:
            set_email_dir(value);
            break;
        case option_log:
            options.log_level = value.to_int();
            break;
        case option_config:
            settings_file_path = value;
            break;
        case option_pidfile:
            options.pid_file = value;
            break;
        case option_key_log_address:
            key_log_destination = value;
            break;
        case option_log_memory:
            usage_memory_threshold = value.to_int64() * 1024;
            break;
        case option_log_time:
            usage_time_threshold = value.to_int();
            break;
        case option_log_location:
            usage_write_location = is_true(value);
            break;
        case option_dir:
            // Logging is not on yet: a folder that cannot be entered leaves
            // start-up in the old one, silently.
            if (!value.is_empty()) {
                str path = value + nul_str;
                if (chdir(path.data()) != 0) {
                }
            }
            break;
        case option_serverdir:
            server_dir = value;
            if (server_dir.at(server_dir.length() - 1) != '/')
                server_dir.append_char('/');
            break;
        case option_no_daemon:
            daemon_mode = false;
            break;
        case option_respawn:
            options.respawn = true;
            break;
        case option_flash:
            break;
        case option_core:
            core_dumps = true;
            break;
        case option_ipv4:
            startup_use_ipv4 = is_true(value);
            break;
        case option_ipv6:
            startup_use_ipv6 = is_true(value);
            break;
        case option_profiling_threshold:
            profiling_threshold = value.to_int();
            break;
        case option_show_dict:
            options.show_dictionary = true;
            break;
        case option_ignore_corrupt:
            corruption_check = false;
            break;
        case option_version:
            return parse_version;
        case option_end:
            break;
        default:
            std::fprintf(stderr, "Unhandled option %s\n", match->name);
            bad_argument = str(argv[i]);
            return parse_error;
        }
    }
    return parse_ok;
}

void daemonize(const str& pid_file)
{
    // The standard descriptors go to /dev/null rather than staying closed:
    // a closed 0, 1 or 2 would be handed to the next file or socket opened,
    // and a stray write to standard error would land in it.
    int null_fd = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; fd++) {
        if (null_fd >= 0 && null_fd != fd)
            dup2(null_fd, fd);
        else if (null_fd < 0)
            close(fd);
    }
    if (null_fd > 2)
        close(null_fd);
    pid_t child = fork();
    if (child < 0)
        exit_start(2);
    if (child == 0)
        return;
    if (!pid_file.is_empty()) {
        str path = pid_file + nul_str;
        int fd = open(path.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            str text(int(child), 0);
            if (write(fd, text.data(), size_t(text.length())) != text.length()) {
                // A pid file that cannot be written is skipped like one that
                // cannot be opened.
            }
            close(fd);
        }
    }
    logging_active = false;
    _exit(0);
}

std::vector<str> respawn_arguments(int argc, char** argv)
{
    std::vector<str> arguments;
    if (argc > 0)
        arguments.push_back(str(argv[0]));
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--respawn") != 0 && std::strcmp(argv[i], "--no-daemon") != 0)
            arguments.push_back(str(argv[i]));
    arguments.push_back(str("--no-daemon"));
    return arguments;
}

void respawn_supervisor(int argc, char** argv)
{
    std::vector<str> arguments = respawn_arguments(argc, argv);
    str executable = argc > 0 ? str(argv[0]) : str();
    if (executable.at(0) != '/') {
        char link[1024];
        ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
        if (n > 0)
            executable = str(link, int(n));
    }
    // A stop signal goes on to the server child, and the supervisor ends
    // with it instead of starting the next one.
    install_supervisor_signals();
    for (;;) {
        if (supervisor_stopping())
            exit_start(0);
        // A signal held back until the child is known reaches it then.
        sigset_t stops, before;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        sigprocmask(SIG_BLOCK, &stops, &before);
        pid_t child = fork();
        if (child < 0)
            exit_start(2);
        if (child == 0) {
            sigprocmask(SIG_SETMASK, &before, nullptr);
            // Its own process group: a Ctrl-C on the terminal reaches it
            // once, passed on by the supervisor, not twice.
            setpgid(0, 0);
            break;
        }
        set_supervised_child(child);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        // Only this child's end starts the next one: an interrupted wait
        // waits again rather than starting a second server beside it.
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        set_supervised_child(0);
        // The pause before the next start ends early for a stop signal.
        for (int i = 0; i < 50 && !supervisor_stopping(); i++)
            usleep(100000);
    }
    if (argc <= 0)
        return;
    std::vector<str> terminated;
    std::vector<char*> child_argv;
    for (const str& argument : arguments)
        terminated.push_back(argument + nul_str);
    for (str& argument : terminated)
        child_argv.push_back(const_cast<char*>(argument.data()));
    child_argv.push_back(nullptr);
    // The children run with "--no-daemon"; this tells them that they serve
    // under a daemon all the same (the machine restart is theirs to do).
    if (daemon_mode)
        setenv(supervised_daemon_variable, "1", 1);
    str path = executable + nul_str;
    execv(path.data(), child_argv.data());
}

void seed_random()
{
}

void enable_core_dumps()
{
    set_resource_limit(RLIMIT_CORE, RLIM_INFINITY);
}

void start_console_log()
{
    for (int index = setting::log_event_general; index <= setting::log_event_crm; index++)
        set_log_level(log_level_slot_of_setting(index), str(setting_slot(index).default_value));
    set_log_console(true);
}

void create_default_moh_entries()
{
    if (tbl_mohs.first() != 0)
        return;
    static const char* const files[] = {"moh.wav", "moh2.wav", "moh3.wav"};
    for (const char* file : files) {
        int row = tbl_mohs.new_row(false);
        if (row == 0)
            return;
        tbl_mohs.set(row, col::mohs::name, str(file), save::later);
        tbl_mohs.set(row, col::mohs::type, str("file"), save::later);
        tbl_mohs.set(row, col::mohs::file, str(file), save::later);
        tbl_mohs.save_row(row, false);
    }
}

int pbx_main(int argc, char** argv)
{
    install_event_hooks();
    program_path = str(argc > 0 ? argv[0] : "");
    command_line options;
    str bad_argument;
    switch (parse_command_line(argc, argv, options, bad_argument)) {
    case parse_ok:
        break;
    case parse_error:
        std::fprintf(stderr, "Error parsing %.*s\n", bad_argument.length(), bad_argument.data());
        print_usage();
        exit_start(1);
    case parse_version:
        std::fprintf(stderr, "Version: %s\nDate: %s\n", pbx_version, pbx_build_date);
        exit_start(0);
    default:
        exit_start(1);
    }
    time_ms start = time_ms::now();

    // Before the daemon's fork, so that a second start on the folder says so
    // on the terminal. A respawning supervisor never locks: each server it
    // starts (by exec, without "--respawn") takes the lock itself.
    if (!options.respawn) {
        str lock_error;
        if (!lock_working_folder(lock_error)) {
            std::fprintf(stderr, "%.*s\n", lock_error.length(), lock_error.data());
            exit_start(1);
        }
    }

    if (daemon_mode)
        daemonize(options.pid_file);
    else
        std::fprintf(stderr, "Starting up\n");
    if (options.respawn)
        respawn_supervisor(argc, argv);

    // Preparing the process. The processors it was given are read before
    // any thread could narrow them: the RTP thread's default processor is
    // the first of them.
    note_inherited_affinity();
    seed_random();
    create_call_ports();
    open_system_log();
    syslog_notice("Starting up");
    init_clock();
    network_use_ipv4 = startup_use_ipv4;
    network_use_ipv6 = startup_use_ipv6;
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    install_stop_signals();
    if (core_dumps)
        enable_core_dumps();
    set_resource_limit(RLIMIT_STACK, 67108864);
    if (limit_data_segment)
        set_resource_limit(RLIMIT_DATA, 8589934592);
    set_resource_limit(RLIMIT_NOFILE, 16384);
    if (startup_use_ipv6) {
        udp_socket probe;
        startup_use_ipv6 = probe.open(0, ipv6_any, false);
        network_use_ipv6 = startup_use_ipv6;
    }
    const char* supervised = getenv(supervised_daemon_variable);
    machine_restart_allowed = daemon_mode || (supervised && std::strcmp(supervised, "1") == 0);

    // Loading. The settings that turn the console log on are read only by
    // load_database, but the program data file, the certificates and the
    // settings file itself can fail before that: a newcomer starting in the
    // foreground must see why, so the console shows the built-in log levels
    // from here on.
    if (!daemon_mode)
        start_console_log();
    logging_active = true;
    load_data_file(options.show_dictionary);
    install_shipped_audio();
    init_aes_tables();
    load_trusted_certificates();
    load_failover_settings();
    // The migrations below read cells that the schema no longer declares;
    // the tables keep them as they load, so no row file is read twice.
    table::keep_retired_cells(true);
    load_database();
    js_init();
    if (options.log_level >= 0)
        for (int facility = 0; facility < log_facility_count; facility++)
            set_log_level(facility, str(options.log_level, 0));
    if (!options.http_port.is_empty())
        ctrl_write_setting(setting::ip_http_port, options.http_port);
    if (!options.https_port.is_empty())
        ctrl_write_setting(setting::ip_https_port, options.https_port);
    if (!options.ldap_port.is_empty())
        ctrl_write_setting(setting::ip_ldap_port, options.ldap_port);
    PBX_LOG(fac_general, 1, "Starting up version %s", format_arg_cstr(pbx_version));
    uint64_t seconds = ms_diff_seconds(time_ms::now(), start);
    if (seconds > 9)
        PBX_LOG(fac_general, 1, "Starting up took %s seconds", format_arg_str(str(uint64_t(seconds), 0)));
    load_timezones();
    read_stats_json();
    upgrade_recording_dates();
    PBX_LOG(fac_general, 7, "Checked recording timestamps");
    init_ip();
    init_codec_table();
    load_description_files();
    load_wakeup_elements();
    PBX_LOG(fac_general, 7, "Loaded wakeup list");
    make_installation_certificates();
    load_default_certificates();
    load_certificates(false);
    PBX_LOG(fac_general, 7, "Loaded certificates");
    email_relay_load();
    run_pbxinit_script();
    registry_post_all();
    load_phone_buttons();
    PBX_LOG(fac_general, 7, "Loaded buttons");
    PBX_LOG(fac_general, 8, "Scheduler precision is %d us", format_arg_int(scheduler_precision_us));
    char directory[1024];
    if (getcwd(directory, sizeof directory))
        PBX_LOG(fac_general, 1, "Working Directory is %s", format_arg_cstr(directory));
    load_dictionary();
    // The day's account readout for the invoices happens before the threads
    // start; the keep-alive job makes the next one when the day changes.
    daily_usage_tick();
    process_start_time = monotonic_now();
    migrate_retired_cells();
    start_tunnel_client();
    if (!key_log_destination.is_empty())
        open_key_log_socket();
    run_server();
}
