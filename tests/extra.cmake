# The tests that run the companion programs need them built first.
foreach(t zebscan_test crashmail_test)
  add_dependencies(${t} zebscan zebdemo)
endforeach()

# The reader that the tests of another user's base run as nobody: a
# GoogleTest program of its own, not registered with CTest.
add_executable(readonly_child msgbase/readonly_child.cpp)
target_link_libraries(readonly_child PRIVATE zebtestsupport GTest::gtest_main)
foreach(t twGexsq_test twGexjam_test)
  add_dependencies(${t} readonly_child)
  target_compile_definitions(${t} PRIVATE ZEB_READONLY_CHILD="$<TARGET_FILE:readonly_child>")
endforeach()
