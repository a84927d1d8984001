# The two set-up commands of the README: `make run` and `make test`.
# Both install what is missing, configure and build first; `make run` only
# what the server needs, `make test` everything.
#   make run RUN_ARGS="--http-port 8080"   options for the server
#   make test SAN=1   the whole suite under AddressSanitizer + UBSan
#   make test TSAN=1  the whole suite under ThreadSanitizer
#   make test-san-units  the parsers' and protocols' unit tests under
#                     AddressSanitizer + UBSan (what CI adds to make test)
#   make release      the profile-guided build of the server in build-release
#   make bench        the benchmarks, of that build
#   make fuzz         every libFuzzer target for FUZZ_SECONDS (clang)

# Debian packages that building and running the server need (the media
# layer links libgsm and libopus).
PACKAGES := cmake ninja-build g++ ccache make libgsm1-dev libopus-dev
# timezones.xml is generated from the machine's tzdata at build time.
PACKAGES += tzdata
# The prompts, tones and music on hold are made at build time (tools/gen_audio.sh).
PACKAGES += espeak-ng sox
# The PNG images of the web interface are made from their SVG (rsvg-convert).
PACKAGES += librsvg2-bin
# The script host runs JavaScript in Duktape, built from the one-file source
# that duktape-dev ships (cmake/duktape.cmake).
PACKAGES += duktape-dev

# Debian packages that the tests and the fuzz targets need (tools the tests
# drive, reference libraries, GoogleTest, clang). Every tool a test looks
# for is here: in a CI run (CI=true) a missing one fails its tests.
TEST_PACKAGES := clang python3 googletest libgtest-dev \
	libxml2-utils openssl xxd nodejs curl \
	tshark pkg-config libsqlite3-dev iproute2 strace gnutls-bin \
	chrony libspandsp-dev libsrtp2-dev libbcg729-dev sox ffmpeg espeak-ng \
	multimon-ng python3-aioice dnsmasq-base bind9-dnsutils sip-tester
TEST_PACKAGES += jq
# The web pages are tried in headless Chromium, driven by selenium.
TEST_PACKAGES += chromium chromium-driver python3-selenium
# The WebSocket channel tests run a python3 WebSocket client.
TEST_PACKAGES += python3-websockets python3-aiortc
TEST_PACKAGES += baresip
# The TLS tests of the connection server scan its ports with testssl.sh.
TEST_PACKAGES += testssl.sh
# The call-record tests decode BSON and read iCalendar attachments.
TEST_PACKAGES += python3-bson python3-icalendar
# The statistics charts of the REST domain objects are opened with PIL.
TEST_PACKAGES += python3-pil
# The SNMP agent is asked with snmpget and snmpwalk.
TEST_PACKAGES += snmp
# A SOAP client library reads the SOAP API's faults.
TEST_PACKAGES += python3-zeep
# The mail queue tests deliver to a real SMTP server (STARTTLS, AUTH).
TEST_PACKAGES += python3-aiosmtpd
# The directory and TFTP server tests: ldapsearch, python3-ldap3 and tftp-hpa.
TEST_PACKAGES += ldap-utils python3-ldap3 tftp-hpa
# The fax tests check received PDFs with qpdf; spandsp reads and writes
# its pages as TIFF through libtiff.
TEST_PACKAGES += qpdf libtiff-dev

