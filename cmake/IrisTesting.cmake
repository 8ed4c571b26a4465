# iris_add_test(NAME name SOURCES ... LIBS ... [QT]): one GoogleTest executable whose cases CTest
# lists one by one. Every test runs with a private temporary folder and fails if it leaves
# picture temporary files behind (tests/common/TestMain.cpp).
function(iris_add_test)
  cmake_parse_arguments(T "QT" "NAME" "SOURCES;LIBS" ${ARGN})  # QT: a Qt test program
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE iris_testmain ${T_LIBS} GTest::gtest GTest::gmock)
  # The test main sets the sanitizer options and the offscreen Qt platform itself.
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
