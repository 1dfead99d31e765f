# One test program per subsystem folder: engine/<dir>/tests builds <dir>_tests
# from every .cpp in that folder (sub-paths such as solver/numerics become
# solver_numerics_tests). CORVEX_TEST_LIBS_<name> lists extra libraries a
# folder's program links: peers its tests compare against, never the library.
find_package(Imath CONFIG REQUIRED)
set(CORVEX_TEST_LIBS_images Imath::Imath)

function(corvex_add_test_dir testdir)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/engine ${testdir}/..)
  string(REPLACE "/" "_" name "${rel}")
  file(GLOB srcs CONFIGURE_DEPENDS ${testdir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(target ${name}_tests)
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE corvex corvex_testsupport GTest::gtest GTest::gmock Threads::Threads)
  if(CORVEX_TEST_LIBS_${name})
    target_link_libraries(${target} PRIVATE ${CORVEX_TEST_LIBS_${name}})
  endif()
  # The checkout's paths go only to the files that read them, so every other
  # test file compiles to the same command line in any clone (compiler cache).
  foreach(src IN LISTS srcs)
    file(STRINGS ${src} uses REGEX "CORVEX_SOURCE_DIR|CORVEX_TEST_DATA")
    if(uses)
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS
        CORVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CORVEX_TEST_DATA="${testdir}/data")
    endif()
  endforeach()
  # Programs the tests start (stand-in peers) are built beside the test program.
  if(EXISTS ${testdir}/helpers/CMakeLists.txt)
    add_subdirectory(${testdir}/helpers ${CMAKE_CURRENT_BINARY_DIR}/${name}_helpers)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
