include(GoogleTest)

# A GoogleTest executable whose TEST()s become ctest tests by name. Windows
# test executables run under Wine and need the prefix fixture.
function(orlix_add_gtest target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE gtest gmock gtest_main)
  gtest_add_tests(TARGET ${target} TEST_PREFIX "${target}." TEST_LIST tests)
  if(WIN32)
    set_tests_properties(${tests} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
  orlix_check_imports(${target})
  set(${target}_TESTS ${tests} PARENT_SCOPE)
endfunction()

# Windows executables whose imports the build checks.
function(orlix_check_imports)
  if(WIN32)
    set_property(GLOBAL APPEND PROPERTY ORLIX_WINDOWS_EXECUTABLES ${ARGN})
  endif()
endfunction()
