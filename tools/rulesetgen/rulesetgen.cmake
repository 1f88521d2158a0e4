# The rule-set generator writes the bundled .srs files from a list file and
# the GeoIP country data, and a C++ source that embeds them. It runs on the
# build machine: a normal target in the native build; in the Windows builds
# the host compiler builds it directly (zlib and libGeoIP from the host).
# The top-level CMakeLists includes this file before the modules.
#
# ovrin_generate_bundled_rulesets(<out-var> <list-file>) sets <out-var> to the
# generated source; the .srs files land in ${CMAKE_BINARY_DIR}/bundled_rulesets.

set(OVRIN_RULESETGEN_DIR ${CMAKE_CURRENT_LIST_DIR})
set(OVRIN_RULESETGEN_SOURCES
  ${OVRIN_RULESETGEN_DIR}/main.cpp
  ${OVRIN_RULESETGEN_DIR}/geoip_legacy.cpp
  ${OVRIN_RULESETGEN_DIR}/rule_lists.cpp
  ${OVRIN_RULESETGEN_DIR}/srs.cpp)

# The country data: Debian's geoip-database (GeoLite data created by MaxMind;
# the credit is in NOTICE.md).
find_file(OVRIN_GEOIP_V4 GeoIP.dat PATHS /usr/share/GeoIP NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_file(OVRIN_GEOIP_V6 GeoIPv6.dat PATHS /usr/share/GeoIP NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)

function(ovrin_generate_bundled_rulesets out_var list_file)
  if(CMAKE_CROSSCOMPILING)
    find_program(OVRIN_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    set(generator ${CMAKE_CURRENT_BINARY_DIR}/rulesetgen-host)
    set(host_sources ${OVRIN_RULESETGEN_SOURCES}
      ${CMAKE_SOURCE_DIR}/src/base/error.cpp ${CMAKE_SOURCE_DIR}/src/base/format.cpp
      ${CMAKE_SOURCE_DIR}/src/base/duration.cpp)
    add_custom_command(OUTPUT ${generator}
      COMMAND ${OVRIN_HOST_CXX} -std=c++2b -O1 -I${CMAKE_SOURCE_DIR}/src -I${OVRIN_RULESETGEN_DIR}
              ${host_sources} -lz -lGeoIP -o ${generator}
      DEPENDS ${host_sources} ${OVRIN_RULESETGEN_DIR}/srs.h ${OVRIN_RULESETGEN_DIR}/rule_lists.h
              ${OVRIN_RULESETGEN_DIR}/geoip_legacy.h
              ${CMAKE_SOURCE_DIR}/src/base/error.h ${CMAKE_SOURCE_DIR}/src/base/format.h
      COMMENT "Building the rule-set generator for the build machine")
    set(generator_dep ${generator})
  else()
    find_package(ZLIB REQUIRED)
    find_library(OVRIN_GEOIP_LIBRARY GeoIP REQUIRED)
    add_library(ovrin_srs STATIC ${OVRIN_RULESETGEN_DIR}/srs.cpp ${OVRIN_RULESETGEN_DIR}/rule_lists.cpp
                                 ${OVRIN_RULESETGEN_DIR}/geoip_legacy.cpp)
    target_include_directories(ovrin_srs PUBLIC ${OVRIN_RULESETGEN_DIR})
    target_link_libraries(ovrin_srs PUBLIC ovrin_base ZLIB::ZLIB)
    add_executable(rulesetgen ${OVRIN_RULESETGEN_DIR}/main.cpp)
    target_link_libraries(rulesetgen PRIVATE ovrin_srs ${OVRIN_GEOIP_LIBRARY})
    set(generator $<TARGET_FILE:rulesetgen>)
    set(generator_dep rulesetgen)
  endif()

  set(srs_dir ${CMAKE_BINARY_DIR}/bundled_rulesets)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/bundled_rulesets_data.cpp)
  add_custom_command(OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${srs_dir}
    COMMAND ${generator} ${list_file} ${OVRIN_GEOIP_V4} ${OVRIN_GEOIP_V6} ${srs_dir} ${source}
    DEPENDS ${generator_dep} ${list_file} ${OVRIN_GEOIP_V4} ${OVRIN_GEOIP_V6}
    COMMENT "Generating the bundled rule sets")
  set(${out_var} ${source} PARENT_SCOPE)
endfunction()