# Debian packages that only the benchmarks need (`make release`, `make
# bench`): Google Benchmark, the reference libraries they measure beside
# (libosip2, libssl, zlib, nlohmann-json) and the reference servers of the
# load comparisons. `make test` and CI spend no time installing them.
BENCH_PACKAGES := libbenchmark-dev libosip2-dev libssl-dev zlib1g-dev nlohmann-json3-dev
# The media relay and the SIP proxy that the load comparisons (and the
# training loads of bench/train_profile.py) run beside the program.
BENCH_PACKAGES += rtpengine-daemon kamailio
# bench/presence_compare.py: Kamailio's presence, pua and dialog-info modules.
BENCH_PACKAGES += kamailio-presence-modules
# bench/web_tls_compare.py: the web load client and the web and SIP-TLS peers.
BENCH_PACKAGES += wrk nginx-light kamailio-tls-modules
# bench/directory_compare.py: the reference directory and TFTP servers.
BENCH_PACKAGES += tftpd-hpa
# bench/call_compare.py counts the instructions per call under callgrind.
BENCH_PACKAGES += valgrind
# The directory tests compare the answers with those of Debian's slapd.
TEST_PACKAGES += slapd
# The address-book synchronisation tests: a CardDAV server, and an
# independent WBXML encoder for the ActiveSync answers.
TEST_PACKAGES += radicale libwbxml2-utils

JOBS ?= $(shell nproc)
# Most tests spend their time waiting for peers, programs and timers, not
# computing: the whole suite takes about a fifth of its run time in CPU.
# They run four to a core (at most 16 side by side), so that a small CI
# machine is kept busy; every test waits for readiness with generous
# limits, so a loaded machine only makes it slower.
TEST_JOBS ?= $(shell n=$$(( $(JOBS) * 4 )); [ $$n -gt 16 ] && n=16; echo $$n)
FUZZ_SECONDS ?= 60
RUN_ARGS ?=
# Further options for the first configure of a tree (CI's: the libraries in
# batches).
CMAKE_EXTRA_FLAGS ?=

# The benchmarks are built by `make release` in build-release only.
ifeq ($(SAN),1)
BUILD := build-san
CMAKE_FLAGS := -DPBX_SAN=ON
else ifeq ($(TSAN),1)
BUILD := build-tsan
CMAKE_FLAGS := -DPBX_TSAN=ON
else
BUILD := build
CMAKE_FLAGS :=
endif
BENCH := OFF

.PHONY: all setup setup-test setup-bench configure build test build-san-units test-san-units run release bench fuzz clean

all: build

# Installs those of the named Debian packages that are missing.
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
endef

setup:
	$(call install_missing,$(PACKAGES))

setup-test:
	$(call install_missing,$(PACKAGES) $(TEST_PACKAGES))

setup-bench:
	$(call install_missing,$(PACKAGES) $(TEST_PACKAGES) $(BENCH_PACKAGES))

# A tree that `make run` configured first has no tests: configure it again
# with them (the objects already built stay valid).
configure: setup-test
	@if [ ! -f $(BUILD)/build.ninja ] || ! grep -q '^PBX_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt; then \
	  echo cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DPBX_TESTS=ON -DPBX_BENCH=$(BENCH) $(CMAKE_EXTRA_FLAGS); \
	  cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DPBX_TESTS=ON -DPBX_BENCH=$(BENCH) $(CMAKE_EXTRA_FLAGS); \
	fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

# What CI runs under AddressSanitizer and UBSan besides the whole suite: the
# unit tests of the folders that parse outside input and speak the
# protocols (JSON and XML, HTTP and REST, SIP, SDP and RTP, TLS and X.509,
# LDAP, SNMP, MIME, WebSocket ...), in a tree of their own (build-san-units)
# that holds only these test binaries, its libraries compiled in batches.
# The whole suite under the sanitizers, program tests included, is `make
# test SAN=1`. build-san-units only builds that tree (CI builds it while
# the whole suite runs).
SAN_UNIT_FOLDERS := core net sip tls web media services
SAN_UNITS_FLAGS := -DPBX_SAN=ON -DPBX_TESTS=ON -DPBX_BENCH=OFF -DPBX_UNITY_LIBRARIES=ON \
	"-DPBX_TEST_FOLDERS=$(subst $() ,;,$(SAN_UNIT_FOLDERS))"
build-san-units: setup-test
	@if [ ! -f build-san-units/build.ninja ]; then \
	  echo cmake -S . -B build-san-units -G Ninja $(SAN_UNITS_FLAGS); \
	  cmake -S . -B build-san-units -G Ninja $(SAN_UNITS_FLAGS); \
	fi
	cmake --build build-san-units -j $(JOBS)

