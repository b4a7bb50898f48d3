# Shared CMake helpers of the project.

# orv_subsystem_library(<target> [DEPENDS <targets>...])
# Builds a static library from every .cpp below the calling folder's
# source directory (subfolders included), except files under a folder named
# "linux" (platform sources are picked explicitly by their target).
function(orv_subsystem_library target)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXTRA_SOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/linux/")
  add_library(${target} STATIC ${srcs} ${ARG_EXTRA_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} ${wxWidgets_LIBRARIES} Threads::Threads)
endfunction()

# orv_add_tests(<subsystem> LIBS <targets>...)
# One test program per tests/<subsystem>/test_*.cpp, each registered with
# CTest under its file name. Tests share the helpers of tests/support.
function(orv_add_tests subsystem)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}/test_*.cpp)
  foreach(f ${files})
    get_filename_component(name ${f} NAME_WE)
    set(exe ${subsystem}_${name})
    add_executable(${exe} ${f})
    # Each test program gets a folder of its own: the program's INI files
    # and log lie beside the executable, so tests can use that folder
    # without meeting another test program there.
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests-bin/${exe})
    target_link_libraries(${exe} PRIVATE orv_test_support ${ARG_LIBS} GTest::gtest GTest::gmock)
    add_test(NAME ${exe} COMMAND ${exe} WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests-bin/${exe})
    # The label names the subsystem: the thread-sanitizer pass leaves out
    # the "ui" tests, which open windows.
    set_tests_properties(${exe} PROPERTIES TIMEOUT 600 LABELS ${subsystem}
      ENVIRONMENT "ORV_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;ORV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORV_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endforeach()
endfunction()
