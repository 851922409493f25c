# Clean builds on few cores: unity batches and precompiled headers.
#
# Most of a clean build went to parsing the same standard, JSON and GoogleTest headers in every
# translation unit and to instantiating and optimising the same inline code again in each. A unity
# batch compiles several sources of a target as one unit, so what they share is parsed,
# instantiated and optimised once (a third of the time for our sources at -O2); a precompiled
# header parses the test framework once per test target. Sources of one batch share a unit: names
# in their anonymous namespaces must differ, and a header must not depend on what another source
# brought into scope with `using namespace`. ORVANE_UNITY_BUILD=OFF compiles every source on its
# own (the quicker turnaround while editing one file).
option(ORVANE_UNITY_BUILD "Compile the sources of each target in batches" ON)
option(ORVANE_PRECOMPILED_HEADERS "Precompile the headers every test source includes" ON)
set(ORVANE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")

# ccache can cache sources that use a precompiled header once it is told to trust it.
if(CCACHE_PROGRAM)
  set(ccache_launcher ${CMAKE_COMMAND} -E env
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ccache_launcher})
  set(CMAKE_C_COMPILER_LAUNCHER ${ccache_launcher})
endif()

# orvane_speed_up(<target> [PCH headers...]): compiles <target>'s sources in unity batches, with a
# precompiled header of the standard headers and `headers` when given.
function(orvane_speed_up target)
  cmake_parse_arguments(ARG "" "" "PCH" ${ARGN})
  if(ORVANE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVANE_UNITY_BATCH_SIZE})
    # A source in a batch reads as an included header, so a class of it with a member of an
    # anonymous-namespace type would be reported as a header's.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
  endif()
  if(ARG_PCH AND ORVANE_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE
      <algorithm> <array> <chrono> <cmath> <cstdint> <filesystem> <functional> <map> <memory> <optional>
      <set> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector> ${ARG_PCH})
  endif()
endfunction()
