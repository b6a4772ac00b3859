# Allocation failure: the test binary replaces malloc, which a sanitizer's
# own allocator does not allow, so it is built only in plain builds. Label
# "allocfail".
if(NOT SIGNEDLINK_SANITIZE)
  signedlink_gtest(harden_alloc_failure allocfail ${CMAKE_CURRENT_LIST_DIR}/alloc_failure.cc)
  set_tests_properties(harden_alloc_failure PROPERTIES LABELS "harden;allocfail")
endif()
