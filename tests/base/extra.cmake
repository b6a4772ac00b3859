# The fatal-end test defines android_set_abort_message itself, so its binary
# must export its symbols for dlsym(RTLD_DEFAULT, ...) to find it.
set_target_properties(base_fatal_test PROPERTIES ENABLE_EXPORTS ON)
