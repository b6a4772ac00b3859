# The shipped shared object's properties, checked on the built file.
if(SIGNEDLINK_SHARED)
  add_test(NAME artifact_check COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_artifact.sh
    $<TARGET_FILE:signedlink> ${CMAKE_BUILD_TYPE} ${CMAKE_CURRENT_LIST_DIR}/allowed_imports.txt
    $<TARGET_OBJECTS:signedlink_objs>
    COMMAND_EXPAND_LISTS)
  set_tests_properties(artifact_check PROPERTIES LABELS artifact)
endif()
