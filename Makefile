# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Front door over the CMake presets. Every flag is decided in CMake; the
# targets here only call the workflow presets (cmake --workflow
# --list-presets) and the scripts, in the right order.
#
#   make          install missing dependencies, build and install the SDKs
#                 into dist/, build and run the example client
#   make check    all of the above, then every test suite, with a summary
#   make aarch64  build and install only the device SDK (dist/aarch64);
#                 make check-aarch64 also runs its tests under qemu, see
#                 docs/device.md (make check-host: the host tree's tests)
#   make asan     build the ASan + UBSan tree (build/asan), run its tests
#   make tsan     build the TSan tree (build/tsan), run its tests
#   make fuzz     build the fuzzers (build/fuzz) and run each for
#                 FUZZ_SECONDS (default 300), in parallel; see docs/robustness.md
#   make conformance  build both SDKs, then run the runtime's conformance
#                 suite on host and aarch64; see docs/conformance.md
#   make dist     versioned release tarballs of both SDKs in
#                 build/release
#   make bench    benchmarks against the alternatives, one table (not in check)
#   make clean    remove build output (build/ and dist/); downloads, the
#                 sysroot among them, stay in .cache/ (make distclean: too)

SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 300
# Workflows take no -j: builds and ctest read their parallelism from these.
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
export CTEST_PARALLEL_LEVEL := $(JOBS)

.PHONY: all deps host aarch64 example check check-host check-aarch64 dist bench clean distclean
.PHONY: asan tsan fuzz-build fuzz
.PHONY: conformance

all: deps host aarch64 example

deps:
	@scripts/deps.sh all

# Installing is not a workflow step: the install follows the workflow.
host aarch64: deps
	cmake --workflow --preset $@
	cmake --install build/$@ >/dev/null
	@echo "installed SDK: dist/$@"

# The example client is a ctest test (label client): built against each
# scratch-installed SDK, run, and on the device compared with the host's.
example: host aarch64
	ctest --preset host -R '^client_print_frame$$'
	ctest --preset aarch64 -R '^client_print_frame'
	@cat build/host/tests/clients/outputs/print_frame.txt

check: all
	@scripts/check.sh

check-host check-aarch64 asan: deps
	cmake --workflow --preset $@

# The ThreadSanitizer of our clang fails at start on kernels that randomise
# more address bits than it expects; setarch -R turns randomisation off.
tsan: deps
	setarch -R cmake --workflow --preset tsan

fuzz-build: deps
	cmake --workflow --preset fuzz

fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh run

conformance: host aarch64
	@scripts/conformance.sh

dist: host aarch64
	@scripts/make-dist.sh

bench: host aarch64
	@bench/run.sh

# Every preset builds under build/ and every download lives in .cache/, so
# nothing under build/ needs sparing.
clean:
	rm -rf build dist

distclean:
	rm -rf build dist .cache
