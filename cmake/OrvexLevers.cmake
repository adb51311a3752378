# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# The alternatives to the kept build flags, for measuring them and nothing
# else: bench/levers.sh and bench/device/levers.sh configure with
# -DORVEX_LEVERS=ON and one lever below, and docs/benchmarks.md records
# each before and after. cmake/OrvexFlags.cmake includes this module after
# it has set the kept flags on its interface targets and before the
# profile-guided part; every option defaults to the kept choice, so
# -DORVEX_LEVERS=ON alone gives the kept build. A lever that turns a kept
# flag off takes it out of the target again, and stops the configure when
# the flag is no longer there, so that a changed kept flag cannot leave its
# lever measuring nothing.

include_guard(GLOBAL)

set(ORVEX_OPT_LEVEL "${_orvex_opt_level}" CACHE STRING "Optimisation level of optimised builds: 2, 3 or s")
option(ORVEX_LTO "Link-time optimisation of the library and its runtime" OFF)
option(ORVEX_NO_PLT "Call exported functions through the GOT instead of PLT stubs" ON)
option(ORVEX_GC_SECTIONS "One section per function and object, unused ones dropped at link" ON)
option(ORVEX_PACK_RELOCS "Pack relative relocations (DT_RELR; needs glibc 2.36 to load)" OFF)
option(ORVEX_LINKER_O1 "Linker optimisation level 1 (-Wl,-O1)" OFF)
option(ORVEX_ICF "Fold identical code (--icf=safe) where the linker is lld" OFF)
option(ORVEX_GNU_HASH_ONLY "Only the GNU symbol hash table, no SysV DT_HASH" ON)
option(ORVEX_HOT_TEXT "lld: keep the profile's hot and cold functions in sections of their own" ${_orvex_hot_text})
# OFF lets clang inline and bind exported functions inside their own file,
# which a client's replacement then misses (tests/build/interposition_test.cc
# fails): it measures what the interposition rule costs, it is no candidate.
option(ORVEX_SEMANTIC_INTERPOSITION "clang: keep exported functions interposable inside their file" ON)
# A compiler's lever that has no option of its own here (bench/device/levers.sh
# ipapta, for example). Comma-separated, so that the value passes through
# shell words and CMake lists alike.
set(ORVEX_LEVER_FLAGS "" CACHE STRING "Extra compiler flags for the library and its runtime, comma-separated")

# The instrumented tree of a self-training build (cmake/OrvexPgoTraining.cmake)
# must be built with the same levers as the tree it trains.
set(ORVEX_LEVER_ARGS -DORVEX_LEVERS=ON)
foreach(_orvex_lever IN ITEMS ORVEX_OPT_LEVEL ORVEX_LTO ORVEX_NO_PLT
    ORVEX_GC_SECTIONS ORVEX_PACK_RELOCS ORVEX_LINKER_O1 ORVEX_ICF ORVEX_HOT_TEXT
    ORVEX_GNU_HASH_ONLY ORVEX_SEMANTIC_INTERPOSITION ORVEX_LEVER_FLAGS)
  list(APPEND ORVEX_LEVER_ARGS "-D${_orvex_lever}=${${_orvex_lever}}")
endforeach()

# _orvex_lever_replace(<target> <property> <kept item> [<replacement>]):
# the kept item of the target's interface property goes, or gives way to
# the replacement in its place.
function(_orvex_lever_replace target property kept)
  get_target_property(items ${target} ${property})
  list(FIND items "${kept}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR
      "${target} no longer carries '${kept}' in ${property}: cmake/OrvexFlags.cmake "
      "changed a kept flag, so change its lever in cmake/OrvexLevers.cmake to match.")
  endif()
  list(REMOVE_AT items ${at})
  if(ARGC GREATER 3)
    list(INSERT items ${at} "${ARGV3}")
  endif()
  set_property(TARGET ${target} PROPERTY ${property} "${items}")
endfunction()

