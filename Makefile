# The two set-up commands of the README: `make run` and `make test`.
# Both install what is missing, configure and build first.
#   make test SAN=1   the whole suite under AddressSanitizer + UBSan
#   make test TSAN=1  the whole suite under ThreadSanitizer
#   make bench        the benchmarks
#   make fuzz         every libFuzzer target for FUZZ_SECONDS (clang)

# Debian packages the build, the tests and the benchmarks need.
PACKAGES := cmake ninja-build g++ clang ccache make python3 googletest libgtest-dev \
	libbenchmark-dev libxml2-utils openssl libssl-dev zlib1g-dev xxd nodejs nlohmann-json3-dev tshark libosip2-dev pkg-config libsqlite3-dev iproute2 strace gnutls-bin chrony \
	libgsm1-dev libopus-dev libspandsp-dev libsrtp2-dev libbcg729-dev sox ffmpeg espeak-ng multimon-ng python3-aioice \
	dnsmasq-base bind9-dnsutils sip-tester

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

ifeq ($(SAN),1)
BUILD := build-san
CMAKE_FLAGS := -DPBX_SAN=ON -DPBX_BENCH=OFF
else ifeq ($(TSAN),1)
BUILD := build-tsan
CMAKE_FLAGS := -DPBX_TSAN=ON -DPBX_BENCH=OFF
else
BUILD := build
CMAKE_FLAGS :=
endif

.PHONY: all setup configure build test run bench fuzz clean

all: build

setup:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: setup $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The server in the foreground on var/run (settings, tables and logs stay
# there between runs) until interrupted with Ctrl-C.
run: build
	mkdir -p var/run
	cd var/run && exec ../../$(BUILD)/pbx --no-daemon --dir .

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target benches
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPBX_FUZZ=ON -DPBX_TESTS=OFF -DPBX_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)
	@for f in build-fuzz/fuzz/fuzz_*; do \
	  name=$$(basename $$f | sed 's/^fuzz_//'); mkdir -p fuzz/corpus/$$name; \
	  echo "== $$name"; $$f -max_total_time=$(FUZZ_SECONDS) fuzz/corpus/$$name || exit 1; \
	done

clean:
	rm -rf build build-san build-tsan build-fuzz
