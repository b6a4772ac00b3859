# docs/options.md is generated from the option rows; the test fails when the
# file in the checkout is stale (options_doc --write regenerates it).
add_executable(options_doc ${CMAKE_CURRENT_LIST_DIR}/options_doc.cc)
target_link_libraries(options_doc PRIVATE signedlink_warnings)
# g++ 12 gives false -Wrestrict alarms inside std::string appends (GCC bug 105329).
target_compile_options(options_doc PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
target_include_directories(options_doc PRIVATE ${PROJECT_SOURCE_DIR}/src)
add_test(NAME options_doc_is_current COMMAND options_doc --check ${PROJECT_SOURCE_DIR}/docs/options.md)
set_tests_properties(options_doc_is_current PROPERTIES LABELS options TIMEOUT 60)
