# The house habits as tests: the committed .clang-format (and, in the
# budget and tidy work, clang-tidy) hold over the whole tree.
add_test(NAME style_format COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/format_check.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(style_format PROPERTIES LABELS style SKIP_RETURN_CODE 77 TIMEOUT 120)
