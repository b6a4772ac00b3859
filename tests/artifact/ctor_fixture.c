/* A shared object with one constructor of its own: the artifact check must
 * refuse it, both on the linked object (whose .init_array then holds two
 * entries, the start files' and this one, 8 bytes on a 32-bit ABI) and on the
 * compiled file. */
#include <unistd.h>

static int g_pid;

__attribute__((constructor)) static void fixture_init(void) { g_pid = (int)getpid(); }

int fixture_pid(void) { return g_pid; }
