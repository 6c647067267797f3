# orv_add_library(NAME DIR LINKS...): one static library of every .cpp in a folder.
function(orv_add_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()

# The thread-sanitizer build reads its suppressions whatever TSAN_OPTIONS the caller set.
if(CMAKE_BUILD_TYPE STREQUAL "tsan")
  set(ORV_TEST_PROPERTIES PROPERTIES ENVIRONMENT_MODIFICATION
      "TSAN_OPTIONS=string_append::suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
endif()

# orv_add_test(NAME LINKS...): one test program of every .cpp in a tests folder, each case a ctest test.
function(orv_add_test name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} orv_testsupport GTest::gmock)
  # The test main pins the time zone and the Qt platform itself.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${ORV_TEST_PROPERTIES})
endfunction()
