# One test program per subsystem folder: engine/<dir>/tests builds <dir>_tests
# from every .cpp in that folder (sub-paths such as solver/numerics become
# solver_numerics_tests); a folder outside engine/ (applib, bridge) is named
# from the root. CORVEX_TEST_LIBS_<name> lists extra libraries a
# folder's program links: peers its tests compare against, never the library.
find_package(Imath CONFIG REQUIRED)
set(CORVEX_TEST_LIBS_images Imath::Imath)
set(CORVEX_TEST_LIBS_applib applib)
set(CORVEX_TEST_LIBS_bridge trivex_static trivex_orbit applib)
set(CORVEX_TEST_LIBS_uiprocess vantorui_core applib Qt6::Widgets Qt6::Test)
# The mesh drawing tests read back what OpenGL drew on their own X server.
find_package(OpenGL REQUIRED COMPONENTS OpenGL GLX)
find_package(X11 REQUIRED)
set(CORVEX_TEST_LIBS_mesh OpenGL::OpenGL OpenGL::GLX X11::X11)
# The OpenGL toolbar tests draw on their own X server too.
set(CORVEX_TEST_LIBS_ui OpenGL::OpenGL OpenGL::GLX X11::X11)

option(CORVEX_UNITY_TESTS "Compile each test program's files a few to a translation unit" ON)
# The test programs' own debug information is line tables only: enough for the
# sanitizers' stack traces, and a fifth less compile time for the tests' large
# bodies of checks. Off: the build type's flags.
option(CORVEX_LIGHT_TESTS "Compile the test programs' files with line tables only" ON)
include(${CMAKE_CURRENT_LIST_DIR}/CorvexUnity.cmake)

# Test files whose file-local names clash with a neighbour's: compiled alone.
set(CORVEX_TESTS_ALONE
  images/tests/imath_peer.cpp images/tests/dpx_test.cpp images/tests/tga_test.cpp
  images/tests/cineon_test.cpp images/tests/prefetch_demon_test.cpp images/tests/sgi_test.cpp
  images/tests/shot_cache_test.cpp
  platform/tests/gulp_test.cpp prep/tests/color_sim_test.cpp
  scene/tests/shot_prep_settings_test.cpp trackers/tests/tracker_record_test.cpp
  autotrack/tests/auto_track_test.cpp
  platform/tests/pixel_kernels_test.cpp platform/tests/window_test.cpp phases/tests/lock_kinds_test.cpp
  solver/driver/tests/pose_test.cpp)

function(corvex_add_test_dir testdir)
  set(base ${CMAKE_SOURCE_DIR}/engine)
  string(FIND "${testdir}/" "${base}/" at)
  if(NOT at EQUAL 0)
    set(base ${CMAKE_SOURCE_DIR})
  endif()
  file(RELATIVE_PATH rel ${base} ${testdir}/..)
  string(REPLACE "/" "_" name "${rel}")
  file(GLOB srcs CONFIGURE_DEPENDS ${testdir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(target ${name}_tests)
  add_executable(${target} ${srcs})
  # Test files share heavy headers (GoogleTest, the shot kit): compiling them a
  # few to a translation unit saves most of the build's time.
  # GCC takes the included files for headers and would warn of fixtures that
  # derive from file-local types.
  if(CORVEX_UNITY_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(CORVEX_LIGHT_TESTS)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
  endif()
  # GoogleTest's checks carry __FILE__: relative to the checkout, the same in
  # every clone, so that the compiler cache serves a fresh clone too.
  target_compile_options(${target} PRIVATE -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
  target_link_libraries(${target} PRIVATE corvex_engine corvex_testsupport GTest::gtest GTest::gmock Threads::Threads)
  if(CORVEX_TEST_LIBS_${name})
    target_link_libraries(${target} PRIVATE ${CORVEX_TEST_LIBS_${name}})
  endif()
  # The checkout's paths go only to the files that use them: a path on every
  # command line would keep the compiler cache from serving any other clone.
  set(alone "")
  foreach(src IN LISTS srcs)
    file(RELATIVE_PATH srcrel ${base} ${src})
    if(srcrel IN_LIST CORVEX_TESTS_ALONE)
      list(APPEND alone ${src})
    endif()
    file(STRINGS ${src} uses REGEX "CORVEX_(SOURCE_DIR|TEST_DATA)")
    if(uses)
      set_property(SOURCE ${src} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS
                   CORVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CORVEX_TEST_DATA="${testdir}/data")
    endif()
  endforeach()
  if(CORVEX_UNITY_TESTS)
    corvex_unity_groups(TARGET ${target} SIZE 8 SOURCES ${srcs} ALONE ${alone})
  endif()
  # Programs the tests start (stand-in peers) are built beside the test program.
  if(EXISTS ${testdir}/helpers/CMakeLists.txt)
    add_subdirectory(${testdir}/helpers ${CMAKE_CURRENT_BINARY_DIR}/${name}_helpers)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${CORVEX_TEST_TIMEOUT})
endfunction()
