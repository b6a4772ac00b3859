# The shipped shared object's properties, checked on the built file.
if(SIGNEDLINK_SHARED)
  add_test(NAME artifact_check COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_artifact.sh
    $<TARGET_FILE:signedlink> ${CMAKE_BUILD_TYPE} ${CMAKE_CURRENT_LIST_DIR}/allowed_imports.txt
    $<TARGET_OBJECTS:signedlink_objs>
    COMMAND_EXPAND_LISTS)
  set_tests_properties(artifact_check PROPERTIES LABELS artifact)
endif()

# The check itself: it must refuse a small object with a constructor of its own,
# built by the same toolchain (so the array is counted at the ABI's pointer size).
if(SIGNEDLINK_SHARED)
  add_library(artifact_ctor_fixture SHARED ${CMAKE_CURRENT_LIST_DIR}/ctor_fixture.c)
  add_library(artifact_ctor_fixture_obj OBJECT ${CMAKE_CURRENT_LIST_DIR}/ctor_fixture.c)
  add_test(NAME artifact_check_refuses_constructors COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_artifact_bites.sh
    ${CMAKE_CURRENT_LIST_DIR}/check_artifact.sh ${CMAKE_CURRENT_LIST_DIR}/allowed_imports.txt
    $<TARGET_FILE:artifact_ctor_fixture> $<TARGET_OBJECTS:artifact_ctor_fixture_obj>)
  set_tests_properties(artifact_check_refuses_constructors PROPERTIES LABELS artifact)
endif()

# The check's float-ABI rule for 32-bit ARM, on fixtures that clang and lld
# build for both C libraries; host builds only, since the fixtures do not
# depend on the build's target.
find_program(SIGNEDLINK_FIXTURE_CLANG clang)
find_program(SIGNEDLINK_FIXTURE_LLD ld.lld)
if(SIGNEDLINK_SHARED AND NOT CMAKE_CROSSCOMPILING AND SIGNEDLINK_FIXTURE_CLANG AND SIGNEDLINK_FIXTURE_LLD)
  add_test(NAME artifact_check_float_abi COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_float_abi_bites.sh
    ${CMAKE_CURRENT_LIST_DIR}/check_artifact.sh ${CMAKE_CURRENT_LIST_DIR}/allowed_imports.txt
    ${CMAKE_CURRENT_BINARY_DIR}/float_abi_fixtures)
  set_tests_properties(artifact_check_float_abi PROPERTIES LABELS artifact)
endif()
