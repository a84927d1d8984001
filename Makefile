# The two set-up commands of the README: `make run` and `make test`.
# Both install what is missing, configure and build first; `make run` only
# what the server needs, `make test` everything.
#   make run RUN_ARGS="--http-port 8080"   options for the server
#   make test SAN=1   the whole suite under AddressSanitizer + UBSan
#   make test TSAN=1  the whole suite under ThreadSanitizer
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
# The script host runs JavaScript in Duktape.
PACKAGES += duktape-dev

# Debian packages that only the tests, the benchmarks and the fuzz targets
# need (tools the tests drive, reference libraries, GoogleTest, clang).
TEST_PACKAGES := clang python3 googletest libgtest-dev libbenchmark-dev \
	libxml2-utils openssl libssl-dev zlib1g-dev xxd nodejs nlohmann-json3-dev \
	tshark libosip2-dev pkg-config libsqlite3-dev iproute2 strace gnutls-bin \
	chrony libspandsp-dev libsrtp2-dev libbcg729-dev sox ffmpeg espeak-ng \
	multimon-ng python3-aioice dnsmasq-base bind9-dnsutils sip-tester \
	rtpengine-daemon
TEST_PACKAGES += jq
# The WebSocket channel tests run a python3 WebSocket client.
TEST_PACKAGES += python3-websockets python3-aiortc
TEST_PACKAGES += kamailio
# bench/presence_compare.py: Kamailio's presence, pua and dialog-info modules.
TEST_PACKAGES += kamailio-presence-modules
TEST_PACKAGES += baresip
# bench/web_tls_compare.py: the web load client and the web and SIP-TLS peers.
TEST_PACKAGES += wrk nginx-light kamailio-tls-modules
# bench/call_compare.py counts the instructions per call under callgrind.
TEST_PACKAGES += valgrind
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
# bench/directory_compare.py: the reference directory and TFTP servers.
TEST_PACKAGES += slapd tftpd-hpa

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
RUN_ARGS ?=

ifeq ($(SAN),1)
BUILD := build-san
CMAKE_FLAGS := -DPBX_SAN=ON
BENCH := OFF
else ifeq ($(TSAN),1)
BUILD := build-tsan
CMAKE_FLAGS := -DPBX_TSAN=ON
BENCH := OFF
else
BUILD := build
CMAKE_FLAGS :=
BENCH := ON
endif

.PHONY: all setup setup-test configure build test run release bench fuzz clean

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

# A tree that `make run` configured first has no tests: configure it again
# with them (the objects already built stay valid).
configure: setup-test
	@if [ ! -f $(BUILD)/build.ninja ] || ! grep -q '^PBX_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt; then \
	  echo cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DPBX_TESTS=ON -DPBX_BENCH=$(BENCH); \
	  cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DPBX_TESTS=ON -DPBX_BENCH=$(BENCH); \
	fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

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
release: setup-test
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

fuzz: setup-test
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPBX_FUZZ=ON -DPBX_TESTS=OFF -DPBX_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)
	@for f in build-fuzz/fuzz/fuzz_*; do \
	  name=$$(basename $$f | sed 's/^fuzz_//'); mkdir -p fuzz/corpus/$$name; \
	  echo "== $$name"; $$f -max_total_time=$(FUZZ_SECONDS) fuzz/corpus/$$name || exit 1; \
	done

clean:
	rm -rf build build-san build-tsan build-fuzz build-release
