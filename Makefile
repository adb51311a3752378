# Front door over the CMake presets. Every flag is decided in CMake; the
# targets here only call presets in the right order.
#
#   make          install missing dependencies, build and install the SDKs
#                 into dist/, build and run the example client
#   make check    all of the above, then every test suite, with a summary
#   make aarch64  build and install only the device SDK (dist/aarch64);
#                 make check-aarch64 also runs its tests under qemu, see
#                 docs/device.md
#   make asan     configure and build the ASan + UBSan tree (build/asan)
#   make tsan     configure and build the TSan tree (build/tsan)
#   make fuzz     build the fuzzers (build/fuzz) and run each for
#                 FUZZ_SECONDS (default 300), in parallel; see docs/robustness.md
#   make conformance  build both SDKs, then run the runtime's conformance
#                 suite on host and aarch64; see docs/conformance.md
#   make dist     versioned release tarballs of both SDKs in
#                 build/release
#   make bench    benchmarks against the alternatives, one table (not in check)

SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
FUZZ_SECONDS ?= 300

.PHONY: all deps host aarch64 example check check-host check-aarch64 dist bench clean distclean
.PHONY: asan tsan fuzz-build fuzz
.PHONY: conformance

all: deps host aarch64 example

deps:
	@scripts/deps.sh all

host: deps
	cmake --preset host
	cmake --build --preset host -j $(JOBS)
	cmake --install build/host >/dev/null
	@echo "installed SDK: dist/host"

aarch64: deps
	cmake --preset aarch64
	cmake --build --preset aarch64 -j $(JOBS)
	cmake --install build/aarch64 >/dev/null
	@echo "installed SDK: dist/aarch64"

example: host aarch64
	@scripts/run-example.sh host
	@scripts/run-example.sh aarch64

check: all
	@scripts/check.sh

check-host: host
	ctest --preset host -j $(JOBS) $(CTEST_ARGS)

asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

fuzz-build: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh run

check-aarch64: aarch64
	ctest --preset aarch64 -j $(JOBS) $(CTEST_ARGS)

conformance: host aarch64
	@scripts/conformance.sh

dist: host aarch64
	@scripts/make-dist.sh

bench: host
	@bench/run.sh

clean:
	rm -rf build/host build/aarch64 build/asan build/tsan build/fuzz build/examples build/release build/repro-* build/bench build/levers build/pgo-train dist

distclean:
	rm -rf build dist .cache
