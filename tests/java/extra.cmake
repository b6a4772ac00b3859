# JVM tests: the app's host class (java/src), the server's verifier
# (server/java/src) and both test folders are compiled together for Java 8, and
# each class named *Test in java/test or server/java/test runs as one test in a
# real JVM that loads the built shared object.
find_package(Java COMPONENTS Development)
if(SIGNEDLINK_SHARED AND Java_JAVAC_EXECUTABLE)
  file(GLOB_RECURSE SIGNEDLINK_JAVA_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/java/src/*.java ${PROJECT_SOURCE_DIR}/java/test/*.java
    ${PROJECT_SOURCE_DIR}/server/java/src/*.java ${PROJECT_SOURCE_DIR}/server/java/test/*.java)
  set(SIGNEDLINK_JAVA_CLASSES ${CMAKE_BINARY_DIR}/java-classes)
  add_custom_command(OUTPUT ${SIGNEDLINK_JAVA_CLASSES}/.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${SIGNEDLINK_JAVA_CLASSES}
    COMMAND ${Java_JAVAC_EXECUTABLE} --release 8 -Xlint:-options -encoding UTF-8
            -d ${SIGNEDLINK_JAVA_CLASSES} ${SIGNEDLINK_JAVA_SOURCES}
    COMMAND ${CMAKE_COMMAND} -E touch ${SIGNEDLINK_JAVA_CLASSES}/.stamp
    DEPENDS ${SIGNEDLINK_JAVA_SOURCES}
    COMMENT "Compiling the Java classes")
  add_custom_target(signedlink_java ALL DEPENDS ${SIGNEDLINK_JAVA_CLASSES}/.stamp)
  file(GLOB_RECURSE SIGNEDLINK_JAVA_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/java/test/*Test.java
    ${PROJECT_SOURCE_DIR}/server/java/test/*Test.java)
  set(SIGNEDLINK_JAVA_VECTOR_ARGS "")
  if(EXISTS ${PROJECT_SOURCE_DIR}/vectors/links.json)
    list(APPEND SIGNEDLINK_JAVA_VECTOR_ARGS -Dsignedlink.vectors=${PROJECT_SOURCE_DIR}/vectors/links.json)
  endif()
  if(EXISTS ${PROJECT_SOURCE_DIR}/vectors/corpus.json)
    list(APPEND SIGNEDLINK_JAVA_VECTOR_ARGS -Dsignedlink.corpus=${PROJECT_SOURCE_DIR}/vectors/corpus.json)
  endif()
  foreach(t ${SIGNEDLINK_JAVA_TESTS})
    get_filename_component(name ${t} NAME_WE)
    add_test(NAME jvm_${name} COMMAND ${Java_JAVA_EXECUTABLE} -Xcheck:jni
      -cp ${SIGNEDLINK_JAVA_CLASSES} -Djava.library.path=$<TARGET_FILE_DIR:signedlink>
      ${SIGNEDLINK_JAVA_VECTOR_ARGS}
      -Dsignedlink.root=${PROJECT_SOURCE_DIR} -Dsignedlink.version=${PROJECT_VERSION}
      com.velmoratsdk.${name})
    set_tests_properties(jvm_${name} PROPERTIES LABELS jvm TIMEOUT 600)
  endforeach()
endif()
