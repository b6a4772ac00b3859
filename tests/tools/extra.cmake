# The opener test links the server-side opener library.
target_link_libraries(tools_link_opener_test PRIVATE signedlink_opener)
target_link_libraries(tools_link_vectors_test PRIVATE signedlink_opener)
