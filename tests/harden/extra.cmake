# Allocation failure and the wiping of freed blocks: the test binary replaces
# malloc, which a sanitizer's own allocator does not allow, so it is built
# only in plain builds. Label "allocfail".
if(NOT SIGNEDLINK_SANITIZE)
  signedlink_gtest(harden_alloc_failure allocfail ${CMAKE_CURRENT_LIST_DIR}/alloc_failure.cc)
  set_property(TEST harden_alloc_failure APPEND PROPERTY LABELS allocfail)
endif()

# The threads test checks its links with the server-side opener.
target_link_libraries(harden_mint_threads_test PRIVATE signedlink_opener)

# Memcheck over a small mint program: invalid accesses, uninitialised reads
# and definite or indirect leaks fail the test. Plain builds only (sanitizer
# and fuzzer builds do not run under valgrind). Label "valgrind".
find_program(SIGNEDLINK_VALGRIND valgrind)
if(SIGNEDLINK_VALGRIND AND NOT SIGNEDLINK_SANITIZE AND NOT SIGNEDLINK_FUZZ)
  add_executable(harden_mint_memcheck ${CMAKE_CURRENT_LIST_DIR}/mint_memcheck.cc)
  target_link_libraries(harden_mint_memcheck PRIVATE signedlink_test_support)
  add_test(NAME harden_mint_memcheck
    COMMAND ${SIGNEDLINK_VALGRIND} --tool=memcheck --error-exitcode=1 --leak-check=full
            --errors-for-leak-kinds=definite,indirect -q $<TARGET_FILE:harden_mint_memcheck>)
  set_tests_properties(harden_mint_memcheck PROPERTIES LABELS "valgrind;harden" TIMEOUT 600)
endif()
