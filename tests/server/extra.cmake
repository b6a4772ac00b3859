# The server-side tests link the opener library.
foreach(t server_link_opener_test server_link_corpus_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE signedlink_opener)
  endif()
endforeach()
