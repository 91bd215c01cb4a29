# The house habits as tests: the committed .clang-format holds over the
# whole tree, and clang-tidy finds nothing in the library, the program, the
# tools, the benchmarks and the fuzzers.
add_test(NAME style_format COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/format_check.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(style_format PROPERTIES LABELS style SKIP_RETURN_CODE 77 TIMEOUT 120)
# clang-tidy over every source of the library, the application, the tools,
# the benchmarks and the fuzzers, in a build that compiles all of them (the
# user interface and the fuzzers' replay programs included), on every core.
if(ZEB_BUILD_GUI AND NOT ZEB_SANITIZE)
  add_test(NAME style_tidy COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/tidy_check.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(style_tidy PROPERTIES LABELS style SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()
# The include graph of the core has no circle (scripts/include-graph prints
# it, with the library's, and fails on a circle in app/core).
add_test(NAME style_include_graph COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/include_graph_check.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(style_include_graph PROPERTIES LABELS style TIMEOUT 60)