set(_orvex_lld OFF)
if(CMAKE_SHARED_LINKER_FLAGS MATCHES "-fuse-ld=lld")
  set(_orvex_lld ON)
endif()

if(NOT ORVEX_OPT_LEVEL STREQUAL _orvex_opt_level)
  _orvex_lever_replace(orvex_code_flags INTERFACE_COMPILE_OPTIONS
    "$<$<NOT:$<CONFIG:Debug>>:-O${_orvex_opt_level}>"
    "$<$<NOT:$<CONFIG:Debug>>:-O${ORVEX_OPT_LEVEL}>")
endif()
if(NOT ORVEX_SEMANTIC_INTERPOSITION)
  _orvex_lever_replace(orvex_code_flags INTERFACE_COMPILE_OPTIONS
    "$<$<CXX_COMPILER_ID:Clang>:-fsemantic-interposition>")
endif()
if(NOT ORVEX_NO_PLT)
  _orvex_lever_replace(orvex_code_flags INTERFACE_COMPILE_OPTIONS -fno-plt)
endif()
if(NOT ORVEX_GC_SECTIONS)
  _orvex_lever_replace(orvex_code_flags INTERFACE_COMPILE_OPTIONS -ffunction-sections)
  _orvex_lever_replace(orvex_code_flags INTERFACE_COMPILE_OPTIONS -fdata-sections)
  _orvex_lever_replace(orvex_shared_link_flags INTERFACE_LINK_OPTIONS LINKER:--gc-sections)
endif()
if(NOT ORVEX_GNU_HASH_ONLY)
  _orvex_lever_replace(orvex_shared_link_flags INTERFACE_LINK_OPTIONS LINKER:--hash-style=gnu)
  _orvex_lever_replace(orvex_program_link_flags INTERFACE_LINK_OPTIONS LINKER:--hash-style=gnu)
endif()
if(_orvex_lld AND NOT ORVEX_HOT_TEXT STREQUAL _orvex_hot_text)
  if(ORVEX_HOT_TEXT)
    target_link_options(orvex_shared_link_flags INTERFACE LINKER:-z,keep-text-section-prefix)
  else()
    _orvex_lever_replace(orvex_shared_link_flags INTERFACE_LINK_OPTIONS
      LINKER:-z,keep-text-section-prefix)
  endif()
endif()

if(ORVEX_LTO)
  # Exported functions stay interposable: the compiler does not inline or
  # clone them across the boundary that default visibility keeps open.
  target_compile_options(orvex_code_flags INTERFACE -flto=auto)
  target_link_options(orvex_shared_link_flags INTERFACE -flto=auto)
  # gcc over lld (the device build): lld cannot load gcc's linker plugin and
  # would drop bytecode-only objects without a word. collect2 runs the
  # optimisation itself then, and the fat objects' code serves what it
  # does not see.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND _orvex_lld)
    target_compile_options(orvex_code_flags INTERFACE -ffat-lto-objects)
    target_link_options(orvex_shared_link_flags INTERFACE -fno-use-linker-plugin)
  endif()
endif()
if(ORVEX_LEVER_FLAGS)
  string(REPLACE "," ";" _orvex_lever_flags "${ORVEX_LEVER_FLAGS}")
  target_compile_options(orvex_code_flags INTERFACE ${_orvex_lever_flags})
endif()
if(ORVEX_PACK_RELOCS)
  target_link_options(orvex_shared_link_flags INTERFACE LINKER:-z,pack-relative-relocs)
endif()
if(ORVEX_LINKER_O1)
  target_link_options(orvex_shared_link_flags INTERFACE LINKER:-O1)
endif()
if(ORVEX_ICF AND _orvex_lld)
  # 'safe' keeps functions whose address is taken apart (clang's address
  # significance tables say which), so no two of them compare equal.
  target_link_options(orvex_shared_link_flags INTERFACE LINKER:--icf=safe)
endif()
