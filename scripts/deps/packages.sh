# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# shellcheck shell=bash
# Jobs host, bench and chart: the Debian packages of each.
# Sourced by scripts/deps.sh, after lib.sh and scripts/deps/apt.sh.

host_packages=(
  build-essential cmake ninja-build pkg-config file xxd dpkg-dev
  clang lld llvm "libclang-rt-${ORVEX_LLVM_VERSION}-dev"
  g++-aarch64-linux-gnu
  protobuf-compiler libprotobuf-dev python3-protobuf
  python3-matplotlib
  googletest libgtest-dev libjsoncpp-dev
  qemu-user valgrind
  patch abigail-tools xz-utils reuse
  man-db bash-completion
)

# Only bench/ uses these: Google Benchmark and the lightweight codecs it
# compares the library with, and GNU time for the stream rows' memory.
# clang 19 builds the device library for one measured alternative
# (bench/device/levers.sh clang19).
bench_packages=(libbenchmark-dev libprotozero-dev nanopb libnanopb-dev time
  clang-19 llvm-19 libclang-rt-19-dev)
# The benchmark chart is drawn with the system Python; `host` has the same
# package already (orvex_stream.py plot), this keeps `chart` standalone.
chart_packages=(python3-matplotlib)

install_host_packages() { install_packages "${host_packages[@]}"; }
install_bench_packages() { install_packages "${bench_packages[@]}"; }
install_chart_packages() { install_packages "${chart_packages[@]}"; }
