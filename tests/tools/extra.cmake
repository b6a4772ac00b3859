# The vectors test opens the links with the server-side opener library.
target_link_libraries(tools_link_vectors_test PRIVATE signedlink_opener)
# The shared verifier corpus must be exactly what its generator writes from the
# links file, so neither can change without the other.
find_program(SIGNEDLINK_PYTHON3 python3)
if(SIGNEDLINK_PYTHON3)
  add_test(NAME tools_link_corpus_regenerates COMMAND ${SIGNEDLINK_PYTHON3}
    ${PROJECT_SOURCE_DIR}/tools/vectors/make_link_corpus.py
    --links ${PROJECT_SOURCE_DIR}/vectors/links.json --check ${PROJECT_SOURCE_DIR}/vectors/corpus.json)
  set_tests_properties(tools_link_corpus_regenerates PROPERTIES LABELS tools TIMEOUT 600)
endif()
# The signedlink command line, run as a user runs it.
if(SIGNEDLINK_PYTHON3)
  set(SIGNEDLINK_CLI_EMULATOR "")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(SIGNEDLINK_CLI_EMULATOR --emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  add_test(NAME tools_signedlink_cli COMMAND ${SIGNEDLINK_PYTHON3}
    ${CMAKE_CURRENT_LIST_DIR}/signedlink_cli_test.py ${SIGNEDLINK_CLI_EMULATOR} $<TARGET_FILE:signedlink_cli>)
  set_tests_properties(tools_signedlink_cli PROPERTIES LABELS tools TIMEOUT 600)
endif()
# signedlink info: the version, the features and the path of each primitive.
add_test(NAME tools_signedlink_info COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/signedlink_info_check.sh
  ${PROJECT_SOURCE_DIR}/VERSION -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:signedlink_cli>)
set_tests_properties(tools_signedlink_info PROPERTIES LABELS tools TIMEOUT 120)
# cmake --install puts the signedlink command into the prefix's bin/.
add_test(NAME tools_signedlink_install COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/signedlink_install_check.sh
  ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/VERSION ${CMAKE_CURRENT_BINARY_DIR}/install-check
  -- ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(tools_signedlink_install PROPERTIES LABELS tools TIMEOUT 120)
