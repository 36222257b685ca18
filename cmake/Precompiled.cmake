# Precompiled headers for the whole tree, applied in this one place:
# cmake/pch/common.hpp for the product, tools and benchmarks, cmake/pch/tests.hpp
# (the same plus GoogleTest) for everything under tests/. Each is compiled once,
# by a small target of its own, and every other C++ target reuses it
# (REUSE_FROM), so a new library or test executable gets it without a line.
#
# A target whose flags would make the shared header invalid for it opts out:
#   set_target_properties(<t> PROPERTIES CORVANE_NO_PCH ON)
# (g++ reports "not used because ..." under -Winvalid-pch, an error in the
# default tree, which turns warnings into errors; elsewhere g++ parses the
# header whole instead). So does a target where g++ 12 compiles differently
# with it and misreads the result (a false -Warray-bounds in a std::string
# concatenation at -O1, or an internal compiler error): the speech engine, the
# whisper module, the rules.
include_guard(GLOBAL)

# On: in a cold build of the whole tree (both trees built side by side on the
# same cores) it cut the CPU from 2392 s to 2246 s (6%, some 70 s of a two-core
# build): the product's batches by about 14%, the tests' by about 5%, while
# the platform's small libraries took 10% longer (loading the header costs
# more than the few headers they parse); building the two headers costs some
# 30 s. Every target already fits
# one unity batch (16 files), so a larger batch changes nothing; the header
# spares each batch parsing the heavy headers. g++ only: clang refuses, rather than
# ignores, a precompiled header built with other flags (the fuzz build is the
# only clang one). The sanitizer preset turns them off: `make test` builds only
# its quick suites' few targets, mostly small libraries, where the two headers
# (some 100 s at its flags) cost more than they spare (about 55 s more CPU).
option(CORVANE_PCH "Precompile the heavy common headers (g++)" ON)
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(CORVANE_PCH OFF)
endif()

if(CORVANE_PCH)
  # ccache hashes the precompiled header itself only when the preprocessed
  # text names it.
  if(CCACHE_PROGRAM)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
  # WebKit's and GTK's flags bring -pthread (defining _REENTRANT) to some
  # targets only; the shared header is valid only where every file has it.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-pthread>)
  # spdlog and fmt describe their build through macros that the shared header
  # must see the same way in every file, also in files that link neither.
  foreach(lib fmt::fmt spdlog::spdlog)
    get_target_property(defs ${lib} INTERFACE_COMPILE_DEFINITIONS)
    if(defs)
      add_compile_definitions(${defs})
    endif()
  endforeach()
endif()

function(_corvane_pch_target name header)
  add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/empty.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_precompile_headers(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
endfunction()

function(_corvane_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _corvane_all_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_corvane_apply_pch)
  if(NOT CORVANE_PCH)
    return()
  endif()
  set(product_libs Boost::headers nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog)
  _corvane_pch_target(corvane_pch ${CMAKE_SOURCE_DIR}/cmake/pch/common.hpp ${product_libs})
  if(TARGET GTest::gtest)
    _corvane_pch_target(corvane_test_pch ${CMAKE_SOURCE_DIR}/cmake/pch/tests.hpp
                        ${product_libs} GTest::gtest)
    # The flags every test file has (tests/CMakeLists.txt): the header must match them.
    target_compile_options(corvane_test_pch PRIVATE ${CORVANE_TEST_COMPILE_OPTIONS})
    get_target_property(gtest_flags GTest::gtest INTERFACE_COMPILE_OPTIONS)
    if(NOT gtest_flags)
      set(gtest_flags "")
    endif()
  endif()
  _corvane_all_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    if(t MATCHES "^corvane(_test)?_pch$")
      continue()
    endif()
    get_target_property(skip ${t} CORVANE_NO_PCH)
    if(skip)
      continue()
    endif()
    # A C program (tests/e2e's wm-close) has no use for the C++ header, and
    # CMake would hand it one.
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    if(NOT sources)
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    if(TARGET corvane_test_pch AND dir MATCHES "^${CMAKE_SOURCE_DIR}/tests(/|$)")
      target_precompile_headers(${t} REUSE_FROM corvane_test_pch)
      # GoogleTest's -D flag too, for the fakes and the window tests' programs,
      # which link no GoogleTest.
      target_compile_options(${t} PRIVATE ${gtest_flags})
    else()
      target_precompile_headers(${t} REUSE_FROM corvane_pch)
    endif()
  endforeach()
endfunction()

# Called once, at the end of the top-level CMakeLists.txt; runs after every
# folder and the generated command surface have made their targets.
macro(corvane_precompile_all_targets)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _corvane_apply_pch)
endmacro()
