# The layers of src/, in dependency order: each uses only those before it.
# The build enforces it twice:
# - Includes: the sources of a layer see, instead of src/, a folder of their
#   own (build/layers/<layer>/) that holds links to that layer and the layers
#   below it only, so a forward #include does not find its header. <jni.h> is
#   on the path of binding/ alone.
# - Calls: signedlink_layer_<layer> is a shared library of that layer's objects
#   and those below it, linked with --no-undefined, so a call into a later
#   layer (even one declared by hand) fails to link.
# Everything else (the .so, tests, tools) uses the one object library,
# signedlink_objs, whose consumers see all of src/.
set(SIGNEDLINK_LAYERS base crypto options claims link binding)

set(_signedlink_below "")
foreach(layer ${SIGNEDLINK_LAYERS})
  set(_dir ${PROJECT_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${_dir})
  foreach(seen ${_signedlink_below} ${layer})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${seen} ${_dir}/${seen} SYMBOLIC)
  endforeach()
  file(GLOB _sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${layer}/*.cc)
  set(_includes ${_dir})
  if(layer STREQUAL "binding")
    list(APPEND _includes ${SIGNEDLINK_JNI_INCLUDE_DIRS})
  endif()
  # Headers read through the links are named by their real place in debug
  # information, __FILE__ and profiles (src/..., or the checkout's absolute
  # path when symbols are not kept), as if there were no links.
  if(SIGNEDLINK_SYMBOLS)
    set(_real src/)
  else()
    set(_real ${PROJECT_SOURCE_DIR}/src/)
  endif()
  set_source_files_properties(${_sources} PROPERTIES INCLUDE_DIRECTORIES "${_includes}"
    COMPILE_OPTIONS "-ffile-prefix-map=${_dir}/=${_real}")
  target_sources(signedlink_objs PRIVATE ${_sources})
  set(SIGNEDLINK_LAYER_SOURCES_${layer} ${_sources})
  list(APPEND _signedlink_below ${layer})
endforeach()

# signedlink_layer_link_checks adds one shared library per layer below binding
# (binding's is the shipped .so itself), from the object files of
# signedlink_objs, linked as C with --no-undefined.
function(signedlink_layer_link_checks)
  set(objects "")
  set(objdir ${PROJECT_BINARY_DIR}/CMakeFiles/signedlink_objs.dir)
  foreach(layer ${SIGNEDLINK_LAYERS})
    if(layer STREQUAL "binding")
      break()
    endif()
    foreach(src ${SIGNEDLINK_LAYER_SOURCES_${layer}})
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
      list(APPEND objects ${objdir}/${rel}${CMAKE_CXX_OUTPUT_EXTENSION})
    endforeach()
    set_source_files_properties(${objects} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    add_library(signedlink_layer_${layer} SHARED ${objects})
    add_dependencies(signedlink_layer_${layer} signedlink_objs)
    set_target_properties(signedlink_layer_${layer} PROPERTIES LINKER_LANGUAGE C)
    target_link_options(signedlink_layer_${layer} PRIVATE -Wl,--no-undefined)
    target_link_libraries(signedlink_layer_${layer} PRIVATE dl)
    if(ANDROID)
      target_link_libraries(signedlink_layer_${layer} PRIVATE c)
    endif()
  endforeach()
endfunction()