test-san-units: build-san-units
	cd build-san-units && ctest --output-on-failure -j $(TEST_JOBS) --timeout 1500

# The server in the foreground on var/run until interrupted with Ctrl-C:
# its settings (pbx.xml) and tables stay there between runs, and it logs to
# the console. Only the server is built; a tree that is not configured yet
# is configured without the tests and benchmarks, which need more packages.
run: setup
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  echo cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DPBX_TESTS=OFF -DPBX_BENCH=OFF; \
	  cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DPBX_TESTS=OFF -DPBX_BENCH=OFF; \
	fi
	cmake --build $(BUILD) -j $(JOBS) --target pbx program_data
	mkdir -p var/run
	cp $(BUILD)/meltrix.dat var/run/meltrix.dat
	cd var/run && exec ../../$(BUILD)/pbx --no-daemon --dir . $(RUN_ARGS)

# The profile-guided build: built once to count its branches, run under the
# call road's loads (bench/train_profile.py), then built again from the
# counts. The benchmarks measure it.
RELEASE := build-release
release: setup-bench
	cmake -S . -B $(RELEASE) -G Ninja -DPBX_TESTS=OFF -DPBX_BENCH=ON -DPBX_PROFILE=generate
	cmake --build $(RELEASE) -j $(JOBS) --target pbx benches
	find $(RELEASE) -name '*.gcda' -delete
	/usr/bin/python3 bench/train_profile.py $(RELEASE)
	cmake -S . -B $(RELEASE) -DPBX_PROFILE=use
	cmake --build $(RELEASE) -j $(JOBS) --target pbx program_data benches

bench: release
	@for b in $(RELEASE)/bench/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done
	/usr/bin/python3 bench/rtp_relay_compare.py $(RELEASE)
	/usr/bin/python3 bench/register_compare.py $(RELEASE) --held
	/usr/bin/python3 bench/attack_load.py $(RELEASE)
	/usr/bin/python3 bench/call_compare.py $(RELEASE)
	/usr/bin/python3 bench/presence_compare.py $(RELEASE)
	/usr/bin/python3 bench/acd_compare.py $(RELEASE)
	/usr/bin/python3 bench/hunt_compare.py $(RELEASE)
	/usr/bin/python3 bench/mailbox_compare.py $(RELEASE)
	/usr/bin/python3 bench/refusal_flood.py $(RELEASE)
	/usr/bin/python3 bench/web_tls_compare.py $(RELEASE)
	/usr/bin/python3 bench/rest_session_compare.py $(RELEASE)
	/usr/bin/python3 bench/directory_compare.py $(RELEASE)
	/usr/bin/python3 bench/websocket_compare.py $(RELEASE)
	/usr/bin/python3 bench/tftp_folder_compare.py $(RELEASE)
	/usr/bin/python3 bench/users_rest_compare.py $(RELEASE)
	/usr/bin/python3 bench/webui_page_compare.py $(RELEASE)
	/usr/bin/python3 bench/provisioning_compare.py $(RELEASE)
	/usr/bin/python3 bench/extensions_rest_compare.py $(RELEASE)
	/usr/bin/python3 bench/user_accounts_compare.py $(RELEASE)
	/usr/bin/python3 bench/tenant_scale.py $(RELEASE)

fuzz: setup-test
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPBX_FUZZ=ON -DPBX_TESTS=OFF -DPBX_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)
	@for f in build-fuzz/fuzz/fuzz_*; do \
	  name=$$(basename $$f | sed 's/^fuzz_//'); mkdir -p fuzz/corpus/$$name; \
	  echo "== $$name"; $$f -max_total_time=$(FUZZ_SECONDS) fuzz/corpus/$$name || exit 1; \
	done

clean:
	rm -rf build build-san build-san-units build-tsan build-fuzz build-release
