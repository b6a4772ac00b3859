# The constant-time check: the software crypto paths run under valgrind's
# memcheck with their secrets marked undefined. Sanitizer and fuzzer builds
# cannot run under valgrind, so it is registered only in plain builds.
find_program(SIGNEDLINK_VALGRIND valgrind)
if(SIGNEDLINK_VALGRIND AND NOT SIGNEDLINK_SANITIZE AND NOT SIGNEDLINK_FUZZ)
  add_executable(crypto_ct_check ${CMAKE_CURRENT_LIST_DIR}/ct_check.cc)
  target_link_libraries(crypto_ct_check PRIVATE signedlink_warnings signedlink_objs Threads::Threads ${CMAKE_DL_LIBS})
  add_test(NAME crypto_ct_check
    COMMAND ${SIGNEDLINK_VALGRIND} --tool=memcheck --error-exitcode=1 --track-origins=no -q
            $<TARGET_FILE:crypto_ct_check>)
  set_tests_properties(crypto_ct_check PROPERTIES LABELS "valgrind;crypto" TIMEOUT 300)
endif()
