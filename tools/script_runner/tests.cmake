# The tool as a definition author runs it: the result on success; the error and
# exit code 1 otherwise.
set(fixtures ${PROJECT_SOURCE_DIR}/tests/fixtures/script)
add_test(NAME pelk_script.result COMMAND pelk-script ${fixtures}/decode.pas decode id cdab)
set_tests_properties(pelk_script.result PROPERTIES PASS_REGULAR_EXPRESSION "^id/abcd\n$")
add_test(NAME pelk_script.compile_error COMMAND pelk-script ${fixtures}/broken.pas F)
set_tests_properties(pelk_script.compile_error PROPERTIES WILL_FAIL TRUE)
add_test(NAME pelk_script.compile_error_text COMMAND pelk-script ${fixtures}/broken.pas F)
set_tests_properties(pelk_script.compile_error_text PROPERTIES
  PASS_REGULAR_EXPRESSION "\\(3:13\\): Unknown identifier 'Missing'")
add_test(NAME pelk_script.runtime_error COMMAND pelk-script ${fixtures}/decode.pas Fail x)
set_tests_properties(pelk_script.runtime_error PROPERTIES WILL_FAIL TRUE)
add_test(NAME pelk_script.runtime_error_text COMMAND pelk-script ${fixtures}/decode.pas Fail x)
set_tests_properties(pelk_script.runtime_error_text PROPERTIES PASS_REGULAR_EXPRESSION "Runtime error: cannot decode x")
