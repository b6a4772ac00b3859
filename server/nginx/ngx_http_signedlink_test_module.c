/* The test build of the module: the same code with the signedlink_test_now
 * directive, which takes the clock from a complex value so that the shared
 * corpus runs at its own times. Built only when SIGNEDLINK_NGINX_TEST=1 is in
 * the environment of nginx's ./configure; never for a server. */
#define SIGNEDLINK_NGINX_TEST_CLOCK 1
#include "ngx_http_signedlink_module.c"
