# Front door over the CMake presets. Every flag is decided in CMake; the
# targets here only call presets in the right order.
#
#   make          install missing dependencies, build and install the SDKs
#                 into dist/, build and run the example client
#   make check    all of the above, then every test suite, with a summary

SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c
JOBS ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: all deps host example check check-host clean distclean

all: deps host example

deps:
	@scripts/deps.sh all

host: deps
	cmake --preset host
	cmake --build --preset host -j $(JOBS)
	cmake --install build/host >/dev/null
	@echo "installed SDK: dist/host"

example: host
	@scripts/run-example.sh host

check: all
	@scripts/check.sh

check-host: host
	ctest --preset host -j $(JOBS) $(CTEST_ARGS)

clean:
	rm -rf build/host build/aarch64 build/asan build/tsan build/fuzz build/examples dist

distclean:
	rm -rf build dist .cache
